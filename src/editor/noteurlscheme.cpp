#include "editor/noteurlscheme.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHash>
#include <QWebEngineSettings>
#include <QRandomGenerator>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace qx {

namespace {

QHash<QString, INoteUrlSite*>& sites()
{
    static QHash<QString, INoteUrlSite*> all;
    return all;
}

// Hands the device to the job; the device goes with the job.
void replyWith(QWebEngineUrlRequestJob* job, const QByteArray& mimeType, QIODevice* device)
{
    QObject::connect(job, &QObject::destroyed, device, &QObject::deleteLater);
    job->reply(mimeType.isEmpty() ? QByteArrayLiteral("application/octet-stream") : mimeType, device);
}

class TNoteUrlSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QUrl url = job->requestUrl();
        const QString host = url.host().toLower();
        const QUrl initiator = job->initiator();
        const bool fromSite = initiator.scheme() == QLatin1String(NoteUrlScheme);
        if (host == AttachmentHost) {
            // Pictures and attachments only for the page of a live site.
            INoteUrlSite* site = fromSite ? TNoteUrlSites::Find(initiator.host().toLower()) : nullptr;
            if (!site) {
                job->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            QString name = url.path(QUrl::FullyDecoded);
            if (name.startsWith(QLatin1Char('/')))
                name.remove(0, 1);
            if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')))
                name.chop(1);
            QByteArray mime;
            std::unique_ptr<QIODevice> device = name.isEmpty() ? nullptr : site->ServeAttachment(name, mime);
            if (!device) {
                job->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            replyWith(job, mime, device.release());
            return;
        }
        INoteUrlSite* site = TNoteUrlSites::Find(host);
        // A site's files go to the site's own page or to a navigation the
        // program started (no initiating page); never to another page.
        const bool allowed = site && (initiator.isEmpty() || (fromSite && initiator.host().toLower() == host));
        QByteArray mime;
        QByteArray data;
        QString path = url.path(QUrl::FullyDecoded);
        if (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        if (!allowed || !site->ServeSiteFile(path, mime, data)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer;
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        replyWith(job, mime, buffer);
    }
};

} // namespace

void RegisterNoteUrlScheme()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QWebEngineUrlScheme scheme(NoteUrlScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // No local or secure flags: a local scheme's pages get an opaque origin,
    // which would hide from the handler which page asks; a secure one would
    // have the browser turn a note's http pictures into https requests. Our
    // pages need neither file access nor secure-context features.
    scheme.setFlags({});
    QWebEngineUrlScheme::registerScheme(scheme);
}

QWebEngineProfile* EditorProfile()
{
    static QWebEngineProfile* profile = nullptr;
    if (!profile) {
        profile = new QWebEngineProfile(QCoreApplication::instance());
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        profile->installUrlSchemeHandler(NoteUrlScheme, new TNoteUrlSchemeHandler(profile));
        // A note font that this desktop lacks falls back to its sans-serif
        // font, not to the browser's serif default.
        const QString sans = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        profile->settings()->setFontFamily(QWebEngineSettings::StandardFont, sans);
        profile->settings()->setFontFamily(QWebEngineSettings::SansSerifFont, sans);
    }
    return profile;
}

QString TNoteUrlSites::Publish(INoteUrlSite* site)
{
    QString name;
    do {
        quint64 words[2];
        QRandomGenerator::system()->fillRange(words);
        name = QStringLiteral("s%1%2").arg(words[0], 16, 16, QLatin1Char('0')).arg(words[1], 16, 16, QLatin1Char('0'));
    } while (sites().contains(name));
    sites().insert(name, site);
    return name;
}

void TNoteUrlSites::Withdraw(const QString& siteName)
{
    sites().remove(siteName);
}

INoteUrlSite* TNoteUrlSites::Find(const QString& siteName)
{
    return sites().value(siteName, nullptr);
}

QString TNoteUrlSites::SiteUrl(const QString& siteName, const QString& path)
{
    return QStringLiteral("quexa://") + siteName + QLatin1Char('/') + path;
}

} // namespace qx
