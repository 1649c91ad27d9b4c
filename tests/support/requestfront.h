#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qxtest {

// What a connection must keep to before a worker thread takes it.
struct FrontLimits {
    int HeadTimeoutMs = 10000; // the whole request head, from the first byte (or the accept)
    int IdleTimeoutMs = 2000; // a kept-alive connection that sends nothing more
    int MaxHeaderLines = 100;
    int MaxLineBytes = 8192;
    int MaxHeadBytes = 65536;
    int MaxConnections = 512; // open at once; past it the longest-waiting head is cut off
    int Workers = 64;
    int ReadTimeoutMs = 5000; // each wait for more of a body
    int WriteTimeoutMs = 5000;
    // Bodies that are read into memory, in flight at once (their declared
    // lengths); past it a request is answered 503. One request alone may use more.
    long long BufferedBodyBudget = 64LL * 1024 * 1024;
};

// A request head as it came in, before anything of its body is read.
struct RequestHead {
    std::string Method;
    std::string Target;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string RemoteAddr;
    int RemotePort = 0;
    long long ContentLength = 0;

    std::string Path() const { return Target.substr(0, Target.find('?')); }
    // The first line of that name (case-insensitive), or "".
    std::string Header(const std::string& name) const;
};

// The service's judgement of a head: 0 lets it through; otherwise the status
// and JSON body it is refused with. Streamed bodies go to disk as they come
// and do not count against the buffered-body budget.
struct HeadVerdict {
    int Status = 0;
    std::string Body;
    long long MaxBody = 0;
    bool Streamed = false;
};

// An httplib server that never reads from its clients itself until a whole
// request head is in and acceptable. One poll thread accepts connections and
// collects heads under a deadline and size limits, holding no worker for a
// connection that is slow, idle or hostile; a head that is malformed, too
// large, late or announces a body the service will not take is answered and
// the connection closed without reading the body. Good heads go to a worker
// that runs httplib's own request handling on them; a kept-alive connection
// comes back to the poll thread between requests.
class RequestFront : public httplib::Server {
public:
    using Judge = std::function<HeadVerdict(const RequestHead&)>;
    using Refused = std::function<void(const RequestHead&, int status)>;

    RequestFront(FrontLimits limits, Judge judge, Refused refused);
    ~RequestFront() override;

    // Listens on 127.0.0.1 (port 0: any free port); the port, or -1.
    int Listen(int port);
    void Start();
    void Stop();
    // From a handler: the connection ends after this answer.
    static void CloseAfterAnswer();

    struct Connection;

private:
    void pollLoop();
    void workerLoop();
    void examine(Connection* c);
    void refuse(Connection* c, int status, const std::string& body, const RequestHead& head);
    void closeConnection(Connection* c);
    void handBack(Connection* c);

    FrontLimits limits_;
    Judge judge_;
    Refused refused_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread poller_;
    std::vector<std::thread> workers_;

    // Connections waiting for a head; the poll thread's alone.
    std::map<int, Connection*> waiting_;

    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<Connection*> ready_; // for the workers
    std::vector<Connection*> returned_; // back to the poll thread
    std::set<Connection*> active_; // at a worker
    long long buffered_ = 0;
};

} // namespace qxtest
