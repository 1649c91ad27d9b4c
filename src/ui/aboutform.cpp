/*
 * Builds the about window inside the base frame's client area: a logo and title row with the
 * version, the legal notice, a web site link and an OK button. The link's colour is reapplied on
 * each theme change, and a click runs one process-wide handler, shared by every about window, or
 * else opens the address in the browser. The window is fixed in size and has no size grip,
 * minimise or maximise button.
 */
#include "aboutform.h"

#include "datamodule.h"
#include "sync/clientstrings.h"
#include "sync/urls.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace qx {
namespace {
// A function-local static, so the handler exists before any about window and one setting serves
// all of them.
std::function<void()>& HomepageHandler()
{
    static std::function<void()> handler;
    return handler;
}
} // namespace

QString TfrmAbout::VersionText()
{
    return QStringLiteral("Quexa V") + ClientFileVersion() + QStringLiteral(" Beta");
}

// Passing an empty function brings back the browser behaviour.
void TfrmAbout::SetOpenHomepageHandler(std::function<void()> handler)
{
    HomepageHandler() = std::move(handler);
}

TfrmAbout::TfrmAbout(QWidget* parent) : TfrmBase(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("关于"));
    SetvgCaption(QStringLiteral("关于Quexa"));
    // SetShowMaxButton(false) also enables the title double-click; the call after it turns that
    // off again.
    SetShowPavixBeta(false);
    SetShowSizeGrip(false);
    SetShowMaxButton(false);
    SetShowMiniButton(false);
    SetDisableDbClickTitle(true);

    // ClientLayout() is the frame's client widget, so this layout fills the area below the caption
    // strip.
    auto* body = new QVBoxLayout(ClientLayout());
    body->setContentsMargins(24, 18, 24, 14);
    body->setSpacing(8);
    auto* head = new QHBoxLayout;
    auto* logo = new QLabel(ClientLayout());
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setPixmap(DataModuleNote().Picture(QStringLiteral("bmpAbout_Logo")));
    head->addWidget(logo, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    auto* name = new QLabel(QStringLiteral("Quexa记事"), ClientLayout());
    name->setProperty("role", QStringLiteral("title"));
    fVersion = new QLabel(VersionText(), ClientLayout());
    fVersion->setObjectName(QStringLiteral("lblVersion"));
    titles->addWidget(name);
    titles->addWidget(fVersion);
    head->addLayout(titles, 1);
    body->addLayout(head);

    auto* legal = new QLabel(QStringLiteral("版权所有 © Quexa 开发团队。保留所有权利。\n"
                                            "本软件受著作权法保护，未经许可不得复制、修改或分发本软件的任何部分。"),
                             ClientLayout());
    legal->setObjectName(QStringLiteral("lblLegal"));
    legal->setProperty("role", QStringLiteral("hint"));
    legal->setWordWrap(true);
    // A fixed width lets the word-wrapped notice derive its height from that width instead of
    // stretching the window.
    legal->setFixedWidth(320);
    body->addWidget(legal);

    auto* site = new QHBoxLayout;
    site->addWidget(new QLabel(QStringLiteral("官方网站:"), ClientLayout()));
    // Read once when the window is built: an address changed later does not reach a window that is
    // already open.
    const QString address = WebSiteUrl();
    fHomepage = new QLabel(ClientLayout());
    fHomepage->setObjectName(QStringLiteral("lblHomepage"));
    fHomepage->setProperty("role", QStringLiteral("link"));
    fHomepage->setTextFormat(Qt::RichText);
    // The link's colour comes from the current theme, so the markup is rebuilt on every theme
    // change; the address is HTML-escaped so any "<" or "&" in it cannot break the markup.
    auto showLink = [this, address] {
        fHomepage->setText(QStringLiteral("<a href=\"homepage\" style=\"text-decoration:none; color:%1\">%2</a>")
                               .arg(DataModuleNote().Color(QStringLiteral("brLinkText")).name(), address.toHtmlEscaped()));
    };
    showLink();
    connect(&DataModuleNote(), &TDataModuleNote::ThemeChanged, this, showLink);
    fHomepage->setCursor(Qt::PointingHandCursor);
    // The "homepage" href is only a marker: the click ignores it and uses the captured address or
    // the registered handler.
    connect(fHomepage, &QLabel::linkActivated, this, [address] {
        if (HomepageHandler())
            HomepageHandler()();
        else
            QDesktopServices::openUrl(QUrl(address));
    });
    site->addWidget(fHomepage, 1);
    body->addLayout(site);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    fOK = new QPushButton(QStringLiteral("确定"), ClientLayout());
    fOK->setObjectName(QStringLiteral("btnOK"));
    fOK->setDefault(true);
    // Closing without a result set makes the base frame report cancel.
    connect(fOK, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(fOK);
    body->addLayout(buttons);
    // The window takes the layout's size hint and cannot be resized by the user.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace qx
