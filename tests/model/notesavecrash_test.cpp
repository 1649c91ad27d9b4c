// A note save killed with SIGKILL at random moments: a child process saves
// notes in a loop (several notes per save, bodies from a few KB to a few MB)
// and reports each save before and after it; the parent kills it, opens the
// store and checks that every row and its body still belong together.

#include "model/notestore.h"

#include "core/cryptography.h"
#include "core/datafilestorage.h"
#include "core/sqlite3wrap.h"
#include "model/currentuser.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "testenv.h"

#include <QDir>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the child inherits the parent's environment, including the two
// variables set just before each spawn.
extern char** environ;

using namespace qx;

namespace {

// The child test skips itself unless this variable holds the account folder.
const char* const kDataEnv = "QX_SAVE_CRASH_DATA";
// Holds the descriptor number the child writes report lines to; the parent always sets it to 3,
// where it dup2s the pipe's write end.
const char* const kReportFd = "QX_SAVE_CRASH_FD";
const QString kUserID = QStringLiteral("u1");

// Parent and child both call this, so they open the same store under dataPath followed by "u1".
void useAccount(const QString& dataPath)
{
    SystemSettings().DataPath = dataPath;
    const auto user = std::make_shared<TUser>();
    user->SetUserID(kUserID);
    SetCurrentUser(user);
}

// A body of about `units` UTF-16 units: words of mixed scripts, so that it
// compresses like real text rather than to nothing.
QString makeBody(QRandomGenerator& rng, qsizetype units)
{
    static const QString words[] = {QStringLiteral("笔记 "), QStringLiteral("<p>paragraph</p>"), QStringLiteral("同步 "),
                                    QStringLiteral("<b>bold</b> "), QStringLiteral("数据安全 ")};
    QString text;
    text.reserve(units + 32);
    // Each pass adds a word and a base-36 random number, so the result ends up slightly longer
    // than `units`. The extra 32 reserved units cover that overshoot.
    while (text.size() < units) {
        text += words[rng.bounded(5)];
        text += QString::number(rng.generate(), 36);
    }
    return text;
}

qsizetype pickSize(QRandomGenerator& rng)
{
    static const qsizetype sizes[] = {2 * 1024, 24 * 1024, 300 * 1024, 1500 * 1024};
    // One of four base sizes plus 0 to 1023 units; for example, 24 * 1024 + 500 gives 25076 units.
    return sizes[rng.bounded(4)] + rng.bounded(1024);
}

void report(int fd, const QByteArray& line)
{
    // Each report is one newline-terminated line, which is what TLineReader::Next splits on.
    QByteArray all = line + '\n';
    const char* p = all.constData();
    qsizetype left = all.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        // Any write failure other than EINTR ends the child at once with status 3 through _exit.
        // The parent then sees an exit that did not come from SIGKILL.
        if (n <= 0)
            _exit(3);
        p += n;
        left -= n;
    }
}

// Reads lines from the child until `enough` says so or the pipe ends. The
// limit only guards against a hang.
class TLineReader {
public:
    // Does not own the descriptor; the caller closes it after the last Next.
    explicit TLineReader(int fd) : fFd(fd) {}
    // false at the end of the pipe.
    bool Next(QByteArray& line)
    {
        for (;;) {
            const qsizetype nl = fBuffer.indexOf('\n');
            if (nl >= 0) {
                line = fBuffer.left(nl);
                fBuffer.remove(0, nl + 1);
                return true;
            }
            pollfd p{fFd, POLLIN, 0};
            // Waits at most 120000 ms, two minutes, for data. A timeout or poll error throws
            // instead of hanging the test.
            const int ready = ::poll(&p, 1, 120000);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                throw std::runtime_error("the saving child went silent");
            char chunk[4096];
            const ssize_t n = ::read(fFd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means every write end is closed, which here means the child has died.
            if (n <= 0)
                return false;
            fBuffer.append(chunk, n);
        }
    }

private:
    int fFd;
    QByteArray fBuffer;
};

} // namespace

// The saving child. Runs only when the crash test starts this program with
// the account's folder in its environment.
TEST(NoteSaveCrashChild, SaveNotesUntilKilled)
{
    const QByteArray data = qgetenv(kDataEnv);
    if (data.isEmpty())
        GTEST_SKIP() << "runs only as the crash test's child";
    // Always 3 when started by the crash test.
    const int fd = qEnvironmentVariableIntValue(kReportFd);
    // Sent first so the parent can delete the child's home folder after killing it.
    report(fd, "home " + qgetenv("HOME"));
    useAccount(QString::fromLocal8Bit(data));
    TNoteStore store;
    // Loads the notes left by earlier rounds, so later saves overwrite bodies that were already
    // checked.
    store.LoadUserData();
    std::vector<TNotePtr> notes;
    for (const TNotePtr& note : store.Notes().FindAll())
        notes.push_back(note);
    // Seeding with the pid gives each round's child a different sequence.
    QRandomGenerator rng(quint32(::getpid()));
    for (;;) {
        // One to four notes per save.
        const int count = 1 + int(rng.bounded(4));
        QByteArray line = "try";
        QSet<std::int64_t> chosen;
        for (int i = 0; i < count; ++i) {
            TNotePtr note;
            // A new note is made with a one-in-three chance, and only while fewer than 10 are
            // known, so the store holds at most 10 notes.
            if (notes.size() < 10 && rng.bounded(3) == 0) {
                note = store._CreateNote();
                note->Access().MoveTo(store.GetDefaultPrivateCategory());
                notes.push_back(note);
            } else if (!notes.empty()) {
                note = notes[rng.bounded(quint32(notes.size()))];
            } else {
                // With no notes and no new one, this slot is skipped. A save line may therefore
                // carry no items at all.
                continue;
            }
            // A note picked twice in one save is listed only once, so each ID maps to a single
            // checksum per line.
            if (chosen.contains(note->GetID()))
                continue;
            chosen.insert(note->GetID());
            const QString body = makeBody(rng, pickSize(rng));
            note->Access().SaveContent(body, true);
            // Builds the format "try id:md5 id:md5 ...", which the parent splits on spaces and
            // colons.
            line += ' ' + QByteArray::number(qint64(note->GetID())) + ':' + MD5Hex(body).toLatin1();
        }
        // "try" goes out before SaveChanges and "done" after it returns. A kill between the two
        // leaves the save in flight, where either the old or the new body is acceptable.
        report(fd, line);
        store.SaveChanges();
        report(fd, "done");
    }
}

TEST(NoteSaveCrash, EveryRowKeepsItsBodyWhenKilledAtRandom)
{
    qxtest::TempDir dir;
    // The trailing slash lets kUserID be appended directly at the end of the test.
    const QString dataPath = dir.path() + QLatin1Char('/');
    useAccount(dataPath);
    QRandomGenerator rng(QRandomGenerator::global()->generate());
    // Reads the /proc/self/exe link, so the child runs this same test binary; this relies on Linux
    // procfs.
    const QByteArray self = QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());

    // The last acknowledged checksum of every note: the floor of what the
    // store must show.
    QHash<std::int64_t, QString> acknowledged;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        int pipeFds[2];
        // O_CLOEXEC keeps both ends out of the child; only the dup2 copy at descriptor 3 survives
        // into it. The read end can then reach end of file once the child dies.
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
        // Sends the child's gtest output to /dev/null so it does not mix with the parent's.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // These variables are set only around posix_spawn, so only the child sees them.
        setenv(kDataEnv, QFile::encodeName(dataPath).constData(), 1);
        setenv(kReportFd, "3", 1);
        char filter[] = "--gtest_filter=NoteSaveCrashChild.*";
        char* argv[] = {const_cast<char*>(self.constData()), filter, nullptr};
        pid_t child = -1;
        const int spawned = posix_spawn(&child, self.constData(), &actions, nullptr, argv, environ);
        unsetenv(kDataEnv);
        unsetenv(kReportFd);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        ASSERT_EQ(spawned, 0);

        TLineReader reader(pipeFds[0]);
        QByteArray line;
        QString childHome;
        QHash<std::int64_t, QString> inFlight;
        // One to three completed saves before the kill.
        const int savesBeforeKill = 1 + int(rng.bounded(3));
        int saves = 0;
        bool alive = true;
        while (alive && saves < savesBeforeKill) {
            alive = reader.Next(line);
            if (!alive)
                break;
            if (line.startsWith("home "))
                childHome = QString::fromLocal8Bit(line.mid(5));
            else if (line.startsWith("try")) {
                inFlight.clear();
                for (const QByteArray& item : line.split(' ').mid(1)) {
                    const QList<QByteArray> parts = item.split(':');
                    inFlight.insert(parts[0].toLongLong(), QString::fromLatin1(parts[1]));
                }
            } else if (line == "done") {
                for (auto it = inFlight.cbegin(); it != inFlight.cend(); ++it)
                    acknowledged.insert(it.key(), it.value());
                inFlight.clear();
                ++saves;
            }
        }
        // The next save has begun: its bodies are being written.
        while (alive && inFlight.isEmpty()) {
            alive = reader.Next(line);
            if (alive && line.startsWith("try")) {
                for (const QByteArray& item : line.split(' ').mid(1)) {
                    const QList<QByteArray> parts = item.split(':');
                    inFlight.insert(parts[0].toLongLong(), QString::fromLatin1(parts[1]));
                }
            }
        }
        ASSERT_TRUE(alive) << "the saving child ended by itself in round " << round;
        // A random moment of that save or a following one: the delay is the
        // point of the test, not a wait for a condition.
        std::this_thread::sleep_for(std::chrono::microseconds(rng.bounded(40000)));
        ::kill(child, SIGKILL);
        // What the child still reported before it died counts too.
        while (reader.Next(line)) {
            if (line.startsWith("try")) {
                inFlight.clear();
                for (const QByteArray& item : line.split(' ').mid(1)) {
                    const QList<QByteArray> parts = item.split(':');
                    inFlight.insert(parts[0].toLongLong(), QString::fromLatin1(parts[1]));
                }
            } else if (line == "done") {
                for (auto it = inFlight.cbegin(); it != inFlight.cend(); ++it)
                    acknowledged.insert(it.key(), it.value());
                inFlight.clear();
            }
        }
        ::close(pipeFds[0]);
        int status = 0;
        // The child must have died from the kill, not from _exit(3) or a failed test.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;
        if (!childHome.isEmpty() && childHome.contains(QStringLiteral("qxtest-")))
            QDir(childHome).removeRecursively();

        // The store opens and shows every acknowledged save, each row with
        // the body it describes.
        {
            TNoteStore store;
            ASSERT_NO_THROW(store.LoadUserData()) << "round " << round;
            {
                TSQLite3Database db;
                db.Open(CurrentUser()->GetDataFile());
                // SQLite's integrity check returns a single row "ok" when it finds no problems.
                auto check = db.Prepare(QStringLiteral("PRAGMA integrity_check"));
                ASSERT_EQ(check->Step(), SQLITE_ROW);
                EXPECT_EQ(check->ColumnText(0), QStringLiteral("ok")) << "round " << round;
            }
            for (auto it = acknowledged.cbegin(); it != acknowledged.cend(); ++it) {
                const TNotePtr note = store.FindNote(it.key());
                ASSERT_TRUE(note) << "acknowledged note " << it.key() << " is gone, round " << round;
                const QString checksum = note->GetContentChecksum();
                // The in-flight checksum is also accepted, because the killed save may have
                // finished without its "done" reaching the pipe.
                EXPECT_TRUE(checksum == it.value() || checksum == inFlight.value(it.key()))
                    << "note " << it.key() << " lost an acknowledged save, round " << round;
            }
            for (const TNotePtr& note : store.Notes().FindAll()) {
                const QString body =
                    TNoteContentDataFile(nullptr, store.GetNoteContentFileName(note->GetID())).LoadFromFile();
                EXPECT_EQ(MD5Hex(body), note->GetContentChecksum())
                    << "note " << note->GetID() << ": body and row differ, round " << round;
                // The stored size counts two bytes per UTF-16 unit, so a body of 25076 units must
                // show 50152.
                EXPECT_EQ(2 * std::int64_t(body.size()), note->GetContentSize()) << "round " << round;
                // Whatever the store now shows becomes the floor for later rounds, including
                // in-flight saves that landed.
                acknowledged.insert(note->GetID(), note->GetContentChecksum());
            }
            // A save must leave no .tmp files, hidden ones included, in the notes folder.
            const QStringList left = QDir(dataPath + kUserID + QStringLiteral("/Data/Notes"))
                                         .entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
            EXPECT_TRUE(left.isEmpty()) << "round " << round << ": " << left.join(' ').toStdString();
        }
        // Stops after the first failing round, since later rounds would build on a damaged store.
        if (HasFailure())
            break;
    }
    SetCurrentUser(nullptr);
}
