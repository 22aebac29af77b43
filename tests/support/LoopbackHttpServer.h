#pragma once
// An HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: started and
// stopped by its owner, one thread per connection, one exchange per
// connection ("Connection: close"), every exchange recorded. With test
// certificates it speaks TLS (OpenSSL). It never listens on another address,
// and every read waits at most a few seconds, so a confused client cannot
// hold a test.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace PevrelTest {

using tHeaderList = std::vector<std::pair<std::string, std::string>>;

/// One request as the server received it.
struct sHttpExchange
{
    std::string fMethod;
    /// The request target: path and query.
    std::string fTarget;
    tHeaderList fHeaders;
    std::string fBody;
    /// The first header of that name (any case), "" when none.
    std::string header(const std::string& iName) const;
    bool hasHeader(const std::string& iName) const;
};

/// The server's answer to one exchange.
struct sHttpAnswer
{
    int fStatus = 200;
    tHeaderList fHeaders;
    std::string fBody;
    /// Answers nothing until the server stops (a transfer that hangs).
    bool fHang = false;
};

using tHttpHandler = std::function<sHttpAnswer(const sHttpExchange&)>;

/// A CA and a server certificate for 127.0.0.1 and localhost signed by it,
/// made with OpenSSL's API (EC P-256, valid from an hour ago for a day).
struct sTestCertificates
{
    std::string fCaPem;
    std::string fServerCertificatePem;
    std::string fServerKeyPem;
};
sTestCertificates makeTestCertificates();

class cLoopbackHttpServer
{
public:
    /// Starts listening on an ephemeral port of 127.0.0.1; TLS when
    /// certificates are given. Throws std::runtime_error when it cannot.
    explicit cLoopbackHttpServer(tHttpHandler iHandler, const sTestCertificates* iTls = nullptr);
    /// Stops: hanging answers end, every thread is joined.
    ~cLoopbackHttpServer();
    cLoopbackHttpServer(const cLoopbackHttpServer&) = delete;
    cLoopbackHttpServer& operator=(const cLoopbackHttpServer&) = delete;

    int port() const { return fPort; }
    /// "http[s]://<host>:<port>" + iPath.
    std::string url(const std::string& iPath, const std::string& iHost = "127.0.0.1") const;
    std::vector<sHttpExchange> exchanges() const;
    /// Exchanges whose handler has started (hanging ones included).
    int startedCount() const { return fStarted.load(); }

    /// A port of 127.0.0.1 that nothing listens on (bound, then closed).
    static int closedPort();

private:
    void acceptLoop();
    void serve(int iSocket);

    tHttpHandler fHandler;
    std::shared_ptr<void> fTlsContext;
    int fListener = -1;
    int fPort = 0;
    std::atomic<bool> fStopping{false};
    std::atomic<int> fStarted{0};
    mutable std::mutex fLock;
    std::condition_variable fStopped;
    std::vector<sHttpExchange> fExchanges;
    struct sConnection
    {
        std::thread fThread;
        std::shared_ptr<std::atomic<bool>> fDone;
    };
    /// Finished connections are joined as new ones come, so a long benchmark
    /// keeps few threads.
    std::vector<sConnection> fConnections;
    std::thread fAcceptor;
};

} // namespace PevrelTest
