/*
 * Splits HTML into tokens one at a time, the way a browser's tokenizer reads it, and builds
 * attribute decoding, escaping and in-place rewriting on top. Next starts at the scan position p
 * and moves it past each token. After the start tag of a raw-text element, fRawName makes the
 * following call return that element's whole content as one RawText token, without looking for
 * tags inside it. Attributes keep their raw text and its offsets, so RewriteHtmlAttributes can
 * copy the markup untouched and splice in only the values it changes.
 */
#include "core/htmltokenizer.h"

#include <QStringView>

#include <algorithm>

namespace qx {

namespace {

// Only ASCII letters count, so "<é" does not open a tag and stays text.
bool isAlpha(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\f' || u == '\r';
}

// Characters that may stand in a value written without quotes.
bool isUnquotedSafe(QChar c)
{
    // '&' is excluded so that a bare rewritten value holds no reference to decode. Blanks, quotes,
    // '=', '<', '>' and '`' are excluded because they would end or change the value.
    const char16_t u = c.unicode();
    return !isSpace(c) && u != '"' && u != '\'' && u != '=' && u != '<' && u != '>' && u != '`' && u != '&' && u != 0;
}

} // namespace

QString THtmlAttribute::Value() const
{
    return DecodeHtmlAttribute(RawValue);
}

// Returns the first attribute of that name. Later duplicates in the same tag stay in Attributes
// but are never found here.
const THtmlAttribute* THtmlToken::Find(const QString& name) const
{
    for (const THtmlAttribute& a : Attributes)
        if (a.Name == name)
            return &a;
    return nullptr;
}

// Expects a lower-case name, as tagName produces. Plain content runs to the end of the markup; the
// other kinds end at their matching end tag.
THtmlRawKind HtmlRawKind(const QString& tag)
{
    if (tag == QLatin1String("script"))
        return THtmlRawKind::Script;
    if (tag == QLatin1String("style"))
        return THtmlRawKind::Style;
    if (tag == QLatin1String("textarea") || tag == QLatin1String("title") || tag == QLatin1String("xmp")
        || tag == QLatin1String("iframe") || tag == QLatin1String("noembed") || tag == QLatin1String("noframes")
        || tag == QLatin1String("noscript"))
        return THtmlRawKind::Text;
    if (tag == QLatin1String("plaintext"))
        return THtmlRawKind::Plain;
    return THtmlRawKind::None;
}

THtmlTokenizer::THtmlTokenizer(const QString& html) : s(html), n(html.size()) {}

bool THtmlTokenizer::Next(THtmlToken& token)
{
    token = THtmlToken();
    if (p >= n)
        return false;
    token.Start = p;
    // The previous token was a raw-text start tag. Its content, possibly empty, becomes one token,
    // and the next call reads the end tag.
    if (!fRawName.isEmpty()) {
        const QString name = fRawName;
        fRawName.clear();
        const qsizetype end = HtmlRawKind(name) == THtmlRawKind::Plain ? n : findEndTag(name, p);
        token.Kind = THtmlTokenKind::RawText;
        token.Name = name;
        token.End = p = end;
        return true;
    }
    // A "<" opens markup only before a letter, '/', '!' or '?'; in "a < b" it is text.
    if (s.at(p) != QLatin1Char('<') || !(isAlpha(at(p + 1)) || at(p + 1) == QLatin1Char('/')
                                          || at(p + 1) == QLatin1Char('!') || at(p + 1) == QLatin1Char('?'))) {
        // Text up to the next "<" that opens markup.
        qsizetype i = p + 1;
        // The search starts past p, so a "<" at p that opens nothing does not end the text at
        // once.
        for (;; ++i) {
            i = s.indexOf(QLatin1Char('<'), i);
            if (i < 0) {
                i = n;
                break;
            }
            const QChar next = at(i + 1);
            if (isAlpha(next) || next == QLatin1Char('/') || next == QLatin1Char('!') || next == QLatin1Char('?'))
                break;
        }
        token.Kind = THtmlTokenKind::Text;
        token.End = p = i;
        return true;
    }
    const QChar next = at(p + 1);
    if (isAlpha(next)) {
        tag(token, false);
    } else if (next == QLatin1Char('/')) {
        // "</>" is dropped as a token of its own. "</ x>" or "</3>" become a bogus comment running
        // to the next ">".
        if (isAlpha(at(p + 2))) {
            tag(token, true);
        } else if (at(p + 2) == QLatin1Char('>')) {
            token.Kind = THtmlTokenKind::Ignored;
            token.End = p = p + 3;
        } else {
            bogusComment(token, p + 2);
        }
    } else if (next == QLatin1Char('!')) {
        // Only "<!--" opens a real comment. "<!DOCTYPE html>" is a bogus comment whose data starts
        // at "DOCTYPE".
        if (QStringView(s).mid(p + 2).startsWith(QLatin1String("--")))
            comment(token);
        else
            bogusComment(token, p + 2);
    } else {
        bogusComment(token, p + 1);
    }
    return true;
}

// Advances `i` past the name and returns the name in lower case: "<DIV class=x>" gives "div".
QString THtmlTokenizer::tagName(qsizetype& i) const
{
    const qsizetype start = i;
    while (i < n && !isSpace(s.at(i)) && s.at(i) != QLatin1Char('/') && s.at(i) != QLatin1Char('>'))
        ++i;
    return s.mid(start, i - start).toLower();
}

// The attributes from i to the end of the tag; false when the markup ends
// inside the tag.
bool THtmlTokenizer::attributes(qsizetype& i, THtmlToken& token) const
{
    token.SelfClosing = false;
    for (;;) {
        while (i < n && isSpace(s.at(i)))
            ++i;
        if (i >= n)
            return false;
        const QChar c = s.at(i);
        if (c == QLatin1Char('>')) {
            ++i;
            return true;
        }
        // A '/' not followed by '>' is skipped like a blank, as in "<a / href=x>".
        if (c == QLatin1Char('/')) {
            ++i;
            if (at(i) == QLatin1Char('>')) {
                token.SelfClosing = true;
                ++i;
                return true;
            }
            continue;
        }
        THtmlAttribute a;
        const qsizetype nameStart = i;
        ++i; // a first "=" belongs to the name
        while (i < n && !isSpace(s.at(i)) && s.at(i) != QLatin1Char('/') && s.at(i) != QLatin1Char('>')
               && s.at(i) != QLatin1Char('='))
            ++i;
        // Names are lower-cased and may hold any character except blanks, '/', '>' and '='. "<a
        // =b>" yields an attribute named "=b".
        a.Name = s.mid(nameStart, i - nameStart).toLower();
        while (i < n && isSpace(s.at(i)))
            ++i;
        if (at(i) == QLatin1Char('=')) {
            ++i;
            while (i < n && isSpace(s.at(i)))
                ++i;
            if (i >= n)
                return false;
            const QChar q = s.at(i);
            a.HasValue = true;
            if (q == QLatin1Char('"') || q == QLatin1Char('\'')) {
                // A quoted value may span '>' and line breaks. A missing closing quote leaves the
                // tag unfinished.
                const qsizetype end = s.indexOf(q, i + 1);
                if (end < 0)
                    return false;
                a.Quote = q;
                a.ValueStart = i + 1;
                a.ValueEnd = end;
                i = end + 1;
            } else if (q == QLatin1Char('>')) {
                a.HasValue = false;
            } else {
                // A bare value runs to a blank or '>' and takes a '/' with it. "<a href=x/>" gives
                // the value "x/" and is not self-closing.
                a.ValueStart = i;
                while (i < n && !isSpace(s.at(i)) && s.at(i) != QLatin1Char('>'))
                    ++i;
                a.ValueEnd = i;
            }
            a.RawValue = s.mid(a.ValueStart, a.ValueEnd - a.ValueStart);
        }
        token.Attributes.push_back(std::move(a));
    }
}

void THtmlTokenizer::tag(THtmlToken& token, bool end)
{
    qsizetype i = p + (end ? 2 : 1);
    token.Name = tagName(i);
    // An unfinished tag swallows the rest of the markup, so the following call to Next returns
    // false.
    if (!attributes(i, token)) {
        token.Kind = THtmlTokenKind::Unfinished;
        token.End = p = n;
        return;
    }
    token.End = p = i;
    if (end) {
        token.Kind = THtmlTokenKind::EndTag;
        token.Attributes.clear();
        token.SelfClosing = false;
        return;
    }
    token.Kind = THtmlTokenKind::StartTag;
    // This is set even for a self-closing tag: "<style/>" still makes everything up to "</style"
    // raw text.
    if (HtmlRawKind(token.Name) != THtmlRawKind::None)
        fRawName = token.Name;
}

// Where the end tag of the element starts, or the end of the markup.
qsizetype THtmlTokenizer::findEndTag(const QString& name, qsizetype from) const
{
    // Matches the name in any case and requires a blank, '/' or '>' after it. For "style",
    // "</STYLE >" ends the element and "</styles>" does not.
    for (qsizetype i = s.indexOf(QLatin1String("</"), from); i >= 0; i = s.indexOf(QLatin1String("</"), i + 2)) {
        if (QStringView(s).mid(i + 2, name.size()).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const QChar after = at(i + 2 + name.size());
        if (isSpace(after) || after == QLatin1Char('/') || after == QLatin1Char('>'))
            return i;
    }
    return n;
}

void THtmlTokenizer::comment(THtmlToken& token)
{
    token.Kind = THtmlTokenKind::Comment;
    const qsizetype start = p + 4;
    token.DataStart = token.DataEnd = start;
    // "<!-->" and "<!--->" end at once.
    if (at(start) == QLatin1Char('>')) {
        token.End = p = start + 1;
        return;
    }
    if (at(start) == QLatin1Char('-') && at(start + 1) == QLatin1Char('>')) {
        token.End = p = start + 2;
        return;
    }
    // Looks for "--" followed by '>' or by "!>". Either one closes the comment and is left out of
    // its data. An unclosed comment runs to the end.
    for (qsizetype i = start; i < n; ++i) {
        if (s.at(i) != QLatin1Char('-') || at(i + 1) != QLatin1Char('-'))
            continue;
        if (at(i + 2) == QLatin1Char('>')) {
            token.DataEnd = i;
            token.End = p = i + 3;
            return;
        }
        if (at(i + 2) == QLatin1Char('!') && at(i + 3) == QLatin1Char('>')) {
            token.DataEnd = i;
            token.End = p = i + 4;
            return;
        }
    }
    token.DataEnd = token.End = p = n;
}

void THtmlTokenizer::bogusComment(THtmlToken& token, qsizetype dataStart)
{
    token.Kind = THtmlTokenKind::Comment;
    // The data runs to the first '>', regardless of quotes or dashes, or to the end of the markup.
    const qsizetype end = s.indexOf(QLatin1Char('>'), dataStart);
    token.DataStart = dataStart;
    token.DataEnd = end < 0 ? n : end;
    token.End = p = end < 0 ? n : end + 1;
}

// Decodes decimal or hex numeric references, with or without ';', plus a fixed set of named ones.
// "&#65" and "&#x41;" both give 'A', while "&foo;" stays as it is.
QString DecodeHtmlAttribute(const QString& raw)
{
    if (!raw.contains(QLatin1Char('&')))
        return raw;
    QString out;
    out.reserve(raw.size());
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = raw.at(i);
        if (c != QLatin1Char('&')) {
            out += c;
            continue;
        }
        if (i + 1 < n && raw.at(i + 1) == QLatin1Char('#')) {
            qsizetype j = i + 2;
            const bool hex = j < n && (raw.at(j) == QLatin1Char('x') || raw.at(j) == QLatin1Char('X'));
            if (hex)
                ++j;
            const qsizetype digitsStart = j;
            char32_t code = 0;
            while (j < n) {
                const char16_t d = raw.at(j).unicode();
                int v = -1;
                if (d >= '0' && d <= '9')
                    v = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    v = d - 'A' + 10;
                if (v < 0)
                    break;
                // Digits stop adding once the code is past U+10FFFF. A long run therefore takes at
                // most one step beyond that limit and cannot wrap char32_t.
                if (code <= 0x10FFFF)
                    code = code * (hex ? 16 : 10) + static_cast<char32_t>(v);
                ++j;
            }
            if (j > digitsStart) {
                if (j < n && raw.at(j) == QLatin1Char(';'))
                    ++j;
                // As a browser reads them: no character, one past the last
                // and a lone surrogate half are a replacement character.
                if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    code = 0xFFFD;
                out += QString::fromUcs4(&code, 1);
                i = j - 1;
                continue;
            }
        }
        struct Named {
            QLatin1String name;
            QChar value;
            bool anyCase;
        };
        // The common names match in any case ("&AMP;"), while &colon;, &Tab; and &NewLine; match
        // only as written. Each name needs its ';'.
        static const Named named[] = {
            {QLatin1String("&amp;"), QLatin1Char('&'), true},    {QLatin1String("&lt;"), QLatin1Char('<'), true},
            {QLatin1String("&gt;"), QLatin1Char('>'), true},     {QLatin1String("&quot;"), QLatin1Char('"'), true},
            {QLatin1String("&apos;"), QLatin1Char('\''), true},  {QLatin1String("&nbsp;"), QChar(0xA0), true},
            {QLatin1String("&colon;"), QLatin1Char(':'), false}, {QLatin1String("&Tab;"), QLatin1Char('\t'), false},
            {QLatin1String("&NewLine;"), QLatin1Char('\n'), false},
        };
        bool matched = false;
        for (const Named& e : named) {
            if (QStringView(raw).mid(i).startsWith(e.name, e.anyCase ? Qt::CaseInsensitive : Qt::CaseSensitive)) {
                out += e.value;
                i += e.name.size() - 1;
                matched = true;
                break;
            }
        }
        if (!matched)
            out += c;
    }
    return out;
}

// Escapes both quote characters so the result can stand between either kind of quote. Decoding it
// with DecodeHtmlAttribute gives the value back.
QString EscapeHtmlAttribute(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

// Calls `rewrite` with the decoded value of every valued attribute of each start tag, in markup
// order. Text, comments, raw text and unfinished tags pass through untouched.
QString RewriteHtmlAttributes(const QString& html, const THtmlAttributeRewrite& rewrite)
{
    if (!rewrite)
        return html;
    QString out;
    bool anyChanged = false;
    qsizetype copied = 0;
    THtmlTokenizer tokenizer(html);
    THtmlToken token;
    while (tokenizer.Next(token)) {
        if (token.Kind != THtmlTokenKind::StartTag)
            continue;
        for (const THtmlAttribute& a : token.Attributes) {
            if (!a.HasValue)
                continue;
            const QString value = a.Value();
            const std::optional<QString> changed = rewrite(token, a, value);
            if (!changed || *changed == value)
                continue;
            if (!anyChanged)
                out.reserve(html.size() + 64);
            anyChanged = true;
            // A bare value is written bare again only when it is not empty and every character is
            // allowed there. Otherwise it gains double quotes: href=x rewritten to "a b" becomes
            // href="a b".
            if (a.Quote.isNull()) {
                out += QStringView(html).mid(copied, a.ValueStart - copied);
                const bool plain =
                    !changed->isEmpty() && std::all_of(changed->begin(), changed->end(), isUnquotedSafe);
                out += plain ? *changed : QLatin1Char('"') + EscapeHtmlAttribute(*changed) + QLatin1Char('"');
            } else {
                // A quoted value is replaced between its original quotes, which stay in the copied
                // markup around it.
                out += QStringView(html).mid(copied, a.ValueStart - copied);
                out += EscapeHtmlAttribute(*changed);
            }
            copied = a.ValueEnd;
        }
    }
    if (!anyChanged)
        return html;
    out += QStringView(html).mid(copied);
    return out;
}

} // namespace qx
