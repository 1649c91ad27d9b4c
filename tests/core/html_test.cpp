/*
 * Tests the HTML helpers of the core: HtmlToText, which turns markup into plain text and reports
 * which kinds of content it met and whether it met a local link; ReplaceLocalUrls, which hands
 * local link values to a callback and writes the results back; DecodeHtmlEntities; and
 * RewriteHtmlAttributes, the tokenizer-driven rewrite of attribute values. Most tests are tables
 * of input and expected output checked in a loop, with the input or a short description as the
 * failure message. ScanHtml and Replace wrap the out-parameter calls so that each case reads as a
 * single expression.
 */
#include "core/html.h"
#include "core/htmltokenizer.h"

#include <gtest/gtest.h>

using namespace qx;

namespace {

// Single-bit masks, ORed together in the expected results, so a link with text expects kText |
// kUrl.
constexpr TContentTypes kText = ContentTypeBit(TContentType::Text);
constexpr TContentTypes kImage = ContentTypeBit(TContentType::Image);
constexpr TContentTypes kUrl = ContentTypeBit(TContentType::Url);

// The defaults are set so that any field HtmlToText leaves alone fails the checks. The empty input
// expects types 0 and local false, so an untouched 0xFF or true shows up as a mismatch.
struct Scan {
    QString text;
    TContentTypes types = 0xFF;
    bool local = true;
};

Scan ScanHtml(const QString& html)
{
    Scan r;
    // The text is preset so that a call that appends, rather than replaces, fails the empty-input
    // case, which expects "".
    r.text = QStringLiteral("stale");
    HtmlToText(html, r.text, r.types, r.local);
    return r;
}

// Starts from an empty string, so the result is only the rewritten markup; the appending behaviour
// is checked on its own in AppendsAndKeepsLinksWithoutCallback.
QString Replace(const QString& html, const TLocalUrlCallback& callback, void* data = nullptr)
{
    QString out;
    ReplaceLocalUrls(html, data, out, callback);
    return out;
}

} // namespace

TEST(HtmlToTextTest, TextAndContentTypes)
{
    struct Case {
        const char* html;
        const char16_t* text;
        TContentTypes types;
    };
    // Outside pre, runs of blanks or tabs collapse to one, and a blank before a tag is dropped. So
    // "a   b" gives "a b" and "a <b>x</b>" gives "ax". Unknown entities lose only their "&", so
    // "&copy;" gives "copy;". A lone ">" is removed while both blanks around it stay, so "x > y"
    // gives "x  y".
    const Case cases[] = {
        {"<p>Hello&nbsp;&lt;world&gt;</p>", u"Hello <world>", kText},
        {"a   b", u"a b", kText},
        {"a <b>x</b>", u"ax", kText},
        {"a \r\nb", u"a\r\nb", kText},
        {"a\t\tb\tc", u"a\tb\tc", kText},
        {"end ", u"end ", kText},
        {"<pre>a   b</pre>", u"a   b", kText},
        {"<pre>x &amp; <b>y</b>  <pre>z</pre>  w", u"x & y  z w", kText},
        {"&copy; &#39;", u"copy; #39;", kText},
        {"&QUOT;&Apos;&GT;&lt;&AMP;&NBSP;", u"\"'><& ", kText},
        {"&amp;lt;", u"&lt;", kText},
        {"x > y", u"x  y", kText},
        {"", u"", 0},
        {"<p></p><br>", u"", 0},
        {"<IMG src=x>", u"", kImage},
        {"<img>", u"", 0},
        {"<imgx src=x>", u"", 0},
        {"<A href=x>link</A>", u"link", kText | kUrl},
        {"<a>no</a>", u"no", kText},
        {"<pre><img src=a><a href=b>c</a></pre>", u"c", kText | kImage | kUrl},
        // Script and style bodies are not tags: their text stays.
        {"<style>p{color:red}</style><script>var a=1;</script>Hi", u"p{color:red}var a=1;Hi", kText},
        // Saved by the old editor: upper-case tags, unquoted values, CR LF.
        {"<P>First&nbsp;line</P>\r\n<P><FONT color=#ff0000 size=2>Red</FONT></P>", u"First line\r\nRed", kText},
        {"<TABLE border=1><TBODY><TR><TD>a</TD><TD>b</TD></TR></TBODY></TABLE>", u"ab", kText},
        {"中文 <B>粗体</B>", u"中文粗体", kText},
    };
    // None of these inputs has a local link, so every case also expects local to be false.
    for (const Case& c : cases) {
        const Scan r = ScanHtml(QString::fromUtf8(c.html));
        EXPECT_EQ(r.text, QString::fromUtf16(c.text)) << c.html;
        EXPECT_EQ(r.types, c.types) << c.html;
        EXPECT_FALSE(r.local) << c.html;
    }
}

TEST(HtmlToTextTest, LocalLinks)
{
    struct Case {
        const char* html;
        bool local;
        const char* text;
    };
    // The cases expect local only where a tag's attribute value starts with the link right after
    // "=", quoted or not. The scheme matches in either case. A blank after "=", a link with no "="
    // before it, or a link in plain text does not count. An unterminated tag ends the scan without
    // text.
    const Case cases[] = {
        {R"(<img src="quexa://attachment/a.png">)", true, ""},
        {R"(<img src='QUEXA://attachment/a.png' alt=x>t)", true, "t"},
        {R"(<IMG src=quexa://attachment/a.png>after text)", true, "after text"},
        {R"(<IMG src=quexa://attachment/a.png alt=x>after)", true, "after"},
        {R"(quexa://attachment/a.png)", false, "quexa://attachment/a.png"},
        {R"(<img src= quexa://attachment/a.png>t)", false, "t"},
        {R"(<img data-x quexa://attachment/a.png>t)", false, "t"},
        // Unterminated tags: the scan ends cleanly.
        {R"(<img src="quexa://)", false, ""},
        {R"(<img src="quexa://a)", false, ""},
        {R"(<img src=quexa://)", false, ""},
        // A closing ">" right after an undelimited link still ends the tag.
        {R"(<b quexa://>x)", false, "x"},
        {R"(<a href="http://x">quexa://a</a>)", false, "quexa://a"},
        {R"(<p title="quexa://attachment/x.png">a</p><img src="quexa://attachment/y.png">b)", true, "ab"},
    };
    for (const Case& c : cases) {
        const Scan r = ScanHtml(QString::fromUtf8(c.html));
        EXPECT_EQ(r.local, c.local) << c.html;
        EXPECT_EQ(r.text, QString::fromUtf8(c.text)) << c.html;
    }
}

TEST(ReplaceLocalUrlsTest, RewritesOnlyDelimitedValuesInsideTags)
{
    int calls = 0;
    // Counts its calls, checks that the data pointer given to Replace reaches it unchanged, and
    // replaces each link with "X".
    const TLocalUrlCallback toX = [&](QString& link, void* data) {
        ++calls;
        EXPECT_EQ(data, &calls);
        link = QStringLiteral("X");
    };
    struct Case {
        const char* html;
        const char* want;
        int calls;
    };
    // The second case shows that values of any attribute are passed, not only src. A value after a
    // blank following "=", a value with no closing quote, and a link in plain text are all left as
    // they are and never reach the callback.
    const Case cases[] = {
        {R"(<img src="quexa://attachment/a.png"> quexa://attachment/a.png)", R"(<img src="X"> quexa://attachment/a.png)", 1},
        {R"(<IMG src='QUEXA://a' alt="quexa://b">)", R"(<IMG src='X' alt="X">)", 2},
        {R"(<IMG src=quexa://attachment/a.png>after text)", R"(<IMG src=X>after text)", 1},
        {R"(<IMG src=quexa://attachment/a.png alt=y>)", R"(<IMG src=X alt=y>)", 1},
        {R"(<img src= quexa://a>)", R"(<img src= quexa://a>)", 0},
        {R"(<img src="quexa://a)", R"(<img src="quexa://a)", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        calls = 0;
        EXPECT_EQ(Replace(QString::fromUtf8(c.html), toX, &calls), QString::fromUtf8(c.want)) << c.html;
        EXPECT_EQ(calls, c.calls) << c.html;
    }
}

TEST(ReplaceLocalUrlsTest, AppendsAndKeepsLinksWithoutCallback)
{
    const QString html = QStringLiteral(R"(<img src="quexa://attachment/b.png">)");
    QString out = QStringLiteral("prefix:");
    // With a null callback the markup is appended to out unchanged, after whatever out already
    // held.
    ReplaceLocalUrls(html, nullptr, out, nullptr);
    EXPECT_EQ(out, QStringLiteral("prefix:") + html);

    // The callback sees the whole value and may lengthen it.
    QString seen;
    // The callback gets the whole attribute value, not just its scheme, and the longer result is
    // written back in full between the original quotes.
    const QString replaced = Replace(html, [&](QString& link, void*) {
        seen = link;
        link = QStringLiteral("https://files.example/b.png?v=1");
    });
    EXPECT_EQ(seen, QStringLiteral("quexa://attachment/b.png"));
    EXPECT_EQ(replaced, QStringLiteral(R"(<img src="https://files.example/b.png?v=1">)"));
}

TEST(DecodeHtmlEntitiesTest, DecodesEveryKnownEntityOnceAndKeepsTheRest)
{
    // Only quot, apos, lt, gt, amp and nbsp (in any letter case) and &#39; are decoded, each in a
    // single pass. So "&amp;lt;" gives "&lt;", not "<". An "&" that begins no complete known
    // entity stays as it is.
    const struct {
        const char16_t* html;
        const char16_t* decoded;
    } cases[] = {
        {u"", u""},
        {u"plain text", u"plain text"},
        {u"&quot;a&quot;", u"\"a\""},
        {u"it&apos;s it&#39;s", u"it's it's"},
        {u"&lt;b&gt;", u"<b>"},
        {u"a&amp;b", u"a&b"},
        {u"a&nbsp;b", u"a\u00A0b"},
        {u"&QUOT;&Apos;&LT;&Gt;&AMP;&NBSP;", u"\"'<>&\u00A0"},
        // Decoded once: an escaped entity comes out as that entity's text.
        {u"&amp;lt; &amp;amp; &amp;#39;", u"&lt; &amp; &#39;"},
        // Anything that is no known entity stays as it is, "&" included.
        {u"&copy; & &; &#40; &lt &amp", u"&copy; & &; &#40; &lt &amp"},
        {u"file:///tmp/a&amp;b%20c.png", u"file:///tmp/a&b%20c.png"},
        {u"中文&amp;名字", u"中文&名字"},
    };
    for (const auto& c : cases) {
        const QString html = QString::fromUtf16(c.html);
        EXPECT_EQ(DecodeHtmlEntities(html), QString::fromUtf16(c.decoded)) << html.toStdString();
    }
}

// A link written inside another attribute's value is text of that value: it
// is never passed on, and the value around it is never cut.
TEST(ReplaceLocalUrlsTest, LinksInsideOtherValuesAreText)
{
    // Each case hides a link inside another attribute's quoted value, or in text, a comment or a
    // textarea. The output must equal the input exactly, so the callback must never be reached.
    const TLocalUrlCallback toX = [](QString& link, void*) { link = QStringLiteral("X"); };
    const char* cases[] = {
        R"(<p title="src='quexa://attachment/zz" class='"><script>alert(1)</script><p x=" '>text</p>)",
        R"(<img title="x 'quexa://a' onerror=alert(1) '" src="y.png">)",
        R"(<a title='x="quexa://a" onclick=alert(1) "'>t</a>)",
        R"(<p>quexa://a</p><!-- <img src="quexa://a"> --><textarea><img src="quexa://a"></textarea>)",
    };
    for (const char* c : cases)
        EXPECT_EQ(Replace(QString::fromUtf8(c), toX), QString::fromUtf8(c)) << c;

    // What the callback leaves goes back escaped, in the value's own quotes.
    EXPECT_EQ(Replace(QStringLiteral(R"(<img src='quexa://a' alt=x>)"),
                      [](QString& link, void*) { link = QStringLiteral(R"(http://s/"a'<b>&c)"); }),
              QStringLiteral(R"(<img src='http://s/&quot;a&#39;&lt;b&gt;&amp;c' alt=x>)"));
    // An unquoted value replaced by one containing a blank must gain double quotes, or the blank
    // would end the value.
    EXPECT_EQ(Replace(QStringLiteral(R"(<img src=quexa://a>)"), [](QString& link, void*) { link = QStringLiteral("a b"); }),
              QStringLiteral(R"(<img src="a b">)"));
    // It sees the value as a browser reads it.
    QString seen;
    // Entities are decoded before the callback sees the value: "&amp;" becomes "&" and "&#39;"
    // becomes "'".
    Replace(QStringLiteral(R"(<img src="quexa://attachment/Tom &amp; Jerry&#39;s.png">)"),
            [&](QString& link, void*) { seen = link; });
    EXPECT_EQ(seen, QStringLiteral("quexa://attachment/Tom & Jerry's.png"));
}

// The one reading of markup behind every rewrite of a note: only the values
// the callback changes change, written escaped; the rest stays byte for byte.
TEST(RewriteHtmlAttributesTest, ChangesOnlyWholeValuesOfRealAttributes)
{
    // Every src value becomes Y; the rest of the markup stays.
    const THtmlAttributeRewrite srcToY = [](const THtmlToken&, const THtmlAttribute& a,
                                            const QString&) -> std::optional<QString> {
        // Returning nullopt for every other attribute leaves those values untouched, so only src
        // values change.
        return a.Name == QLatin1String("src") ? std::optional<QString>(QStringLiteral("Y")) : std::nullopt;
    };
    struct Case {
        const char* what;
        const char* html;
        const char* want;
    };
    // Traced case: in <img src="a><p src="b">, the double quote after src= runs to the next double
    // quote. The value is therefore a><p src=, which becomes Y, and the trailing b"> stays as
    // text. In <img =src="a" src="b">, the first "=" is read as part of a name, so only the second
    // src changes.
    const Case cases[] = {
        {"double, single and no quotes", R"(<img src="a"><IMG SRC='b'><img src=c>)", R"(<img src="Y"><IMG SRC='Y'><img src=Y>)"},
        {"blanks around the equals sign", "<img src \n= \t\"a\" alt=x>", "<img src \n= \t\"Y\" alt=x>"},
        {"a quote of the other kind inside a value", R"(<img alt="it's" src='say "a"'>)", R"(<img alt="it's" src='Y'>)"},
        {"a > inside a quoted value", R"(<img alt="a>b" src="c">after)", R"(<img alt="a>b" src="Y">after)"},
        {"src= inside another value", R"(<p title="src='x" class='"><script>alert(1)</script><p x=" '>t</p>)",
         R"(<p title="src='x" class='"><script>alert(1)</script><p x=" '>t</p>)"},
        {"a > ends an unquoted value", R"(<img src=a>b)", R"(<img src=Y>b)"},
        {"text, comments and raw text are not tags",
         R"(src="a" <!-- <img src="a"> --><script>x='<img src="a">'</script><style>/*<img src=a>*/</style><textarea><img src="a"></textarea>)",
         R"(src="a" <!-- <img src="a"> --><script>x='<img src="a">'</script><style>/*<img src=a>*/</style><textarea><img src="a"></textarea>)"},
        {"a comment ends at its first -->", R"(<!-- <a title=" --><img src=x>">)", R"(<!-- <a title=" --><img src=Y>">)"},
        {"bogus comments end at their first >", R"(<!x <img src="a"><img src="b"><? x><img src=a>)",
         R"(<!x <img src="a"><img src="Y"><? x><img src=Y>)"},
        {"a < that opens nothing is text", R"(1 < 2 <img src="a"> <3)", R"(1 < 2 <img src="Y"> <3)"},
        {"end tags carry no values", R"(</p src="a"><p src="a">)", R"(</p src="a"><p src="Y">)"},
        {"the first = belongs to a name", R"(<img =src="a" src="b">)", R"(<img =src="a" src="Y">)"},
        {"a quote runs to the next one of its kind", R"(<img src="a><p src="b">)", R"(<img src="Y"b">)"},
        {"a value without its closing quote ends the markup unread", R"(<img src="a><p src=b>)", R"(<img src="a><p src=b>)"},
        {"a tag the markup ends in", R"(<p>x<img src=a)", R"(<p>x<img src=a)"},
        {"attributes run on after a quote", R"(<img alt="a"src="b">)", R"(<img alt="a"src="Y">)"},
        {"self-closing", R"(<img src="a"/><br/>)", R"(<img src="Y"/><br/>)"},
        {"a value with no text", R"(<img src="" alt>)", R"(<img src="Y" alt>)"},
        {"no tags at all", "plain text & more", "plain text & more"},
    };
    // The description, not the markup, is the failure message, since several inputs hold raw text
    // and quotes.
    for (const Case& c : cases)
        EXPECT_EQ(RewriteHtmlAttributes(QString::fromUtf8(c.html), srcToY), QString::fromUtf8(c.want)) << c.what;

    // Values come decoded and go back escaped; a value given back unchanged
    // keeps its own spelling.
    struct ValueCase {
        const char* what;
        const char* html;
        const char* seen;
        const char* to; // nullptr: unchanged
        const char* want;
    };
    // A value given back unchanged keeps its original spelling, even where escaping it again would
    // differ, as in the "&colon;" and "&#0;" cases. "&#0;" is seen as U+FFFD, and unknown named
    // entities stay undecoded.
    const ValueCase values[] = {
        {"entities decoded", R"(<a href="a&amp;b&#39;c&#x3c;&lt;&QUOT;&colon;&nbsp;">)", "a&b'c<<\":\u00a0", nullptr,
         R"(<a href="a&amp;b&#39;c&#x3c;&lt;&QUOT;&colon;&nbsp;">)"},
        {"unknown entities stay", R"(<a href="&copy;&#0;">)", "&copy;\ufffd", nullptr, R"(<a href="&copy;&#0;">)"},
        {"quotes and markup escaped", R"(<a href="x">)", "x", R"(a"b'c<d>e&f)", R"(<a href="a&quot;b&#39;c&lt;d&gt;e&amp;f">)"},
        {"single quotes kept", R"(<a href='x'>)", "x", R"(a"b)", R"(<a href='a&quot;b'>)"},
        {"an unquoted value that needs quotes gets them", R"(<a href=x>)", "x", "a b", R"(<a href="a b">)"},
        {"an unquoted value emptied gets quotes", R"(<a href=x>)", "x", "", R"(<a href="">)"},
        {"the same value is not written again", R"(<a href="a&amp;b">)", "a&b", "a&b", R"(<a href="a&amp;b">)"},
    };
    for (const ValueCase& c : values) {
        QString seen;
        // seen holds the decoded value the callback was given, and c.to chooses between keeping it
        // and replacing it.
        const QString out = RewriteHtmlAttributes(QString::fromUtf8(c.html), [&](const THtmlToken&, const THtmlAttribute&,
                                                                                 const QString& value) -> std::optional<QString> {
            seen = value;
            return c.to ? std::optional<QString>(QString::fromUtf8(c.to)) : std::nullopt;
        });
        EXPECT_EQ(seen, QString::fromUtf8(c.seen)) << c.what;
        EXPECT_EQ(out, QString::fromUtf8(c.want)) << c.what;
    }

    // The callback sees the tag with all its attributes.
    const QString html = QStringLiteral(R"(<img title="a.png" alt="a.png" src="quexa://attachment/a.png"><img title="a.png" src="b.png">)");
    // The callback reads the whole tag through Find to change title and alt only in a tag whose
    // src is the given link. src itself is excluded, so the first img's src stays. The second img
    // is untouched because its src differs.
    const QString renamed = RewriteHtmlAttributes(html, [](const THtmlToken& tag, const THtmlAttribute& a,
                                                           const QString&) -> std::optional<QString> {
        // Find returns null for a tag without src; the guard below returns nullopt for such tags.
        const THtmlAttribute* src = tag.Find(QStringLiteral("src"));
        if (a.Name == QLatin1String("src") || !src || src->Value() != QLatin1String("quexa://attachment/a.png"))
            return std::nullopt;
        return QStringLiteral("b.png");
    });
    EXPECT_EQ(renamed, QStringLiteral(R"(<img title="b.png" alt="b.png" src="quexa://attachment/a.png"><img title="a.png" src="b.png">)"));
}
