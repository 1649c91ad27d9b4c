/*
 * Checks that note sizes in KB round halves to the even neighbour, and that a note's status texts
 * show its created and updated times in local time along with its size.
 */
#include "editor/notestatus.h"

#include "panelfixture.h"

#include <gtest/gtest.h>

using namespace qx;

TEST(NoteStatusTest, SizesRoundHalvesToEvenAndTimesAreLocal)
{
    // Halfway sizes go to the even count: 500 gives 0, 1500 gives 2, 2500 gives 2, while 501 and
    // 2501 round up.
    struct Case {
        std::int64_t bytes, kb;
    } cases[] = {{0, 0}, {499, 0}, {500, 0}, {501, 1}, {1499, 1}, {1500, 2}, {2500, 2}, {2501, 3}, {3500, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(NoteSizeInKB(c.bytes), c.kb) << c.bytes;

    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("n"), QStringLiteral("<p>n</p>"));
    // Stored in UTC; the texts must show the local wall-clock time built here.
    note->SetCreatedTime(QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::LocalTime).toUTC());
    note->SetUpdatedTime(QDateTime(QDate(2026, 11, 12), QTime(13, 14), Qt::LocalTime).toUTC());
    // A halfway size, so it shows as 2 KB.
    note->SetContentSize(1500);
    const TNoteStatusTexts t = NoteStatusTexts(note);
    EXPECT_EQ(t.Created, QStringLiteral("创建时间 2026/01/02 03:04"));
    EXPECT_EQ(t.Updated, QStringLiteral("更新时间 2026/11/12 13:14"));
    EXPECT_EQ(t.Size, QStringLiteral("大小 2 KB"));
}
