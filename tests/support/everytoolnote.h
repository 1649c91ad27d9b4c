#pragma once

// Writes a note with every formatting tool of the editor, through the
// editor's own tools on its real page: headings, quote, preformatted text,
// character styles, colours, font and size, lists, indent, alignment, a
// link, a table, a line and a picture from disk. For programs that link the
// editor (the editor tests, the screenshot program); header only.

#include "editor/frameeditor.h"
#include "testenv.h"

#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace qxtest {

// Runs script in the editor script's world of the page and waits for its value.
inline QVariant EvalInEditor(qx::TFrameEditor& frame, const QString& script)
{
    QVariant result;
    bool done = false;
    frame.Page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    waitFor([&] { return done; });
    return result;
}

// Selects the first occurrence of text in the note (caretOnly: puts the
// caret right after it). False when the text is not there.
inline bool SelectInEditor(qx::TFrameEditor& frame, const QString& text, bool caretOnly = false)
{
    const QString script = QStringLiteral(
        "(function(t,caret){var ed=document.getElementById('qx-editor');ed.focus();"
        "var w=document.createTreeWalker(ed,NodeFilter.SHOW_TEXT),n;"
        "while((n=w.nextNode())){var i=n.data.indexOf(t);if(i<0)continue;"
        "var r=document.createRange();if(caret){r.setStart(n,i+t.length);r.collapse(true);}"
        "else{r.setStart(n,i);r.setEnd(n,i+t.length);}"
        "var s=getSelection();s.removeAllRanges();s.addRange(r);return true;}return false;})(%1,%2)");
    QString literal = text;
    literal.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return EvalInEditor(frame, script.arg(QLatin1Char('\'') + literal + QLatin1Char('\''),
                                          caretOnly ? QStringLiteral("true") : QStringLiteral("false")))
        .toBool();
}

// The note loaded in the frame (empty) gets a text with every tool. The
// picture file must be a real picture. False as soon as a tool fails.
inline bool WriteNoteWithEveryTool(qx::TFrameEditor& frame, const QString& picturePath)
{
    frame.InsertHtml(QStringLiteral(
        "<p>一级标题 Heading</p><p>二级标题</p><p>三级标题</p>"
        "<p>加粗 斜体 下划线 删除线 红字 黄底 Arial字体 大字</p>"
        "<p>引用的一段话</p><p>preformatted 预格式</p>"
        "<p>苹果</p><p>香蕉</p><p>第一步</p><p>第二步</p>"
        "<p>缩进的一行</p><p>居中的一行</p><p>靠右的一行</p>"
        "<p>链接：示例网站</p><p>分隔线：</p><p>图片：</p><p>表格：</p>"));
    struct Step {
        const char* text;
        bool caret;
        const char* tool;
        QVariant value;
    };
    const Step steps[] = {
        {"一级标题", true, "formatBlock", QStringLiteral("h1")},
        {"二级标题", true, "formatBlock", QStringLiteral("h2")},
        {"三级标题", true, "formatBlock", QStringLiteral("h3")},
        {"加粗", false, "bold", {}},
        {"斜体", false, "italic", {}},
        {"下划线", false, "underline", {}},
        {"删除线", false, "strikeThrough", {}},
        {"红字", false, "foreColor", QStringLiteral("#c00000")},
        {"黄底", false, "hiliteColor", QStringLiteral("#ffff00")},
        {"Arial字体", false, "fontName", QStringLiteral("Arial")},
        {"大字", false, "fontSize", 22},
        {"引用的一段话", true, "formatBlock", QStringLiteral("blockquote")},
        {"preformatted", true, "formatBlock", QStringLiteral("pre")},
        {"苹果", true, "insertUnorderedList", {}},
        {"香蕉", true, "insertUnorderedList", {}},
        {"第一步", true, "insertOrderedList", {}},
        {"第二步", true, "insertOrderedList", {}},
        {"缩进的一行", true, "indent", {}},
        {"居中的一行", true, "justifyCenter", {}},
        {"靠右的一行", true, "justifyRight", {}},
    };
    for (const Step& s : steps) {
        if (!SelectInEditor(frame, QString::fromUtf8(s.text), s.caret))
            return false;
        if (!frame.FormatSelection(QString::fromLatin1(s.tool), s.value))
            return false;
    }
    if (!SelectInEditor(frame, QStringLiteral("示例网站")) || !frame.InsertLink(QStringLiteral("https://example.org/公园")))
        return false;
    if (!SelectInEditor(frame, QStringLiteral("分隔线："), true) || !frame.InsertHorizontalLine())
        return false;
    if (!SelectInEditor(frame, QStringLiteral("图片："), true) || !frame.InsertPictureFile(picturePath))
        return false;
    // The page shows the picture once the frame has made it an attachment.
    if (!waitFor([&] {
            return EvalInEditor(frame, QStringLiteral("document.querySelectorAll('#qx-editor img').length")).toInt() == 1;
        }))
        return false;
    return SelectInEditor(frame, QStringLiteral("表格："), true) && frame.InsertTable(2, 3);
}

} // namespace qxtest
