#pragma once

#include <QString>

namespace qx {

// Markup from outside the editor (a pasted page, a note synced from another
// device) made inert for any browser that opens it: script elements go with
// their content; event handler attributes ("on..."), inline frame documents
// (srcdoc) and script addresses (javascript:, vbscript:, and data: documents
// of frames and objects) go; meta, base and link elements, which redirect or
// re-anchor the page, go. Everything else stays.
//
// The markup is read the way a browser tokenizes it and written back in a
// plain form: every "<" that is not one of its tags is escaped, attribute
// values stand in double quotes, comments hold no "<" or ">", and the text of
// raw-text elements (style, textarea, title...) holds no "<". So a browser
// reading the result finds exactly the tags this cleaner kept, whatever
// context it parses them in.
QString CleanActiveContent(const QString& html);

} // namespace qx
