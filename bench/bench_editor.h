#pragma once

// What the editor's benchmarks share: waiting on the event loop, a bench
// account with its notes, and a site that serves one plain page through the
// note scheme (the baseline the editor's own page is measured against).

#include "editor/noteurlscheme.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace qxbench {

inline bool waitUntil(const std::function<bool()>& pred, int limitMs = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// The account "bench" in dir, its store open.
inline std::unique_ptr<qx::TNoteStore> openBenchStore(const QTemporaryDir& dir)
{
    qx::SystemSettings().DataPath = dir.path() + QLatin1Char('/');
    auto user = std::make_shared<qx::TUser>();
    user->SetUserID(QStringLiteral("bench"));
    qx::SetCurrentUser(user);
    auto store = std::make_unique<qx::TNoteStore>();
    store->LoadUserData();
    return store;
}

// A note of the default private category holding html (saved with the next
// SaveChanges).
inline qx::TNotePtr addBenchNote(qx::TNoteStore& store, const QString& name, const QString& html)
{
    qx::TNotePtr note = store._CreateNote();
    note->SetName(name);
    note->Access().MoveTo(store.GetDefaultPrivateCategory());
    note->Access().SaveContent(html, false);
    return note;
}

// A site that serves one page: the note's HTML in a plain document, its body
// opened by the given tag and closed after the given tail.
class TBareSite : public qx::INoteUrlSite {
public:
    explicit TBareSite(const QString& html, const QString& bodyTag = QStringLiteral("<body>"), const QString& tail = {})
        : fData((QStringLiteral("<!DOCTYPE HTML><html><head><meta charset=\"utf-8\"><title>Note</title></head>") + bodyTag
                 + html + tail + QStringLiteral("</body></html>"))
                    .toUtf8())
    {
    }
    bool ServeSiteFile(const QString&, QByteArray& mimeType, QByteArray& data) override
    {
        mimeType = QByteArrayLiteral("text/html;charset=utf-8");
        data = fData;
        return true;
    }
    std::unique_ptr<QIODevice> ServeAttachment(const QString&, QByteArray&) override { return nullptr; }

private:
    QByteArray fData;
};

} // namespace qxbench
