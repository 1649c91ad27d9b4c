/*
 * Checks tag parsing against a table of inputs. Each case goes through ParseTags, which returns a
 * list of strings, and through ParseTagViews, the view-based form. ParseTagViews must refuse
 * exactly when a control character sits inside the trimmed text. When it accepts, its views must
 * give the same tags, and IsJoinedTags must agree with whether JoinTags of those tags rebuilds the
 * text exactly. A second test pins down the JoinTags output and checks that joined tags parse back
 * unchanged.
 */
#include "model/tags.h"

#include "core/utils.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// One table row: the name printed on failure, the input text, and the tags it must parse to, in
// order.
struct ParseCase {
    const char* name;
    QString text;
    QStringList tags;
};

TEST(ParseTagsTest, Cases)
{
    // Twenty-six letters, so the last piece of the repeat case shows the cut to the first 20.
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    // The expected lists show the rules. Both the ASCII comma and U+FF0C split the text, and
    // pieces are trimmed at both ends. Control characters inside a piece are removed. Empty pieces
    // and exact repeats are dropped, compared after trimming and cutting and with letter case
    // kept. Each tag is cut to 20 UTF-16 units, and U+3000 is not trimmed. For example, 21 and 22
    // x's both become 20 x's, so only one remains.
    const std::vector<ParseCase> cases = {
        {"empty", QString(), {}},
        {"blanks only", QStringLiteral("   \t "), {}},
        {"commas only", QStringLiteral(", ,，,"), {}},
        {"both commas, repeat, case and cut", QStringLiteral(" a,b\uFF0Ca,A, ,") + alphabet,
         {"a", "b", "A", alphabet.left(20)}},
        {"pieces trimmed", QStringLiteral("  x  ,\ty y ,z"), {"x", "y y", "z"}},
        {"control characters removed inside", QStringLiteral("ab\ncd,e\x01" "f"), {"abcd", "ef"}},
        {"repeat after trimming is dropped", QStringLiteral("tag, tag ,TAG"), {"tag", "TAG"}},
        {"cut counts UTF-16 units", QString(25, QChar(0x4E2D)), {QString(20, QChar(0x4E2D))}},
        {"cut pieces that become equal", QString(21, QLatin1Char('x')) + QStringLiteral(",") + QString(22, QLatin1Char('x')),
         {QString(20, QLatin1Char('x'))}},
        {"ideographic space is not trimmed", QStringLiteral("\u3000a"), {QStringLiteral("\u3000a")}},
        {"joined form", QStringLiteral("a, b, c"), {"a", "b", "c"}},
        {"blank before the comma", QStringLiteral("a ,b"), {"a", "b"}},
        {"no blank after the comma", QStringLiteral("ab,c"), {"ab", "c"}},
        {"two blanks after the comma", QStringLiteral("a,  b"), {"a", "b"}},
        {"full-width comma and blank", QStringLiteral("a\uFF0C b"), {"a", "b"}},
        {"control characters at the ends only", QStringLiteral("\x01" "a, b\n"), {"a", "b"}},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(qx::ParseTags(c.text), c.tags) << c.name;
        // The loader's form of the same: pieces of the text, or a refusal
        // when control characters inside make the tags no pieces of it.
        qx::TTagViews views;
        // The views point into c.text, which stays alive for the checks below.
        const bool pieces = qx::ParseTagViews(c.text, views);
        const QString trimmed = qx::Trim(c.text);
        // A refusal is expected exactly when a code unit below 0x20 survives trimming. "ab\ncd" is
        // refused, while "\x01a, b\n" has control characters only at its ends and is accepted.
        const bool controlInside =
            std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar ch) { return ch.unicode() < 0x20; });
        EXPECT_EQ(pieces, !controlInside) << c.name;
        if (!pieces)
            continue;
        QStringList fromViews;
        for (const QStringView v : views)
            fromViews << v.toString();
        EXPECT_EQ(fromViews, c.tags) << c.name;
        // IsJoinedTags must say whether the text already is the joined form, one comma and one
        // blank between tags. "a, b, c" is that form; "ab,c", "a ,b" and "a,  b" are not.
        EXPECT_EQ(qx::IsJoinedTags(c.text, views), qx::JoinTags(c.tags) == c.text) << c.name;
    }
}

TEST(JoinTagsTest, JoinsWithCommaAndBlank)
{
    EXPECT_EQ(qx::JoinTags({}), QString());
    EXPECT_EQ(qx::JoinTags({QStringLiteral("a")}), QStringLiteral("a"));
    EXPECT_EQ(qx::JoinTags({QStringLiteral("b"), QStringLiteral("c")}), QStringLiteral("b, c"));
    // The stored form parses back to the same tags.
    const QStringList tags = qx::ParseTags(QStringLiteral("x\uFF0Cy,,z"));
    // Mixed commas and an empty piece in the input still round-trip: joining the parsed list and
    // parsing it again gives the same list.
    EXPECT_EQ(qx::ParseTags(qx::JoinTags(tags)), tags);
}

} // namespace
