#include "core/html.h"

#include <gtest/gtest.h>

using namespace qx;

namespace {

constexpr TContentTypes kText = ContentTypeBit(TContentType::Text);
constexpr TContentTypes kImage = ContentTypeBit(TContentType::Image);
constexpr TContentTypes kUrl = ContentTypeBit(TContentType::Url);

struct Scan {
    QString text;
    TContentTypes types = 0xFF;
    bool local = true;
};

Scan ScanHtml(const QString& html)
{
    Scan r;
    r.text = QStringLiteral("stale");
    HtmlToText(html, r.text, r.types, r.local);
    return r;
}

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
    ReplaceLocalUrls(html, nullptr, out, nullptr);
    EXPECT_EQ(out, QStringLiteral("prefix:") + html);

    // The callback sees the whole value and may lengthen it.
    QString seen;
    const QString replaced = Replace(html, [&](QString& link, void*) {
        seen = link;
        link = QStringLiteral("https://files.example/b.png?v=1");
    });
    EXPECT_EQ(seen, QStringLiteral("quexa://attachment/b.png"));
    EXPECT_EQ(replaced, QStringLiteral(R"(<img src="https://files.example/b.png?v=1">)"));
}

TEST(DecodeHtmlEntitiesTest, DecodesEveryKnownEntityOnceAndKeepsTheRest)
{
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
