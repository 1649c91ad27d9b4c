// A long run of two clients of one account against one local note service:
// random new notes and edits, syncs started while the user goes on editing,
// and clients killed (SIGKILL) at random moments, round after round. Then
// both clients sync until nothing is left to send, and the run checks that
// every note is the same on both clients and on the service, that no note
// reached the service twice, and that no text a client saved was lost.
//
//   qxsoak [--rounds N] [--seed S] [--keep DIR]
//
// Not part of the test run: it takes minutes. Each client is this program
// started again ("--client ..."), so that a kill ends a real process with
// its files and database open.
#include "core/logging.h"
#include "model/currentuser.h"
#include "model/notecontext.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "notesvc.h"
#include "sync/agent.h"
#include "sync/clientstrings.h"
#include "sync/proxy.h"
#include "sync/urls.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace qx;
using qxtest::LocalNoteService;

namespace {

const char* const kToken = "test-token";

void say(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// ------------------------------------------------------------------ the client

struct Client {
    std::shared_ptr<TUser> user;
    std::unique_ptr<TNoteStore> store;
    std::unique_ptr<TSyncAgent> agent;
};

Client openClient(const QString& name, const QString& url)
{
    // What each client did, for a fault the run finds: every start of every
    // round appends to one log in the client's folder.
    OpenLogFile(QDir::currentPath() + QStringLiteral("/client.log"));
    SetAppLogger(CreatePlainFileLogger(QStringLiteral("App")));
    TProxySettings none;
    none.ProxyKind = TProxyKind::proxyKindNone;
    SetCurrentProxySettings(none);
    SetCurrentAuthToken(QString::fromLatin1(kToken));
    SetClientUserAgent(QStringLiteral("QxNoteSoak/5.0"));
    SetSyncBaseUrl(url);
    SetFileServiceUrlPrefix(url + QStringLiteral("/files"));
    InitializeSyncUrls();
    Client c;
    c.user = std::make_shared<TUser>();
    c.user->SetUserID(name);
    c.user->SetAuthToken(QString::fromLatin1(kToken));
    SetCurrentUser(c.user);
    c.store = std::make_unique<TNoteStore>();
    c.store->LoadUserData();
    c.agent = std::make_unique<TSyncAgent>(c.store.get());
    c.agent->SetMinimumBusyMs(0);
    c.agent->SetRetryDelays({});
    TSyncRetryPolicy policy;
    policy.WaitsMs = {0};
    c.agent->SetRetryPolicy(policy);
    return c;
}

std::vector<TNotePtr> liveNotes(TNoteStore& store)
{
    std::vector<TNotePtr> out = store.RecentNotes().GetNotes().ToVector();
    for (const TNotePtr& n : store.Trash().GetNotes())
        out.push_back(n);
    return out;
}

void waitIdle(TSyncAgent& agent)
{
    QElapsedTimer t;
    t.start();
    while (!agent.IsIdle() && t.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

// Appends a line to the journal once the text it names is saved; the kernel
// keeps it when the process is killed.
void journal(QFile& file, const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    file.write(bytes);
}

// Edits at random until killed or done: new notes and paragraphs added to
// notes, each with a word of its own, saved one by one; syncs start now and
// then and run while the edits go on.
int runClient(const QString& name, const QString& url, quint32 seed, int ops, const QString& journalFile)
{
    Client c = openClient(name, url);
    QFile log(journalFile);
    if (!log.open(QIODevice::Append | QIODevice::Unbuffered))
        return 3;
    QRandomGenerator random(seed);
    for (int i = 0; i < ops; ++i) {
        const QString word = QStringLiteral("w-%1-%2-%3").arg(name).arg(seed).arg(i);
        const std::vector<TNotePtr> notes = liveNotes(*c.store);
        TNotePtr note;
        if (notes.empty() || random.bounded(4) == 0) {
            note = c.store->_CreateNote();
            note->Access().SaveContent(QStringLiteral("<p>%1</p>").arg(word), false);
            note->SetName(QStringLiteral("note %1").arg(word));
            note->Access().MoveTo(c.store->GetDefaultPrivateCategory());
        } else {
            note = notes[random.bounded(quint32(notes.size()))];
            note->Access().SaveContent(note->GetContent() + QStringLiteral("<p>%1</p>").arg(word), false);
            note->Modified();
        }
        c.store->SaveChanges();
        c.agent->SyncNeeded();
        // The note's local ID and service ID go along, to find its story in
        // the client's log when the word goes missing.
        journal(log, word + QStringLiteral("\t%1\t%2").arg(note->GetID()).arg(note->GetRemoteID()));
        if (random.bounded(3) == 0 && c.agent->IsIdle())
            c.agent->Sync();
        const QDeadlineTimer pause(random.bounded(60));
        while (!pause.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    c.agent->Sync();
    waitIdle(*c.agent);
    return 0;
}

bool pending(TNoteStore& store)
{
    for (const TNoteInfo& n : store.Context().GetLocalMetadata().Notes) {
        if (n.SyncOperation != soNone)
            return true;
    }
    return false;
}

// Syncs until nothing is left to send (or gives up), then writes what the
// client holds.
int settleClient(const QString& name, const QString& url, const QString& dumpFile)
{
    Client c = openClient(name, url);
    // A note whose creation may still have been on its way when its client
    // was killed is sent again only once its request can no longer arrive
    // (the network's stall limit after it left): the passes go on until
    // then, a second apart.
    QElapsedTimer patience;
    patience.start();
    for (int pass = 0; pass < 10 || (pending(*c.store) && patience.elapsed() < 300000); ++pass) {
        c.agent->Sync();
        waitIdle(*c.agent);
        if (c.agent->SyncStatistics().IsSuccessful && !c.agent->RetryNeeded() && !pending(*c.store) && pass >= 1)
            break;
        if (pass >= 9) {
            const QDeadlineTimer pause(1000);
            while (!pause.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
    QJsonArray notes;
    for (const TNotePtr& n : liveNotes(*c.store)) {
        QJsonObject o;
        o[QStringLiteral("id")] = n->GetRemoteID();
        o[QStringLiteral("title")] = n->GetName();
        o[QStringLiteral("content")] = n->GetContent();
        o[QStringLiteral("pending")] = n->GetSyncOperation() != soNone;
        notes.append(o);
    }
    QFile out(dumpFile);
    if (!out.open(QIODevice::WriteOnly))
        return 3;
    out.write(QJsonDocument(notes).toJson());
    return 0;
}

// ------------------------------------------------------------------ the run

QProcess* startChild(const QString& home, const QStringList& args)
{
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    p->setProcessEnvironment(env);
    // A client keeps its account's files below the folder it starts in.
    p->setWorkingDirectory(home);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QCoreApplication::applicationFilePath(), args);
    p->waitForStarted();
    return p;
}

QSet<QString> journalWords(const QString& file)
{
    QFile f(file);
    QSet<QString> words;
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QByteArray word = line.split('\t').value(0).trimmed();
            if (!word.isEmpty())
                words.insert(QString::fromUtf8(word));
        }
    }
    return words;
}

int runSoak(int rounds, quint32 seed, const QString& keep)
{
    QTemporaryDir temp;
    const QString root = keep.isEmpty() ? temp.path() : keep;
    QDir().mkpath(root);
    LocalNoteService service;
    service.SetDataFolder(root + QStringLiteral("/service"));
    const QString url = service.BaseUrl();
    const QStringList names{QStringLiteral("a"), QStringLiteral("b")};
    QRandomGenerator random(seed);
    int kills = 0;
    for (int round = 1; round <= rounds; ++round) {
        std::vector<std::unique_ptr<QProcess>> children;
        for (const QString& name : names) {
            const QString home = root + QLatin1Char('/') + name;
            QDir().mkpath(home);
            children.emplace_back(startChild(home, {QStringLiteral("--client"), name, url,
                                                    QString::number(random.generate()), QStringLiteral("40"),
                                                    root + QLatin1Char('/') + name + QStringLiteral(".journal")}));
        }
        // Killed at a random moment, or left to end on its own.
        const int killAfter = int(random.bounded(300, 4000));
        QThread::msleep(ulong(killAfter));
        for (auto& p : children) {
            if (p->state() != QProcess::NotRunning && random.bounded(3) != 0) {
                ::kill(pid_t(p->processId()), SIGKILL);
                ++kills;
            }
            if (!p->waitForFinished(600000)) {
                say(QStringLiteral("a client did not end"));
                return 1;
            }
        }
        say(QStringLiteral("round %1 of %2 (%3 kills so far)").arg(round).arg(rounds).arg(kills));
    }

    // Both sides settle, each twice, so that each sees what the other sent.
    for (int pass = 0; pass < 2; ++pass) {
        for (const QString& name : names) {
            std::unique_ptr<QProcess> p(startChild(root + QLatin1Char('/') + name,
                                                   {QStringLiteral("--settle"), name, url,
                                                    root + QLatin1Char('/') + name + QStringLiteral(".json")}));
            if (!p->waitForFinished(600000) || p->exitCode() != 0) {
                say(QStringLiteral("client %1 could not settle").arg(name));
                return 1;
            }
        }
    }

    int faults = 0;
    const auto fault = [&](const QString& text) {
        ++faults;
        say(QStringLiteral("FAULT: ") + text);
    };
    // The service: no note twice.
    QHash<QString, QJsonObject> onService;
    QSet<QString> seen;
    for (const QJsonObject& n : service.Notes(QString::fromLatin1(kToken))) {
        if (n.value(QStringLiteral("deleted")).toBool())
            continue;
        onService.insert(n.value(QStringLiteral("id")).toString(), n);
        // A note made once has one title and one creation time. Conflict
        // copies keep their note's creation time and may come more than once.
        const QString title = n.value(QStringLiteral("title")).toString();
        const QString key = title + QLatin1Char('\n') + n.value(QStringLiteral("createTime")).toString();
        if (title.contains(QStringLiteral("（内容副本）")))
            continue;
        if (seen.contains(key))
            fault(QStringLiteral("note \"%1\" is on the service twice").arg(n.value(QStringLiteral("title")).toString()));
        seen.insert(key);
    }
    // Each client: the same notes as the service, nothing left to send.
    for (const QString& name : names) {
        QFile f(root + QLatin1Char('/') + name + QStringLiteral(".json"));
        f.open(QIODevice::ReadOnly);
        const QJsonArray notes = QJsonDocument::fromJson(f.readAll()).array();
        QSet<QString> ids;
        for (const QJsonValue& v : notes) {
            const QJsonObject n = v.toObject();
            const QString id = n.value(QStringLiteral("id")).toString();
            const QString title = n.value(QStringLiteral("title")).toString();
            if (n.value(QStringLiteral("pending")).toBool() || id.isEmpty()) {
                fault(QStringLiteral("client %1: note \"%2\" is not in step").arg(name, title));
                continue;
            }
            if (ids.contains(id))
                fault(QStringLiteral("client %1: note \"%2\" is there twice").arg(name, title));
            ids.insert(id);
            const QJsonObject there = onService.value(id);
            if (there.isEmpty())
                fault(QStringLiteral("client %1: note \"%2\" is not on the service").arg(name, title));
            else if (there.value(QStringLiteral("title")).toString() != title
                     || there.value(QStringLiteral("content")).toString() != n.value(QStringLiteral("content")).toString())
                fault(QStringLiteral("client %1: note \"%2\" differs from the service's").arg(name, title));
        }
        for (auto it = onService.cbegin(); it != onService.cend(); ++it) {
            if (!ids.contains(it.key()))
                fault(QStringLiteral("client %1 lacks note \"%2\"").arg(name, it.value().value(QStringLiteral("title")).toString()));
        }
    }
    // No text lost: every word a client saved is in some note of the service.
    QString everything;
    for (const QJsonObject& n : onService)
        everything += n.value(QStringLiteral("content")).toString();
    int words = 0;
    for (const QString& name : names) {
        for (const QString& word : journalWords(root + QLatin1Char('/') + name + QStringLiteral(".journal"))) {
            ++words;
            if (!everything.contains(QStringLiteral("<p>%1</p>").arg(word)))
                fault(QStringLiteral("the text \"%1\" saved by client %2 was lost").arg(word, name));
        }
    }
    say(QStringLiteral("%1 rounds, %2 kills, %3 notes, %4 words saved: %5")
            .arg(rounds)
            .arg(kills)
            .arg(onService.size())
            .arg(words)
            .arg(faults ? QStringLiteral("%1 FAULTS").arg(faults) : QStringLiteral("all in step")));
    return faults ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--client") && args.size() == 6)
        return runClient(args[1], args[2], args[3].toUInt(), args[4].toInt(), args[5]);
    if (args.value(0) == QLatin1String("--settle") && args.size() == 4)
        return settleClient(args[1], args[2], args[3]);
    int rounds = 20;
    quint32 seed = QRandomGenerator::global()->generate();
    QString keep;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = args[++i].toInt();
        else if (args[i] == QLatin1String("--seed") && i + 1 < args.size())
            seed = args[++i].toUInt();
        else if (args[i] == QLatin1String("--keep") && i + 1 < args.size())
            keep = args[++i];
        else {
            std::fputs("usage: qxsoak [--rounds N] [--seed S] [--keep DIR]\n", stderr);
            return 2;
        }
    }
    say(QStringLiteral("seed %1").arg(seed));
    return runSoak(rounds, seed, keep);
}
