/*
 * Names and locates the two application-list files and builds their download addresses. It parses
 * the list's XML into name/address entries, reads a list from disk, and decides which addresses
 * may be opened. Downloads go through a `QSaveFile`: the file on disk is replaced only when the
 * whole answer has arrived with status 200. Parsing keeps whatever it read before an error, so
 * even a damaged file still yields a partial menu.
 */
#include "controllers/applicationlist.h"

#include "core/logging.h"
#include "core/paths.h"
#include "core/utils.h"
#include "sync/httpsession.h"
#include "sync/urls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <QXmlStreamReader>

namespace qx {

QString ApplicationListFileName(TApplicationListKind kind)
{
    // Any kind other than `Applications` maps to the mobiles file.
    return kind == TApplicationListKind::Applications ? QStringLiteral("applications.xml")
                                                      : QStringLiteral("mobiles.xml");
}

QString ApplicationListFile(TApplicationListKind kind)
{
    return GetCommonDataPath() + ApplicationListFileName(kind);
}

QString ApplicationListUrl(TApplicationListKind kind)
{
    const QString id = kind == TApplicationListKind::Applications ? QStringLiteral("BC0DA6E3-1828-4D48-9F0A-A9841B113F95")
                                                                   : QStringLiteral("5ee2976b-5cb1-46b0-8752-9df60d367ef6");
    return ResourceServiceUrl() + QStringLiteral("/res/") + id;
}

QList<TApplicationEntry> ParseApplicationList(const QByteArray& xml)
{
    QList<TApplicationEntry> entries;
    QXmlStreamReader reader(xml);
    // The root element sits at depth 1 and its children at depth 2. Elements nested deeper are
    // ignored. For example, `<list><app name="a" url="u"><x/></app></list>` gives exactly one
    // entry, for `app`.
    int depth = 0;
    try {
        while (!reader.atEnd()) {
            // Errors raised here as `EXmlError` are caught below. The loop stops and the entries
            // read so far are returned.
            const auto token = ReadXmlToken(reader);
            if (token == QXmlStreamReader::StartElement) {
                ++depth;
                // The name and address are taken at the start tag. An element that lacks one of
                // them still adds an entry.
                if (depth == 2)
                    entries.append({GetAttributeText(reader, QStringLiteral("name")),
                                    GetAttributeText(reader, QStringLiteral("url"))});
            } else if (token == QXmlStreamReader::EndElement) {
                --depth;
            } else if (token == QXmlStreamReader::Invalid) {
                // An invalid token ends the reading without a log entry, and the entries so far
                // are kept.
                break;
            }
        }
    } catch (const EXmlError& e) {
        // What was read before the fault is still a usable menu.
        AppLogFormat(LogLevel::Warn, QStringLiteral("Application list not read to its end: %s"), e.message());
    }
    return entries;
}

QList<TApplicationEntry> ReadApplicationList(const QString& fileName)
{
    QFile file(fileName);
    // A missing file is the normal first-run case and is not logged. Only a file that exists but
    // cannot be opened is logged.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        AppLogFormat(LogLevel::Warn, QStringLiteral("Application list %s cannot be opened: %s"), fileName,
                     file.errorString());
        return {};
    }
    return ParseApplicationList(file.readAll());
}

bool IsOpenableApplicationUrl(const QString& url)
{
    // Strict parsing of the trimmed text. Anything that does not parse, has no host (such as a
    // file address), or uses a scheme other than http or https is refused.
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty())
        return false;
    const QString scheme = u.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool DownloadApplicationList(const QString& url, const QString& target, std::stop_token cancel)
{
    // The folder is created first, because `QSaveFile` writes a temporary file beside the target.
    QDir().mkpath(QFileInfo(target).absolutePath());
    QSaveFile file(target);
    // Unbuffered: a list the disk cut short would otherwise be committed in
    // place of the whole old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        AppLogFormat(LogLevel::Warn, QStringLiteral("Application list %s cannot be written: %s"), target,
                     file.errorString());
        return false;
    }
    try {
        THttpClientOptions options;
        options.Cancel = std::move(cancel);
        THttpSession http(options);
        http.Get(url, &file);
        // A non-200 answer, such as an error page, is discarded rather than committed.
        if (http.ResponseCode() != 200) {
            file.cancelWriting();
            return false;
        }
    } catch (const std::exception& e) {
        // The old list stays; the next start tries again.
        file.cancelWriting();
        AppLogFormat(LogLevel::Info, QStringLiteral("Application list %s not downloaded: %s"), url,
                     QString::fromUtf8(e.what()));
        return false;
    }
    // Only here is the target replaced. A failing commit returns false and keeps the old file.
    return file.commit();
}

} // namespace qx
