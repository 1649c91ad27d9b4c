#pragma once

// One editor frame on a real browser page over a real note store, shared by
// the tests of a suite (a browser page is costly to start), and helpers to
// type, run script in the page and wait for the frame.

#include "editor/frameeditor.h"
#include "editor/noteeditorexternal.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "testenv.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

namespace qxtest {

// Markup as a browser's parser reads it, without running any of it (a parsed
// document runs no script and loads nothing): every script element, event
// handler attribute and script address in it, one line each, and its text.
struct ParsedMarkup {
    QString active;
    QString text;
};

inline ParsedMarkup parseBack(QWebEnginePage& page, const QString& html)
{
    const QString markup = QString::fromUtf8(QJsonDocument(QJsonArray{html}).toJson(QJsonDocument::Compact));
    const QString script = QStringLiteral(
        "(function(h){var d=new DOMParser().parseFromString(h,'text/html');var bad=[];"
        "d.querySelectorAll('script').forEach(function(e){bad.push('<script> '+e.textContent);});"
        "d.querySelectorAll('*').forEach(function(e){for(var i=0;i<e.attributes.length;i++){var a=e.attributes[i];"
        "var v=a.value.replace(/[\\u0000-\\u0020]/g,'').toLowerCase();"
        "if(/^on/i.test(a.name)||/^(javascript|vbscript):/.test(v))bad.push(e.tagName+' '+a.name+'='+a.value);}});"
        "return [bad.join('\\n'),d.body?d.body.textContent:''];})(%1[0])")
                               .arg(markup);
    QVariantList result;
    bool done = false;
    page.runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
        result = v.toList();
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    if (result.size() != 2)
        return {QStringLiteral("(not parsed)"), QString()};
    return {result[0].toString(), result[1].toString()};
}

struct EditorWorld {
    TempDir dir;
    qx::TUserPtr user;
    std::unique_ptr<qx::TNoteStore> store;
    std::unique_ptr<qx::TFrameEditor> frame;

    EditorWorld()
    {
        qx::SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        user = std::make_shared<qx::TUser>();
        user->SetUserID(QStringLiteral("u1"));
        qx::SetCurrentUser(user);
        store = std::make_unique<qx::TNoteStore>();
        store->LoadUserData();
        frame = std::make_unique<qx::TFrameEditor>();
        frame->SetNoteStore(store.get());
        frame->resize(800, 600);
        frame->show();
        frame->activateWindow();
        frame->EnsureInitialized();
        waitFor([this] { return frame->IsPageReady(); });
    }
    ~EditorWorld()
    {
        frame.reset();
        store.reset();
        qx::SetCurrentUser(nullptr);
    }

    qx::TNotePtr newNote(const QString& html, const QString& name = QStringLiteral("note"))
    {
        qx::TNotePtr n = store->_CreateNote();
        n->SetName(name);
        n->Access().MoveTo(store->GetDefaultPrivateCategory());
        n->Access().SaveContent(html, false);
        store->SaveChanges();
        return n;
    }

    qx::TAttachmentPtr addAttachment(const qx::TNotePtr& note, const QString& name, const QByteArray& data,
                                     bool embedded = true)
    {
        qx::TAttachmentPtr a = store->_CreateAttachment();
        a->SetName(name);
        a->SetAttachmentType(embedded ? qx::Embedded : qx::Attachment);
        note->Access().AddAttachment(a);
        a->Access().LoadDataFromStream([&](QIODevice& d) { d.write(data); });
        a->SetIsDataReady(true);
        store->SaveChanges();
        return a;
    }

    // EditNote and wait until the page has taken the note.
    void edit(const qx::TNotePtr& note)
    {
        ASSERT_TRUE(frame->EditNote(note));
        ASSERT_TRUE(waitFor([this] { return frame->GetEditModeSuccess(); }));
    }

    // Runs script in a world of the page and waits for its value.
    QVariant eval(const QString& script, int world = QWebEngineScript::ApplicationWorld)
    {
        QVariant result;
        bool done = false;
        frame->Page()->runJavaScript(script, world, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return result;
    }

    QWidget* keyTarget()
    {
        frame->activateWindow();
        frame->Browser()->setFocus();
        QWidget* w = frame->Browser()->focusProxy();
        if (!w)
            w = frame->Browser();
        // Keys reach the page only once its view has the focus.
        waitFor([w] { return w->hasFocus(); });
        return w;
    }

    // Key presses as a person makes them, one character each.
    void type(const QString& text)
    {
        QWidget* w = keyTarget();
        for (const QChar c : text) {
            const int key = c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : c.unicode();
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QApplication::sendEvent(w, &release);
        }
    }

    void key(int key, Qt::KeyboardModifiers mods)
    {
        QWidget* w = keyTarget();
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QKeyEvent release(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }

    // Puts the caret at the end of the editable text.
    void caretToEnd()
    {
        eval(QStringLiteral("(function(){var e=document.getElementById('qx-editor');e.focus();"
                            "var r=document.createRange();r.selectNodeContents(e);r.collapse(false);"
                            "var s=getSelection();s.removeAllRanges();s.addRange(r);return true;})()"));
    }

    QString pageHtml() { return eval(QStringLiteral("getNoteContent()")).toString(); }
};

} // namespace qxtest
