/*
 * Tests the find window against a real web page. The suite loads one page into a shared view once.
 * Each test builds a fresh form bound to that page, acts on it, and then waits in settled() until
 * the finder is no longer busy before it reads the count and the indicator. The page answers
 * searches asynchronously, so without that wait a check would see the previous search. The helpers
 * for the indicator text and the history list are checked on their own, with no page.
 */
#include "editor/findform.h"

#include "testenv.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace qx;

namespace {

// One page for all find tests: "apple" three times visibly (once as
// "Apple"), once inside a hidden element.
class FindInNoteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        view = new QWebEngineView();
        view->resize(600, 400);
        view->show();
        // The spy is made before setHtml, so a loadFinished that arrives quickly is still counted.
        QSignalSpy loaded(view->page(), &QWebEnginePage::loadFinished);
        view->setHtml(QStringLiteral(
            "<html><body><p>apple pie</p><p style='display:none'>apple hidden</p>"
            "<p>green Apple</p><div style='height:3000px'></div><p>last apple</p></body></html>"));
        // An ASSERT in a static void function only returns from it. If the page never reports
        // loaded, the tests then run on a page with no text.
        ASSERT_TRUE(qxtest::waitFor([&] { return loaded.count() > 0; }));
    }
    static void TearDownTestSuite()
    {
        // Runs after every test's form has gone with its fixture, so no form still points at this
        // page.
        delete view;
        view = nullptr;
    }
    void SetUp() override
    {
        // Each test gets a new form, so the case option, the history and the visibility left by
        // one test do not reach the next. The page, with its scroll position, is shared.
        form = std::make_unique<TfrmFind>();
        form->InitializeDocument(view->page());
        form->show();
    }
    // Waits for the browser's answer to what was asked last.
    bool settled() { return qxtest::waitFor([&] { return !form->Finder().IsBusy(); }); }
    // Setting the edit text alone starts the search. The wait makes the next check see the result
    // for this text.
    void type(const QString& text)
    {
        form->KeywordBox()->setEditText(text);
        ASSERT_TRUE(settled());
    }
    // Returns an empty string while the indicator is hidden, so "no indicator" can be told apart
    // from "0 / 0".
    QString indicator() const { return form->Indicator()->isVisible() ? form->Indicator()->text() : QString(); }

    static QWebEngineView* view;
    std::unique_ptr<TfrmFind> form;
};

QWebEngineView* FindInNoteTest::view = nullptr;

} // namespace

TEST(FindIndicatorTest, TextsAndHistory)
{
    // The index is zero-based and shown one-based: index 0 of 2 gives "1 / 2". Index -1 with no
    // hits gives "0 / 0".
    EXPECT_EQ(FindIndicatorText(-1, 0), QStringLiteral("0 / 0"));
    EXPECT_EQ(FindIndicatorText(0, 2), QStringLiteral("1 / 2"));
    // The history appends new text at the end. A text already there is not added again, and an
    // empty text is never added.
    EXPECT_EQ(AddToFindHistory({}, QStringLiteral("a")), QStringList{QStringLiteral("a")});
    EXPECT_EQ(AddToFindHistory({QStringLiteral("a")}, QStringLiteral("a")), QStringList{QStringLiteral("a")});
    EXPECT_EQ(AddToFindHistory({QStringLiteral("a")}, QStringLiteral("b")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(AddToFindHistory({QStringLiteral("a")}, QString()), QStringList{QStringLiteral("a")});
}

TEST_F(FindInNoteTest, TypingFindsVisibleHitsAndStepsWrapBothWays)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("查找"));
    EXPECT_EQ(form->size(), QSize(350, 54));
    type(QStringLiteral("apple"));
    // The three hits are "apple pie", "green Apple" and "last apple". "Apple" counts because
    // matching ignores case by default.
    EXPECT_EQ(form->Finder().GetSearchResultCount(), 3); // the hidden one is not counted
    EXPECT_EQ(indicator(), QStringLiteral("1 / 3"));

    // Next and previous through the buttons and the arrow keys, wrapping.
    struct Step {
        // Traced from "1 / 3": next goes to 2 and Down to 3. Next then wraps to 1 and previous
        // wraps back to 3. Up goes to 2 and then 1, so Down acts as next and Up as previous.
        int how; // 0 next button, 1 previous button, 2 Down, 3 Up
        QString expected;
    } steps[] = {
        {0, QStringLiteral("2 / 3")}, {2, QStringLiteral("3 / 3")}, {0, QStringLiteral("1 / 3")},
        {1, QStringLiteral("3 / 3")}, {3, QStringLiteral("2 / 3")}, {3, QStringLiteral("1 / 3")},
    };
    for (const Step& s : steps) {
        switch (s.how) {
        case 0: QTest::mouseClick(form->NextButton(), Qt::LeftButton); break;
        case 1: QTest::mouseClick(form->PreviousButton(), Qt::LeftButton); break;
        case 2: QTest::keyClick(form->KeywordBox()->lineEdit(), Qt::Key_Down); break;
        default: QTest::keyClick(form->KeywordBox()->lineEdit(), Qt::Key_Up); break;
        }
        ASSERT_TRUE(settled());
        EXPECT_EQ(indicator(), s.expected) << s.how;
    }
    // The last hit is far down the page: reaching it scrolls there.
    QTest::mouseClick(form->PreviousButton(), Qt::LeftButton);
    ASSERT_TRUE(settled());
    // From "1 / 3", previous wraps to "last apple", which sits below the 3000px block, so the page
    // has to scroll past 1000.
    EXPECT_TRUE(qxtest::waitFor([&] { return view->page()->scrollPosition().y() > 1000; }));

    // Match case leaves out "Apple".
    form->CaseButton()->click();
    ASSERT_TRUE(settled());
    // With match case on, "green Apple" drops out and 2 hits remain. Turning the option off gives
    // 3 again.
    EXPECT_EQ(form->Finder().GetSearchResultCount(), 2);
    EXPECT_EQ(indicator(), QStringLiteral("1 / 2"));
    form->CaseButton()->click();
    ASSERT_TRUE(settled());
    EXPECT_EQ(form->Finder().GetSearchResultCount(), 3);
}

TEST_F(FindInNoteTest, NoHitsEmptyTextEnterAndEscape)
{
    type(QStringLiteral("pear"));
    EXPECT_EQ(indicator(), QStringLiteral("0 / 0"));
    // With no hits, next leaves the indicator at "0 / 0" instead of moving to a hit.
    QTest::mouseClick(form->NextButton(), Qt::LeftButton); // nothing to step to
    ASSERT_TRUE(settled());
    EXPECT_EQ(indicator(), QStringLiteral("0 / 0"));

    // An empty text hides the indicator and clears the count, instead of showing "0 / 0".
    type(QString());
    EXPECT_EQ(indicator(), QString()); // no text, no indicator
    EXPECT_EQ(form->Finder().GetSearchResultCount(), 0);

    type(QStringLiteral("pie"));
    QTest::keyClick(form->KeywordBox()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(settled());
    type(QStringLiteral("pie"));
    // Enter with the same text a second time does not add it to the history again.
    QTest::keyClick(form->KeywordBox()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(settled());
    EXPECT_EQ(form->History(), QStringList{QStringLiteral("pie")});

    ASSERT_TRUE(form->isVisible());
    // One Escape clears the text, the hits and the indicator, and hides the form.
    QTest::keyClick(form->KeywordBox()->lineEdit(), Qt::Key_Escape);
    ASSERT_TRUE(settled());
    EXPECT_EQ(form->KeywordBox()->currentText(), QString());
    EXPECT_EQ(form->Finder().GetSearchResultCount(), 0);
    EXPECT_EQ(indicator(), QString());
    EXPECT_FALSE(form->isVisible()) << "Esc closes the find window";
}
