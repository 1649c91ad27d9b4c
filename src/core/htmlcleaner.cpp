#include "core/htmlcleaner.h"

#include <QStringView>

#include <vector>

namespace qx {

namespace {

struct TAttribute {
    QString Name;
    QString Value;
    bool HasValue = false;
    // The quote the value stood in; a value without quotes gets double ones.
    QChar Quote = QLatin1Char('"');
};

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

bool keepAttribute(const QString& tag, const TAttribute& a)
{
    if (!isPlainName(a.Name, false))
        return false;
    if (a.Name.startsWith(QLatin1String("on")) || a.Name == QLatin1String("srcdoc"))
        return false;
    if (!a.HasValue)
        return true;
    const QString form = schemeForm(a.Value);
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

enum class TRawKind { None, Text, Style, Plain };

TRawKind rawKind(const QString& tag)
{
    if (tag == QLatin1String("style"))
        return TRawKind::Style;
    if (tag == QLatin1String("textarea") || tag == QLatin1String("title") || tag == QLatin1String("xmp")
        || tag == QLatin1String("iframe") || tag == QLatin1String("noembed") || tag == QLatin1String("noframes")
        || tag == QLatin1String("noscript"))
        return TRawKind::Text;
    if (tag == QLatin1String("plaintext"))
        return TRawKind::Plain;
    return TRawKind::None;
}

class TCleaner {
public:
    explicit TCleaner(const QString& html) : s(html), n(static_cast<int>(html.size())) { out.reserve(n); }

    QString Run()
    {
        while (p < n) {
            const QChar c = s.at(p);
            if (c == QLatin1Char('<')) {
                markup();
            } else if (c.unicode() == 0) {
                ++p;
            } else {
                out += c;
                ++p;
            }
        }
        return out;
    }

private:
    const QString& s;
    const int n;
    int p = 0;
    QString out;

    QChar at(int i) const { return i < n ? s.at(i) : QChar(); }

    void markup()
    {
        const QChar next = at(p + 1);
        if (isAlpha(next)) {
            startTag();
        } else if (next == QLatin1Char('/')) {
            if (isAlpha(at(p + 2))) {
                endTag();
            } else if (at(p + 2) == QLatin1Char('>')) {
                p += 3;
            } else {
                bogusComment(p + 2);
            }
        } else if (next == QLatin1Char('!')) {
            if (QStringView(s).mid(p + 2).startsWith(QLatin1String("--")))
                comment();
            else
                bogusComment(p + 2);
        } else if (next == QLatin1Char('?')) {
            bogusComment(p + 1);
        } else {
            out += QStringLiteral("&lt;");
            ++p;
        }
    }

    QString tagName(int& i) const
    {
        const int start = i;
        while (i < n && !isSpace(s.at(i)) && s.at(i) != QLatin1Char('/') && s.at(i) != QLatin1Char('>'))
            ++i;
        return s.mid(start, i - start).toLower();
    }

    // The attributes from i to the end of the tag; false when the input ends
    // inside the tag (the browser drops such a tag).
    bool attributes(int& i, std::vector<TAttribute>& attrs, bool& selfClosing)
    {
        selfClosing = false;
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
            if (c == QLatin1Char('/')) {
                ++i;
                if (at(i) == QLatin1Char('>')) {
                    selfClosing = true;
                    ++i;
                    return true;
                }
                continue;
            }
            TAttribute a;
            const int nameStart = i;
            ++i; // a first "=" belongs to the name
            while (i < n && !isSpace(s.at(i)) && s.at(i) != QLatin1Char('/') && s.at(i) != QLatin1Char('>')
                   && s.at(i) != QLatin1Char('='))
                ++i;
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
                    const int end = s.indexOf(q, i + 1);
                    if (end < 0)
                        return false;
                    a.Value = s.mid(i + 1, end - i - 1);
                    a.Quote = q;
                    i = end + 1;
                } else if (q == QLatin1Char('>')) {
                    a.HasValue = false;
                } else {
                    const int start = i;
                    while (i < n && !isSpace(s.at(i)) && s.at(i) != QLatin1Char('>'))
                        ++i;
                    a.Value = s.mid(start, i - start);
                }
            }
            attrs.push_back(std::move(a));
        }
    }

    void startTag()
    {
        int i = p + 1;
        const QString name = tagName(i);
        std::vector<TAttribute> attrs;
        bool selfClosing = false;
        if (!attributes(i, attrs, selfClosing)) {
            p = n;
            return;
        }
        p = i;
        if (name == QLatin1String("script")) {
            skipToEndTag(name);
            return;
        }
        if (isDroppedTag(name))
            return;
        if (!isPlainName(name, true))
            return;
        out += QLatin1Char('<') + name;
        for (const TAttribute& a : attrs) {
            if (!keepAttribute(name, a))
                continue;
            out += QLatin1Char(' ') + a.Name;
            if (a.HasValue) {
                QString v = a.Value;
                v.replace(a.Quote, a.Quote == QLatin1Char('"') ? QStringLiteral("&quot;") : QStringLiteral("&#39;"));
                // As the browser reads it (removing it could join a scheme).
                v.replace(QChar(0), QChar(0xFFFD));
                out += QLatin1Char('=') + a.Quote + v + a.Quote;
            }
        }
        out += selfClosing ? QStringLiteral(" />") : QStringLiteral(">");
        rawText(name);
    }

    // The text of a raw-text element up to its end tag, written so that it
    // holds no "<" at all.
    void rawText(const QString& name)
    {
        const TRawKind kind = rawKind(name);
        if (kind == TRawKind::None)
            return;
        const int end = kind == TRawKind::Plain ? n : findEndTag(name, p);
        QString text = s.mid(p, end - p);
        text.remove(QChar(0));
        if (kind == TRawKind::Style) {
            // Comment marks around a style sheet mean nothing to it.
            text.remove(QStringLiteral("<!--"));
            text.replace(QLatin1Char('<'), QStringLiteral("\\3c "));
        } else {
            text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
        }
        out += text;
        p = end;
        if (p < n) {
            int i = p + 2;
            tagName(i);
            std::vector<TAttribute> ignored;
            bool selfClosing = false;
            p = attributes(i, ignored, selfClosing) ? i : n;
            out += QStringLiteral("</") + name + QLatin1Char('>');
        }
    }

    // Where the end tag of the element starts, or the end of the input.
    int findEndTag(const QString& name, int from) const
    {
        for (int i = s.indexOf(QLatin1String("</"), from); i >= 0; i = s.indexOf(QLatin1String("</"), i + 2)) {
            if (QStringView(s).mid(i + 2, name.size()).compare(name, Qt::CaseInsensitive) != 0)
                continue;
            const QChar after = at(i + 2 + static_cast<int>(name.size()));
            if (isSpace(after) || after == QLatin1Char('/') || after == QLatin1Char('>'))
                return i;
        }
        return n;
    }

    void skipToEndTag(const QString& name)
    {
        const int end = findEndTag(name, p);
        if (end >= n) {
            p = n;
            return;
        }
        int i = end + 2;
        tagName(i);
        std::vector<TAttribute> ignored;
        bool selfClosing = false;
        p = attributes(i, ignored, selfClosing) ? i : n;
    }

    void endTag()
    {
        int i = p + 2;
        const QString name = tagName(i);
        std::vector<TAttribute> ignored;
        bool selfClosing = false;
        if (!attributes(i, ignored, selfClosing)) {
            p = n;
            return;
        }
        p = i;
        if (isDroppedTag(name) || !isPlainName(name, true))
            return;
        out += QStringLiteral("</") + name + QLatin1Char('>');
    }

    void writeComment(QString text)
    {
        text.remove(QChar(0));
        text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
        text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
        out += QStringLiteral("<!--") + text + QStringLiteral("-->");
    }

    void comment()
    {
        int start = p + 4;
        // "<!-->" and "<!--->" end at once.
        if (at(start) == QLatin1Char('>')) {
            p = start + 1;
            writeComment(QString());
            return;
        }
        if (at(start) == QLatin1Char('-') && at(start + 1) == QLatin1Char('>')) {
            p = start + 2;
            writeComment(QString());
            return;
        }
        for (int i = start; i < n; ++i) {
            if (s.at(i) != QLatin1Char('-') || at(i + 1) != QLatin1Char('-'))
                continue;
            if (at(i + 2) == QLatin1Char('>')) {
                writeComment(s.mid(start, i - start));
                p = i + 3;
                return;
            }
            if (at(i + 2) == QLatin1Char('!') && at(i + 3) == QLatin1Char('>')) {
                writeComment(s.mid(start, i - start));
                p = i + 4;
                return;
            }
        }
        writeComment(s.mid(start));
        p = n;
    }

    void bogusComment(int start)
    {
        const int end = s.indexOf(QLatin1Char('>'), start);
        const QString text = s.mid(start, end < 0 ? -1 : end - start);
        p = end < 0 ? n : end + 1;
        // A document type in a note's body means nothing: it goes.
        if (text.startsWith(QLatin1String("doctype"), Qt::CaseInsensitive))
            return;
        writeComment(text);
    }
};

} // namespace

QString CleanActiveContent(const QString& html)
{
    return TCleaner(html).Run();
}

} // namespace qx
