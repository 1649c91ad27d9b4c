// Screenshots of the note editor panel (a note with attachments, an
// encrypted note waiting for its password) and of the note window.
#include "screenshots.h"

#include "core/utils.h"
#include "editor/attachmentlistview.h"
#include "editor/frameeditor.h"
#include "ui/listbox.h"
#include "ui/tagtextbox.h"
#include "editor/nestednoteeditorform.h"
#include "editor/noteeditorform.h"
#include "editor/findform.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "fixture.h"
#include "testenv.h"

#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

using namespace qx;

namespace {

// A note with a picture and a row of attachments of different kinds, added
// to the shared fixture account.
TAttachmentPtr attach(TNoteStore& store, const TNotePtr& note, const QString& name, const QByteArray& data)
{
    // The directory lives for the whole run. Each attachment's bytes are first written to a file
    // there, and that file becomes the attachment's local source.
    static QTemporaryDir in;
    const QString source = in.path() + QLatin1Char('/') + name;
    QFile f(source);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    f.close();
    // The attachment takes its name, source and size from the bytes and joins the note. The store
    // then copies it from that source, and it is marked as having its data.
    TAttachmentPtr a = store._CreateAttachment();
    a->SetName(name);
    a->SetLocalSource(source);
    a->SetSize(data.size());
    note->Access().AddAttachment(a);
    store.CopyAttachmentLocalSource(a, QString());
    a->SetIsDataReady(true);
    return a;
}

TNotePtr sampleNote()
{
    // Built on the first call and cached, so both shots get the same note and its attachments are
    // added only once.
    static TNotePtr note;
    if (note)
        return note;
    qxshots::Fixture& fx = qxshots::fixture();
    TNoteStore& store = *fx.store;
    note = store._CreateNote();
    note->Access().MoveTo(fx.work);
    // A 240 by 120 green picture with centred text is encoded as PNG and attached as embedded. The
    // content's img tag refers to it by the same name, chart.png.
    QImage picture(240, 120, QImage::Format_RGB32);
    picture.fill(QColor(0x7F, 0xB2, 0x00));
    QPainter p(&picture);
    p.setPen(Qt::white);
    p.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("图片 picture"));
    p.end();
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    picture.save(&b, "PNG");
    TAttachmentPtr pic = attach(store, note, QStringLiteral("chart.png"), png);
    pic->SetAttachmentType(Embedded);
    note->Access().SaveContent(
        QStringLiteral("<h2>季度计划</h2><p>这是一条带有图片和附件的笔记。The quarter plan with its files.</p>"
                       "<p><img src=\"quexa://attachment/chart.png\"></p><ul><li>预算 budget</li><li>人员 staffing</li></ul>"),
        false);
    note->SetName(QStringLiteral("季度计划 Q3"));
    note->SetTags(QStringLiteral("计划,2026"));
    // Sizes range from 300 bytes to 3 MiB, and the names cover spreadsheet, document, PDF,
    // archive, text, audio and program files.
    attach(store, note, QStringLiteral("预算表.xlsx"), QByteArray(48 * 1024, 'x'));
    attach(store, note, QStringLiteral("会议纪要.docx"), QByteArray(12 * 1024, 'd'));
    attach(store, note, QStringLiteral("report-final.pdf"), QByteArray(2 * 1024 * 1024, 'p'));
    attach(store, note, QStringLiteral("photos.zip"), QByteArray(900 * 1024, 'z'));
    attach(store, note, QStringLiteral("readme.txt"), QByteArray(300, 't'));
    attach(store, note, QStringLiteral("录音.mp3"), QByteArray(3 * 1024 * 1024, 'a'));
    attach(store, note, QStringLiteral("setup.exe"), QByteArray(1024, 'e'));
    store.SaveChanges();
    return note;
}

void waitLoaded(qxshots::Context& c, TFrameEditor* frame, const TNotePtr& note)
{
    // Waits, with a 20000 limit, until this frame holds the given note and reports edit mode, then
    // lets painting settle.
    qxtest::waitFor([&] { return frame->CurrentNote() == note && frame->GetEditModeSuccess(); }, 20000);
    c.settle(800);
}

} // namespace

static qxshots::Shot panelShot("editor-panel", [](qxshots::Context& c) {
    const TNotePtr note = sampleNote();
    TNoteStore* store = qxshots::fixture().store.get();
    TfrmNestedNoteEditor panel;
    panel.resize(980, 720);
    panel.InitializeData(store, nullptr);
    panel.show();
    // The note is handed over only once the page reports ready.
    qxtest::waitFor([&] { return panel.ContentEditorFrame()->IsPageReady(); }, 20000);
    panel.EditNote(note);
    waitLoaded(c, panel.ContentEditorFrame(), note);
    c.save(QStringLiteral("editor-panel-note"), &panel);

    // Row 1 of the attachment list is selected, while row 2 is shown mid-transfer.
    panel.AttachmentListControl()->selectionModel()->select(panel.AttachmentModel()->index(1),
                                                             QItemSelectionModel::ClearAndSelect);
    TAttachmentProgressEventArgs progress;
    // The progress event is raised on the store as if row 2's attachment were transferring, with
    // 60 of 100 worked.
    progress.AttachmentID = panel.AttachmentModel()->AttachmentAt(2)->GetID();
    progress.NoteID = note->GetID();
    progress.Status = attachTransfering;
    progress.TotalWork = 100;
    progress.Worked = 60;
    store->OnAttachmentProgress().Invoke(store, progress);
    panel.ShowMessage(QStringLiteral("提醒：您能上传的最大附件大小为10 MB。"));
    c.save(QStringLiteral("editor-panel-attachments"), &panel);

    // More tags than the header holds: the row scrolls to the typing area at
    // its end and cuts the first tags at the box's edge (shown, not saved).
    panel.edtTagEdit()->SetTags(QStringLiteral("计划,2026,预算,人员,季度,会议记录,读书笔记,项目甲,travel,重要"));
    // Narrowed to 640 only for this shot, then set back to 980 for the next one.
    panel.resize(640, 720);
    c.save(QStringLiteral("editor-panel-many-tags"), &panel);
    panel.resize(980, 720);

    const TNotePtr secret = qxshots::fixture().secret;
    // There is no wait here: the encrypted note is shot as it first shows, waiting for its
    // password.
    panel.EditNote(secret);
    c.save(QStringLiteral("editor-panel-encrypted"), &panel);
    // Clears the panel's note before the panel is destroyed.
    panel.EditNote(nullptr);
});

static qxshots::Shot windowShot("note-window", [](qxshots::Context& c) {
    const TNotePtr note = sampleNote();
    TfrmNoteEditor* window = TfrmNoteEditor::OpenNote(note, qxshots::fixture().store.get(), nullptr);
    qxtest::waitFor([&] { return window->NestedForm()->ContentEditorFrame()->IsPageReady(); }, 20000);
    // The note is cleared and loaded again once the window's page is ready, then waited for as in
    // the panel shot.
    window->NestedForm()->EditNote(nullptr);
    window->NestedForm()->EditNote(note);
    waitLoaded(c, window->NestedForm()->ContentEditorFrame(), note);
    c.save(QStringLiteral("note-window"), window);

    // The shared find form is bound to this window's page before the keyword is typed.
    TfrmFind* find = GetFindForm();
    find->InitializeDocument(window->NestedForm()->ContentEditorFrame()->Page());
    find->show();
    find->KeywordBox()->setEditText(QStringLiteral("计划"));
    c.settle(500);
    c.save(QStringLiteral("note-window-find"), find);
    find->hide();
    window->NestedForm()->EditNote(nullptr);
    delete window;
});
