/*
 * Checks the note and category comparers. Each note comparer, wrapped by TQxComparers::Less, puts
 * three notes into a stable sort and must give its expected order. Notes with equal keys must keep
 * their input order. The default category must come first, and the category comparer is checked
 * over every pair and triple of a mixed set so that sorting with it is well defined.
 */
#include "model/comparers.h"
#include "model/models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace qx;

namespace {

// Times are milliseconds since the epoch in UTC, so two notes one millisecond apart get different
// stamps.
std::shared_ptr<TNote> note(const QString& name, qint64 updated, qint64 created)
{
    auto n = std::make_shared<TNote>();
    n->SetName(name);
    n->SetUpdatedTime(QDateTime::fromMSecsSinceEpoch(updated, Qt::UTC));
    n->SetCreatedTime(QDateTime::fromMSecsSinceEpoch(created, Qt::UTC));
    return n;
}

QStringList names(const std::vector<std::shared_ptr<TNote>>& v)
{
    QStringList out;
    for (const auto& n : v)
        out << n->GetName();
    return out;
}

} // namespace

TEST(ComparersTest, NoteOrders)
{
    // The keys make each order differ: the update times run A, b, c (1000, 2000, 3000), while the
    // creation times give b=1, c=2, A=3, so created ascending is b, c, A.
    const std::vector<std::shared_ptr<TNote>> notes = {note(QStringLiteral("b"), 2000, 1), note(QStringLiteral("A"), 1000, 3),
                                                       note(QStringLiteral("c"), 3000, 2)};
    struct Case { const TComparer<TNote>& cmp; QStringList want; };
    const Case cases[] = {
        {TQxComparers::NoteNameAscComparer(), {"A", "b", "c"}},
        {TQxComparers::NoteNameDescComparer(), {"c", "b", "A"}},
        {TQxComparers::NoteUpdatedAscComparer(), {"A", "b", "c"}},
        {TQxComparers::NoteUpdatedDescComparer(), {"c", "b", "A"}},
        {TQxComparers::NoteCreatedAscComparer(), {"b", "c", "A"}},
        {TQxComparers::NoteCreatedDescComparer(), {"A", "c", "b"}},
    };
    for (const Case& c : cases) {
        // Copied for each case, so every comparer starts from the same input order.
        auto v = notes;
        std::stable_sort(v.begin(), v.end(), TQxComparers::Less(c.cmp));
        EXPECT_EQ(names(v), c.want);
    }
}

TEST(ComparersTest, EqualKeysKeepTheSortsOrderAndMillisecondsCount)
{
    auto first = note(QStringLiteral("same"), 1000, 0);
    // The names differ only in case and the update times by one millisecond; the stable sort
    // leaving first ahead shows the name comparer does not rank "same" after "SAME".
    auto second = note(QStringLiteral("SAME"), 1001, 0);
    std::vector<std::shared_ptr<TNote>> v = {first, second};
    std::stable_sort(v.begin(), v.end(), TQxComparers::Less(TQxComparers::NoteNameAscComparer()));
    EXPECT_EQ(v.front(), first);
    EXPECT_LT(TQxComparers::NoteUpdatedAscComparer()(*first, *second), 0);
}

TEST(ComparersTest, DefaultCategoryFirstEvenBeforeLeadingBlank)
{
    TCategory def;
    def.SetName(QStringLiteral("默认分类"));
    def.SetCategoryType(ctDefault);
    TCategory blank;
    // A leading blank would normally sort ahead of letters, yet the default category must still
    // win.
    blank.SetName(QStringLiteral(" aaa"));
    EXPECT_LT(TQxComparers::CategoryComparer()(def, blank), 0);
    EXPECT_GT(TQxComparers::CategoryComparer()(blank, def), 0);
}

// The category order is a strict weak ordering over any mix, two default
// categories included: irreflexive, antisymmetric and transitive, so sorting
// is well defined.
TEST(ComparersTest, CategoryOrderIsAStrictWeakOrdering)
{
    std::vector<std::shared_ptr<TCategory>> all;
    const auto add = [&](const QString& name, bool isDefault) {
        auto c = std::make_shared<TCategory>();
        c->SetName(name);
        if (isDefault)
            c->SetCategoryType(ctDefault);
        all.push_back(c);
    };
    add(QStringLiteral("默认分类"), true);
    add(QStringLiteral("Default"), true);
    add(QStringLiteral("默认分类"), true);
    add(QStringLiteral(" aaa"), false);
    add(QStringLiteral("工作"), false);
    add(QStringLiteral("b"), false);
    const auto& cmp = TQxComparers::CategoryComparer();
    for (const auto& a : all) {
        EXPECT_EQ(cmp(*a, *a), 0) << a->GetName().toStdString();
        for (const auto& b : all) {
            // Antisymmetry: a is less than b exactly when b is greater than a.
            EXPECT_EQ(cmp(*a, *b) < 0, cmp(*b, *a) > 0);
            for (const auto& c : all) {
                if (cmp(*a, *b) < 0 && cmp(*b, *c) < 0)
                    EXPECT_LT(cmp(*a, *c), 0);
            }
        }
    }
    auto sorted = all;
    std::sort(sorted.begin(), sorted.end(), TQxComparers::Less(cmp));
    // All three default categories, duplicates included, must come before the three others.
    EXPECT_TRUE(sorted[0]->IsDefault() && sorted[1]->IsDefault() && sorted[2]->IsDefault());
}
