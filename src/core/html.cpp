#include "html.h"

#include "htmltokenizer.h"

namespace qx {
namespace {

constexpr char16_t kLocalUrlPrefix[] = u"quexa://";
constexpr qsizetype kLocalUrlPrefixLength = 8;

// Whether the lower-case ASCII marker starts at `pos`, ignoring ASCII case.
// The markers are ASCII, so a full Unicode case fold is not wanted here (it
// would let characters such as the Kelvin sign match "k").
template <qsizetype N>
bool MatchesAt(const QChar* s, qsizetype length, qsizetype pos, const char16_t (&marker)[N])
{
    constexpr qsizetype m = N - 1;
    if (length - pos < m)
        return false;
    for (qsizetype k = 0; k < m; ++k) {
        char16_t c = s[pos + k].unicode();
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + (u'a' - u'A'));
        if (c != marker[k])
            return false;
    }
    return true;
}

struct QuotedValue {
    qsizetype end; // position of the closing delimiter; the start when none
    bool found;
};

// A local link is an attribute value when the character before it opens one:
// a double quote or an apostrophe (closed by the same character) or "=" (an
// unquoted value). An unquoted value ends at a blank or at the tag's ">":
// stopping only at a blank would swallow the text after the tag, and a link
// at the end of the body would not be found at all.
QuotedValue ExtractQuotedValue(const QChar* s, qsizetype length, qsizetype start)
{
    if (start <= 0)
        return {start, false};
    const char16_t before = s[start - 1].unicode();
    const bool unquoted = before == u'=';
    if (!unquoted && before != u'"' && before != u'\'')
        return {start, false};
    for (qsizetype i = start; i < length; ++i) {
        const char16_t c = s[i].unicode();
        if (unquoted ? (c == u' ' || c == u'>') : c == before)
            return {i, true};
    }
    return {start, false};
}

struct Entity {
    const char16_t* name;
    qsizetype length;
    char16_t value;
};

// Tested in this order, without regard to case. The body's text knows the
// first six; attribute values as the editor writes them also use "&#39;".
constexpr Entity kEntities[] = {
    {u"&quot;", 6, u'"'}, {u"&apos;", 6, u'\''}, {u"&gt;", 4, u'>'},
    {u"&lt;", 4, u'<'},   {u"&amp;", 5, u'&'},   {u"&nbsp;", 6, u'\u00A0'},
    {u"&#39;", 5, u'\''},
};
constexpr qsizetype kTextEntityCount = 6;
constexpr qsizetype kAllEntityCount = sizeof(kEntities) / sizeof(kEntities[0]);

const Entity* EntityAt(const QChar* s, qsizetype length, qsizetype pos, qsizetype entityCount)
{
    for (qsizetype index = 0; index < entityCount; ++index) {
        const Entity& e = kEntities[index];
        if (length - pos < e.length)
            continue;
        bool same = true;
        for (qsizetype k = 0; k < e.length && same; ++k) {
            char16_t c = s[pos + k].unicode();
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c + (u'a' - u'A'));
            same = c == e.name[k];
        }
        if (same)
            return &e;
    }
    return nullptr;
}

} // namespace

void HtmlToText(const QString& html, QString& text, TContentTypes& contentTypes, bool& hasLocalUrl)
{
    text.clear();
    contentTypes = 0;
    hasLocalUrl = false;

    const QChar* s = html.constData();
    const qsizetype n = html.size();
    QString out;
    out.reserve(n);
    bool inTag = false;
    bool inPre = false;
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = s[i].unicode();
        if (c == u'<') {
            inTag = true;
            if (MatchesAt(s, n, i, u"<img ")) {
                IncludeContentType(contentTypes, TContentType::Image);
                i += 5;
            } else if (MatchesAt(s, n, i, u"<a ")) {
                IncludeContentType(contentTypes, TContentType::Url);
                i += 3;
            } else if (!inPre && MatchesAt(s, n, i, u"<pre>")) {
                inPre = true;
                inTag = false;
                i += 5;
            } else if (inPre && MatchesAt(s, n, i, u"</pre>")) {
                inPre = false;
                inTag = false;
                i += 6;
            } else {
                ++i;
            }
            continue;
        }
        if (c == u'>') {
            // Never copied, also outside a tag.
            inTag = false;
            ++i;
            continue;
        }
        if (inTag) {
            if (!hasLocalUrl && MatchesAt(s, n, i, kLocalUrlPrefix)) {
                const QuotedValue v = ExtractQuotedValue(s, n, i);
                if (v.found) {
                    hasLocalUrl = true;
                    // Resume at the delimiter: a ">" that ends an unquoted
                    // value must still close the tag.
                    i = v.end;
                } else {
                    i += kLocalUrlPrefixLength;
                }
            } else {
                ++i;
            }
            continue;
        }
        if (!inPre && (c == u' ' || c == u'\t') && i + 1 < n) {
            const char16_t next = s[i + 1].unicode();
            if (next == u'\t' || next == u'\n' || next == u'\r' || next == u' ' || next == u'<') {
                ++i;
                continue;
            }
        }
        if (c == u'&') {
            if (const Entity* e = EntityAt(s, n, i, kTextEntityCount)) {
                // A non-breaking space is a plain blank to whoever reads or
                // searches the text.
                out.append(QChar(e->value == u'\u00A0' ? u' ' : e->value));
                i += e->length;
            } else {
                ++i; // an unknown entity loses only its "&"
            }
            continue;
        }
        // A run of plain characters goes in at once: a long note is mostly
        // text, and a character at a time is most of the scan's cost.
        qsizetype j = i + 1;
        while (j < n) {
            const char16_t d = s[j].unicode();
            if (d == u'<' || d == u'>' || d == u'&' || d == u' ' || d == u'\t')
                break;
            ++j;
        }
        out.append(s + i, j - i);
        i = j;
    }
    text = out;
    if (!text.isEmpty())
        IncludeContentType(contentTypes, TContentType::Text);
}

void ReplaceLocalUrls(const QString& html, void* data, QString& result, const TLocalUrlCallback& callback)
{
    if (!callback) {
        result += html;
        return;
    }
    // Only a value that is a link as a whole: a link written inside another
    // attribute's value is text of that value, and the tag is read the way
    // a browser reads it, so no value can be ended early from inside.
    // As HtmlToText finds them: written as a link right after the "=" or
    // the opening quote.
    result += RewriteHtmlAttributes(html, [&](const THtmlToken&, const THtmlAttribute& attribute,
                                              const QString& value) -> std::optional<QString> {
        const QString& raw = attribute.RawValue;
        if (!MatchesAt(raw.constData(), raw.size(), 0, kLocalUrlPrefix))
            return std::nullopt;
        if (attribute.Quote.isNull() && html.at(attribute.ValueStart - 1) != QLatin1Char('='))
            return std::nullopt;
        QString link = value;
        callback(link, data);
        return link;
    });
}

QString DecodeHtmlEntities(const QString& html)
{
    const QChar* s = html.constData();
    const qsizetype n = html.size();
    if (!html.contains(QLatin1Char('&')))
        return html;
    QString out;
    out.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        if (s[i] == u'&') {
            if (const Entity* e = EntityAt(s, n, i, kAllEntityCount)) {
                out.append(QChar(e->value));
                i += e->length;
                continue;
            }
        }
        out.append(s[i]);
        ++i;
    }
    return out;
}

} // namespace qx
