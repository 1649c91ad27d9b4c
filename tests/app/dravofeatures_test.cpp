// The recommended-software window on a real page of the local note service:
// only the page's own scripts run, its links go to the desktop's browser.
#include "app/dravofeaturesform.h"

#include "notesvc.h"
#include "testenv.h"

#include <QLabel>
#include <QTest>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace qx;

namespace {

// An address of the service's text helper that answers with body as type.
QString textUrl(const QString& base, const QString& body, const QString& type)
{
    // The type and the body are both percent-encoded. Otherwise characters such as '&', '=', ';'
    // or spaces in an HTML page or in "text/html; charset=utf-8" would split the query instead of
    // reaching the service as one value each.
    return base + QStringLiteral("/test/text?type=") + QString::fromLatin1(QUrl::toPercentEncoding(type)) +
           QStringLiteral("&body=") + QString::fromLatin1(QUrl::toPercentEncoding(body));
}

// Runs the script in the page and blocks in waitFor until the asynchronous callback has stored its
// value. If the wait fails, the test records a failure and returns an invalid QVariant, the same
// value an undefined result gives.
QVariant eval(QWebEnginePage* page, const QString& script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    EXPECT_TRUE(qxtest::waitFor([&] { return done; }));
    return result;
}

} // namespace

// Each address is blank or lacks an http(s) scheme with a host. For every one, the form must build
// no web view, expose the label, report an invalid page address and show that label with the
// expected word.
TEST(DravoFeaturesTest, WithoutAWebAddressTheWindowSaysSo)
{
    // Nothing set, or nothing the browser should be given.
    for (const char* address : {"", "   ", "file:///etc/passwd", "javascript:alert(1)", "ftp://host/page", "http://"}) {
        SCOPED_TRACE(address);
        // The form reads this global setting when it is built, so it is set before each form. It
        // is cleared after the loop so it cannot leak into later tests.
        SetRecommendedSoftwareUrl(QString::fromLatin1(address));
        TfrmDravoFeatures form(nullptr);
        EXPECT_EQ(form.WebBrowser(), nullptr);
        ASSERT_NE(form.lblNoPage(), nullptr);
        EXPECT_FALSE(form.PageUrl().isValid());
        form.show();
        EXPECT_TRUE(form.lblNoPage()->isVisible());
        EXPECT_TRUE(form.lblNoPage()->text().contains(QStringLiteral("推荐")));
    }
    SetRecommendedSoftwareUrl(QString());
}

TEST(DravoFeaturesTest, OnlyThePagesOwnScriptsRunAndLinksGoToTheBrowser)
{
    // Two service instances give two distinct base addresses. The second one records every request
    // it receives, so an empty request list proves the page never contacted it.
    qxtest::LocalNoteService site{qxtest::LocalNoteService::ForTests()};   // the page's origin
    qxtest::LocalNoteService other{qxtest::LocalNoteService::ForTests()};  // everyone else
    const QString ownScript = textUrl(site.BaseUrl(), QStringLiteral("document.documentElement.dataset.own='1'"),
                                      QStringLiteral("text/javascript"));
    const QString foreignScript = textUrl(other.BaseUrl(), QStringLiteral("document.documentElement.dataset.foreign='1'"),
                                          QStringLiteral("text/javascript"));
    const QString foreignFrame = textUrl(other.BaseUrl(), QStringLiteral("<p>frame</p>"), QStringLiteral("text/html"));
    const QString away = other.BaseUrl() + QStringLiteral("/test/text?body=elsewhere");
    // The host is in the reserved .invalid domain, so nothing loads if the view follows it. The
    // test only expects the address to be handed on.
    const QString blank = QStringLiteral("https://example.invalid/offer?id=7");
    const QString html =
        QStringLiteral("<!doctype html><html><head><meta charset='utf-8'><title>推荐软件</title>"
                       "<script src='%1'></script><script src='%2'></script>"
                       "<style>a{display:block;margin:8px;font-size:20px}</style></head><body>"
                       "<a id='file' href='file:///etc/hostname'>file</a>"
                       "<a id='anchor' href='#part'>anchor</a>"
                       "<a id='blank' target='_blank' href='%3'>blank</a>"
                       "<a id='away' href='%4'>away</a>"
                       "<iframe src='%5' width='100' height='40'></iframe><p id='part'>part</p></body></html>")
            .arg(ownScript.toHtmlEscaped(), foreignScript.toHtmlEscaped(), blank, away.toHtmlEscaped(),
                 foreignFrame.toHtmlEscaped());
    // The whole page travels in the query of its own address. That is why the view's final address
    // is compared with pageUrl.
    const QString pageUrl = textUrl(site.BaseUrl(), html, QStringLiteral("text/html; charset=utf-8"));
    SetRecommendedSoftwareUrl(pageUrl);

    QStringList opened;
    // The form hands each address meant for the desktop's browser to this callback, which keeps
    // them in order.
    TfrmDravoFeatures form([&](const QString& url) { opened << url; });
    // The form has already read the address by now, and clearing it keeps the global setting out
    // of other tests.
    SetRecommendedSoftwareUrl(QString());
    ASSERT_NE(form.WebBrowser(), nullptr);
    EXPECT_EQ(form.lblNoPage(), nullptr);
    QWebEngineView* view = form.WebBrowser();
    bool loaded = false;
    // Only a successful load sets the flag, so a failed load makes the wait below time out.
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    ASSERT_TRUE(qxtest::waitFor([&] { return loaded; }));

    // The page's own script ran; the other origin was never even asked.
    EXPECT_EQ(eval(view->page(), QStringLiteral("document.documentElement.dataset.own")).toString(), "1");
    EXPECT_FALSE(eval(view->page(), QStringLiteral("document.documentElement.dataset.foreign")).isValid());
    // The streamed message is built only when the check fails, which means the list is non-empty,
    // so front() always has an element to name.
    EXPECT_TRUE(other.Requests().isEmpty()) << other.Requests().front().Target.toStdString();

    // Clicks as a person makes them, each on the middle of its link.
    const auto click = [&](const char* id) {
        // Returns the centre of the element's box in viewport coordinates. For example, left 8,
        // width 100, top 8 and height 26 give [58, 21].
        const QVariantList c = eval(view->page(), QStringLiteral("(function(){var r=document.getElementById('%1')"
                                                                 ".getBoundingClientRect();return [r.left+r.width/2,"
                                                                 "r.top+r.height/2];})()")
                                                      .arg(QLatin1String(id)))
                                   .toList();
        ASSERT_EQ(c.size(), 2);
        // The click goes to the view's focus proxy when there is one, because that child widget is
        // the one receiving input for the rendered page.
        QWidget* target = view->focusProxy() ? view->focusProxy() : view;
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(qRound(c[0].toDouble()), qRound(c[1].toDouble())));
    };
    struct Case {
        const char* id;
        QString expected; // empty: nothing is opened
    };
    // The links that open nothing come first: the next opened address shows
    // that their clicks were handled.
    const Case cases[] = {{"file", {}}, {"anchor", {}}, {"blank", blank}, {"away", away}};
    QStringList expected;
    for (const Case& c : cases) {
        click(c.id);
        if (c.expected.isEmpty())
            continue;
        expected << c.expected;
        // After the "blank" click, expected holds one address, so the wait ends once opened has
        // one. If "file" or "anchor" had opened something, opened would run ahead and the checks
        // below would fail.
        ASSERT_TRUE(qxtest::waitFor([&] { return opened.size() >= expected.size(); })) << c.id;
    }
    // An extra address from a link that should open nothing makes these counts differ.
    ASSERT_EQ(opened.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(QUrl(opened[i]), QUrl(expected[i])) << opened[i].toStdString();
    // The view never left its page.
    EXPECT_EQ(view->url().adjusted(QUrl::RemoveFragment), QUrl(pageUrl));
    // A page loaded from anywhere else would not have the marker that the page's own script sets.
    EXPECT_EQ(eval(view->page(), QStringLiteral("document.documentElement.dataset.own")).toString(), "1");
}
