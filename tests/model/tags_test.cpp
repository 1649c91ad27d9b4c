#include "model/tags.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* name;
    QString text;
    QStringList tags;
};

TEST(ParseTagsTest, Cases)
{
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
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
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(qx::ParseTags(c.text), c.tags) << c.name;
}

TEST(JoinTagsTest, JoinsWithCommaAndBlank)
{
    EXPECT_EQ(qx::JoinTags({}), QString());
    EXPECT_EQ(qx::JoinTags({QStringLiteral("a")}), QStringLiteral("a"));
    EXPECT_EQ(qx::JoinTags({QStringLiteral("b"), QStringLiteral("c")}), QStringLiteral("b, c"));
    // The stored form parses back to the same tags.
    const QStringList tags = qx::ParseTags(QStringLiteral("x\uFF0Cy,,z"));
    EXPECT_EQ(qx::ParseTags(qx::JoinTags(tags)), tags);
}

} // namespace
