#pragma once

// The recommended-software window: the service provider's page of
// recommendations in an embedded browser. The page's address is a setting
// (the per-user program ini's "RecommendedSoftwareUrl"); without one the
// window says so.
//
// The page is outside this system, so the browser gives it as little as it
// can: only scripts (and frames, workers) of the page's own origin load, no
// plugins, no local files, no other schemes; its links never navigate the
// view but go to the desktop's browser, and only when they are http or https.

#include "ui/dialogbaseform.h"

#include <QString>
#include <QUrl>

#include <functional>

class QLabel;
class QWebEngineView;
class QWebEngineProfile;

namespace qx {

class TRecommendationsPage;
class TScriptOriginGuard;

// The page address; empty when none is set.
QString RecommendedSoftwareUrl();
void SetRecommendedSoftwareUrl(const QString& url);

class TfrmDravoFeatures : public TfrmDialogBase {
    Q_OBJECT
public:
    // openUrl takes the links the user clicks (http and https only).
    explicit TfrmDravoFeatures(std::function<void(const QString&)> openUrl, QWidget* parent = nullptr);
    ~TfrmDravoFeatures() override;

    // The address the window was opened with; invalid when there was none
    // it could show.
    const QUrl& PageUrl() const { return fPageUrl; }
    // Null when there is no page to show.
    QWebEngineView* WebBrowser() const { return fWebBrowser; }
    // Shown instead of the browser when there is no page.
    QLabel* lblNoPage() const { return fNoPage; }

    // The window of the program (made on first use, then raised again),
    // with the links going to openUrl.
    static TfrmDravoFeatures* Show(std::function<void(const QString&)> openUrl);
    static TfrmDravoFeatures* Current();

private:
    void openLink(const QUrl& url);

    std::function<void(const QString&)> fOpenUrl;
    QUrl fPageUrl;
    QWebEngineView* fWebBrowser = nullptr;
    QWebEngineProfile* fProfile = nullptr;
    TScriptOriginGuard* fGuard = nullptr;
    QLabel* fNoPage = nullptr;
};

} // namespace qx
