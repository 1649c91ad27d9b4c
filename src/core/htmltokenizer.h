#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qx {

// Reads markup into tokens the way a browser's tokenizer does: tags with their
// attributes, text, comments, and the raw text of elements whose content is
// never markup (script, style, textarea, title...). Every token keeps where it
// stands in the markup, so a reader can write the markup back as it was and
// change only what it means to.
//
// Whatever reads or changes a note's markup goes through this one reading:
// two readings that disagree on where a value ends are how text inside one
// attribute becomes a live attribute or element of its own.

struct THtmlAttribute {
    QString Name; // lower case
    bool HasValue = false;
    // The quote the value stands in; null for a value without quotes.
    QChar Quote;
    // The value as written (character references not decoded), and where it
    // stands in the markup, without its quotes.
    QString RawValue;
    qsizetype ValueStart = 0;
    qsizetype ValueEnd = 0;

    // The value as a browser reads it.
    QString Value() const;
};

enum class THtmlTokenKind {
    Text,       // may hold a "<" that starts no markup
    StartTag,
    EndTag,
    Comment,    // also "<!x>", "<?x>" and "</1>", which a browser reads as comments
    RawText,    // the content of script, style, textarea, title...
    Unfinished, // a tag the markup ends in; a browser drops it
    Ignored,    // "</>", which a browser drops
};

struct THtmlToken {
    THtmlTokenKind Kind = THtmlTokenKind::Text;
    qsizetype Start = 0; // the token's text in the markup
    qsizetype End = 0;
    QString Name; // tags and raw text: the element's name, lower case
    std::vector<THtmlAttribute> Attributes;
    bool SelfClosing = false;
    // A comment's text.
    qsizetype DataStart = 0;
    qsizetype DataEnd = 0;

    // The first attribute of that (lower-case) name, or null.
    const THtmlAttribute* Find(const QString& name) const;
};

class THtmlTokenizer {
public:
    explicit THtmlTokenizer(const QString& html);
    // The next token; false at the end of the markup.
    bool Next(THtmlToken& token);

private:
    const QString s; // shared, not copied
    const qsizetype n;
    qsizetype p = 0;
    QString fRawName; // the element whose raw text comes next

    QChar at(qsizetype i) const { return i < n ? s.at(i) : QChar(); }
    QString tagName(qsizetype& i) const;
    bool attributes(qsizetype& i, THtmlToken& token) const;
    qsizetype findEndTag(const QString& name, qsizetype from) const;
    void tag(THtmlToken& token, bool end);
    void comment(THtmlToken& token);
    void bogusComment(THtmlToken& token, qsizetype dataStart);
};

// Whether the content of the element is raw text (never markup), and which kind.
enum class THtmlRawKind { None, Script, Style, Text, Plain };
THtmlRawKind HtmlRawKind(const QString& tag);

// The character references of an attribute value decoded: numeric ones and
// the named ones that notes and the editor write (&amp; &lt; &gt; &quot;
// &apos; &nbsp; and &colon; &Tab; &NewLine;). Any other "&" stays as it is.
QString DecodeHtmlAttribute(const QString& raw);

// A value written for a double- or single-quoted attribute: "&", "<", ">",
// and both quotes escaped, so it reads as plain text in any context.
QString EscapeHtmlAttribute(const QString& value);

// Called for every attribute with a value of every start tag, with the tag,
// the attribute (its lower-case name, its value as written) and its value as
// a browser reads it; answers the new value, or nothing to leave the
// attribute as it is.
using THtmlAttributeRewrite = std::function<std::optional<QString>(
    const THtmlToken& tag, const THtmlAttribute& attribute, const QString& value)>;

// The markup with the attribute values that `rewrite` changes replaced, each
// written escaped in its own quotes (double quotes for a value that had
// none). Everything else, values given back unchanged included, stays exactly
// as it was: text, comments, raw text and other attributes are never touched.
QString RewriteHtmlAttributes(const QString& html, const THtmlAttributeRewrite& rewrite);

} // namespace qx
