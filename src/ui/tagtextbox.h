#pragma once

// The tag box: the tags of a note as small buttons inside a text box, with a
// typing area that moves among them (Enter, "," focus loss make a tag; the
// arrows move; Backspace removes the tag before the typing area).

#include "tagboxmodel.h"

#include <QFrame>
#include <QLabel>
#include <QList>

class QCompleter;
class QLineEdit;
class QStringListModel;

namespace qx {

class TvgTagTextBoxController : public QFrame {
    Q_OBJECT
public:
    explicit TvgTagTextBoxController(QWidget* parent = nullptr);

    int TagButtonCount() const { return fModel.TagCount(); }
    QString Tags() const { return fModel.TagsText(); }
    // Replaces the tags (no update event).
    void SetTags(const QString& joined);
    // Adds a tag where the typing area stands; false for a blank or known tag.
    bool AddTag(const QString& tag);
    void ClearTags();
    // The style name of the tag buttons ("btnTagStyle").
    QString TagButtonStyle() const { return fTagButtonStyle; }
    void SetTagButtonStyle(const QString& name);
    // Tags offered while typing (the account's tags).
    void SetKnownTags(const QStringList& tags);

    const TTagBoxModel& Model() const { return fModel; }
    QLineEdit* TextContent() const { return fEdit; }
    QLabel* TextHint() const { return fHint; }
    QList<QLabel*> TagButtons() const { return fButtons; }
    // How far the row of tags is scrolled to keep the typing area in view.
    int ScrollOffset() const { return fScroll; }
    void UpdateLayout();
    QSize sizeHint() const override;

Q_SIGNALS:
    // Tags were added or removed by the user.
    void OnUpdateTag();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void rebuildButtons();
    void applyKey(const TTagBoxModel::TKeyResult& r);
    void updateHint();
    QList<int> widths() const;

    TTagBoxModel fModel;
    QString fTagButtonStyle = QStringLiteral("btnTagStyle");
    // Holds the tags and the typing area inside the border: a tag scrolled
    // partly out of the box is cut at the border, not drawn over it.
    QWidget* fRow = nullptr;
    QLineEdit* fEdit = nullptr;
    QLabel* fHint = nullptr;
    QList<QLabel*> fButtons;
    QStringList fKnownTags;
    QCompleter* fCompleter = nullptr;
    QStringListModel* fCompletions = nullptr;
    int fScroll = 0;
};

} // namespace qx
