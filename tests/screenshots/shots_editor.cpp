// The note editor frame: a note with Chinese text, a picture, a table and a
// link in edit mode, the same note read-only, a sticky-note editor, and the
// context menu.
#include "editor/frameeditor.h"
#include "editor/noteurlscheme.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "screenshots.h"
#include "ui/datamodule.h"
#include "testenv.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>

// Runs before the QApplication is made, through qxtest::runBeforeApplication in main.
static qxtest::BeforeApplication reg([] { qx::RegisterNoteUrlScheme(); });

namespace {

// The image source names the attachment "公园.png", which TShotWorld adds under that same name.
const QString kNote = QStringLiteral(
    "<h2>周末计划 Weekend plan</h2>"
    "<p>星期六上午去图书馆还书，下午和朋友去公园散步。Remember to bring the <b>camera</b> and <i>snacks</i>.</p>"
    "<p><img title=\"公园.png\" alt=\"公园.png\" src=\"quexa://attachment/公园.png\" border=\"0\" /></p>"
    "<table><tr><th>时间</th><th>事项</th></tr><tr><td>09:00</td><td>图书馆</td></tr>"
    "<tr><td>14:00</td><td>公园散步</td></tr></table>"
    "<ul><li>买菜：西红柿、鸡蛋</li><li>给妈妈打电话</li></ul>"
    "<p>参考：<a href=\"https://example.org/park\">公园开放时间</a></p>");

// Encodes the picture as PNG bytes in memory; nothing is written to disk.
QByteArray picture()
{
    QImage img(360, 160, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 160);
    g.setColorAt(0, QColor(135, 190, 235));
    g.setColorAt(1, QColor(110, 170, 90));
    p.fillRect(img.rect(), g);
    p.setBrush(QColor(250, 220, 90));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(290, 45), 24, 24);
    p.end();
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

// The member initialisers of oldDataPath and oldUser run before the constructor body replaces
// them, so the destructor can restore the fixture account's settings.
struct TShotWorld {
    QTemporaryDir dir;
    qx::TUserPtr user;
    std::unique_ptr<qx::TNoteStore> store;
    qx::TNotePtr note;

    // What the other shots' account set; put back afterwards.
    QString oldDataPath = qx::SystemSettings().DataPath;
    qx::TUserPtr oldUser = qx::CurrentUser();

    TShotWorld()
    {
        // Points the data path at the temporary folder, with a trailing slash, so the note store
        // opens there.
        qx::SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        user = std::make_shared<qx::TUser>();
        user->SetUserID(QStringLiteral("shots"));
        qx::SetCurrentUser(user);
        store = std::make_unique<qx::TNoteStore>();
        store->LoadUserData();
        note = store->_CreateNote();
        note->SetName(QStringLiteral("周末计划"));
        note->Access().MoveTo(store->GetDefaultPrivateCategory());
        note->Access().SaveContent(kNote, false);
        qx::TAttachmentPtr a = store->_CreateAttachment();
        a->SetName(QStringLiteral("公园.png"));
        // The picture's bytes are streamed into the attachment, which is then marked ready, so the
        // editor can show the image the note refers to.
        a->SetAttachmentType(qx::Embedded);
        note->Access().AddAttachment(a);
        const QByteArray data = picture();
        a->Access().LoadDataFromStream([&](QIODevice& d) { d.write(data); });
        a->SetIsDataReady(true);
        store->SaveChanges();
    }
    // The store is released first, while its user is still current; then the earlier user and data
    // path come back. The temporary folder is removed later, with the members.
    ~TShotWorld()
    {
        store.reset();
        qx::SetCurrentUser(oldUser);
        qx::SystemSettings().DataPath = oldDataPath;
    }
};

// Store and mode are set before the frame is shown and initialised. The call waits until the page
// reports ready, so EditNote or ViewNote only runs on a loaded page.
std::unique_ptr<qx::TFrameEditor> makeFrame(TShotWorld& w, qx::TEditorMode mode, QSize size)
{
    auto frame = std::make_unique<qx::TFrameEditor>();
    frame->SetNoteStore(w.store.get());
    frame->SetEditorMode(mode);
    frame->resize(size);
    frame->show();
    frame->EnsureInitialized();
    qxtest::waitFor([&] { return frame->IsPageReady(); });
    return frame;
}

// Each frame lives in its own inner scope, so it is destroyed before the next one is made and
// before w restores the settings.
qxshots::Shot editor("editor", [](qxshots::Context& c) {
    TShotWorld w;
    {
        auto frame = makeFrame(w, qx::emMainEditor, QSize(720, 560));
        frame->EditNote(w.note);
        qxtest::waitFor([&] { return frame->GetEditModeSuccess(); });
        c.settle(800);
        c.save(QStringLiteral("editor-edit"), frame.get());

        // The theme is set before the menu is prepared, so the menu is drawn in the Blue theme.
        qx::DataModuleNote().SetTheme(QStringLiteral("Blue"));
        frame->PrepareContextMenu();
        frame->ContextMenu()->popup(frame->mapToGlobal(QPoint(200, 150)));
        c.settle(300);
        c.save(QStringLiteral("editor-context-menu"), frame->ContextMenu());
        frame->ContextMenu()->hide();

        // The same frame switches to read-only; the longer wait gives the view time to load.
        frame->ViewNote(w.note);
        c.settle(1200);
        c.save(QStringLiteral("editor-view"), frame.get());
    }
    {
        // The sticky-note mode shows the same note in a smaller frame.
        auto sticky = makeFrame(w, qx::emStickNote, QSize(300, 320));
        sticky->EditNote(w.note);
        qxtest::waitFor([&] { return sticky->GetEditModeSuccess(); });
        c.settle(800);
        c.save(QStringLiteral("editor-sticky"), sticky.get());
    }
});

} // namespace
