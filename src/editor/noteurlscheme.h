#pragma once

// The "quexa" URL scheme of the embedded browser. Every editor frame shows
// its pages under an origin of its own, "quexa://<site>/", whose site name is
// a random token that only the frame knows; its note's pictures and
// attachments are addressed "quexa://attachment/<file name>". A request for
// an attachment is answered only when the page that made it is a live site,
// and only from that site's note: another page, another note's attachment or
// an unknown site gets "not found".

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

class QIODevice;
class QWebEngineProfile;

namespace qx {

// Registers the scheme with the browser. Must run once before the
// application object exists (the launcher and the test mains call it).
void RegisterNoteUrlScheme();

// What a site answers. Both are called on the main thread.
class INoteUrlSite {
public:
    virtual ~INoteUrlSite() = default;
    // A file of the site ("editor.html", "view/3.html"...): false when there
    // is no such file.
    virtual bool ServeSiteFile(const QString& path, QByteArray& mimeType, QByteArray& data) = 0;
    // The data of the shown note's attachment of that file name (compared
    // without regard to case), or null. The caller owns the device.
    virtual std::unique_ptr<QIODevice> ServeAttachment(const QString& fileName, QByteArray& mimeType) = 0;
};

// The browser profile of every editor frame: off the record (no disk cache,
// no cookies kept), with the scheme's handler installed. Made on first use
// and kept for the life of the application.
QWebEngineProfile* EditorProfile();

// The registry of live sites. Publish returns the site name of a new site;
// Withdraw forgets it (requests that arrive later get "not found").
class TNoteUrlSites {
public:
    static QString Publish(INoteUrlSite* site);
    static void Withdraw(const QString& siteName);
    static INoteUrlSite* Find(const QString& siteName);
    // "quexa://<site>/" + path.
    static QString SiteUrl(const QString& siteName, const QString& path);
};

inline const QByteArray NoteUrlScheme = QByteArrayLiteral("quexa");
inline const QString AttachmentHost = QStringLiteral("attachment");

} // namespace qx
