#pragma once

#include "floatingformbase.h"

#include "model/models.h"

#include <QPointer>
#include <QTimer>

#include <functional>

class QLabel;
class QLineEdit;

namespace qx {

class TNoteStore;

// The small pop-up with a note's dates, size, category, tags, source address,
// share and sync state and, for a shared note, its public address. The source
// address can be edited in place; it is stored when the box is left, on every
// hide check and before another note is shown.
class TfrmNoteInfo : public TfrmFloatingFormBase {
    Q_OBJECT
public:
    explicit TfrmNoteInfo(QWidget* parent = nullptr);
    ~TfrmNoteInfo() override;

    // store: where a changed source address is saved (may be null).
    void Initialize(const TNotePtr& note, const QString& publicUrl, TNoteStore* store = nullptr);
    TNotePtr Note() const { return fNote; }
    // Checks once a second; closes the pop-up once the pointer is outside it
    // and outside the button that opened it.
    void StartCheckHide();
    void SetAnchor(QWidget* button) { fAnchor = button; }
    bool IsCheckingHide() const { return tmrHideCheck.isActive(); }
    // One hide check (what the timer runs).
    void HideCheck();

    QLabel* lbCreateTime() const { return fCreateTime; }
    QLabel* lbUpdateTime() const { return fUpdateTime; }
    QLabel* lbSize() const { return fSize; }
    QLabel* lbCategory() const { return fCategory; }
    QLabel* lbTags() const { return fTags; }
    QLabel* lbShareStatus() const { return fShareStatus; }
    QLabel* lbSyncStatus() const { return fSyncStatus; }
    QLineEdit* txtSource() const { return fSource; }
    QLabel* lbShareAddrCaption() const { return fShareAddrCaption; }
    QLabel* txtShareAddr() const { return fShareAddr; }

    // Opens the share address; the desktop's browser unless replaced.
    std::function<void(const QString&)> OpenUrl;

    // The one pop-up shown now, if any.
    static TfrmNoteInfo* Current();

protected:
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void storeSource();

    TNotePtr fNote;
    TNoteStore* fStore = nullptr;
    QPointer<QWidget> fAnchor;
    QTimer tmrHideCheck;
    QLabel* fCreateTime = nullptr;
    QLabel* fUpdateTime = nullptr;
    QLabel* fSize = nullptr;
    QLabel* fCategory = nullptr;
    QLabel* fTags = nullptr;
    QLabel* fShareStatus = nullptr;
    QLabel* fSyncStatus = nullptr;
    QLineEdit* fSource = nullptr;
    QLabel* fShareAddrCaption = nullptr;
    QLabel* fShareAddr = nullptr;
};

// Shows the note's information pop-up below the button (the one pop-up is
// reused) and starts its hide check. The public address is shown for a
// shared note that the service knows.
TfrmNoteInfo* ShowNoteInfo(const TNotePtr& note, QWidget* button, TNoteStore* store);

} // namespace qx
