#pragma once
// The HTTP client behind the scripts' HTTP procedures: one request per client
// object over libcurl's easy interface. The client shapes the request (query
// string, multipart form or JSON body, headers), collects the answer and
// turns failures into text.
//
// Threads: a client object is used by one thread at a time (the script thread
// for a blocking request, the request's own thread for an asynchronous one);
// several clients may run at once. libcurl's process-wide state is set up by
// the framework globals (httpGlobalInit) before any client runs. The audio
// path never makes requests.
//
// What every request gets, whatever its caller asks: TLS 1.2 or later with the
// peer and its host name verified; only http and https, also for redirects;
// at most kMaxRedirects redirects; a bearer token or the product's login only
// over https, never to another host after a redirect. Traces name keys, never
// values or tokens, and the verbose log leaves out Authorization and Cookie
// headers and the bodies.
#include "Resources/Globals/GlobalsStartup.h" // httpGlobalInit, httpGlobalCleanup

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class iPevrelGlobals;

/// How a request sends its parameters.
enum eHttpMethod : int32_t
{
    /// A query string appended to the URL.
    kHttpGet = 0,
    /// A multipart form.
    kHttpPost = 1,
    /// A JSON object as the body, sent with PUT.
    kHttpPut = 2,
    /// An application/x-www-form-urlencoded body (every key and value
    /// percent-encoded, order kept), sent with POST; no parameters send an
    /// empty body.
    kHttpPostUrlEncoded = 3
};

/// One request as the script procedures build it. makeRequest changes the
/// URL in place (escaping, query string): send a record once, build it again
/// for the next attempt.
struct cHttpRequest
{
    std::string fUrl;
    /// Sent in this order.
    std::vector<std::pair<std::string, std::string>> fParameters;
    int32_t fMethod = kHttpGet;
    /// Empty for none; sent as "Authorization: Bearer <token>" over https only.
    std::string fBearerToken;
    /// Adds "Accept: application/json".
    bool fAcceptJson = false;
    /// Seconds to wait for the connection; 0 for libcurl's default.
    uint32_t fConnectTimeoutSeconds = 0;
};

/// The product's one fixed login ("user:password"), sent only with https
/// requests to its host. Read from the product's configuration, never built in.
struct sHttpLogin
{
    /// Host name, or "host:port" when the port must match too; compared
    /// without regard to case. Empty: no login is ever sent.
    std::string fHost;
    std::string fUserPassword;
};

/// Where a request's surroundings come from: the verbose log, the CA bundle
/// and the login.
struct sHttpSettings
{
    /// libcurl's verbose output is appended here (headers without secrets);
    /// empty for none.
    std::string fLogPath;
    /// PEM bundle of trusted CAs; empty for libcurl's default (Debian's
    /// /etc/ssl/certs/ca-certificates.crt).
    std::string fCABundlePath;
    sHttpLogin fLogin;
};

/// The receiver of makeRequestWriter.
class iPevrelHTTPWriter
{
public:
    virtual ~iPevrelHTTPWriter() = default;
    /// Takes iSize * iCount bytes; any other return stops the transfer.
    virtual size_t write(const void* iData, size_t iSize, size_t iCount) = 0;
    /// Download progress in bytes; non-zero stops the transfer.
    virtual int progress(uint64_t iTotal, uint64_t iDone) = 0;
};

class iPevrelHTTP
{
public:
    virtual ~iPevrelHTTP() = default;
    /// Sends the request and hands the body and the download progress to the
    /// writer; returns the response code (0 when no response arrived). A
    /// resume offset other than 0 asks for the body from that byte on.
    virtual int32_t makeRequestWriter(iPevrelHTTPWriter& ioWriter, cHttpRequest& ioRequest, uint32_t iTimeoutSeconds,
                                      int64_t iResumeOffset, bool iVerbose) = 0;
    /// Sends the request, appends the body to ioOut and returns the response
    /// code (0 when none arrived). A code outside 200 to 299 whose body is
    /// empty, or any libcurl failure, replaces ioOut by "ConnectionFailed: "
    /// followed by libcurl's error text.
    virtual int32_t makeRequestString(std::string& ioOut, cHttpRequest& ioRequest, uint32_t iTimeoutSeconds,
                                      bool iVerbose) = 0;
    virtual bool hasLogFile() const = 0;
    /// 1 when the CA bundle was given to libcurl without error.
    virtual int32_t isCABundleSet() const = 0;
    /// The login for requests to its https host; none at construction.
    virtual void setLogin(const sHttpLogin& iLogin) = 0;
    /// A transfer stops soon (within about a second) once the flag is true;
    /// the flag must outlive the client. Null: no cancelling.
    virtual void setCancelFlag(const std::atomic<bool>* iCancel) = 0;
};

/// Redirects followed at most, per request.
constexpr long kMaxRedirects = 10;

/// A client with its verbose log and CA bundle; empty paths for none.
std::shared_ptr<iPevrelHTTP> createPevrelHTTP(const std::string& iLogPath, const std::string& iCABundlePath);

/// The settings of the scripts' requests: the log file's " Curl" variant
/// while verbose tracing is on, "cacert.pem" of domain "app" when the product
/// ships one, and the login of "HttpLogin.txt" in domain "app" (lines
/// "host=<host[:port]>" and "login=<user:password>"; no file, no login).
sHttpSettings readHttpSettings(iPevrelGlobals& ioGlobals);

/// One complete request as the script procedures make it: a new client with
/// the settings, the body collected as text, verbose while tracing is on.
int32_t runHttpRequest(std::string& ioOut, cHttpRequest& ioRequest, uint32_t iTimeoutSeconds,
                       const sHttpSettings& iSettings, const std::atomic<bool>* iCancel = nullptr);
/// The same with the settings of the process's framework globals.
int32_t runHttpRequest(std::string& ioOut, cHttpRequest& ioRequest, uint32_t iTimeoutSeconds);
