#pragma once

#include "contenttypes.h"

#include <QString>
#include <functional>

namespace qx {

// Note bodies are HTML. These two routines scan a body in one pass without
// building a tree; the client and the finder run the same code.
//
// A local link is a text starting with "quexa://" (any case), the scheme under
// which the editor refers to attachment data. Both routines look for it only
// inside a tag, between a "<" and the next ">".

// Turns a note body into plain text. `contentTypes` gets Text (when the text
// is not empty), Image (an "<img " tag) and Url (an "<a " tag);
// `hasLocalUrl` says whether a tag carries a local link as an attribute value.
// All three outputs are reset first.
void HtmlToText(const QString& html, QString& text, TContentTypes& contentTypes, bool& hasLocalUrl);

// Called with a local link found as an attribute value, as a browser reads
// it (character references decoded); whatever it leaves in `link` replaces
// the value, written escaped for the markup. `data` is the caller's pointer,
// passed through.
using TLocalUrlCallback = std::function<void(QString& link, void* data)>;

// Appends to `result` a copy of `html` in which every attribute value of a
// tag that is a local link (written right after its "=" or opening quote)
// has passed through `callback`; the rest of the markup stays as it is. The result is
// appended to, not cleared. Without a callback every link stays as it is.
void ReplaceLocalUrls(const QString& html, void* data, QString& result, const TLocalUrlCallback& callback);

// `html` with its character entities decoded in one pass, without regard to
// case: "&quot;", "&apos;", "&#39;", "&gt;", "&lt;", "&amp;" and "&nbsp;"
// (U+00A0). For attribute values and link texts taken out of a body; any
// other "&" stays as it is.
QString DecodeHtmlEntities(const QString& html);

} // namespace qx
