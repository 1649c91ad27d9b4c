#pragma once

// The formatting tool bar over an editor frame: character styles, colours,
// font and size, paragraph kinds, lists, indents, alignment, links,
// pictures, tables, lines, undo and redo. The editor panel puts one over its
// frame, so the main window and every note window have the same tools. Each
// tool shows the formatting at the caret as the page reports it, and every
// tool is disabled while the frame has no note loaded for editing (the
// read-only view, a locked encrypted note) or a dialog is open. Its colours
// come from the theme.

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;
class QToolButton;

namespace qx {

class TFrameEditor;

class TEditorToolBar : public QWidget {
    Q_OBJECT
public:
    explicit TEditorToolBar(QWidget* parent = nullptr);

    void SetEditor(TFrameEditor* editor);
    TFrameEditor* Editor() const { return fEditor; }

    // Enables the tools and shows the state at the caret.
    void UpdateState();
    // Runs a tool as its button does: the names of TFrameEditor's
    // FormatSelection, and "undo", "redo", "foreColor", "hiliteColor",
    // "link", "unlink", "picture", "table", "hr".
    void Trigger(const QString& tool);

    // The questions the tools ask.
    struct Prompts {
        std::function<QStringList(QWidget* parent)> PictureFiles;
        // The address for a link (current: the link at the caret); empty when cancelled.
        std::function<QString(QWidget* parent, const QString& current)> LinkAddress;
        std::function<bool(QWidget* parent, int& rows, int& columns)> TableSize;
    };
    Prompts& GetPrompts() { return fPrompts; }
    // A dialog of the tools is open (the tools are disabled meanwhile).
    bool IsPromptOpen() const { return fPromptOpen; }

    // The controls, by tool name, for tests and the screenshot program.
    QToolButton* Button(const QString& tool) const { return fButtons.value(tool); }
    QStringList ButtonNames() const { return fButtonOrder; }
    QComboBox* ParagraphBox() const { return fParagraph; }
    QComboBox* FontBox() const { return fFont; }
    QComboBox* SizeBox() const { return fSize; }
    // The colours the two colour buttons put on.
    QString TextColor() const { return fTextColor; }
    QString HighlightColor() const { return fHighlightColor; }
    void SetTextColor(const QString& color);
    void SetHighlightColor(const QString& color);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* addButton(const QString& tool, const QString& tip, bool checkable = false);
    void addSeparator();
    QToolButton* addColorButton(const QString& tool, const QString& tip, const QStringList& palette);
    void refreshColorIcons();
    void afterTool();
    bool prompt(const std::function<void()>& ask);
    void insertPictures(const QStringList& files);

    QPointer<TFrameEditor> fEditor;
    Prompts fPrompts;
    bool fPromptOpen = false;
    QHash<QString, QToolButton*> fButtons;
    QStringList fButtonOrder;
    QComboBox* fParagraph = nullptr;
    QComboBox* fFont = nullptr;
    QComboBox* fSize = nullptr;
    QString fTextColor = QStringLiteral("#c00000");
    QString fHighlightColor = QStringLiteral("#ffff00");
    QList<QMetaObject::Connection> fEditorConnections;
};

} // namespace qx
