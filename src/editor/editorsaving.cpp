#include "editor/frameeditor.h"

// How the frame saves: the page's snapshots of its content, reading it when
// no snapshot is current, the auto-save after a pause in typing, typing that
// reaches the frame after its note was left, and the state of the service's
// copy that the typing was made on.

#include "core/cryptography.h"
#include "core/logging.h"
#include "core/utils.h"
#include "editor/editorpagebridge.h"

#include <QTimer>

#include <algorithm>

namespace qx {

namespace {

constexpr int kAutoSaveMs = 3000;

} // namespace

void TFrameEditor::doSnapshot(int generation, int keyCount, const QString& html, int changes)
{
    if (generation != fGeneration || fDoc != Doc::Editor)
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

void TFrameEditor::flushPendingInput()
{
    // An empty editor holds nothing to save: its owner may be on its way out.
    if (!fBridge->IsReady() || fDoc != Doc::Editor || !fEditModeSuccess || !fEditing || !fCurNote)
        return;
    // Always asked, never trusted to the page's reports: a change report
    // travels the channel on its own, so a save that waited for it could
    // keep an older text while the newer one is on its way, and the note
    // shown next would wipe it from the page.
    if (!waitForKeys())
        return;
    // The page leaves the text out when it is the one last reported, which
    // is what a save after the typing pause finds: a long note is not
    // carried across a second time.
    const bool held = fSnapshotGeneration == fGeneration;
    bool ok = false;
    const QVariantMap snap = runAndWait(QStringLiteral("qxSnapshot(%1,%2)")
                                            .arg(held ? fSnapshotGeneration : -1)
                                            .arg(held ? fSnapshotChanges : -1),
                                        &ok)
                                 .toMap();
    if (!ok)
        return;
    const int g = snap.value(QStringLiteral("g")).toInt();
    const int c = snap.value(QStringLiteral("c")).toInt();
    const bool same = snap.value(QStringLiteral("same")).toBool();
    if (same && !(held && g == fSnapshotGeneration && c == fSnapshotChanges))
        return;
    doSnapshot(g, snap.value(QStringLiteral("k")).toInt(), same ? fSnapshot : snap.value(QStringLiteral("h")).toString(), c);
    if (g == fGeneration && c > fSavedChanges)
        fIsChanged = true;
}

void TFrameEditor::leaveEditorPage()
{
    if (fDoc != Doc::Editor || !fBridge->IsReady())
        return;
    // Nothing loads a note into the page after this, so the page's own
    // hand-over before a load never comes: what it took since the last read
    // (all of it when the note's load report has not reached us yet) is
    // taken here, once the keys handed to it have arrived. The page takes
    // no more; a read-only note or an empty editor comes next.
    waitForKeys();
    bool ok = false;
    const QVariantMap left = runAndWait(QStringLiteral("qxLeave()"), &ok).toMap();
    if (!ok || !left.value(QStringLiteral("late")).toBool())
        return;
    // Handed over as the page's late typing, which goes to the note of its
    // load whatever is shown next.
    fEditing = false;
    doLateContent(left.value(QStringLiteral("g")).toInt(), left.value(QStringLiteral("h")).toString());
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
        leaveEditorPage();
}

bool TFrameEditor::SaveNote()
{
    discardAutoSave();
    flushPendingInput();
    if (!fIsChanged)
        return true;
    if (!fEditModeSuccess)
        return false;
    if (fSnapshotGeneration == fGeneration) {
        const int changes = fSnapshotChanges;
        if (!SaveContent(fSnapshot))
            return false;
        fSavedChanges = std::max(fSavedChanges, changes);
        return true;
    }
    bool ok = false;
    const QVariant html = CallPage(QStringLiteral("getNoteContent"), {}, &ok);
    return ok && SaveContent(html.toString());
}

void TFrameEditor::doLateContent(int generation, const QString& html)
{
    const auto load = std::find_if(fLoads.cbegin(), fLoads.cend(),
                                   [generation](const Load& l) { return l.Generation == generation; });
    if (load == fLoads.cend())
        return;
    const TNotePtr note = load->Note.lock();
    const TNotePasswordSession session = load->Session;
    TNoteStore* store = GetNoteStore();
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
    const bool shownAgain = note == fCurNote && fEditing && fDoc == Doc::Editor;
    if (shownAgain && generation != fGeneration) {
        flushPendingInput();
        if (fSnapshotGeneration == fGeneration && fSnapshotChanges > 0) {
            AppLog(LogLevel::Warn, QStringLiteral("Typing that reached the editor late was passed over by newer typing in the same note."));
            return;
        }
    }
    AppLog(LogLevel::Info, QStringLiteral("Typing that reached the editor after its note was read is saved."));
    // The note still shown takes its title from the text as its saves do.
    note->Access().SaveContent(html, fAutoTitle && generation == fGeneration && note == fCurNote, session.UserID,
                               session.Password);
    note->Modified();
    fIsSaving = true;
    try {
        store->SaveChanges();
    } catch (const std::exception& e) {
        fIsSaving = false;
        AppLog(LogLevel::Error, QStringLiteral("Saving late typing failed: ") + QString::fromUtf8(e.what()));
        return;
    }
    fIsSaving = false;
    if (shownAgain) {
        // The page shows the note without those keys: shown again with them,
        // from the event loop rather than from inside the page's call.
        QMetaObject::invokeMethod(
            this,
            [this, note] {
                if (fCurNote == note && fEditing && fDoc == Doc::Editor)
                    EditNote(note);
            },
            Qt::QueuedConnection);
    }
}

bool TFrameEditor::SaveContent(const QString& html)
{
    discardAutoSave();
    if (!fCurNote || !fEditing)
        return false;
    if (!fIsChanged)
        return true;
    // A note encrypted elsewhere while this frame held it in the clear: no
    // password to encrypt with, and one made up would lock the user out.
    if (fCurNote->GetIsEncrypted() && fPasswordSession.Password.isEmpty()) {
        AppLog(LogLevel::Error, QStringLiteral("The note was locked meanwhile; its editor's text was not saved."));
        return false;
    }
    Q_EMIT OnContentSaving(this);
    fNoteContent = html;
    keepSyncBase();
    const bool result = fCurNote->Access().SaveContent(html, fAutoTitle, fPasswordSession.UserID, fPasswordSession.Password);
    fCurNote->Modified();
    if (result)
        fIsChanged = false;
    Q_EMIT OnContentSaved(this);
    if (TNoteStore* store = GetNoteStore()) {
        fIsSaving = true;
        try {
            store->SaveChanges();
        } catch (...) {
            fIsSaving = false;
            fIsChanged = true;
            throw;
        }
        fIsSaving = false;
    }
    if (result)
        recordSyncBase(QString());
    return result;
}

void TFrameEditor::recordSyncBase(const QString& storedBody)
{
    fSyncBase = SyncBase();
    if (!fCurNote)
        return;
    fSyncBase.BodyChecksum = fCurNote->GetContentChecksum();
    if (fSyncBase.BodyChecksum.isEmpty() && !storedBody.isEmpty())
        fSyncBase.BodyChecksum = MD5Hex(storedBody);
    fSyncBase.RemoteVersion = fCurNote->GetRemoteVersion();
    fSyncBase.LastRemoteChecksum = fCurNote->GetLastRemoteContentChecksum();
}

void TFrameEditor::keepSyncBase()
{
    TNote& note = *fCurNote;
    // A note the service did not have when the page got it can only have
    // been changed by this device's own sync since (its creation, its
    // pictures' server addresses): every sync saves the open pages first, so
    // no other device's body can reach it before the base is taken again.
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

void TFrameEditor::restartAutoSave()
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
                ok = SaveNote();
                fAutoSaveError.clear();
            } catch (const std::exception& e) {
                // The owner tells the user (OnAutoSave with the error kept).
                fAutoSaveError = QString::fromUtf8(e.what());
                AppLog(LogLevel::Error, QStringLiteral("Auto-save failed: ") + fAutoSaveError);
            }
            if (ok)
                fIsAutoSaved = true;
            Q_EMIT OnAutoSave(this, ok);
        });
    }
    fAutoSaveTimer->start();
}

void TFrameEditor::discardAutoSave()
{
    delete fAutoSaveTimer;
    fAutoSaveTimer = nullptr;
}

void TFrameEditor::SetAutoSaveMode(bool value)
{
    fAutoSaveMode = value;
    if (!value)
        discardAutoSave();
    else if (fEditing && fIsChanged)
        restartAutoSave();
}

} // namespace qx
