#pragma once

// The two lists of downloadable applications the floating tool bar shows as
// menus ("applications.xml" and "mobiles.xml" in the per-machine program
// folder), how they are read, refreshed from the provider's download server
// and which of their addresses may be opened.

#include <QList>
#include <QString>

#include <stop_token>

namespace qx {

struct TApplicationEntry {
    QString Name; // the menu text
    QString Url;  // what a click opens

    friend bool operator==(const TApplicationEntry&, const TApplicationEntry&) = default;
};

enum class TApplicationListKind { Applications, Mobiles };

// "applications.xml" / "mobiles.xml".
QString ApplicationListFileName(TApplicationListKind kind);
// The list's file in the per-machine program folder.
QString ApplicationListFile(TApplicationListKind kind);
// Where the download server keeps the list: ResourceServiceUrl() + "/res/<id>".
QString ApplicationListUrl(TApplicationListKind kind);

// One entry per child element of the root, in document order, with the
// attributes "name" and "url" (element names do not matter). The document
// comes from the network: a document type declaration, unknown entities or
// broken XML end the reading, and the entries read before stay.
QList<TApplicationEntry> ParseApplicationList(const QByteArray& xml);
// The same from a file; a missing or unreadable file gives no entries.
QList<TApplicationEntry> ReadApplicationList(const QString& fileName);

// Only web addresses are opened from these lists: http and https with a host.
bool IsOpenableApplicationUrl(const QString& url);

// Fetches `url` into `target`: only an answer with status 200 replaces the
// file (written whole or not at all); any other answer or failure keeps the
// previous file. Whether the file was replaced. Cut short by `cancel`.
bool DownloadApplicationList(const QString& url, const QString& target, std::stop_token cancel = {});

} // namespace qx
