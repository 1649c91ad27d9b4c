/*
 * Table-driven tests of CleanActiveContent. One table pairs hostile markup with the exact string
 * it must become. The other lists ordinary note markup that must come back unchanged, character
 * for character. Both compare whole strings, so any change in quoting, escaping or attribute case
 * shows up as a failure.
 */
#include "core/htmlcleaner.h"

#include <gtest/gtest.h>

using namespace qx;

TEST(CleanActiveContentTest, ScriptsHandlersAndScriptAddressesGo)
{
    // Pairs an input with its exact expected output; an empty clean string means the whole input
    // is dropped.
    struct Case {
        const char16_t* html;
        const char16_t* clean;
    };
    // The expected outputs show the rewriting rules. Attribute values come back double-quoted
    // unless the value holds a double quote, and attribute names are lowercased. A lone '<' in
    // text becomes &lt;. An unclosed script element or an unterminated tag drops the rest of the
    // input.
    const Case cases[] = {
        {u"<p>a</p><script>alert(1)</script><p>b</p>", u"<p>a</p><p>b</p>"},
        {u"<SCRIPT type=\"text/javascript\">x</SCRIPT >y", u"y"},
        {u"<script>never closed", u""},
        {u"<img src=\"x\" onerror=\"alert(1)\" ONLOAD=alert(2)>", u"<img src=\"x\">"},
        {u"<a href=\"javascript:alert(1)\">l</a>", u"<a>l</a>"},
        {u"<a href=' JaVaScRiPt:alert(1)'>l</a>", u"<a>l</a>"},
        {u"<a href=\"jav&#x09;ascript:x\">l</a>", u"<a>l</a>"},
        {u"<a href=\"&#106;avascript&colon;x\">l</a>", u"<a>l</a>"},
        {u"<a href=\"&#0000106avascript:x\">l</a>", u"<a>l</a>"},
        {u"<a href=\"java\nscript:x\">l</a>", u"<a>l</a>"},
        {u"<a href=\"vbscript:x\">l</a>", u"<a>l</a>"},
        {u"<form action=\"javascript:x\"><button formaction=javascript:y>b</button></form>",
         u"<form><button>b</button></form>"},
        {u"<svg><a xlink:href=\"javascript:x\">s</a><animate attributeName=\"href\" values=\"#;javascript:x\"/></svg>",
         u"<svg><a>s</a><animate attributename=\"href\" /></svg>"},
        {u"<iframe srcdoc=\"<script>x</script>\" src=\"data:text/html,<script>x</script>\"></iframe>", u"<iframe></iframe>"},
        {u"<meta http-equiv=\"refresh\" content=\"0;url=http://evil\"><base href=\"http://evil/\">"
         u"<link rel=\"stylesheet\" href=\"http://evil/s.css\">t",
         u"t"},
        // A comment or a raw-text element cannot hide a tag from a browser
        // that reads it another way.
        {u"<!-- <a title=\" --><img src=x onerror=alert(1)>\">", u"<!-- &lt;a title=\" --><img src=\"x\">\">"},
        {u"<style><!--</style><img src=x onerror=alert(1)>--></style>", u"<style></style><img src=\"x\">--></style>"},
        {u"<svg><style><img src=x onerror=alert(1)></style></svg>", u"<svg><style>\\3c img src=x onerror=alert(1)></style></svg>"},
        {u"<textarea><img src=x onerror=alert(1)></textarea>", u"<textarea>&lt;img src=x onerror=alert(1)></textarea>"},
        {u"<svg><![CDATA[><img src=x onerror=alert(1)>]]></svg>", u"<svg><!--[CDATA[--><img src=\"x\">]]></svg>"},
        {u"<img src=x alt='it\"s' title=\"it's\" onclick=x>", u"<img src=\"x\" alt='it\"s' title=\"it's\">"},
        {u"<img src=\"x\"<script>alert(1)</script>", u"<img src=\"x\">alert(1)"},
        {u"a < b <img src=\"unterminated", u"a &lt; b "},
    };
    // The input goes into the failure message, so a failing row names itself.
    for (const Case& c : cases) {
        const QString html = QString::fromUtf16(c.html);
        EXPECT_EQ(CleanActiveContent(html), QString::fromUtf16(c.clean)) << html.toStdString();
    }
}

TEST(CleanActiveContentTest, NoteMarkupStaysAsItWas)
{
    // Text that only looks risky must pass untouched: a '>' in text, a script-like word inside a
    // query string, a data URL on an image, a CSS child selector, an HTML comment and bare boolean
    // attributes.
    const char16_t* kept[] = {
        u"<p>普通的<b>文字</b> &amp; &lt;tag&gt; x > y</p>",
        u"<p><img title=\"a.png\" alt=\"a.png\" src=\"quexa://attachment/a.png\" border=\"0\" /></p>",
        u"<a href=\"https://example.org/?q=javascript:x&amp;y=1\">web</a><a href=\"mailto:a@b.c\">m</a>",
        u"<table><tbody><tr><td style=\"color:red\">1</td></tr></tbody></table><br /><hr>",
        u"<style>p > b { color: red }</style><!--StartFragment--><div class=\"x\">d</div>",
        u"<img src=\"data:image/png;base64,iVBORw0KGgo=\">",
        u"<input type=\"checkbox\" checked disabled>",
    };
    for (const char16_t* k : kept) {
        const QString html = QString::fromUtf16(k);
        EXPECT_EQ(CleanActiveContent(html), html);
    }
}
