#pragma once

// Shared pieces of the sync tests: a local note service wired in as the
// note service and the file service, no proxy, the test account signed in.
#include "notesvc.h"
#include "sync/clientstrings.h"
#include "sync/network.h"
#include "sync/proxy.h"
#include "sync/urls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace qxtest {

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartFreshService();
        token = LocalNoteService::DefaultAccount().Token;
        qx::TProxySettings none;
        none.ProxyKind = qx::TProxyKind::proxyKindNone;
        qx::SetCurrentProxySettings(none);
        qx::SetCurrentAuthToken(token);
        qx::SetClientUserAgent(QStringLiteral("QxNoteTest/5.0"));
    }
    void TearDown() override
    {
        qx::SetCurrentAuthToken(QString());
        service.reset();
    }
    // A service of its own for a case of a table; the sync talks to it from now on.
    void StartFreshService()
    {
        service = std::make_unique<LocalNoteService>(LocalNoteService::ForTests());
        qx::SetSyncBaseUrl(service->BaseUrl());
        qx::SetFileServiceUrlPrefix(service->BaseUrl() + QStringLiteral("/files"));
        qx::InitializeSyncUrls();
    }
    QString url(const QString& path) const { return service->BaseUrl() + path; }
    // The requests whose path starts with the prefix.
    QList<LoggedRequest> requestsTo(const QString& prefix) const
    {
        QList<LoggedRequest> out;
        for (const auto& r : service->Requests()) {
            if (r.Path.startsWith(prefix))
                out.append(r);
        }
        return out;
    }

    std::unique_ptr<LocalNoteService> service;
    QString token;
};

// Records the events of a transfer; terminates itself at the given Worked event.
class RecordingMonitor : public qx::IProgressMonitor {
public:
    explicit RecordingMonitor(int terminateAtWorked = -1) : m_terminateAt(terminateAtWorked) {}
    bool GetIsTerminated() const override { return m_terminated; }
    void Terminate() override { m_terminated = true; }
    void BeginWork(std::int64_t total) override { add(QStringLiteral("begin:%1").arg(total)); }
    void Worked(std::int64_t done) override
    {
        ++m_worked;
        lastWorked = done;
        if (events.isEmpty() || !events.last().startsWith(QLatin1String("worked")))
            add(QStringLiteral("worked"));
        if (m_terminateAt >= 0 && m_worked >= m_terminateAt)
            m_terminated = true;
    }
    void EndWork() override { add(QStringLiteral("end")); }

    QStringList events; // "begin:N", "worked" (once per run of progress events), "end"
    std::int64_t lastWorked = 0;

private:
    void add(const QString& e) { events.append(e); }
    int m_terminateAt;
    int m_worked = 0;
    std::atomic<bool> m_terminated{false};
};

} // namespace qxtest
