#include "editor/editorsaver.h"

// How the frame saves: the page's snapshots of its content, reading it when
// no snapshot is current, the auto-save after a pause in typing, typing that
// reaches the frame after its note was left, and the state of the service's
// copy that the typing was made on.

#include "core/cryptography.h"
#include "core/logging.h"
#include "core/utils.h"
#include "editor/editorpagebridge.h"
#include "editor/frameeditor.h"

#include <QTimer>

#include <algorithm>

namespace qx {

namespace {

constexpr int kAutoSaveMs = 3000;

} // namespace

TEditorSaver::TEditorSaver(TFrameEditor& frame) : fFrame(frame) {}

TEditorSaver::~TEditorSaver()
{
    watchRow(nullptr);
}

void TEditorSaver::NoteGiven(int generation, const TNotePtr& note, const TNotePasswordSession& session)
{
    fSnapshotGeneration = -1;
    fSnapshotCurrent = false;
    fSnapshot.clear();
    fSnapshotChanges = 0;
    fSavedChanges = 0;
    if (note) {
        // A few, not one: notes switched in quick succession (arrow keys in
        // the list) leave several loads whose late typing may still be on
        // its way.
        fLoads.append({generation, note, session});
        while (fLoads.size() > 4)
            fLoads.removeFirst();
    }
}

void TEditorSaver::ChangeReported()
{
    fSnapshotCurrent = false;
    RestartAutoSave();
}

void TEditorSaver::Snapshot(int generation, int keyCount, const QString& html, int changes)
{
    if (generation != fFrame.fGeneration || fFrame.fDoc != TFrameEditor::Doc::Editor)
        return;
    // A report the page sent before the content already read comes late.
    if (fSnapshotGeneration == generation && changes < fSnapshotChanges)
        return;
    fSnapshotGeneration = generation;
    fSnapshotChanges = changes;
    fSnapshotKeys = std::max(fSnapshotKeys, keyCount);
    fSnapshot = html;
    fSnapshotCurrent = true;
}

void TEditorSaver::FlushPendingInput()
{
    TFrameEditor& f = fFrame;
    // An empty editor holds nothing to save: its owner may be on its way out.
    if (!f.IsPageReady() || f.fDoc != TFrameEditor::Doc::Editor || !f.fEditModeSuccess || !f.fEditing || !f.fCurNote)
        return;
    // Always asked, never trusted to the page's reports: a change report
    // travels the channel on its own, so a save that waited for it could
    // keep an older text while the newer one is on its way, and the note
    // shown next would wipe it from the page.
    //
    // Keys still on their way get a mark behind them: the page reads its
    // content once it has taken the mark, and its answer tells how many it
    // had. One question when the keys were in (as they are after the typing
    // pause, whose push sent the mark), more only until they are.
    f.watchFocusProxy();
    bool read = false;
    if (f.fInput.ReadAfterKeys([this, &f, &read](bool* ok) { return readPage(f.fInput.MarksSent(), ok, &read); }) && !read) {
        // Keys that never came are not waited for: what the page holds is read.
        bool ok = false;
        readPage(0, &ok, &read);
    }
}

int TEditorSaver::readPage(int mark, bool* answered, bool* read)
{
    TFrameEditor& f = fFrame;
    // The page leaves the text out when it is the one last reported, which
    // is what a save after the typing pause finds: a long note is not
    // carried across a second time.
    const bool held = fSnapshotGeneration == f.fGeneration;
    bool ok = false;
    const QVariantMap snap = f.runAndWait(QStringLiteral("qxSnapshot(%1,%2,%3)")
                                            .arg(held ? fSnapshotGeneration : -1)
                                            .arg(held ? fSnapshotChanges : -1)
                                            .arg(mark),
                                        &ok)
                                 .toMap();
    *answered = ok;
    if (!ok)
        return 0;
    const int marks = snap.value(QStringLiteral("m")).toInt();
    if (snap.value(QStringLiteral("w")).toBool())
        return marks;
    *read = true;
    const int g = snap.value(QStringLiteral("g")).toInt();
    const int c = snap.value(QStringLiteral("c")).toInt();
    const bool same = snap.value(QStringLiteral("same")).toBool();
    if (same && !(held && g == fSnapshotGeneration && c == fSnapshotChanges))
        return marks;
    Snapshot(g, snap.value(QStringLiteral("k")).toInt(), same ? fSnapshot : snap.value(QStringLiteral("h")).toString(), c);
    if (g == f.fGeneration && c > fSavedChanges)
        f.fIsChanged = true;
    return marks;
}

void TEditorSaver::Pushed(int generation, int keyCount, const QString& html, int changes)
{
    Snapshot(generation, keyCount, html, changes);
    // A pause in typing: a mark behind the keys typed until now reaches the
    // page long before the next save asks, which then needs no wait for it.
    // Not while the input method holds uncommitted text: the user is still
    // at it, and no key of ours comes between.
    if (fFrame.fDoc == TFrameEditor::Doc::Editor && fFrame.fBridge->IsReady() && !fFrame.fInput.Composing())
        fFrame.fInput.MarkKeys();
}

void TEditorSaver::LeavePage()
{
    TFrameEditor& f = fFrame;
    if (f.fDoc != TFrameEditor::Doc::Editor || !f.fBridge->IsReady())
        return;
    // Nothing loads a note into the page after this, so the page's own
    // hand-over before a load never comes: what it took since the last read
    // (all of it when the note's load report has not reached us yet) is
    // taken here, once the keys handed to it have arrived. The page takes
    // no more; a read-only note or an empty editor comes next.
    f.waitForKeys();
    bool ok = false;
    const QVariantMap left = f.runAndWait(QStringLiteral("qxLeave()"), &ok).toMap();
    if (!ok || !left.value(QStringLiteral("late")).toBool())
        return;
    // Handed over as the page's late typing, which goes to the note of its
    // load whatever is shown next.
    f.fEditing = false;
    LateContent(left.value(QStringLiteral("g")).toInt(), left.value(QStringLiteral("h")).toString());
}

bool TEditorSaver::SaveNote()
{
    TFrameEditor& f = fFrame;
    DiscardAutoSave();
    FlushPendingInput();
    if (!f.fIsChanged) {
        followSyncedRow();
        return true;
    }
    if (!f.fEditModeSuccess)
        return false;
    if (fSnapshotGeneration == f.fGeneration) {
        const int changes = fSnapshotChanges;
        if (!SaveContent(fSnapshot))
            return false;
        fSavedChanges = std::max(fSavedChanges, changes);
        return true;
    }
    bool ok = false;
    const QVariant html = f.CallPage(QStringLiteral("getNoteContent"), {}, &ok);
    return ok && SaveContent(html.toString());
}

void TEditorSaver::LateContent(int generation, const QString& html)
{
    TFrameEditor& f = fFrame;
    const auto load = std::find_if(fLoads.cbegin(), fLoads.cend(),
                                   [generation](const Load& l) { return l.Generation == generation; });
    if (load == fLoads.cend())
        return;
    const TNotePtr note = load->Note.lock();
    const TNotePasswordSession session = load->Session;
    TNoteStore* store = f.GetNoteStore();
    // Removed meanwhile (a sync, signing out): there is no note left to hold it.
    if (!note || !store || !store->IsOpen() || store->FindNote(note->GetID()) != note) {
        AppLog(LogLevel::Warn, QStringLiteral("Typing that reached the editor after its note was left had no note to go to."));
        return;
    }
    if (note->GetIsEncrypted() && session.Password.isEmpty()) {
        AppLog(LogLevel::Error, QStringLiteral("The note was locked meanwhile; its editor's late text was not saved."));
        return;
    }
    // The page reads the text of the note it shows now; if that is the same
    // note and the user has typed there since, that newer text stays.
    const bool shownAgain = note == f.fCurNote && f.fEditing && f.fDoc == TFrameEditor::Doc::Editor;
    if (shownAgain && generation != f.fGeneration) {
        FlushPendingInput();
        if (fSnapshotGeneration == f.fGeneration && fSnapshotChanges > 0) {
            AppLog(LogLevel::Warn, QStringLiteral("Typing that reached the editor late was passed over by newer typing in the same note."));
            return;
        }
    }
    AppLog(LogLevel::Info, QStringLiteral("Typing that reached the editor after its note was read is saved."));
    // The note still shown takes its title from the text as its saves do.
    note->Access().SaveContent(html, f.fAutoTitle && generation == f.fGeneration && note == f.fCurNote, session.UserID,
                               session.Password);
    note->Modified();
    f.fIsSaving = true;
    try {
        store->SaveChanges();
    } catch (const std::exception& e) {
        f.fIsSaving = false;
        AppLog(LogLevel::Error, QStringLiteral("Saving late typing failed: ") + QString::fromUtf8(e.what()));
        return;
    }
    f.fIsSaving = false;
    if (shownAgain) {
        // The page shows the note without those keys: shown again with them,
        // from the event loop rather than from inside the page's call.
        QMetaObject::invokeMethod(
            &f,
            [&f, note] {
                if (f.fCurNote == note && f.fEditing && f.fDoc == TFrameEditor::Doc::Editor)
                    f.EditNote(note);
            },
            Qt::QueuedConnection);
    }
}

bool TEditorSaver::SaveContent(const QString& html)
{
    TFrameEditor& f = fFrame;
    DiscardAutoSave();
    if (!f.fCurNote || !f.fEditing)
        return false;
    if (!f.fIsChanged) {
        followSyncedRow();
        return true;
    }
    // A note encrypted elsewhere while this frame held it in the clear: no
    // password to encrypt with, and one made up would lock the user out.
    if (f.fCurNote->GetIsEncrypted() && f.fPasswordSession.Password.isEmpty()) {
        AppLog(LogLevel::Error, QStringLiteral("The note was locked meanwhile; its editor's text was not saved."));
        return false;
    }
    Q_EMIT f.OnContentSaving(&f);
    f.fNoteContent = html;
    keepSyncBase();
    const bool result =
        f.fCurNote->Access().SaveContent(html, f.fAutoTitle, f.fPasswordSession.UserID, f.fPasswordSession.Password);
    f.fCurNote->Modified();
    if (result)
        f.fIsChanged = false;
    Q_EMIT f.OnContentSaved(&f);
    if (TNoteStore* store = f.GetNoteStore()) {
        f.fIsSaving = true;
        try {
            store->SaveChanges();
        } catch (...) {
            f.fIsSaving = false;
            f.fIsChanged = true;
            throw;
        }
        f.fIsSaving = false;
    }
    if (result)
        RecordSyncBase(QString());
    return result;
}

void TEditorSaver::RecordSyncBase(const QString& storedBody)
{
    const TNotePtr& note = fFrame.fCurNote;
    fSyncBase = SyncBase();
    watchRow(note);
    if (!note)
        return;
    fSyncBase.BodyChecksum = note->GetContentChecksum();
    if (fSyncBase.BodyChecksum.isEmpty() && !storedBody.isEmpty())
        fSyncBase.BodyChecksum = MD5Hex(storedBody);
    fSyncBase.RemoteVersion = note->GetRemoteVersion();
    fSyncBase.LastRemoteChecksum = note->GetLastRemoteContentChecksum();
}

void TEditorSaver::watchRow(const TNotePtr& note)
{
    const TNotePtr watched = fWatchedRow.lock();
    if (watched == note)
        return;
    if (watched && fRowHandler)
        watched->OnPropertyChanged().Remove(fRowHandler);
    fRowHandler = 0;
    fWatchedRow = note;
    if (!note)
        return;
    fRowHandler = note->OnPropertyChanged().Add([this](TNotifiableObject*, const QString& property) {
        if (property != QLatin1String("RemoteVersion") && property != QLatin1String("LastRemoteContentCheckSum"))
            return;
        // A merge sets the marks before or after the body, in the order the
        // sync wrote them: the row is judged whole, once the merge is over.
        if (fFollowQueued)
            return;
        fFollowQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                fFollowQueued = false;
                followSyncedRow();
            },
            Qt::QueuedConnection);
    });
}

void TEditorSaver::followSyncedRow()
{
    const TNotePtr& note = fFrame.fCurNote;
    if (!note || note != fWatchedRow.lock() || fSyncBase.BodyChecksum.isEmpty())
        return;
    QString body = note->GetContentChecksum();
    if (body.isEmpty())
        body = MD5Hex(note->GetContent());
    // The row still holds the body the page's text was made on: whatever
    // the sync did besides (this device's own upload, another device's
    // rename), that text now stands on the row's version. A row that holds
    // another body keeps the base: the page's text was not made on it.
    if (body.compare(fSyncBase.BodyChecksum, Qt::CaseInsensitive) != 0)
        return;
    fSyncBase.RemoteVersion = note->GetRemoteVersion();
    fSyncBase.LastRemoteChecksum = note->GetLastRemoteContentChecksum();
}

void TEditorSaver::keepSyncBase()
{
    TNote& note = *fFrame.fCurNote;
    // A base without a version: the row has not held the page's body with
    // one since the page got it. Only this device's own sync can have
    // changed that body (the pictures' server addresses, in the merge that
    // brings the note's first version): another device can change the note
    // only once it is on the service, and the merge that says so leaves the
    // body as it was and gives the base its version.
    if (fSyncBase.BodyChecksum.isEmpty() || fSyncBase.RemoteVersion.isEmpty() || !note.HasRemoteID())
        return;
    const auto differs = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) != 0; };
    // A sync put the service's newer body (another device's edit) in place
    // of the one the page was given, while the page held the user's typing:
    // saved as an edit of that newer version, the typing would go up over
    // it, and the other device's edit would be lost everywhere. Based on the
    // version it was made on, the next sync meets both as a conflict and
    // keeps both.
    if (!note.GetContentChecksum().isEmpty() && differs(note.GetContentChecksum(), fSyncBase.BodyChecksum)
        && note.GetRemoteVersion() != fSyncBase.RemoteVersion) {
        AppLog(LogLevel::Info, QStringLiteral("Note \"%1\" was changed by a sync while it was typed into; the next sync keeps both.")
                                   .arg(note.GetName()));
        note.SetRemoteVersion(fSyncBase.RemoteVersion);
        note.SetLastRemoteContentChecksum(fSyncBase.LastRemoteChecksum);
    }
}

void TEditorSaver::RestartAutoSave()
{
    if (!fAutoSaveMode)
        return;
    if (!fAutoSaveTimer) {
        fAutoSaveTimer = new QTimer(this);
        fAutoSaveTimer->setSingleShot(true);
        fAutoSaveTimer->setInterval(kAutoSaveMs);
        connect(fAutoSaveTimer, &QTimer::timeout, this, [this] {
            bool ok = false;
            try {
                ok = fFrame.SaveNote();
                fAutoSaveError.clear();
            } catch (const std::exception& e) {
                // The owner tells the user (OnAutoSave with the error kept).
                fAutoSaveError = QString::fromUtf8(e.what());
                AppLog(LogLevel::Error, QStringLiteral("Auto-save failed: ") + fAutoSaveError);
            }
            if (ok)
                fIsAutoSaved = true;
            Q_EMIT fFrame.OnAutoSave(&fFrame, ok);
        });
    }
    fAutoSaveTimer->start();
}

void TEditorSaver::DiscardAutoSave()
{
    delete fAutoSaveTimer;
    fAutoSaveTimer = nullptr;
}

void TEditorSaver::SetAutoSaveMode(bool value)
{
    fAutoSaveMode = value;
    if (!value)
        DiscardAutoSave();
    else if (fFrame.fEditing && fFrame.fIsChanged)
        RestartAutoSave();
}

// --- the frame's side ---------------------------------------------------------------

bool TFrameEditor::SaveNote()
{
    return fSaver.SaveNote();
}

void TFrameEditor::SaveAndLeave()
{
    settleHeldInput();
    SaveNote();
    // The save reads the page only once it has reported the note loaded:
    // keys typed before that come back only when the page is left. Nothing
    // else is asked of the page here, as owners free the frame while they
    // themselves are half gone.
    if (fEditing && fCurNote && !fEditModeSuccess)
        fSaver.LeavePage();
}

void TFrameEditor::SetAutoSaveMode(bool value)
{
    fSaver.SetAutoSaveMode(value);
}

} // namespace qx
