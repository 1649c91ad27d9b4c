/*
 * Tests the theme machinery of TDataModuleNote, plus the module's reaction to locking, its
 * branding logo and the shipped themes. Themes are folders holding an Images folder and a
 * Schemas.ini whose sections give brushes, colours and colour animations. The "default" folder
 * supplies any picture a theme lacks, and bad entries are skipped and logged. The ThemeTest
 * fixture gives each test a private module on a temporary themes folder. Tests that need open
 * windows to change instead drive the process-wide DataModuleNote(), call SetThemesFolder before
 * SetTheme, and put back the folder or theme they replaced so later tests see the shipped looks.
 */
#include "ui/datamodule.h"
#include "ui/dialogbaseform.h"
#include "ui/orderedini.h"

#include "core/paths.h"
#include "model/currentuser.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "session/usersession.h"
#include "testenv.h"
#include "uitest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QStyleOptionButton>
#include <QMenu>
#include <gtest/gtest.h>

using namespace qx;

// Six hex digits get an opaque alpha, so "1a2b3c" gives 0xFF1A2B3C. Eight digits carry the alpha
// first, so "80FFFFFF" gives 0x80FFFFFF. A leading '#' and inner spaces are accepted. Names,
// non-hex digits, three or nine digits, a "0x" prefix and a full-width number sign are all
// rejected.
TEST(ThemeColorTest, NormalisationTable)
{
    struct Case {
        const char* text;
        bool valid;
        QRgb argb;
    } cases[] = {
        {"FFFFFF", true, 0xFFFFFFFF},
        {"#FFFFFF", true, 0xFFFFFFFF},
        {"# FF FF FF", true, 0xFFFFFFFF},
        {"80FFFFFF", true, 0x80FFFFFF},
        {"#80ff0000", true, 0x80FF0000},
        {"1a2b3c", true, 0xFF1A2B3C},
        {"white", false, 0},
        {"GGGGGG", false, 0},
        {"", false, 0},
        {"FFF", false, 0},
        {"123456789", false, 0},
        {"0x1234", false, 0},
        {"＃FFFFFF", false, 0},
    };
    for (const Case& c : cases) {
        const std::optional<QColor> color = NormalizeThemeColor(QString::fromUtf8(c.text));
        EXPECT_EQ(color.has_value(), c.valid) << c.text;
        // The colour is compared only when one was parsed and one was expected. A wrongly accepted
        // case then fails just on has_value, and a wrongly rejected one is never dereferenced.
        if (color && c.valid)
            EXPECT_EQ(color->rgba(), c.argb) << c.text;
    }
}

TEST(OrderedIniTest, KeepsSectionOrderAndTheSettingsRules)
{
    // The text opens with a byte order mark and a ';' comment, repeats a key in another case,
    // quotes values with both quote kinds, has a line without '=', and opens [b] twice. Expected:
    // three sections in file order, with the repeated name kept as its own entry. Key lookup
    // ignores case, the first of two equal keys is kept and the second dropped, and the quotes are
    // stripped.
    const auto sections = ParseOrderedIni(QStringLiteral("\xFEFF; comment\n[b]\nColor = \"12\"\ncolor=34\n[a]\nX='y'\nnot a key\n[b]\nZ=1\n"));
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[0].Name, QStringLiteral("b"));
    EXPECT_EQ(sections[0].Value(QStringLiteral("COLOR")), QStringLiteral("12")); // first one wins
    EXPECT_EQ(sections[0].Values.size(), 1);
    EXPECT_EQ(sections[1].Value(QStringLiteral("x")), QStringLiteral("y"));
    EXPECT_EQ(sections[2].Name, QStringLiteral("b"));
}

namespace {

// The themes path keeps its trailing slash, so relative paths such as "T1/Schemas.ini" are
// appended to it directly.
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        themes = dir.path() + QStringLiteral("/Themes/");
        module = std::make_unique<TDataModuleNote>();
        module->SetThemesFolder(themes);
    }
    // Writes the text as UTF-8 at a path relative to the fixture's themes folder.
    void writeText(const QString& rel, const QString& text) { qxtest::writeFile(themes + rel, text.toUtf8()); }

    qxtest::TempDir dir;
    QString themes;
    std::unique_ptr<TDataModuleNote> module;
};

} // namespace

// A picture's name is "bmp" plus its file's base name, so A.png answers to bmpA. T1 overrides B,
// adds a tile and holds a Bad.png that is not an image.
TEST_F(ThemeTest, PicturesOverrideBrushesAndBadEntriesAreSkipped)
{
    qxuitest::writePicture(themes + QStringLiteral("default/Images/A.png"), Qt::red);
    qxuitest::writePicture(themes + QStringLiteral("default/Images/B.png"), Qt::green);
    qxuitest::writePicture(themes + QStringLiteral("default/Images/Bad.png"), Qt::yellow);
    qxuitest::writePicture(themes + QStringLiteral("T1/Images/B.png"), Qt::blue);
    qxuitest::writePicture(themes + QStringLiteral("T1/Images/tile.png"), QColor(0x10, 0x20, 0x30), QSize(8, 8));
    qxtest::writeFile(themes + QStringLiteral("T1/Images/Bad.png"), QByteArray("not a picture"));
    // A single Color gives a solid brush, and Color1 to Color3 in any case give a gradient.
    // Graphic gives a bitmap from the theme's Images folder. An unknown picture, the colour
    // "grey", an unknown brush and the lone StartValue under brText.Nothing are expected to be
    // skipped.
    writeText(QStringLiteral("T1/Schemas.ini"), QStringLiteral(
        "[brWindowBackground]\nColor=# 11 22 33\n"
        "[brCaption]\nColor1=FF0000\ncolor2=00FF00\nCOLOR3=800000FF\n"
        "[brSelection]\nColor=123456\nColor1=654321\n"
        "[brTreeBackground]\nGraphic=tile.png\n"
        "[brListBackground]\nGraphic=missing.png\n"
        "[brHintText]\nColor=grey\n"
        "[NoSuchBrush]\nColor=FFFFFF\n"
        "[CaptionButton.HoverAnimation]\nStartValue=80FFFFFF\nStopValue=FF0000\n"
        "[brText.Nothing]\nStartValue=FF0000\n"
        "[brText]\nColor=010203\n"
        "[brText]\nColor=040506\n"));
    // These are taken before the switch so the test can show that skipped entries leave the
    // earlier brush and colour in place.
    const QColor hintBefore = module->Color(QStringLiteral("brHintText"));
    const TThemeBrush listBefore = module->Brush(QStringLiteral("brListBackground"));
    // The log position is marked here so logSince reads only the lines this theme switch writes.
    const qint64 mark = qxuitest::logSize();

    module->SetTheme(QStringLiteral("T1"));

    EXPECT_EQ(module->Picture(QStringLiteral("bmpA")).toImage().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(module->Picture(QStringLiteral("bmpB")).toImage().pixelColor(0, 0), QColor(Qt::blue)); // the theme's own wins
    // T1's Bad.png fails to load, so the default folder's yellow picture remains; the log check
    // below expects its file name.
    EXPECT_EQ(module->Picture(QStringLiteral("bmpBad")).toImage().pixelColor(0, 0), QColor(Qt::yellow)); // previous kept

    EXPECT_EQ(module->Brush(QStringLiteral("brWindowBackground")).Kind, TThemeBrushKind::Solid);
    EXPECT_EQ(module->Color(QStringLiteral("brWindowBackground")), QColor(0x11, 0x22, 0x33));
    const TThemeBrush caption = module->Brush(QStringLiteral("brCaption"));
    ASSERT_EQ(caption.Kind, TThemeBrushKind::Gradient);
    ASSERT_EQ(caption.Stops.size(), 3);
    EXPECT_EQ(caption.Stops[0].second, QColor(Qt::red));
    EXPECT_EQ(caption.Stops[1].second, QColor(Qt::green));
    EXPECT_EQ(caption.Stops[2].second.rgba(), 0x800000FFu);
    // Three gradient stops are spread evenly, so the middle one sits at 0.5.
    EXPECT_DOUBLE_EQ(caption.Stops[1].first, 0.5);
    // The section has both Color and Color1, and the expected brush is solid from Color, 0x123456.
    EXPECT_EQ(module->Brush(QStringLiteral("brSelection")).Kind, TThemeBrushKind::Solid); // "Color" wins
    EXPECT_EQ(module->Color(QStringLiteral("brSelection")), QColor(0x12, 0x34, 0x56));
    const TThemeBrush tree = module->Brush(QStringLiteral("brTreeBackground"));
    EXPECT_EQ(tree.Kind, TThemeBrushKind::Bitmap);
    EXPECT_EQ(tree.Bitmap.size(), QSize(8, 8));
    EXPECT_EQ(module->Brush(QStringLiteral("brListBackground")).Kind, listBefore.Kind);
    EXPECT_EQ(module->Color(QStringLiteral("brHintText")), hintBefore); // never turned black
    EXPECT_FALSE(module->HasBrush(QStringLiteral("NoSuchBrush")));
    EXPECT_EQ(module->ColorAnimation(QStringLiteral("CaptionButton.HoverAnimation")).StartValue.rgba(), 0x80FFFFFFu);
    // The animation is looked up with a lower-case name and still found, so names match regardless
    // of case.
    EXPECT_EQ(module->ColorAnimation(QStringLiteral("captionbutton.hoveranimation")).StopValue, QColor(Qt::red));
    EXPECT_FALSE(module->HasColorAnimation(QStringLiteral("brText.Nothing")));
    // The two [brText] sections are applied in file order, so the later 040506 wins. Within one
    // section it is the first equal key that wins instead.
    EXPECT_EQ(module->Color(QStringLiteral("brText")), QColor(4, 5, 6)); // sections in file order

    // The log should name the bad picture file, show the bad colour text in brackets, and record a
    // "ChangeTheme " line for the switch.
    const QString log = qxuitest::logSince(mark);
    EXPECT_TRUE(log.contains(QStringLiteral("Bad.png"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[grey]"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ChangeTheme "))) << log.toStdString();
    EXPECT_EQ(SystemSettings().Theme, QStringLiteral("T1"));
    EXPECT_EQ(module->Theme(), QStringLiteral("T1"));

    // The theme already applied: nothing is done and nothing logged.
    const qint64 again = qxuitest::logSize();
    module->SetTheme(QStringLiteral("T1"));
    EXPECT_EQ(qxuitest::logSince(again), QString());
}

// Only folders with pictures or a Schemas.ini count as themes, so "Empty" is left out. The
// expected list puts Blue before default.
TEST_F(ThemeTest, ThemeNamesAreTheFoldersWithPicturesOrSchemas)
{
    qxuitest::writePicture(themes + QStringLiteral("default/Images/A.png"), Qt::red);
    writeText(QStringLiteral("Blue/Schemas.ini"), QStringLiteral("[brText]\nColor=000000\n"));
    QDir().mkpath(themes + QStringLiteral("Empty"));
    EXPECT_EQ(module->ThemeNames(), (QStringList{"Blue", "default"}));
}

TEST_F(ThemeTest, StyleSheetPutsInBrushesAndPictureFiles)
{
    qxuitest::writePicture(themes + QStringLiteral("default/Images/Check.png"), Qt::red);
    writeText(QStringLiteral("T/Schemas.ini"), QStringLiteral("[brText]\nColor=80102030\n[brToolbar]\nColor1=FF0000\nColor2=0000FF\n"));
    module->SetTheme(QStringLiteral("T"));
    // The @ placeholders are replaced with theme values. A solid brush becomes rgba() with alpha
    // last, so 80102030 gives rgba(16, 32, 48, 128). A two-colour brush becomes a top-to-bottom
    // qlineargradient, and @bmpCheck inside url() becomes the picture's file path.
    module->AddStyleSheet(QStringLiteral("probe"), QStringLiteral("QLabel#probe { color: @brText; background: @brToolbar; image: url(@bmpCheck); }"));
    const QString sheet = module->StyleSheet();
    EXPECT_TRUE(sheet.contains(QStringLiteral("color: rgba(16, 32, 48, 128);"))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, 0, 0, 255), stop:1 rgba(0, 0, 255, 255));")));
    // Theme T has no Check.png, so the path resolves to the default folder's file.
    EXPECT_TRUE(sheet.contains(QStringLiteral("url(") + themes + QStringLiteral("default/Images/Check.png)")));
}

// Windows take their look from the shared module, so it is pointed at this test's folder here and
// given back its old folder at the end.
TEST_F(ThemeTest, SwitchingTheThemeRestylesAnOpenWindow)
{
    writeText(QStringLiteral("Red/Schemas.ini"), QStringLiteral("[brCaption]\nColor=C00000\n[brDialogBottom]\nColor=00C000\n"));
    writeText(QStringLiteral("Green/Schemas.ini"), QStringLiteral("[brCaption]\nColor=00A000\n[brDialogBottom]\nColor=0000C0\n"));
    // The windows take their look from the process-wide module.
    TDataModuleNote& shared = DataModuleNote();
    const QString previousFolder = shared.ThemesFolder();
    shared.SetThemesFolder(themes);
    shared.SetTheme(QStringLiteral("Red"));

    TfrmDialogBase dialog;
    dialog.AddBottomButton(QStringLiteral("确定"), true);
    dialog.show();
    ASSERT_TRUE(qxtest::waitFor([&] { return dialog.isVisible(); }));
    const QPoint inCaption(dialog.width() / 2, 5);
    // The sample point is 3 px into the bottom strip at half its height, mapped into dialog
    // coordinates because pixelOf samples the whole dialog.
    const QPoint inBottom = dialog.rtlBottom()->mapTo(&dialog, QPoint(3, dialog.rtlBottom()->height() / 2));
    EXPECT_EQ(qxuitest::pixelOf(&dialog, inCaption), QColor(0xC0, 0, 0));
    EXPECT_EQ(qxuitest::pixelOf(&dialog, inBottom), QColor(0, 0xC0, 0));

    // Only SetTheme is called: the open dialog must repaint in the new colours without being
    // reopened.
    shared.SetTheme(QStringLiteral("Green"));
    EXPECT_EQ(qxuitest::pixelOf(&dialog, inCaption), QColor(0, 0xA0, 0));
    EXPECT_EQ(qxuitest::pixelOf(&dialog, inBottom), QColor(0, 0, 0xC0));
    shared.SetThemesFolder(previousFolder);
}

// A choice among radio buttons shows a circle for every choice, the chosen
// one with a dot, in the theme's colours.
TEST_F(ThemeTest, RadioButtonsDrawTheirCircleChosenOrNot)
{
    // The red border, blue focus border and white background make the circle and the dot easy to
    // tell apart by pixel colour.
    writeText(QStringLiteral("R/Schemas.ini"),
              QStringLiteral("[brEditBorder]\nColor=FF0000\n[brEditFocusBorder]\nColor=0000FF\n[brEditBackground]\nColor=FFFFFF\n"));
    TDataModuleNote& shared = DataModuleNote();
    const QString previousFolder = shared.ThemesFolder();
    const QString previousTheme = shared.Theme();
    shared.SetThemesFolder(themes);
    shared.SetTheme(QStringLiteral("R"));
    // How many pixels of the border's red and of the dot's blue the button
    // draws where its indicator stands.
    const auto indicator = [](bool checked) {
        QWidget window;
        window.setStyleSheet(QStringLiteral("QWidget { background: white; }"));
        auto* button = new QRadioButton(QStringLiteral("不使用代理"), &window);
        button->setChecked(checked);
        window.resize(200, 40);
        window.show();
        QStyleOptionButton option;
        option.initFrom(button);
        // The indicator rectangle is in the button's own coordinates, the same ones its grabbed
        // image uses.
        const QRect box = button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button);
        const QImage image = button->grab().toImage();
        std::pair<int, int> found{0, 0};
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Only near-pure red or blue pixels count, so anti-aliased edges mixed with white
                // do not. Each bool adds 0 or 1.
                found.first += c.red() > 0xE0 && c.green() < 0x40 && c.blue() < 0x40;
                found.second += c.blue() > 0xE0 && c.red() < 0x40 && c.green() < 0x40;
            }
        }
        return found;
    };
    const auto [offBorder, offDot] = indicator(false);
    const auto [onBorder, onDot] = indicator(true);
    // Both states need at least 8 red pixels for the circle. The unchecked button must show no
    // blue, and the checked one at least 4 blue pixels for the dot.
    EXPECT_GE(offBorder, 8) << "no circle";
    EXPECT_EQ(offDot, 0);
    EXPECT_GE(onBorder, 8) << "no circle";
    EXPECT_GE(onDot, 4) << "no dot";
    // The shared module's folder and theme are restored for the tests that follow.
    shared.SetThemesFolder(previousFolder);
    shared.SetTheme(previousTheme);
}

// Locked, nothing of the client stays on screen, not even on the task bar
// (one click there would show a note without the password); menus close and
// do not come back.
TEST(LockReactionTest, LockHidesEveryWindowAndSwitchesTheTrayPicture)
{
    // A private module whose tray handler records each picture index it is asked to show.
    TDataModuleNote module;
    std::vector<int> tray;
    module.SetTrayIconPictureHandler([&](int picture) { tray.push_back(picture); });
    TfrmBase window;
    window.show();
    ASSERT_TRUE(qxtest::waitFor([&] { return window.isVisible(); }));
    // A frameless tool window is included because it must hide as well.
    QWidget tool(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    tool.show();
    QMenu menu;
    menu.addAction(QStringLiteral("x"));
    menu.popup(QPoint(5, 5));
    ASSERT_TRUE(qxtest::waitFor([&] { return menu.isVisible(); }));

    // Four calls, (true,true), (false,false), (true,true) and (false,true), record three tray
    // pictures, 1, 1 and 0. The (false,false) call therefore reports no picture and shows no
    // window.
    module.DoLockStatusChanged(true, true);
    EXPECT_FALSE(window.isVisible());
    // The window must be hidden outright rather than minimised.
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(tool.isVisible());
    EXPECT_FALSE(menu.isVisible());
    module.DoLockStatusChanged(false, false); // nobody signed in: stays hidden
    EXPECT_FALSE(window.isVisible());
    module.DoLockStatusChanged(true, true);
    module.DoLockStatusChanged(false, true);
    EXPECT_TRUE(window.isVisible());
    // Unlocking brings back the windows that were shown before, while the menu stays closed.
    EXPECT_TRUE(tool.isVisible());
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(tray, (std::vector<int>{1, 1, 0}));
}

TEST(LockReactionTest, FollowsTheSessionsLock)
{
    // The session and a fresh user are made current for this test and cleared at its end.
    TUserSession session(nullptr);
    SetCurrentUserSession(&session);
    auto user = std::make_shared<TUser>();
    SetCurrentUser(user);
    std::vector<int> tray;
    {
        TDataModuleNote module;
        module.SetTrayIconPictureHandler([&](int picture) { tray.push_back(picture); });
        // Once connected, the module hides and shows windows as the session's SetIsLocked changes.
        module.ConnectSession(&session);
        TfrmBase window;
        window.show();
        ASSERT_TRUE(qxtest::waitFor([&] { return window.isVisible(); }));
        session.SetIsLocked(true);
        EXPECT_FALSE(window.isVisible());
        session.SetIsLocked(false);
        EXPECT_TRUE(window.isVisible());
    }
    session.SetIsLocked(true); // the module is gone: nothing is called
    // Only the lock and the unlock made while the module lived are recorded.
    EXPECT_EQ(tray, (std::vector<int>{1, 0}));
    SetCurrentUser(nullptr);
    SetCurrentUserSession(nullptr);
}

TEST(BrandingTest, TheCustomLogoReplacesTheCaptionLogo)
{
    qxtest::TempDir dir;
    // The program folder is saved first; passing an empty string afterwards is expected to bring
    // it back.
    const QString program = GetProgramFolder();
    SetProgramFolder(dir.path());
    // The logo goes in Custom/logo_2.png under the program folder. Its 40x16 size sets it apart as
    // the "captiontext" picture.
    qxuitest::writePicture(dir.path() + QStringLiteral("/Custom/logo_2.png"), Qt::magenta, QSize(40, 16));
    TDataModuleNote module;
    module.ApplyBrandingLogo();
    EXPECT_EQ(module.Picture(QStringLiteral("captiontext")).size(), QSize(40, 16));
    SetProgramFolder(QString());
    EXPECT_EQ(GetProgramFolder(), program);
}

// A branded installation shows its logo in every caption from the start: the
// module takes it when it is made, and a theme change keeps it.
TEST(BrandingTest, TheModuleTakesTheCustomLogoWhenItIsMade)
{
    qxtest::TempDir dir;
    SetProgramFolder(dir.path());
    qxuitest::writePicture(dir.path() + QStringLiteral("/Custom/logo_2.png"), Qt::magenta, QSize(40, 16));
    {
        TDataModuleNote module;
        EXPECT_EQ(module.Picture(QStringLiteral("captiontext")).size(), QSize(40, 16));
        // "Green" comes from the module's own shipped themes folder. The custom logo must survive
        // the switch.
        module.SetTheme(QStringLiteral("Green"));
        EXPECT_EQ(module.Picture(QStringLiteral("captiontext")).size(), QSize(40, 16));
    }
    SetProgramFolder(QString());
}

// Every shipped look dresses the floating tool bar in its own colours: its
// pictures come from the theme's own folder, not the default blue ones.
TEST(ShippedThemesTest, EveryLookHasItsOwnToolbarPictures)
{
    // A fresh module lists the shipped themes.
    TDataModuleNote module;
    const QStringList names = module.ThemeNames();
    for (const char* theme : {"Pink", "Green", "Gray"}) {
        SCOPED_TRACE(theme);
        const QString name = QString::fromLatin1(theme);
        ASSERT_TRUE(names.contains(name));
        module.SetTheme(name);
        // PictureFile gives the resolved path. Finding "/<theme>/Images/" in it proves the theme's
        // own file was used rather than the default fallback.
        for (const char* picture : {"bmpToolbar_Bar", "bmpToolbar_Logo", "bmpToolbar_NewNote_hover", "bmpToolbar_Press"})
            EXPECT_TRUE(module.PictureFile(QString::fromLatin1(picture)).contains(QLatin1Char('/') + name + QStringLiteral("/Images/")))
                << picture << " " << module.PictureFile(QString::fromLatin1(picture)).toStdString();
    }
}

// No coloured look shows a picture drawn in the default look's colours (its
// green, its light green fill, the dark ink of its pale caption): a picture a
// look lacks comes from the default one, so the tool bar, the tree, the
// avatar or the caption's own buttons would stand out in the wrong colour.
TEST(ShippedThemesTest, EveryColouredLookDrawsTheMainWindowInItsOwnColours)
{
    TDataModuleNote module;
    // Every SVG in the default Images folder names a picture as "bmp" plus its complete base name.
    // The count above 40 keeps an empty or missing folder from passing unnoticed.
    const QDir defaults(module.ThemesFolder() + QStringLiteral("default/Images"));
    const QStringList pictures = defaults.entryList({QStringLiteral("*.svg")}, QDir::Files);
    ASSERT_GT(pictures.size(), 40);
    for (const char* theme : {"Blue", "Pink", "Green", "Gray"}) {
        SCOPED_TRACE(theme);
        module.SetTheme(QString::fromLatin1(theme));
        for (const QString& picture : pictures) {
            const QString file = module.PictureFile(QStringLiteral("bmp") + QFileInfo(picture).completeBaseName());
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
            const QString text = QString::fromUtf8(f.readAll());
            // Each colour is searched as text in the SVG source, ignoring case.
            for (const char* colour : {"#4E8F5A", "#D7EBDA", "#3A4450"})
                EXPECT_FALSE(text.contains(QLatin1String(colour), Qt::CaseInsensitive))
                    << file.toStdString() << " has " << colour;
        }
    }
}

// A number box (the table dialog's rows and columns) shows its step arrows
// in every shipped look, one in each of its two buttons.
TEST(ShippedThemesTest, NumberBoxesShowTheirStepArrows)
{
    TDataModuleNote& shared = DataModuleNote();
    const QString previousTheme = shared.Theme();
    // The names come from a fresh module, so they list the shipped folder whatever theme the
    // shared module holds.
    const QStringList names = TDataModuleNote().ThemeNames();
    ASSERT_GE(names.size(), 5);
    for (const QString& theme : names) {
        SCOPED_TRACE(theme.toStdString());
        shared.SetTheme(theme);
        QWidget window;
        auto* box = new QSpinBox(&window);
        box->setRange(1, 50);
        box->setValue(3);
        box->setGeometry(10, 10, 80, 26);
        window.resize(100, 46);
        window.show();
        ASSERT_TRUE(qxtest::waitFor([&] { return box->isVisible(); }));
        QStyleOptionSpinBox option;
        option.initFrom(box);
        // The option is built by hand so that subControlRect returns the up and down button
        // rectangles for this box.
        option.subControls = QStyle::SC_All;
        option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        option.buttonSymbols = box->buttonSymbols();
        option.frame = true;
        const QImage image = box->grab().toImage();
        // The arrow's ink: the pixels of a button much darker than its face.
        const auto ink = [&](QStyle::SubControl part) {
            const QRect r = box->style()->subControlRect(QStyle::CC_SpinBox, &option, part, box);
            int dark = 0;
            // The outer ring of each rectangle is skipped so the button's border is not counted as
            // ink. The contains check keeps a rectangle reaching past the grab from reading
            // outside the image.
            for (int y = r.top() + 1; y < r.bottom(); ++y)
                for (int x = r.left() + 1; x < r.right(); ++x)
                    dark += image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 170;
            return dark;
        };
        EXPECT_GE(ink(QStyle::SC_SpinBoxUp), 4) << "no up arrow";
        EXPECT_GE(ink(QStyle::SC_SpinBoxDown), 4) << "no down arrow";
    }
    // The shared module gets back the theme it had before the loop.
    shared.SetTheme(previousTheme);
}
