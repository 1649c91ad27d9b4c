/*
 * Puts a front before httplib that reads and checks each request head itself before any worker
 * sees it. One poll thread accepts loopback connections, gathers head bytes in the connection's
 * buffer, and either answers a refusal at once and closes, or queues the connection in ready_ for
 * a worker. A worker runs httplib's process_request over a FrontStream, which replays the buffered
 * bytes and then reads the socket no further than the request's end. A connection kept alive goes
 * back through returned_ and the eventfd, and the poll thread waits for its next head. ready_,
 * active_, returned_ and buffered_ are shared under mutex_, and only the poll thread touches
 * waiting_.
 */
#include "requestfront.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qxtest {

using Clock = std::chrono::steady_clock;

// One accepted socket. At any moment it sits in one of waiting_, ready_, active_ or returned_, and
// whichever holds it closes and deletes it.
struct RequestFront::Connection {
    int fd = -1;
    std::string pending; // read from the socket and not yet consumed
    // Offset in pending up to which FrontStream has served bytes to httplib. When the connection
    // comes back, the poll thread erases those bytes and keeps the rest as the start of the next
    // head.
    size_t used = 0;
    Clock::time_point since; // accepted, or handed back
    // Used only to pick which waiting connection gives way when MaxConnections is reached.
    Clock::time_point deadline;
    bool idle = false; // kept alive and nothing of the next head yet
    std::string remoteAddr, localAddr;
    int remotePort = 0, localPort = 0;
    // Set in examine and subtracted from buffered_ when the worker finishes. A value of -1 briefly
    // marks a refusal for lack of budget.
    long long reserved = 0; // of the buffered-body budget
    bool closeAfter = false;
    // The request at a worker: where its body starts and how long it is.
    size_t headBytes = 0;
    long long bodyLength = 0;
    // Counts head and body bytes alike, because FrontStream replays the head before the body. The
    // request is whole once this reaches headBytes + bodyLength.
    long long consumed = 0; // bytes of the request read by httplib
};

namespace {

// Set only while a worker runs process_request, so CloseAfterAnswer, called from a handler on that
// thread, can find the connection it serves.
thread_local RequestFront::Connection* tlCurrent = nullptr;

// Lowercases ASCII letters. The cast to unsigned char keeps bytes above 127 valid input for
// tolower.
std::string lower(std::string s)
{
    for (char& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

bool isTokenChar(char ch)
{
    return std::isalnum(static_cast<unsigned char>(ch)) || std::strchr("!#$%&'*+-.^_`|~", ch) != nullptr;
}

// Status phrases for the answers refuse builds. Any other status is sent with the phrase "Error".
const char* reason(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// Used only when the judge gives no body of its own, or for refusals the front makes itself.
std::string errorBody(int status)
{
    switch (status) {
    case 408: return R"({"error":"request head too slow"})";
    case 411: return R"({"error":"length required"})";
    case 413: return R"({"error":"request too large"})";
    case 414: return R"({"error":"request line too long"})";
    case 431: return R"({"error":"request head too large"})";
    case 503: return R"({"error":"busy"})";
    default: return R"({"error":"bad request"})";
    }
}

// Gives the dotted IPv4 text and the port in host byte order.
void addressOf(const sockaddr_in& a, std::string& addr, int& port)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    addr = text;
    port = ntohs(a.sin_port);
}

// Returns true only when poll reports the fd ready. A timeout or a poll error gives false, and
// EINTR restarts the wait with the whole timeout again.
bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

enum class Parse { More, Done, Bad };

// Reads the head at the start of `buf`. Only a head made of CRLF lines within
// the limits is taken, so that httplib, reading it again, sees the same one.
Parse parseHead(const std::string& buf, const FrontLimits& limits, RequestHead& head, size_t& end, int& status)
{
    // Parses again from the start of the buffer on every call, so a head that arrives in several
    // pieces is simply looked at again in full.
    head = RequestHead();
    size_t pos = 0;
    int lines = 0;
    const size_t maxLine = static_cast<size_t>(limits.MaxLineBytes);
    for (;;) {
        const size_t nl = buf.find('\n', pos);
        if (nl == std::string::npos) {
            // No line end has arrived yet. An unfinished line already longer than maxLine fails
            // early: as the first line it is 414, otherwise 431.
            if (buf.size() - pos > maxLine) {
                status = lines == 0 ? 414 : 431;
                return Parse::Bad;
            }
            if (buf.size() > static_cast<size_t>(limits.MaxHeadBytes)) {
                status = 431;
                return Parse::Bad;
            }
            return Parse::More;
        }
        // A bare LF, or an LF at the very start of a line, is refused. This keeps httplib from
        // reading a head this code did not check.
        if (nl == pos || buf[nl - 1] != '\r') {
            status = 400;
            return Parse::Bad;
        }
        const std::string line = buf.substr(pos, nl - 1 - pos);
        pos = nl + 1;
        if (line.size() > maxLine) {
            status = lines == 0 ? 414 : 431;
            return Parse::Bad;
        }
        // pos now counts every byte of the head up to and including this line, so the total head
        // size is checked line by line.
        if (pos > static_cast<size_t>(limits.MaxHeadBytes)) {
            status = 431;
            return Parse::Bad;
        }
        // The first line must hold exactly two spaces. For example, "GET /a HTTP/1.1" gives a=3,
        // b=6, Method "GET", Target "/a" and version "HTTP/1.1".
        if (lines++ == 0) {
            const size_t a = line.find(' ');
            const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
            if (b == std::string::npos || line.find(' ', b + 1) != std::string::npos) {
                status = 400;
                return Parse::Bad;
            }
            head.Method = line.substr(0, a);
            head.Target = line.substr(a + 1, b - a - 1);
            const std::string version = line.substr(b + 1);
            if (head.Method.empty() || !std::all_of(head.Method.begin(), head.Method.end(), isTokenChar)
                || head.Target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
                status = 400;
                return Parse::Bad;
            }
            continue;
        }
        // An empty line ends the head. end is then the offset of the first body byte, which
        // becomes headBytes.
        if (line.empty()) {
            end = pos;
            return Parse::Done;
        }
        // lines already counts the request line, so lines - 1 is the number of header lines so
        // far. The header line after MaxHeaderLines of them gives 431.
        if (lines - 1 > limits.MaxHeaderLines) {
            status = 431;
            return Parse::Bad;
        }
        // The name must be non-empty and made only of token characters, so "Host :" with a space
        // before the colon is refused.
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0
            || !std::all_of(line.begin(), line.begin() + static_cast<long>(colon), isTokenChar)) {
            status = 400;
            return Parse::Bad;
        }
        size_t v = colon + 1;
        size_t e = line.size();
        while (v < e && (line[v] == ' ' || line[v] == '\t'))
            ++v;
        while (e > v && (line[e - 1] == ' ' || line[e - 1] == '\t'))
            --e;
        head.Headers.emplace_back(line.substr(0, colon), line.substr(v, e - v));
    }
}

// The body a head announces, as the front allows it: one plain length of
// digits, never a transfer coding, and a body only where httplib reads one.
int checkBody(RequestHead& head)
{
    // Returns an HTTP status to refuse with, or 0 to accept. It also sets ContentLength on the
    // head.
    int lengths = 0;
    std::string length;
    for (const auto& [name, value] : head.Headers) {
        const std::string n = lower(name);
        // Any Transfer-Encoding is refused with 411, so a body can only be framed by a length.
        if (n == "transfer-encoding")
            return 411;
        if (n == "content-length") {
            ++lengths;
            length = value;
        }
    }
    // Two Content-Length headers are refused even when their values agree.
    if (lengths > 1)
        return 400;
    const bool mayHaveBody = head.Method == "POST" || head.Method == "PUT" || head.Method == "PATCH" || head.Method == "DELETE";
    // Without a length, POST, PUT and PATCH get 411. DELETE and every other method are taken as
    // having no body.
    if (lengths == 0) {
        head.ContentLength = 0;
        return mayHaveBody && head.Method != "DELETE" ? 411 : 0;
    }
    // At most 18 digits keeps stoll within range, since 999999999999999999 is below the long long
    // maximum. Signs, spaces and an empty value give 400.
    if (length.empty() || length.size() > 18 || !std::all_of(length.begin(), length.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return 400;
    head.ContentLength = std::stoll(length);
    // A method that carries no body may still send "Content-Length: 0".
    if (!mayHaveBody && head.ContentLength > 0)
        return 400;
    return 0;
}

// Serves httplib the bytes the front has already read, then the socket, each
// wait bounded.
class FrontStream final : public httplib::Stream {
public:
    FrontStream(RequestFront::Connection& c, int readMs, int writeMs)
        : c_(c), readMs_(readMs), writeMs_(writeMs)
    {
    }
    // Buffered bytes count as readable without polling the socket.
    bool is_readable() const override { return c_.used < c_.pending.size() || waitFor(c_.fd, POLLIN, readMs_); }
    bool is_writable() const override { return waitFor(c_.fd, POLLOUT, writeMs_); }
    ssize_t read(char* ptr, size_t size) override
    {
        if (c_.used < c_.pending.size()) {
            const size_t n = std::min(size, c_.pending.size() - c_.used);
            std::memcpy(ptr, c_.pending.data() + c_.used, n);
            c_.used += n;
            // Once everything buffered has been served, the buffer is emptied so later reads go to
            // the socket.
            if (c_.used == c_.pending.size()) {
                c_.pending.clear();
                c_.used = 0;
            }
            c_.consumed += static_cast<long long>(n);
            return static_cast<ssize_t>(n);
        }
        // Never past the request's own end: what follows is the next head's.
        const long long left = static_cast<long long>(c_.headBytes) + c_.bodyLength - c_.consumed;
        // Returning 0 shows httplib the end of the stream once this request's bytes are all read.
        if (left <= 0)
            return 0;
        size = std::min<size_t>(size, static_cast<size_t>(left));
        for (;;) {
            if (!waitFor(c_.fd, POLLIN, readMs_))
                return -1;
            const ssize_t n = ::recv(c_.fd, ptr, size, 0);
            // The socket is non-blocking, so EAGAIN means waiting again, each wait bounded by
            // readMs_.
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n > 0)
                c_.consumed += n;
            return n;
        }
    }
    // Sends until every byte is out or a wait runs past writeMs_. Partial sends are retried, and
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    ssize_t write(const char* ptr, size_t size) override
    {
        size_t done = 0;
        while (done < size) {
            if (!waitFor(c_.fd, POLLOUT, writeMs_))
                return -1;
            const ssize_t n = ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return -1;
            }
            done += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = c_.remoteAddr;
        port = c_.remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip = c_.localAddr;
        port = c_.localPort;
    }
    socket_t socket() const override { return c_.fd; }

private:
    RequestFront::Connection& c_;
    int readMs_;
    int writeMs_;
};

} // namespace

// Matches the name without regard to case and returns the first match. A missing header and an
// empty value both give an empty string.
std::string RequestHead::Header(const std::string& name) const
{
    const std::string n = lower(name);
    for (const auto& [k, v] : Headers) {
        if (lower(k) == n)
            return v;
    }
    return std::string();
}

RequestFront::RequestFront(FrontLimits limits, Judge judge, Refused refused)
    : limits_(limits), judge_(std::move(judge)), refused_(std::move(refused))
{
    // httplib counts its keep-alive timeout in whole seconds, at least 1. For example,
    // IdleTimeoutMs 2500 gives 2 and 500 gives 1.
    set_keep_alive_timeout(std::max(1, limits_.IdleTimeoutMs / 1000));
}

RequestFront::~RequestFront()
{
    Stop();
}

int RequestFront::Listen(int port)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0)
        return -1;
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 128) != 0
        || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return -1;
    }
    // httplib takes an invalid listening socket for a server that stops, and
    // then sends no answer body that comes from a provider.
    svr_sock_ = listenFd_;
    return ntohs(addr.sin_port);
}

// Must follow Listen, because pollLoop polls listenFd_ from its first round.
void RequestFront::Start()
{
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (int i = 0; i < limits_.Workers; ++i)
        workers_.emplace_back([this] { workerLoop(); });
    poller_ = std::thread([this] { pollLoop(); });
}

void RequestFront::Stop()
{
    // Without a running poll thread, as before Start or on a second call, Stop does nothing.
    if (!poller_.joinable())
        return;
    stopping_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    // The poll thread is joined first, so nothing new enters ready_ while the workers are being
    // stopped.
    poller_.join();
    {
        std::lock_guard l(mutex_);
        // Requests at workers end at their next read or write.
        for (Connection* c : active_)
            ::shutdown(c->fd, SHUT_RDWR);
        for (Connection* c : ready_)
            ::shutdown(c->fd, SHUT_RDWR);
    }
    work_.notify_all();
    for (std::thread& t : workers_)
        t.join();
    workers_.clear();
    // Workers return once stopping_ is set, even with work still queued, so these connections are
    // closed here.
    for (Connection* c : ready_)
        closeConnection(c);
    ready_.clear();
    for (Connection* c : returned_)
        closeConnection(c);
    returned_.clear();
    ::close(wakeFd_);
    wakeFd_ = -1;
}

// Has an effect only on a worker thread during a request. Anywhere else tlCurrent is null and
// nothing happens.
void RequestFront::CloseAfterAnswer()
{
    if (tlCurrent)
        tlCurrent->closeAfter = true;
}

void RequestFront::closeConnection(Connection* c)
{
    ::close(c->fd);
    delete c;
}

// Always ends the connection. The answer says "Connection: close" and the socket is closed at
// once.
void RequestFront::refuse(Connection* c, int status, const std::string& body, const RequestHead& head)
{
    const std::string b = body.empty() ? errorBody(status) : body;
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason(status)
                               + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(b.size())
                               + "\r\nConnection: close\r\n\r\n" + b;
    // The socket's buffer takes an answer this small at once; a reader that
    // does not read it loses it rather than holding the poll thread.
    [[maybe_unused]] auto n = ::send(c->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    waiting_.erase(c->fd);
    // The callback gets whatever head was parsed plus the client address. For a 408 the head is
    // otherwise empty.
    if (refused_) {
        RequestHead h = head;
        h.RemoteAddr = c->remoteAddr;
        h.RemotePort = c->remotePort;
        refused_(h, status);
    }
    closeConnection(c);
}

// Runs on the poll thread each time pending grows, and again when a connection comes back with
// bytes left over.
void RequestFront::examine(Connection* c)
{
    RequestHead head;
    size_t end = 0;
    int status = 0;
    const Parse p = parseHead(c->pending, limits_, head, end, status);
    // The head is not complete yet, so the connection stays in waiting_ with its deadline
    // unchanged.
    if (p == Parse::More)
        return;
    if (p == Parse::Bad)
        return refuse(c, status, std::string(), head);
    head.RemoteAddr = c->remoteAddr;
    head.RemotePort = c->remotePort;
    if (const int s = checkBody(head))
        return refuse(c, s, std::string(), head);
    // Every field of the default verdict is zero, empty or false. So without a judge, any positive
    // Content-Length ends in 413.
    HeadVerdict verdict = judge_ ? judge_(head) : HeadVerdict{0, {}, 0, false};
    if (verdict.Status == 0 && head.ContentLength > verdict.MaxBody)
        verdict.Status = 413;
    if (verdict.Status != 0)
        return refuse(c, verdict.Status, verdict.Body, head);
    {
        std::lock_guard l(mutex_);
        if (!verdict.Streamed && head.ContentLength > 0) {
            // A body is always admitted when nothing is buffered, even above the budget. With a
            // budget of 1000 and 600 buffered, 500 more gives 503, while 5000 with nothing
            // buffered is taken.
            if (buffered_ > 0 && buffered_ + head.ContentLength > limits_.BufferedBodyBudget) {
                // Unlocks below; refuse touches only this thread's state.
                c->reserved = -1;
            } else {
                c->reserved = head.ContentLength;
                buffered_ += head.ContentLength;
            }
        }
    }
    if (c->reserved < 0) {
        c->reserved = 0;
        return refuse(c, 503, std::string(), head);
    }
    // From here only ready_ or active_ holds the connection, and the poll thread stops watching
    // its socket.
    waiting_.erase(c->fd);
    c->headBytes = end;
    c->bodyLength = head.ContentLength;
    c->consumed = 0;
    c->closeAfter = false;
    {
        std::lock_guard l(mutex_);
        ready_.push_back(c);
    }
    work_.notify_one();
}

// Runs on a worker thread. The eventfd write wakes the poll thread so it takes the connection
// back.
void RequestFront::handBack(Connection* c)
{
    {
        std::lock_guard l(mutex_);
        returned_.push_back(c);
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void RequestFront::pollLoop()
{
    std::vector<pollfd> fds;
    std::vector<Connection*> order;
    while (!stopping_) {
        const auto now = Clock::now();
        // The poll wait is the earliest deadline plus 1 ms, capped at one second. A deadline 250
        // ms away gives 251, and one already past gives 0.
        int timeoutMs = 1000;
        fds.clear();
        order.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (auto& [fd, c] : waiting_) {
            fds.push_back({fd, POLLIN, 0});
            order.push_back(c);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c->deadline - now).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(left + 1, 0, timeoutMs));
        }
        const int n = ::poll(fds.data(), fds.size(), timeoutMs);
        if (n < 0 && errno != EINTR)
            break;
        if (stopping_)
            break;
        // Reading the eventfd resets its counter, so one read takes in every handBack since the
        // last round.
        if (fds[0].revents) {
            uint64_t count = 0;
            [[maybe_unused]] auto r = ::read(wakeFd_, &count, sizeof count);
            std::vector<Connection*> back;
            {
                std::lock_guard l(mutex_);
                back.swap(returned_);
            }
            for (Connection* c : back) {
                c->pending.erase(0, c->used);
                c->used = 0;
                c->since = Clock::now();
                c->idle = c->pending.empty();
                // Leftover bytes are taken as the start of a pipelined head and get the head
                // timeout. Otherwise the connection waits idle for IdleTimeoutMs.
                c->deadline = c->since + std::chrono::milliseconds(c->idle ? limits_.IdleTimeoutMs : limits_.HeadTimeoutMs);
                waiting_[c->fd] = c;
                if (!c->idle)
                    examine(c);
            }
        }
        // order[i - 2] because the first two poll entries are the eventfd and the listening
        // socket.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            Connection* c = order[i - 2];
            char buf[16384];
            // Reads at most up to MaxHeadBytes + 1 buffered bytes in all, enough to see a head is
            // too large without taking more. With a limit of 8192 and 8000 buffered, room is 193.
            const size_t room = static_cast<size_t>(limits_.MaxHeadBytes) + 1 - std::min(c->pending.size(), static_cast<size_t>(limits_.MaxHeadBytes));
            const ssize_t got = ::recv(c->fd, buf, std::min(sizeof buf, room), 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // 0 means the peer closed, and any other error also just drops the connection.
            if (got <= 0) {
                waiting_.erase(c->fd);
                closeConnection(c);
                continue;
            }
            // The first byte of a new head swaps the idle deadline for the head timeout, counted
            // from now.
            if (c->idle) {
                c->idle = false;
                c->deadline = Clock::now() + std::chrono::milliseconds(limits_.HeadTimeoutMs);
            }
            c->pending.append(buf, static_cast<size_t>(got));
            examine(c);
        }
        if (fds[1].revents) {
            // Accepts until accept4 fails, which on this non-blocking socket ends with EAGAIN once
            // the backlog is drained.
            for (;;) {
                sockaddr_in peer{};
                socklen_t len = sizeof peer;
                const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                size_t open = waiting_.size();
                {
                    std::lock_guard l(mutex_);
                    open += active_.size() + ready_.size() + returned_.size();
                }
                // At the limit, the waiting connection accepted or handed back longest ago is
                // closed for the new one. If every connection is at a worker, the new one is
                // closed instead.
                if (open >= static_cast<size_t>(limits_.MaxConnections)) {
                    // The head that has kept the service waiting longest gives way.
                    auto oldest = std::min_element(waiting_.begin(), waiting_.end(),
                                                   [](const auto& a, const auto& b) { return a.second->since < b.second->since; });
                    if (oldest == waiting_.end()) {
                        ::close(fd);
                        continue;
                    }
                    Connection* gone = oldest->second;
                    waiting_.erase(oldest);
                    closeConnection(gone);
                }
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto* c = new Connection;
                c->fd = fd;
                addressOf(peer, c->remoteAddr, c->remotePort);
                sockaddr_in local{};
                len = sizeof local;
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
                addressOf(local, c->localAddr, c->localPort);
                c->since = Clock::now();
                // The whole head must arrive within HeadTimeoutMs of the accept, however the bytes
                // trickle in.
                c->deadline = c->since + std::chrono::milliseconds(limits_.HeadTimeoutMs);
                waiting_[fd] = c;
            }
        }
        const auto later = Clock::now();
        // Late connections are gathered first, because refuse and closeConnection erase from
        // waiting_ and would upset the loop over it.
        std::vector<Connection*> late;
        for (auto& [fd, c] : waiting_) {
            if (c->deadline <= later)
                late.push_back(c);
        }
        for (Connection* c : late) {
            // A connection that sent nothing is closed without an answer, whether idle or never
            // used. One with part of a head gets 408.
            if (c->pending.empty()) {
                waiting_.erase(c->fd);
                closeConnection(c);
            } else {
                RequestHead partial;
                refuse(c, 408, std::string(), partial);
            }
        }
    }
    // Stopping leaves the waiting connections with the poll thread, so they are closed here.
    for (auto& [fd, c] : waiting_)
        closeConnection(c);
    waiting_.clear();
    svr_sock_ = INVALID_SOCKET;
    ::close(listenFd_);
    listenFd_ = -1;
}

void RequestFront::workerLoop()
{
    for (;;) {
        Connection* c = nullptr;
        {
            std::unique_lock l(mutex_);
            work_.wait(l, [&] { return stopping_ || !ready_.empty(); });
            // stopping_ is checked even when work remains, so Stop can join every worker.
            if (ready_.empty() || stopping_)
                return;
            c = ready_.front();
            ready_.pop_front();
            active_.insert(c);
        }
        tlCurrent = c;
        FrontStream stream(*c, limits_.ReadTimeoutMs, limits_.WriteTimeoutMs);
        bool closed = false;
        bool ok = false;
        try {
            // httplib reads the head again from the replayed bytes and runs the handler. An
            // exception counts as a failed request, so the worker thread carries on.
            ok = process_request(stream, stopping_, closed, nullptr);
        } catch (...) {
            ok = false;
        }
        tlCurrent = nullptr;
        // A body httplib left unread would be taken for the next head.
        const bool whole = c->consumed >= static_cast<long long>(c->headBytes) + c->bodyLength;
        {
            std::lock_guard l(mutex_);
            active_.erase(c);
            // Frees this request's share of the buffered-body budget whether it succeeded or not.
            buffered_ -= c->reserved;
            c->reserved = 0;
        }
        // Only a fully read, successful request on an open connection, not marked to close, goes
        // back for a keep-alive request.
        if (!ok || closed || c->closeAfter || !whole || stopping_)
            closeConnection(c);
        else
            handBack(c);
    }
}

} // namespace qxtest
