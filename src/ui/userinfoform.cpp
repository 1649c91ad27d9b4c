/*
 * Builds a fixed-size pop-up of captioned labels for one user's details and keeps one shared
 * instance of it in a guarded pointer. SetUserInfo fills the labels, and a left click on the
 * shared-space label passes its text to the replaceable OpenUrl callback. GetUserInfoForm makes
 * the instance on demand. The form deletes itself when closed, so the pointer turns null and the
 * next call builds a fresh form, while UserInfoForm only reports the current one.
 */
#include "userinfoform.h"

#include "core/utils.h"

#include <QLabel>
#include <algorithm>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace qx {

namespace {
// A guarded pointer turns null by itself when the form is deleted, so a freed pop-up is never
// handed out.
QPointer<TfrmUserInfo> gCurrent;
}

TfrmUserInfo::TfrmUserInfo(QWidget* parent) : TfrmFloatingFormBase(parent)
{
    setObjectName(QStringLiteral("frmUserInfo"));
    // Closing deletes the form, which is what ends the shared instance.
    setAttribute(Qt::WA_DeleteOnClose);
    SetShowSizeGrip(false);
    setFixedSize(300, 133);
    // Each caption sizes itself to the font before it is placed, so its width is known when the
    // value beside it is placed.
    auto caption = [this](const QString& text, int x, int y) {
        auto* l = new QLabel(text, this);
        l->setProperty("role", QStringLiteral("caption"));
        l->adjustSize();
        l->move(x, y);
        return l;
    };
    // Values start right of their captions, which are as wide as the font makes them.
    auto value = [this](QLabel* captionLabel, const char* name, int y, int w, int h) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        // A value starts 4 pixels past its caption and is cut off at x 296, inside the 300-wide
        // form. A caption ending at x 80 gives x 84 and a width of at most 212.
        const int x = captionLabel->x() + captionLabel->width() + 4;
        l->setGeometry(x, y, std::min(w, 296 - x), h);
        return l;
    };
    fNickName = value(caption(QStringLiteral("昵称:"), 4, 10), "lbNickName", 10, 240, 18);
    fID = value(caption(QStringLiteral("登录帐号:"), 4, 29), "lbID", 29, 230, 18);
    fNumID = value(caption(QStringLiteral("数字帐号:"), 4, 49), "lbnumid", 49, 230, 18);
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("rtLine"));
    line->setGeometry(6, 70, 288, 2);
    line->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
    fSpace = value(caption(QStringLiteral("空间容量:"), 4, 78), "lbSpace", 78, 230, 18);
    fWebSite = value(caption(QStringLiteral("共享空间:"), 4, 96), "lbWebSite", 96, 230, 32);
    fWebSite->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fWebSite->setWordWrap(true);
    fWebSite->setProperty("role", QStringLiteral("link"));
    fWebSite->setCursor(Qt::PointingHandCursor);
    // Clicks on the address are caught here, so eventFilter alone decides what opens.
    fWebSite->installEventFilter(this);
    setStyleSheet(QStringLiteral("QLabel[role=\"caption\"] { font-weight: bold; }"
                                 "QLabel[role=\"link\"] { color: #1a6fc9; }"));
    OpenUrl = [](const QString& url) { ShellOpen(url); };
}

TfrmUserInfo::~TfrmUserInfo()
{
    // Drops the shared instance as soon as this form starts being destroyed.
    if (gCurrent == this)
        gCurrent = nullptr;
}

void TfrmUserInfo::SetUserInfo(const QString& nickName, const QString& id, const QString& numID,
                               const QString& space, const QString& webSite)
{
    fNickName->setText(nickName);
    fID->setText(id);
    fNumID->setText(numID);
    fSpace->setText(space);
    fWebSite->setText(webSite);
    // The tooltip carries the whole address, since the 32-pixel wrapped label can cut it off.
    fWebSite->setToolTip(webSite);
}

bool TfrmUserInfo::eventFilter(QObject* watched, QEvent* e)
{
    // Acts only on a left-button release that ends inside the label, so a press dragged off the
    // label opens nothing.
    if (watched == fWebSite && e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton &&
        fWebSite->rect().contains(static_cast<QMouseEvent*>(e)->position().toPoint())) {
        if (OpenUrl && !fWebSite->text().isEmpty())
            OpenUrl(fWebSite->text());
        // The release is consumed even when nothing opens, as with an empty address or no
        // callback.
        return true;
    }
    return TfrmFloatingFormBase::eventFilter(watched, e);
}

void TfrmUserInfo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The border rectangle is shrunk by one pixel so its right and bottom lines fall inside the
    // widget.
    p.fillRect(rect(), QColor(0xF7, 0xF9, 0xFC));
    p.setPen(QColor(0xC8, 0xCE, 0xD8));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TfrmUserInfo* GetUserInfoForm()
{
    // Made without a parent, so the pop-up is a top-level window.
    if (!gCurrent)
        gCurrent = new TfrmUserInfo;
    return gCurrent.data();
}

TfrmUserInfo* UserInfoForm()
{
    return gCurrent.data();
}

} // namespace qx
