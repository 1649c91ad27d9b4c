#pragma once

// The object an editor page calls back through (published to the page as
// "external" over the web channel). Every call raises one handler of the
// owning frame; a call whose handler is unset does nothing and answers an
// empty value. Calls come on the main thread; the channel delivers them
// asynchronously, and answers go back to the page by callback.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace qx {

class TNoteEditorExternal : public QObject {
    Q_OBJECT
public:
    explicit TNoteEditorExternal(QObject* parent = nullptr);

    // Handlers; the generation is the page's load number of the note the
    // call is about (see setNoteContent in the editor page).
    std::function<bool(const QString& html)> OnSaveNoteContent;
    std::function<QString(const QString& fileName)> OnAddLocalFile;
    std::function<void(int generation)> OnContentChange;
    std::function<QString()> OnGetCssFileName;
    std::function<void(int generation)> OnContentLoaded;
    std::function<void()> OnContentBeforeChange;
    std::function<void()> OnDesignModeChange;
    std::function<void(int generation, const QStringList& fileSources)> OnPasteImagePathReplace;
    std::function<void(const QString& url)> OnSaveImage;
    // Additions of this system's pages.
    std::function<void(int generation, int keyCount, const QString& html, int changes)> OnContentSnapshot;
    std::function<void(int generation, const QString& html)> OnLateContent;
    std::function<void(int count)> OnLateKeysDropped;
    std::function<void()> OnPageReady;
    std::function<void(const QString& url)> OnOpenLink;
    std::function<void(int generation, const QVariantMap& state)> OnToolStateChanged;
    std::function<void(int generation)> OnLinkRequested;

    Q_INVOKABLE bool saveNote(const QString& bstrNoteContent);
    Q_INVOKABLE QString addLocalFile(const QString& bstrLocalFile);
    Q_INVOKABLE void notifyContentChange(int generation);
    Q_INVOKABLE QString getDefaultStyleCssFile();
    Q_INVOKABLE void notifyNoteContentLoaded(int generation);
    Q_INVOKABLE void notifyContentBeforeChange();
    Q_INVOKABLE void notifyDesignModeChange();
    Q_INVOKABLE void notifyPasteImagePathReplace(int generation, const QStringList& fileSources);
    Q_INVOKABLE void saveImage(const QString& url);
    // The page's content with the number of key presses it has seen and the
    // number of changes since its load, sent shortly after each change and
    // when the page loses the focus.
    Q_INVOKABLE void contentSnapshot(int generation, int keyCount, const QString& html, int changes);
    // The content of the load that the page was told to leave, changed after
    // the host last read it for a save.
    Q_INVOKABLE void lateContent(int generation, const QString& html);
    // Keys typed into a note shown before reached the page after the next
    // note: dropped there.
    Q_INVOKABLE void lateKeysDropped(int count);
    // The page's script is running and the channel is up.
    Q_INVOKABLE void pageReady();
    // Ctrl+click on a link.
    Q_INVOKABLE void openLink(const QString& url);
    // The formatting at the caret (bold, paragraph kind, list, alignment,
    // font, link...), sent when the selection or the text moves.
    Q_INVOKABLE void toolStateChanged(int generation, const QVariantMap& state);
    // Ctrl+K in the page: the host asks for a link address.
    Q_INVOKABLE void linkRequested(int generation);
};

} // namespace qx
