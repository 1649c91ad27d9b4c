#pragma once

// The editor frame's clipboard and pictures. Copy puts the selection's text
// and HTML on the clipboard, the note's own pictures written out as files the
// clipboard lists (and a picture alone as a picture too). Paste takes a
// picture, files, HTML or text; a local picture in pasted HTML becomes an
// attachment only when the clipboard lists its file or the user handed the
// file to this frame, any other local source is dropped. Pictures become
// embedded attachments of the note being edited.

#include "model/models.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

class QImage;

namespace qx {

class TFrameEditor;

class TEditorClipboard {
public:
    explicit TEditorClipboard(TFrameEditor& frame);

    void Copy();
    void Cut();
    bool CanPaste() const;
    void Paste();
    void PasteText();
    void PasteTextAsParagraphs();
    static QString TextAsParagraphs(const QString& text);

    void InsertImageFromClipboard();
    TAttachmentPtr InsertImage(const QImage& image, const QString& fileName);
    TAttachmentPtr AddImageAttachment(const QString& fileName);
    TAttachmentPtr InsertLocalImage(const QString& source, const QString& fileName);
    bool TryInsertAttachment(const TAttachmentPtr& attachment);
    void TryInsertAttachments(const std::vector<TAttachmentPtr>& attachments);
    void GrantLocalFile(const QString& path);
    const QString& LastFileError() const { return fLastFileError; }
    static QString PictureMarkup(const TAttachmentPtr& attachment);
    static QString PictureNameMarkup(const QString& fileName);
    QString RewritePictureSources(const QString& html, QStringList* writtenFiles);

    // The page's calls: a file it names to add (only one granted to this
    // frame), and the local pictures of a paste of the browser's own.
    QString AddLocalFile(const QString& path);
    void ReplacePastedPictures(int generation, const QStringList& sources);

private:
    // The local files a paste may take pictures from (canonical paths).
    QSet<QString> pastableLocalFiles() const;

    TFrameEditor& fFrame;
    // Files the user handed to this frame (picked or dropped).
    QSet<QString> fGrantedFiles;
    QString fLastFileError;
};

} // namespace qx
