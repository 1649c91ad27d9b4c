// The recommended-software window: a provider's page served by the local note
// service, and the window without a page address.
#include "app/dravofeaturesform.h"
#include "fixture.h"
#include "notesvc.h"
#include "screenshots.h"
#include "testenv.h"

#include <QUrl>
#include <QWebEngineView>

namespace {

qxshots::Shot recommended("recommended-software", [](qxshots::Context& c) {
    // Called for its setup only; its result is not needed.
    qxshots::fixture(); // the theme
    qxtest::LocalNoteService site{qxtest::LocalNoteService::ForTests()};
    // The page is self-contained, with its styles in the head and plain coloured boxes for icons.
    const QString html = QStringLiteral(
        "<!doctype html><html><head><meta charset='utf-8'><title>推荐软件</title><style>"
        "body{font-family:'WenQuanYi Micro Hei',sans-serif;margin:0;background:#F4F8FB;color:#2B333C}"
        "h1{font-size:18px;margin:0;padding:14px 20px;background:#2F7FC8;color:#fff}"
        ".app{display:flex;align-items:center;background:#fff;margin:12px 20px;padding:12px 16px;"
        "border:1px solid #D3DBE4;border-radius:4px}"
        ".icon{width:48px;height:48px;border-radius:8px;margin-right:14px}"
        ".text{flex:1}.name{font-size:15px;font-weight:bold}.desc{font-size:12px;color:#5F6B77;margin-top:4px}"
        "a.get{background:#3A8EDB;color:#fff;text-decoration:none;padding:6px 14px;border-radius:3px;font-size:13px}"
        "</style></head><body><h1>精品应用推荐</h1>"
        "<div class='app'><div class='icon' style='background:#F0A23B'></div><div class='text'>"
        "<div class='name'>快拍识字</div><div class='desc'>拍下书页或白板，马上变成可以编辑的文字。</div></div>"
        "<a class='get' href='https://example.invalid/ocr'>免费下载</a></div>"
        "<div class='app'><div class='icon' style='background:#4CB26A'></div><div class='text'>"
        "<div class='name'>日程助手</div><div class='desc'>会议、生日和待办事项，到时提醒，不再错过。</div></div>"
        "<a class='get' href='https://example.invalid/calendar'>免费下载</a></div>"
        "<div class='app'><div class='icon' style='background:#8E6BD8'></div><div class='text'>"
        "<div class='name'>Mind Map 思维导图</div><div class='desc'>把灵感整理成清晰的结构图，一键导出图片。</div></div>"
        "<a class='get' href='https://example.invalid/mindmap'>免费下载</a></div>"
        "</body></html>");
    // The whole page travels in the address's query: the local service's test path carries a
    // percent-encoded content type and the percent-encoded HTML as the body.
    qx::SetRecommendedSoftwareUrl(site.BaseUrl() + QStringLiteral("/test/text?type=") +
                                  QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("text/html; charset=utf-8"))) +
                                  QStringLiteral("&body=") + QString::fromLatin1(QUrl::toPercentEncoding(html)));
    {
        // Scoped so this form is destroyed before the address is cleared and the second form is
        // made.
        qx::TfrmDravoFeatures form(nullptr);
        bool loaded = false;
        // The flag is set on any finished load, successful or not, and the wait ends on it. A
        // further settle lets the page paint.
        QObject::connect(form.WebBrowser(), &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
        form.show();
        qxtest::waitFor([&] { return loaded; });
        c.settle(800);
        c.save(QStringLiteral("recommended-software"), &form);
    }
    // With an empty address, the second form is saved straight after construction, without being
    // shown or waited for.
    qx::SetRecommendedSoftwareUrl(QString());
    qx::TfrmDravoFeatures empty(nullptr);
    c.save(QStringLiteral("recommended-software-none"), &empty);
});

} // namespace
