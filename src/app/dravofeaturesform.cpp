#include "app/dravofeaturesform.h"

#include "core/logging.h"

#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace qx {

namespace {

QString& pageAddress()
{
    static QString address;
    return address;
}

bool isWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Scheme, host and port; default ports filled in.
QString originOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

// Resources that run code or hold documents that could.
bool runsCode(QWebEngineUrlRequestInfo::ResourceType type)
{
    switch (type) {
    case QWebEngineUrlRequestInfo::ResourceTypeScript:
    case QWebEngineUrlRequestInfo::ResourceTypeSubFrame:
    case QWebEngineUrlRequestInfo::ResourceTypeWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeSharedWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeServiceWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeObject:
    case QWebEngineUrlRequestInfo::ResourceTypePluginResource:
        return true;
    default:
        return false;
    }
}

QPointer<TfrmDravoFeatures>& currentForm()
{
    static QPointer<TfrmDravoFeatures> form;
    return form;
}

} // namespace

QString RecommendedSoftwareUrl()
{
    return pageAddress();
}

void SetRecommendedSoftwareUrl(const QString& url)
{
    pageAddress() = url.trimmed();
}

// Lets through what the page may load: web addresses and inline data only,
// and code only from the page's own origin. The browser may ask from any
// thread, so the origin is kept behind a lock.
class TScriptOriginGuard : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void SetPageOrigin(const QUrl& url)
    {
        QMutexLocker l(&fLock);
        fOrigin = originOf(url);
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme().toLower();
        bool allowed = false;
        if (isWebScheme(url)) {
            if (runsCode(info.resourceType())) {
                QMutexLocker l(&fLock);
                allowed = originOf(url) == fOrigin;
            } else {
                allowed = true;
            }
        } else if (scheme == QLatin1String("data") || scheme == QLatin1String("blob")) {
            // Pictures and styles the page made itself; never code.
            allowed = !runsCode(info.resourceType());
        }
        if (!allowed) {
            AppLogFormat(LogLevel::Debug, QStringLiteral("Recommendations page: blocked %s"),
                         url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
            info.block(true);
        }
    }

private:
    QMutex fLock;
    QString fOrigin;
};

// A page that stays on its address: the main frame may load, reload and
// follow redirects; a click on a link goes to the desktop's browser.
class TRecommendationsPage : public QWebEnginePage {
public:
    TRecommendationsPage(QWebEngineProfile* profile, TScriptOriginGuard* guard, std::function<void(const QUrl&)> openLink,
                         QObject* parent)
        : QWebEnginePage(profile, parent), fGuard(guard), fOpenLink(std::move(openLink))
    {
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                    setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (!isMainFrame)
            return true; // frames of other origins are stopped by the guard
        switch (type) {
        case NavigationTypeTyped:
        case NavigationTypeReload:
        case NavigationTypeRedirect:
        case NavigationTypeBackForward:
            if (!isWebScheme(url))
                return false;
            // A redirect moves the page: its scripts are the new origin's.
            fGuard->SetPageOrigin(url);
            return true;
        case NavigationTypeLinkClicked:
            // A jump inside the page stays here.
            if (url.adjusted(QUrl::RemoveFragment) == this->url().adjusted(QUrl::RemoveFragment) && url.hasFragment())
                return true;
            fOpenLink(url);
            return false;
        default:
            // Forms and scripts do not take the window elsewhere.
            return false;
        }
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        // A link that asks for a window of its own: the new page only passes
        // its address on and goes.
        auto* catcher = new TLinkCatcher(profile(), fOpenLink, this);
        return catcher;
    }

private:
    class TLinkCatcher : public QWebEnginePage {
    public:
        TLinkCatcher(QWebEngineProfile* profile, std::function<void(const QUrl&)> openLink, QObject* parent)
            : QWebEnginePage(profile, parent), fOpenLink(std::move(openLink))
        {
        }

    protected:
        bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
        {
            if (isMainFrame && !fDone) {
                fDone = true;
                fOpenLink(url);
                deleteLater();
            }
            return false;
        }

    private:
        std::function<void(const QUrl&)> fOpenLink;
        bool fDone = false;
    };

    TScriptOriginGuard* fGuard;
    std::function<void(const QUrl&)> fOpenLink;
};

TfrmDravoFeatures::TfrmDravoFeatures(std::function<void(const QString&)> openUrl, QWidget* parent)
    : TfrmDialogBase(parent), fOpenUrl(std::move(openUrl))
{
    setObjectName(QStringLiteral("frmDravoFeatures"));
    setWindowTitle(QStringLiteral("推荐软件"));
    SetTitleText(QStringLiteral("推荐软件"));
    MainLayout()->setContentsMargins(0, 0, 0, 0);
    rtlBottom()->hide();

    const QUrl url(RecommendedSoftwareUrl(), QUrl::StrictMode);
    if (url.isValid() && isWebScheme(url) && !url.host().isEmpty()) {
        fPageUrl = url;
        fWebBrowser = new QWebEngineView(rtlMain());
        fWebBrowser->setObjectName(QStringLiteral("WebBrowser"));
        fWebBrowser->setFixedSize(752, 495);
        fWebBrowser->setContextMenuPolicy(Qt::NoContextMenu);
        // A profile of its own: nothing kept on disk, no note scheme, and
        // the guard sees every request of this page and of no other.
        fProfile = new QWebEngineProfile(this);
        fGuard = new TScriptOriginGuard(fProfile);
        fGuard->SetPageOrigin(url);
        fProfile->setUrlRequestInterceptor(fGuard);
        QWebEngineSettings* s = fProfile->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
        s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
        s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
        s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        s->setAttribute(QWebEngineSettings::ShowScrollBars, true);
        auto* page = new TRecommendationsPage(fProfile, fGuard, [this](const QUrl& link) { openLink(link); }, fWebBrowser);
        fWebBrowser->setPage(page);
        MainLayout()->addWidget(fWebBrowser);
        fWebBrowser->setUrl(url);
    } else {
        if (!RecommendedSoftwareUrl().isEmpty())
            AppLogFormat(LogLevel::Warn, QStringLiteral("The recommendations page address is not a web address: %s"),
                         RecommendedSoftwareUrl());
        fNoPage = new QLabel(QStringLiteral("没有可显示的推荐软件：推荐页面的地址没有设置。"), rtlMain());
        fNoPage->setObjectName(QStringLiteral("lblNoPage"));
        fNoPage->setAlignment(Qt::AlignCenter);
        fNoPage->setWordWrap(true);
        fNoPage->setFixedSize(752, 495);
        MainLayout()->addWidget(fNoPage);
    }
}

TfrmDravoFeatures::~TfrmDravoFeatures()
{
    // The page goes before its profile.
    delete fWebBrowser;
    fWebBrowser = nullptr;
    delete fProfile;
}

void TfrmDravoFeatures::openLink(const QUrl& url)
{
    if (!isWebScheme(url)) {
        AppLogFormat(LogLevel::Info, QStringLiteral("Recommendations page: not opened: %s"), url.scheme());
        return;
    }
    if (fOpenUrl)
        fOpenUrl(url.toString(QUrl::FullyEncoded));
}

TfrmDravoFeatures* TfrmDravoFeatures::Current()
{
    return currentForm();
}

TfrmDravoFeatures* TfrmDravoFeatures::Show(std::function<void(const QString&)> openUrl)
{
    QPointer<TfrmDravoFeatures>& form = currentForm();
    if (!form)
        form = new TfrmDravoFeatures(std::move(openUrl));
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

} // namespace qx
