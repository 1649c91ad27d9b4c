#pragma once

#include "floatingformbase.h"

#include <functional>

class QLabel;

namespace qx {

// The pop-up below the avatar of the main window: nick name, sign-in name,
// user number, space used and the address of the user's shared space.
class TfrmUserInfo : public TfrmFloatingFormBase {
    Q_OBJECT
public:
    explicit TfrmUserInfo(QWidget* parent = nullptr);
    ~TfrmUserInfo() override;

    void SetUserInfo(const QString& nickName, const QString& id, const QString& numID, const QString& space,
                     const QString& webSite);

    QLabel* lbNickName() const { return fNickName; }
    QLabel* lbID() const { return fID; }
    QLabel* lbnumid() const { return fNumID; }
    QLabel* lbSpace() const { return fSpace; }
    QLabel* lbWebSite() const { return fWebSite; }

    // Opens the shared-space address; the desktop's browser unless replaced.
    std::function<void(const QString&)> OpenUrl;

protected:
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QLabel* fNickName = nullptr;
    QLabel* fID = nullptr;
    QLabel* fNumID = nullptr;
    QLabel* fSpace = nullptr;
    QLabel* fWebSite = nullptr;
};

// The current pop-up; a new one when there is none (it frees itself when
// closed, and the next call makes a fresh one).
TfrmUserInfo* GetUserInfoForm();
// The pop-up when one has been made and not yet freed; null otherwise.
TfrmUserInfo* UserInfoForm();

} // namespace qx
