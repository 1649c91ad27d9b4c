/*
 * Tests the logic behind the floating tool bar without showing it. The auto-hide state machine is
 * driven by explicit millisecond timestamps instead of real timers, so each timing case replays
 * the same way. Pop-up sizes, search view rules, row keys and preview placement are checked as
 * plain functions. Recent notes come from a store fixture. The application lists are parsed,
 * filtered by URL scheme and downloaded from a local note service into which faults and a file
 * size limit are injected.
 */
#include "controllers/applicationlist.h"
#include "controllers/floatingtoolbarlogic.h"
#include "controllers/toolbarautohide.h"

#include "accountstorefixture.h"
#include "notesvc.h"
#include "sync/urls.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace qx;

namespace {

// The bar's full height in these tables.
constexpr int kFull = 37;

// One event fed to the auto-hide state machine at a time (ms).
struct HideEvent {
    // Start and AutoHideOff call SetAutoHide, Enter and Leave report the pointer, Tick calls Poll
    // and Ensure calls EnsureNotHidden.
    enum Kind { Start, Enter, Leave, Tick, Ensure, AutoHideOff } kind;
    qint64 at = 0;
    // Read only by Tick, where it tells Poll that a pop-up is open.
    bool popupOpen = false;
};

// The state expected after a case's last event.
struct Expect {
    int height;
    bool hidden;
};

} // namespace

TEST(ToolbarAutoHideTest, PointerAndTimersDriveTheHeight)
{
    using E = HideEvent;
    // atTop says whether the bar sits at the top of the screen, and pointerInside says whether the
    // pointer is on it at Start. due is the expected TickDue, empty when no tick is pending.
    struct Case {
        const char* what;
        bool atTop;
        bool pointerInside;
        std::vector<HideEvent> events;
        Expect end;
        std::optional<qint64> due;
    } cases[] = {
        {"at the top, pointer elsewhere: nothing before 2 s", true, false, {{E::Start, 0}, {E::Tick, 1999}}, {kFull, true}, 2000},
        {"at the top, pointer elsewhere: a strip after 2 s", true, false, {{E::Start, 0}, {E::Tick, 2000}}, {3, true}, {}},
        {"pointer on the bar at start: it stays", true, true, {{E::Start, 0}, {E::Tick, 5000}}, {kFull, false}, {}},
        {"away from the top it never hides", false, false, {{E::Start, 0}, {E::Tick, 5000}}, {kFull, false}, {}},
        {"touching the strip: back after 50 ms", true, false,
         {{E::Start, 0}, {E::Tick, 2000}, {E::Enter, 3000}, {E::Tick, 3049}}, {3, false}, 3050},
        {"touching the strip: full height at 50 ms", true, false,
         {{E::Start, 0}, {E::Tick, 2000}, {E::Enter, 3000}, {E::Tick, 3050}}, {kFull, false}, {}},
        {"leaving: a strip 1 s later", true, false,
         {{E::Start, 0}, {E::Tick, 2000}, {E::Enter, 3000}, {E::Tick, 3050}, {E::Leave, 4000}, {E::Tick, 5000}}, {3, true}, {}},
        {"leaving with a pop-up open: it waits another second", true, false,
         {{E::Start, 0}, {E::Tick, 2000}, {E::Enter, 3000}, {E::Tick, 3050}, {E::Leave, 4000}, {E::Tick, 5000, true}},
         {kFull, true}, 6000},
        {"the pop-up closed: the next round hides it", true, false,
         {{E::Start, 0}, {E::Tick, 2000}, {E::Enter, 3000}, {E::Tick, 3050}, {E::Leave, 4000}, {E::Tick, 5000, true},
          {E::Tick, 6000}},
         {3, true}, {}},
        {"back out before the bar grew: it stays hidden", true, false,
         {{E::Start, 0}, {E::Tick, 2000}, {E::Enter, 3000}, {E::Leave, 3010}, {E::Tick, 4010}}, {3, true}, {}},
        {"the search hot key shows it at once", true, false, {{E::Start, 0}, {E::Tick, 2000}, {E::Ensure, 2500}}, {kFull, false}, {}},
        {"auto-hide off: the timer stops", true, false, {{E::Start, 0}, {E::AutoHideOff, 10}, {E::Tick, 9000}}, {kFull, true}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh machine for each case, so no state carries over.
        TToolbarAutoHide a(kFull);
        // The window takes every step of a tick; the last one is where it ends.
        int height = kFull;
        // An empty step list leaves the height where it was.
        auto apply = [&](const TToolbarAutoHide::TSteps& s) {
            if (!s.Heights.empty())
                height = s.Heights.back();
        };
        for (const HideEvent& e : c.events) {
            switch (e.kind) {
            case E::Start: a.SetAutoHide(e.at, true, c.atTop, c.pointerInside); break;
            case E::Enter: a.PointerEntered(e.at, c.atTop); break;
            case E::Leave: a.PointerLeft(e.at, c.atTop); break;
            case E::Tick: apply(a.Poll(e.at, e.popupOpen)); break;
            case E::Ensure: apply(a.EnsureNotHidden()); break;
            case E::AutoHideOff: a.SetAutoHide(e.at, false, c.atTop, c.pointerInside); break;
            }
        }
        EXPECT_EQ(height, c.end.height);
        // The height the window was given and the machine's own height must agree.
        EXPECT_EQ(a.Height(), c.end.height);
        EXPECT_EQ(a.IsHidden(), c.end.hidden);
        EXPECT_EQ(a.TickDue(), c.due);
    }
}

TEST(ToolbarAutoHideTest, StepsAreFourUpAndTwoDownAndTheContentMoves)
{
    TToolbarAutoHide a(kFull);
    a.SetAutoHide(0, true, true, false);
    // Shrinking goes by 2 px from 37: 35, 33, ... down to 3, which is (37 - 3) / 2 = 17 steps.
    const auto down = a.Poll(2000, false);
    ASSERT_FALSE(down.Heights.empty());
    EXPECT_EQ(down.Heights.front(), kFull - 2);
    EXPECT_EQ(down.Heights.back(), 3);
    EXPECT_EQ(down.Heights.size(), size_t((kFull - 3) / 2));
    // While hidden the content is laid out at kHiddenLayoutY.
    EXPECT_EQ(down.LayoutY, TToolbarAutoHide::kHiddenLayoutY);

    a.PointerEntered(3000, true);
    // Growing goes 3, 7, 11, ... 35, and the last step is cut to 37.
    const auto up = a.Poll(3050, false);
    // 3, 7, 11, ... never beyond the full height.
    EXPECT_EQ(up.Heights.front(), 7);
    EXPECT_EQ(up.Heights.back(), kFull);
    for (size_t i = 1; i < up.Heights.size(); ++i)
        EXPECT_LE(up.Heights[i] - up.Heights[i - 1], 4);
    EXPECT_EQ(up.LayoutY, TToolbarAutoHide::kShownLayoutY);

    // Dragged away from the top: the pointer no longer hides it.
    a.PointerLeft(4000, false);
    EXPECT_FALSE(a.TickDue());
    EXPECT_FALSE(a.IsHidden());
}

TEST(ToolbarPopupRulesTest, Heights)
{
    // Three entries give 92, which is 24 px more per entry than one; zero entries size like one.
    EXPECT_EQ(ApplicationsPopupHeight(0), 44);
    EXPECT_EQ(ApplicationsPopupHeight(1), 44);
    EXPECT_EQ(ApplicationsPopupHeight(3), 92);
    // 25 notes are capped at 10 rows of 32 px, plus 32 and 20 more.
    EXPECT_EQ(RecentNotesPopupHeight(25, 32), 10 * 32 + 32 + 20);
    EXPECT_EQ(RecentNotesPopupHeight(2, 32), 2 * 32 + 32 + 20);
    // Without results three rows of 32 px are still reserved; with results the rows number at
    // least 3 and at most 10.
    EXPECT_EQ(SearchPopupHeight(false, 0, 32), 52 + 32 + 96 + 18);
    EXPECT_EQ(SearchPopupHeight(true, 0, 32), 52 + 32 + 3 * 32 + 18);
    EXPECT_EQ(SearchPopupHeight(true, 4, 32), 52 + 32 + 4 * 32 + 18);
    EXPECT_EQ(SearchPopupHeight(true, 40, 32), 52 + 32 + 10 * 32 + 18);
}

TEST(ToolbarPopupRulesTest, SearchViewKeysAndPlacement)
{
    // background, label and bottom are the expected ShowBackground, ShowNotFoundLabel and
    // ShowBottomItem; bottomText is the expected BottomItemText.
    struct ViewCase {
        QString text;
        int results;
        bool searching;
        bool background, label, bottom;
        QString bottomText;
    } views[] = {
        {QString(), 0, false, true, false, false, QString()},
        {QStringLiteral("会议"), 0, true, true, false, false, QStringLiteral("显示所有搜索结果")},
        {QStringLiteral("会议"), 0, false, true, true, false, QStringLiteral("无相关结果")},
        {QStringLiteral("会议"), 3, false, false, false, true, QStringLiteral("显示所有搜索结果")},
        {QStringLiteral("会议"), 3, true, false, false, true, QStringLiteral("显示所有搜索结果")},
    };
    for (const ViewCase& v : views) {
        SCOPED_TRACE(v.text.toStdString() + " " + std::to_string(v.results) + (v.searching ? " searching" : ""));
        const TSearchPopupView r = SearchPopupView(v.text, v.results, v.searching);
        EXPECT_EQ(r.ShowBackground, v.background);
        EXPECT_EQ(r.ShowNotFoundLabel, v.label);
        EXPECT_EQ(r.ShowBottomItem, v.bottom);
        EXPECT_EQ(r.BottomItemText, v.bottomText);
    }

    // Four rows: three results and the show-all item.
    EXPECT_EQ(NextActiveRow(-1, 4, true), 0);
    EXPECT_EQ(NextActiveRow(-1, 4, false), 3);
    EXPECT_EQ(NextActiveRow(2, 4, true), 3);  // the last result -> show all
    EXPECT_EQ(NextActiveRow(3, 4, true), 0);  // show all -> the first result
    EXPECT_EQ(NextActiveRow(0, 4, false), 3);
    EXPECT_EQ(NextActiveRow(-1, 0, true), -1);

    const QRect work(0, 0, 1400, 900);
    // Right of the item; the page is short.
    QRect p = PreviewPlacement(QRect(100, 100, 200, 32), 15, 4, work, 150);
    // The preview is 400 px wide; a 150 px page still gets 200 px of height.
    EXPECT_EQ(p, QRect(304, 55, 400, 200));
    // Near the right edge it opens on the item's left.
    p = PreviewPlacement(QRect(1150, 100, 200, 32), 15, 4, work, 1000);
    EXPECT_EQ(p.width(), 400);
    EXPECT_EQ(p.height(), 600);
    EXPECT_LT(p.right(), 1150 + 15);
    // Low on the screen it is lifted to stay inside.
    p = PreviewPlacement(QRect(100, 800, 200, 32), 15, 4, work, std::nullopt);
    // With no page height given, the preview is lifted to keep a 10 px margin above the work
    // area's bottom.
    EXPECT_EQ(p.bottom(), 900 - 10 - 1);

    // A pop-up that runs past the right edge is pulled in to 1400 - 200 - 5 = 1195; one already
    // inside keeps its place.
    EXPECT_EQ(KeepPopupInWorkArea(QRect(1300, 40, 200, 100), work).left(), 1400 - 200 - 5);
    EXPECT_EQ(KeepPopupInWorkArea(QRect(100, 40, 200, 100), work).left(), 100);
}

// The fixture supplies store, newNote and priv.
class ToolbarRecentNotesTest : public qxtest::StoreFixture {};

TEST_F(ToolbarRecentNotesTest, NewestTenWithUntitledNamed)
{
    // 25 notes, each updated a second after the one before. The last, i = 24, is both untitled and
    // the newest.
    for (int i = 0; i < 25; ++i) {
        TNotePtr n = newNote(i == 24 ? QString() : QStringLiteral("笔记 %1").arg(i), priv());
        n->SetUpdatedTime(QDateTime::fromMSecsSinceEpoch(1000000000000LL + i * 1000, QTimeZone::utc()));
    }
    store->SaveChanges();
    // Newest first and capped at 10, so notes[0] is the untitled one and notes[1] is number 23.
    const std::vector<TNotePtr> notes = ToolbarRecentNotes(store.get());
    ASSERT_EQ(notes.size(), 10u);
    // An untitled note is shown with a fixed caption instead of its empty name.
    EXPECT_EQ(ToolbarNoteCaption(*notes[0]), QStringLiteral("无标题"));
    EXPECT_EQ(notes[1]->GetName(), QStringLiteral("笔记 23"));
    for (size_t i = 1; i < notes.size(); ++i)
        EXPECT_GE(notes[i - 1]->GetUpdatedTime(), notes[i]->GetUpdatedTime());
    // A null store gives an empty list.
    EXPECT_TRUE(ToolbarRecentNotes(nullptr).empty());
}

TEST(ApplicationListTest, ParsesEntriesInOrderAndStopsAtFaults)
{
    // Element names are ignored, child elements are not read and entities in attributes are
    // decoded. A document cut short keeps the entries read before the break. A document with a
    // document type declaration yields nothing, so no entity it declares becomes a URL.
    struct Case {
        const char* what;
        QByteArray xml;
        QList<TApplicationEntry> entries;
    } cases[] = {
        {"entries keep document order, element names do not matter",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><apps>"
         "<app name=\"Quexa 截图\" url=\"https://a.example/shot\"/>"
         "<item name=\"Mail\" url=\"http://b.example/mail?x=1&amp;y=2\"><child name=\"no\" url=\"no\"/></item>"
         "<app name=\"Run\" url=\"file:///bin/sh\"/></apps>",
         {{QStringLiteral("Quexa 截图"), QStringLiteral("https://a.example/shot")},
          {QStringLiteral("Mail"), QStringLiteral("http://b.example/mail?x=1&y=2")},
          {QStringLiteral("Run"), QStringLiteral("file:///bin/sh")}}},
        {"an empty root", "<apps/>", {}},
        {"broken after the first entry keeps the first",
         "<apps><app name=\"One\" url=\"https://one.example/\"/><app name=\"Two\" url=", {{QStringLiteral("One"), QStringLiteral("https://one.example/")}}},
        {"a document type declaration is refused",
         "<?xml version=\"1.0\"?><!DOCTYPE apps [<!ENTITY x \"https://evil.example/\">]>"
         "<apps><app name=\"X\" url=\"&x;\"/></apps>",
         {}},
        {"not XML", "HTTP 404 Not Found", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseApplicationList(c.xml), c.entries);
    }
}

TEST(ApplicationListTest, OnlyWebAddressesOpen)
{
    struct Case {
        const char* url;
        bool open;
    } cases[] = {
        {"https://a.example/app", true},
        {"HTTP://A.EXAMPLE/app", true},
        {"  http://a.example  ", true},
        {"file:///bin/sh", false},
        {"javascript:alert(1)", false},
        {"mailto:a@example.com", false},
        {"/usr/bin/xterm", false},
        {"smb://host/share", false},
        {"https://", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOpenableApplicationUrl(QString::fromUtf8(c.url)), c.open) << c.url;
}

// The local service a client is run against answers both lists, empty.
TEST(ApplicationListTest, TheLocalServiceAnswersBothListsEmpty)
{
    qxtest::LocalNoteService service;
    qxtest::TempDir dir;
    // Points resource downloads at the local service; ResetServiceUrls at the end restores the
    // global so later tests are unaffected.
    SetResourceServiceUrl(service.BaseUrl());
    service.SetEmptyApplicationLists();
    for (const TApplicationListKind kind : {TApplicationListKind::Applications, TApplicationListKind::Mobiles}) {
        // The kind's number goes into the file name, so the two downloads write separate files.
        const QString target = dir.path() + QStringLiteral("/list%1.xml").arg(static_cast<int>(kind));
        EXPECT_TRUE(DownloadApplicationList(ApplicationListUrl(kind), target));
        EXPECT_TRUE(QFileInfo::exists(target));
        EXPECT_TRUE(ReadApplicationList(target).isEmpty());
    }
    ResetServiceUrls();
}

TEST(ApplicationListTest, DownloadReplacesTheFileOnlyOnSuccess)
{
    qxtest::LocalNoteService service;
    qxtest::TempDir dir;
    SetResourceServiceUrl(service.BaseUrl());
    const QString target = dir.path() + QStringLiteral("/applications.xml");
    const QByteArray good = "<apps><app name=\"A\" url=\"https://a.example/\"/></apps>";
    // The service is keyed by path, so the base URL is cut from the front of the full list URL.
    service.SetResourceFile(ApplicationListUrl(TApplicationListKind::Applications).mid(service.BaseUrl().size()), good);

    EXPECT_TRUE(DownloadApplicationList(ApplicationListUrl(TApplicationListKind::Applications), target));
    EXPECT_EQ(ReadApplicationList(target).size(), 1);

    // Not there on the server: the old list stays, whole.
    EXPECT_FALSE(DownloadApplicationList(ApplicationListUrl(TApplicationListKind::Mobiles), target));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), good);
    f.close();

    // A cut connection keeps it as well.
    qxtest::FaultRule drop;
    // Connections for any path under /res/ are dropped.
    drop.PathPrefix = QStringLiteral("/res/");
    drop.Drop = true;
    service.AddFault(drop);
    EXPECT_FALSE(DownloadApplicationList(ApplicationListUrl(TApplicationListKind::Applications), target));
    EXPECT_EQ(ReadApplicationList(target).size(), 1);
    service.ClearFaults();

    // So does a longer list the disk cuts short.
    QByteArray longer = "<apps>";
    // 120 entries of about 45 bytes each make roughly 5400 bytes, more than the 4096-byte limit
    // below allows.
    for (int i = 0; i < 120; ++i)
        longer += "<app name=\"App " + QByteArray::number(i) + "\" url=\"https://a.example/" + QByteArray::number(i) + "\"/>";
    longer += "</apps>";
    service.SetResourceFile(ApplicationListUrl(TApplicationListKind::Applications).mid(service.BaseUrl().size()), longer);
    {
        // The limit lasts for this scope only; ok() checks that it took effect before the download
        // relies on it.
        qxtest::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(DownloadApplicationList(ApplicationListUrl(TApplicationListKind::Applications), target));
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), good);
    f.close();
    // Counting hidden files as well catches a partial download left beside the target.
    EXPECT_EQ(QFileInfo(target).dir().entryList(QDir::Files | QDir::Hidden).size(), 1) << "a temporary file was left";
    ResetServiceUrls();
}
