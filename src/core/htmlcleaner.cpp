#include "core/htmlcleaner.h"

#include "core/htmltokenizer.h"

#include <QStringView>

#include <vector>

namespace qx {

namespace {

// Names written back as they were read only when they cannot end a tag or
// an attribute early in any reading.
bool isPlainName(const QString& name, bool tag)
{
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const char16_t u = name.at(i).unicode();
        const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        const bool digit = u >= '0' && u <= '9';
        if (i == 0 && !(letter || (!tag && (u == '_' || u == ':'))))
            return false;
        if (!(letter || digit || u == '-' || u == '_' || u == ':' || u == '.'))
            return false;
    }
    return true;
}

// An attribute value as the browser hands it to the address parser: the
// character references that can spell a scheme decoded, tabs and line
// breaks (which the address parser drops) removed, leading controls and
// blanks trimmed, letters in lower case.
QString schemeForm(const QString& raw)
{
    QString out;
    out.reserve(raw.size());
    for (int i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c != QLatin1Char('&')) {
            out += c;
            continue;
        }
        if (i + 1 < raw.size() && raw.at(i + 1) == QLatin1Char('#')) {
            int j = i + 2;
            const bool hex = j < raw.size() && (raw.at(j) == QLatin1Char('x') || raw.at(j) == QLatin1Char('X'));
            if (hex)
                ++j;
            const int digitsStart = j;
            uint code = 0;
            while (j < raw.size()) {
                const QChar d = raw.at(j);
                int v = -1;
                if (d >= QLatin1Char('0') && d <= QLatin1Char('9'))
                    v = d.unicode() - '0';
                else if (hex && d.toLower() >= QLatin1Char('a') && d.toLower() <= QLatin1Char('f'))
                    v = d.toLower().unicode() - 'a' + 10;
                if (v < 0)
                    break;
                code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + v;
                ++j;
            }
            if (j > digitsStart) {
                if (j < raw.size() && raw.at(j) == QLatin1Char(';'))
                    ++j;
                if (code > 0 && code <= 0x10FFFF)
                    out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
                i = j - 1;
                continue;
            }
        }
        static const std::pair<QLatin1String, QChar> named[] = {
            {QLatin1String("&colon;"), QLatin1Char(':')},   {QLatin1String("&Tab;"), QLatin1Char('\t')},
            {QLatin1String("&NewLine;"), QLatin1Char('\n')}, {QLatin1String("&amp;"), QLatin1Char('&')},
            {QLatin1String("&lt;"), QLatin1Char('<')},       {QLatin1String("&gt;"), QLatin1Char('>')},
            {QLatin1String("&quot;"), QLatin1Char('"')},     {QLatin1String("&apos;"), QLatin1Char('\'')},
            {QLatin1String("&nbsp;"), QChar(0xA0)},
        };
        bool matched = false;
        for (const auto& [entity, ch] : named) {
            if (QStringView(raw).mid(i).startsWith(entity)) {
                out += ch;
                i += entity.size() - 1;
                matched = true;
                break;
            }
        }
        if (!matched)
            out += c;
    }
    out.remove(QLatin1Char('\t'));
    out.remove(QLatin1Char('\n'));
    out.remove(QLatin1Char('\r'));
    int start = 0;
    while (start < out.size() && out.at(start).unicode() <= 0x20)
        ++start;
    return out.mid(start).toLower();
}

bool isScriptAddress(const QString& form)
{
    return form.startsWith(QLatin1String("javascript:")) || form.startsWith(QLatin1String("vbscript:"))
           || form.startsWith(QLatin1String("livescript:"));
}

// Elements that load a document of their own from an address.
bool loadsDocument(const QString& tag)
{
    return tag == QLatin1String("iframe") || tag == QLatin1String("frame") || tag == QLatin1String("object")
           || tag == QLatin1String("embed");
}

// Animations that set another attribute's value from a list.
bool isAnimationValue(const QString& name)
{
    return name == QLatin1String("values") || name == QLatin1String("to") || name == QLatin1String("from")
           || name == QLatin1String("by");
}

bool keepAttribute(const QString& tag, const THtmlAttribute& a)
{
    if (!isPlainName(a.Name, false))
        return false;
    if (a.Name.startsWith(QLatin1String("on")) || a.Name == QLatin1String("srcdoc"))
        return false;
    if (!a.HasValue)
        return true;
    const QString form = schemeForm(a.RawValue);
    if (isScriptAddress(form))
        return false;
    if (isAnimationValue(a.Name)
        && (form.contains(QLatin1String("javascript:")) || form.contains(QLatin1String("vbscript:"))))
        return false;
    if (loadsDocument(tag) && form.startsWith(QLatin1String("data:")))
        return false;
    return true;
}

// Elements dropped whole (scripts with their content) or as a tag.
bool isDroppedTag(const QString& tag)
{
    return tag == QLatin1String("script") || tag == QLatin1String("meta") || tag == QLatin1String("base")
           || tag == QLatin1String("link");
}

class TCleaner {
public:
    explicit TCleaner(const QString& html) : s(html) { out.reserve(html.size()); }

    QString Run()
    {
        THtmlTokenizer tokenizer(s);
        THtmlToken token;
        while (tokenizer.Next(token)) {
            switch (token.Kind) {
            case THtmlTokenKind::Text:
                text(token);
                break;
            case THtmlTokenKind::StartTag:
                startTag(token);
                break;
            case THtmlTokenKind::EndTag:
                if (!isDroppedTag(token.Name) && isPlainName(token.Name, true))
                    out += QStringLiteral("</") + token.Name + QLatin1Char('>');
                break;
            case THtmlTokenKind::Comment:
                comment(token);
                break;
            case THtmlTokenKind::RawText:
                rawText(token);
                break;
            case THtmlTokenKind::Unfinished: // the browser drops it
            case THtmlTokenKind::Ignored:
                break;
            }
        }
        return out;
    }

private:
    const QString& s;
    QString out;

    // Any "<" of a text starts no markup here; written escaped, it starts
    // none in any other reading either.
    void text(const THtmlToken& token)
    {
        for (qsizetype i = token.Start; i < token.End; ++i) {
            const QChar c = s.at(i);
            if (c == QLatin1Char('<'))
                out += QStringLiteral("&lt;");
            else if (c.unicode() != 0)
                out += c;
        }
    }

    void startTag(const THtmlToken& token)
    {
        const QString& name = token.Name;
        if (isDroppedTag(name) || !isPlainName(name, true))
            return;
        out += QLatin1Char('<') + name;
        for (const THtmlAttribute& a : token.Attributes) {
            if (!keepAttribute(name, a))
                continue;
            out += QLatin1Char(' ') + a.Name;
            if (a.HasValue) {
                // A value without quotes gets double ones.
                const QChar quote = a.Quote.isNull() ? QLatin1Char('"') : a.Quote;
                QString v = a.RawValue;
                v.replace(quote, quote == QLatin1Char('"') ? QStringLiteral("&quot;") : QStringLiteral("&#39;"));
                // As the browser reads it (removing it could join a scheme).
                v.replace(QChar(0), QChar(0xFFFD));
                out += QLatin1Char('=') + quote + v + quote;
            }
        }
        out += token.SelfClosing ? QStringLiteral(" />") : QStringLiteral(">");
    }

    // The text of a raw-text element, written so that it holds no "<" at
    // all; a script's goes with it.
    void rawText(const THtmlToken& token)
    {
        const THtmlRawKind kind = HtmlRawKind(token.Name);
        if (kind == THtmlRawKind::Script)
            return;
        QString text = s.mid(token.Start, token.End - token.Start);
        text.remove(QChar(0));
        if (kind == THtmlRawKind::Style) {
            // Comment marks around a style sheet mean nothing to it.
            text.remove(QStringLiteral("<!--"));
            text.replace(QLatin1Char('<'), QStringLiteral("\\3c "));
        } else {
            text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
        }
        out += text;
    }

    void comment(const THtmlToken& token)
    {
        QString text = s.mid(token.DataStart, token.DataEnd - token.DataStart);
        // A document type in a note's body means nothing: it goes.
        const bool bogus = token.DataStart == token.Start + 2 && s.at(token.Start + 1) == QLatin1Char('!');
        if (bogus && text.startsWith(QLatin1String("doctype"), Qt::CaseInsensitive))
            return;
        text.remove(QChar(0));
        text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
        text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
        out += QStringLiteral("<!--") + text + QStringLiteral("-->");
    }
};

} // namespace

QString CleanActiveContent(const QString& html)
{
    return TCleaner(html).Run();
}

} // namespace qx
