#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace qx::platform {

// Message numbers every window understands; the programs' own messages are
// numbered from WM_USER up.
constexpr quint32 WM_QUIT = 18;
constexpr quint32 WM_COPYDATA = 74;
constexpr quint32 WM_USER = 1024;

// The largest payload one message may carry. A frame that announces more is
// treated as malformed and closes its connection.
constexpr qsizetype kMaxMessageData = 64 * 1024 * 1024;

// How long a send waits for the receiver's answer, and a post for room in the
// connection, unless the caller says otherwise.
constexpr int kDefaultMessageTimeoutMs = 30000;

// One message as the receiving window sees it. Copy-data messages carry their
// code (the copy-data record's dwData) and a payload of any length; texts
// travel as UTF-8.
struct TWindowMessage {
    quint32 Msg = 0;
    qint64 WParam = 0;
    qint64 LParam = 0;
    quint32 CopyDataCode = 0;
    QByteArray Data;
    // True when the sender waits for the answer (send), false when posted.
    bool Sent = false;
    // The sending process as the kernel names it for the connection (its
    // process identifier); 0 for a message dispatched in this process. Lets
    // a window share what it holds for its senders fairly between them.
    qint64 SenderPid = 0;

    QString text() const { return QString::fromUtf8(Data); }
};

// The window procedure: its answer goes back to a waiting sender.
using TWindowProc = std::function<qint64(const TWindowMessage&)>;

// A message-only window: a listening AF_UNIX socket named after the window
// class in the per-user runtime folder. Every connection's peer must run as
// our own user; frames are checked and a bad one closes only its connection.
// Messages are dispatched on the thread that owns the object, from its Qt
// event loop, one at a time and in the order each sender wrote them. Answers
// to sends are queued and written as each peer's socket takes them, so a
// peer that does not read delays nobody else. Near the descriptor limit each
// new connection closes the one idle longest, so a peer that holds many idle
// connections never locks out the next; with none to close, the window stops
// accepting until one of its connections closes.
class TMessageWindow : public QObject {
    Q_OBJECT
public:
    // Creates the window of the class. Fails (null, with the reason in *error)
    // when a live window of that class exists already or the socket cannot be
    // made. `folder` replaces the runtime folder (tests); empty means RuntimeDir().
    static std::unique_ptr<TMessageWindow> create(const QString& className, QString* error = nullptr,
                                                  const QString& folder = {});
    ~TMessageWindow() override;

    const QString& className() const { return m_className; }
    const QString& socketPath() const { return m_path; }
    void setWindowProc(TWindowProc proc) { m_proc = std::move(proc); }
    // Open connections (a watch is one too).
    int connectionCount() const { return static_cast<int>(m_connections.size()); }

    // Runs the window procedure for a message sent from the window's own thread.
    qint64 dispatch(const TWindowMessage& message);

    // The window of the class this thread made (in `folder`, empty:
    // RuntimeDir()); null when it made none.
    static TMessageWindow* localWindow(const QString& className, const QString& folder = {});

    // The socket a window of the class uses in `folder` (empty: RuntimeDir()).
    // Raises qx::Exception for a class name that is not [A-Za-z0-9_-]+.
    static QString socketPathFor(const QString& className, const QString& folder = {});

    // Told when a connection is refused or closed for a broken rule (foreign
    // peer, malformed or oversized frame); the reason is for logs and tests.
    void setRejectHandler(std::function<void(const QString& reason)> handler) { m_onReject = std::move(handler); }

Q_SIGNALS:
    // Every message, once the window procedure has answered it: whoever
    // wants to hear some of a window's messages connects here instead of
    // being named in its procedure.
    void received(const qx::platform::TWindowMessage& message);

private:
    struct Connection;
    TMessageWindow(QString className, QString path, int listenFd, unsigned long long inode);
    void acceptConnections();
    void readConnection(Connection* c);
    bool handleFrames(Connection* c);
    void closeConnection(Connection* c);
    void reject(Connection* c, const QString& reason);
    bool queueReply(Connection* c, const QByteArray& frame);
    bool flushReplies(Connection* c);
    void writeConnection(Connection* c);
    bool closeIdlest(const Connection* keep);
    void pauseAccepting();
    void resumeAccepting();

    QString m_className;
    QString m_path;
    int m_listenFd = -1;
    unsigned long long m_inode = 0;
    QSocketNotifier* m_listenNotifier = nullptr;
    bool m_acceptPaused = false;
    quint64 m_activityClock = 0;
    std::vector<std::unique_ptr<Connection>> m_connections;
    TWindowProc m_proc;
    std::function<void(const QString&)> m_onReject;
    std::shared_ptr<bool> m_alive;
};

// The sending side: a connection to the window of one class, kept open so that
// posts arrive in the order they were made. Safe to use from any thread (calls
// are serialised); a thread that must not wait on others should own its link.
class TWindowLink {
public:
    explicit TWindowLink(QString className, QString folder = {});
    ~TWindowLink();
    TWindowLink(const TWindowLink&) = delete;
    TWindowLink& operator=(const TWindowLink&) = delete;

    const QString& className() const { return m_className; }

    // Whether a window of the class is there (connects when needed).
    bool exists();
    // Whether the window this link is connected to is still there; connects
    // nowhere, so a window that went and came back again answers false.
    bool connected();
    // Queues the message at the window and returns; false, with lastError(),
    // when it could not be handed over (no window, broken connection, timeout).
    bool post(quint32 msg, qint64 wParam = 0, qint64 lParam = 0, int timeoutMs = kDefaultMessageTimeoutMs);
    // Delivers the message and waits for the window procedure's answer;
    // nullopt when there is no window, the connection broke, the time ran out
    // or the wait was interrupted.
    std::optional<qint64> send(quint32 msg, qint64 wParam = 0, qint64 lParam = 0,
                               int timeoutMs = kDefaultMessageTimeoutMs);
    // WM_COPYDATA: a code and a payload of any length (up to kMaxMessageData), sent and waited for.
    std::optional<qint64> sendCopyData(quint32 code, const QByteArray& data, qint64 wParam = 0,
                                       int timeoutMs = kDefaultMessageTimeoutMs);
    // WM_COPYDATA queued at the window like post(): a stream of them costs
    // the two programs no turn each.
    bool postCopyData(quint32 code, const QByteArray& data, qint64 wParam = 0,
                      int timeoutMs = kDefaultMessageTimeoutMs);
    // A run of WM_COPYDATA posts of one code (payload, wParam), handed over in
    // one write: the window takes them as the same messages posted one by
    // one, in this order. False, with lastError(), when any of them could not
    // go; then none may have arrived whole past the first broken one.
    bool postCopyDataRun(quint32 code, const std::vector<std::pair<QByteArray, qint64>>& run,
                         int timeoutMs = kDefaultMessageTimeoutMs);
    bool postQuit() { return post(WM_QUIT); }
    // Room for this many bytes of messages the window has not read yet
    // (the system may cap it), from the next connection on: a sender of
    // long runs of posts then rarely waits for the receiver to be scheduled.
    void setSendBufferSize(int bytes) { m_sendBufferBytes = bytes; }

    // Makes every wait of this link, now and later, give up at once (from any
    // thread); lets a thread that waits on a receiver be stopped.
    void interrupt();
    void clearInterrupt();
    // Drops the connection; the next call connects afresh.
    void disconnect();
    QString lastError() const;

private:
    struct Frame;
    bool ensureConnected();
    bool connectionAlive();
    bool writeFrame(const QByteArray& frame, int timeoutMs);
    std::optional<qint64> transact(const TWindowMessage& message, int timeoutMs);
    std::optional<qint64> waitReply(quint32 serial, int timeoutMs);
    void fail(const QString& text);

    QString m_className;
    QString m_folder;
    mutable std::mutex m_mutex;
    int m_fd = -1;
    int m_interruptFd = -1;
    int m_sendBufferBytes = 0;
    quint32 m_serial = 0;
    QByteArray m_readBuffer;
    QString m_lastError;
};

// Whether a window of the class is there.
bool FindWindow(const QString& className, const QString& folder = {});

// Watches the window of one class over a connection of its own and tells when
// that window is gone (closed or its process ended). Driven by the event loop.
class TWindowWatch : public QObject {
public:
    explicit TWindowWatch(QString className, QString folder = {}, QObject* parent = nullptr);
    ~TWindowWatch() override;
    // False when the window is not there; windowGone() then never comes.
    bool start();
    bool isWatching() const { return m_fd >= 0; }
    // Called once, on the watch's thread, when the window has gone.
    void setGoneHandler(std::function<void()> handler) { m_onGone = std::move(handler); }

private:
    void onActivated();
    void stop();

    QString m_className;
    QString m_folder;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_onGone;
};

} // namespace qx::platform
