#pragma once

// What the editor's formatting tools offer and accept, apart from any window:
// the paragraph kinds, the colour palettes, the link addresses a note may
// hold, and the picture files that can be inserted.

#include <QList>
#include <QString>
#include <QStringList>

namespace qx {

// A paragraph kind of the tools: its page name ("p", "h1"...) and caption.
struct TParagraphKind {
    QString Block;
    QString Caption;
};
const QList<TParagraphKind>& ParagraphKinds();

// The small palettes of the text and highlight colours, as "#rrggbb".
const QStringList& TextColorPalette();
const QStringList& HighlightColorPalette();

// The address a link of a note gets for what the user typed: an address
// without a scheme is taken as a web address ("mailto:" for a bare mail
// address). Empty when the result is not an http, https or mailto address
// (javascript:, file:, data:... are refused).
QString LinkAddressForNote(const QString& typed);

// The file dialog filter of the picture files that can be inserted: the
// picture extensions the client knows (IsImageFile).
QString PictureFileFilter();

// A file that can be inserted as a picture: an existing file with a picture
// extension whose content is a picture the client can read.
bool IsInsertablePicture(const QString& path);
// What the user is told of the chosen files (names) that are no picture.
QString NotPictureMessage(const QStringList& fileNames);

} // namespace qx
