/*
 * Each invokable method checks its std::function handler and, when set, calls it with the page's
 * arguments unchanged, so the owning frame decides every result. The object keeps no state of its
 * own and asks for no order of calls; whatever sequence the page sends is what the handlers see.
 */
#include "editor/noteeditorexternal.h"

namespace qx {

// Every handler starts empty, so until the frame assigns them each call from the page does nothing
// and the answering ones return false or an empty string.
TNoteEditorExternal::TNoteEditorExternal(QObject* parent) : QObject(parent) {}

bool TNoteEditorExternal::saveNote(const QString& bstrNoteContent)
{
    // With no handler the page gets false, the same answer as a save the handler refused.
    return OnSaveNoteContent ? OnSaveNoteContent(bstrNoteContent) : false;
}

QString TNoteEditorExternal::addLocalFile(const QString& bstrLocalFile)
{
    // The handler's returned string goes back to the page as the call's answer; without a handler
    // that answer is an empty string.
    return OnAddLocalFile ? OnAddLocalFile(bstrLocalFile) : QString();
}

void TNoteEditorExternal::notifyContentChange(int generation)
{
    if (OnContentChange)
        OnContentChange(generation);
}

QString TNoteEditorExternal::getDefaultStyleCssFile()
{
    return OnGetCssFileName ? OnGetCssFileName() : QString();
}

void TNoteEditorExternal::notifyNoteContentLoaded(int generation)
{
    if (OnContentLoaded)
        OnContentLoaded(generation);
}

void TNoteEditorExternal::notifyContentBeforeChange()
{
    if (OnContentBeforeChange)
        OnContentBeforeChange();
}

void TNoteEditorExternal::notifyDesignModeChange()
{
    if (OnDesignModeChange)
        OnDesignModeChange();
}

void TNoteEditorExternal::notifyPasteImagePathReplace(int generation, const QStringList& fileSources)
{
    if (OnPasteImagePathReplace)
        OnPasteImagePathReplace(generation, fileSources);
}

void TNoteEditorExternal::saveImage(const QString& url)
{
    if (OnSaveImage)
        OnSaveImage(url);
}

// The arguments keep the page's order: generation first, then the key count, the html and the
// change count.
void TNoteEditorExternal::contentSnapshot(int generation, int keyCount, const QString& html, int changes)
{
    if (OnContentSnapshot)
        OnContentSnapshot(generation, keyCount, html, changes);
}

void TNoteEditorExternal::lateKeysDropped(int count)
{
    if (OnLateKeysDropped)
        OnLateKeysDropped(count);
}

void TNoteEditorExternal::lateContent(int generation, const QString& html)
{
    if (OnLateContent)
        OnLateContent(generation, html);
}

void TNoteEditorExternal::pageReady()
{
    if (OnPageReady)
        OnPageReady();
}

void TNoteEditorExternal::openLink(const QString& url)
{
    if (OnOpenLink)
        OnOpenLink(url);
}

void TNoteEditorExternal::toolStateChanged(int generation, const QVariantMap& state)
{
    if (OnToolStateChanged)
        OnToolStateChanged(generation, state);
}

void TNoteEditorExternal::linkRequested(int generation)
{
    if (OnLinkRequested)
        OnLinkRequested(generation);
}

} // namespace qx
