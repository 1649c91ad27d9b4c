// Sticky notes: a note with Chinese text on the desktop, with its buttons
// shown (pointer over it) and without, and unpinned.
#include "app/stickynoteform.h"
#include "app/stickynotelist.h"
#include "editor/frameeditor.h"
#include "editor/noteurlscheme.h"
#include "fixture.h"
#include "screenshots.h"
#include "testenv.h"

#include <QApplication>
#include <QEnterEvent>

// The note URL scheme is registered from the harness's BeforeApplication hook, ahead of the shot
// rather than inside it.
static qxtest::BeforeApplication reg([] { qx::RegisterNoteUrlScheme(); });

static qxshots::Shot s("sticky-note", [](qxshots::Context& c) {
    qxshots::Fixture& fx = qxshots::fixture();
    qx::TNotePtr note = fx.store->_CreateNote();
    note->SetName(QStringLiteral("购物清单"));
    note->Access().MoveTo(fx.store->GetDefaultPrivateCategory());
    note->Access().SaveContent(
        QStringLiteral("<p><b>周六要买的东西</b></p><ul><li>西红柿、鸡蛋、青菜</li><li>牛奶两盒</li>"
                       "<li>给小明带一本《三体》</li></ul><p>晚上七点前回家做饭。Don't forget the keys!</p>"),
        false);
    // The store is saved before the note is pinned, so the form opens on the content written
    // above.
    fx.store->SaveChanges();

    qx::TStickyNoteList list;
    list.SetNoteStore(fx.store.get());
    qx::TfrmStickyNote* f = list.PinNote(note, QRect(100, 40, 190, 37));
    // The first shot waits until the editor reports its edit mode, then gets a longer settle of
    // 800 than the default before saving.
    qxtest::waitFor([&] { return f->Editor()->GetEditModeSuccess(); });
    c.settle(800);
    c.save(QStringLiteral("sticky-note"), f);

    // A synthetic enter event at local (50, 50), with its global point mapped from the form, takes
    // the place of the pointer moving over the note.
    QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), f->mapToGlobal(QPointF(50, 50)));
    QApplication::sendEvent(f, &enter);
    c.settle();
    c.save(QStringLiteral("sticky-note-buttons"), f);

    f->SetTopMost(false);
    f->resize(260, 200);
    c.settle(500);
    c.save(QStringLiteral("sticky-note-small-unpinned"), f);
    // Closes every form the list opened before the list goes out of scope.
    list.CloseAllStickNotes();
});
