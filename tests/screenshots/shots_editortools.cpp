// The editor panel's formatting tools in every shipped theme, over a note
// written with each tool (headings, quote, character styles, colours, font
// and size, lists, indent, alignment, a link, a table, a line, a picture),
// the caret in bold text; the colour palette, the link and table dialogs,
// and the tools disabled for a locked note.
#include "screenshots.h"

#include "editor/editortoolbar.h"
#include "editor/frameeditor.h"
#include "editor/nestednoteeditorform.h"
#include "everytoolnote.h"
#include "fixture.h"
#include "testenv.h"
#include "ui/datamodule.h"

#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

using namespace qx;

namespace {

QString pictureFile(const QTemporaryDir& dir)
{
    QImage img(220, 90, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 90);
    g.setColorAt(0, QColor(135, 190, 235));
    g.setColorAt(1, QColor(110, 170, 90));
    p.fillRect(img.rect(), g);
    p.setBrush(QColor(250, 220, 90));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(180, 28), 16, 16);
    p.end();
    const QString file = dir.path() + QStringLiteral("/风景.png");
    img.save(file);
    return file;
}

// Grabs the modal dialog the tool opens, then closes it.
void grabDialog(qxshots::Context& c, const QString& name, const std::function<void()>& open)
{
    QTimer::singleShot(700, [&c, name] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            c.save(name, w);
            w->close();
        }
    });
    open();
}

} // namespace

static qxshots::Shot toolsShot("editor-tools", [](qxshots::Context& c) {
    qxshots::Fixture& fx = qxshots::fixture();
    TNotePtr note = fx.store->_CreateNote();
    note->Access().MoveTo(fx.work);
    note->SetName(QStringLiteral("格式工具"));
    note->Access().SaveContent(QString(), false);
    fx.store->SaveChanges();

    QTemporaryDir dir;
    TfrmNestedNoteEditor panel;
    panel.resize(1040, 860);
    panel.InitializeData(fx.store.get(), nullptr);
    panel.show();
    TFrameEditor* frame = panel.ContentEditorFrame();
    qxtest::waitFor([&] { return frame->IsPageReady(); }, 20000);
    panel.EditNote(note);
    qxtest::waitFor([&] { return frame->CurrentNote() == note && frame->GetEditModeSuccess(); }, 20000);
    if (!qxtest::WriteNoteWithEveryTool(*frame, pictureFile(dir)))
        qWarning("editor-tools: a tool failed while the note was written");
    panel.SaveCurrentNote();

    const QStringList themes = DataModuleNote().ThemeNames();
    for (const QString& theme : themes) {
        DataModuleNote().SetTheme(theme);
        qxtest::SelectInEditor(*frame, QStringLiteral("加粗"), true);
        frame->RequestToolState();
        c.settle(900);
        c.save(QStringLiteral("editor-tools-") + theme.toLower(), &panel);
    }
    DataModuleNote().SetTheme(QStringLiteral("Blue"));

    TEditorToolBar* bar = panel.EditorToolBar();
    QMenu* palette = bar->Button(QStringLiteral("foreColor"))->menu();
    palette->popup(bar->Button(QStringLiteral("foreColor"))->mapToGlobal(QPoint(0, bar->height())));
    c.settle(400);
    c.saveWithPopups(QStringLiteral("editor-tools-palette"), &panel, {palette});
    palette->hide();

    qxtest::SelectInEditor(*frame, QStringLiteral("示例网站"), true);
    frame->RequestToolState();
    c.settle(300);
    grabDialog(c, QStringLiteral("editor-tools-link-dialog"), [&] { bar->Trigger(QStringLiteral("link")); });
    // The table dialog's number boxes in every look.
    for (const QString& theme : themes) {
        DataModuleNote().SetTheme(theme);
        grabDialog(c, QStringLiteral("editor-tools-table-dialog-") + theme.toLower(),
                   [&] { bar->Trigger(QStringLiteral("table")); });
    }
    DataModuleNote().SetTheme(QStringLiteral("Blue"));

    // A locked note: the password page, every tool disabled.
    panel.EditNote(fx.secret);
    c.settle(600);
    c.save(QStringLiteral("editor-tools-locked"), &panel);
    // No note: the tools are there, disabled.
    panel.EditNote(nullptr);
    c.settle(600);
    c.save(QStringLiteral("editor-tools-no-note"), &panel);
});
