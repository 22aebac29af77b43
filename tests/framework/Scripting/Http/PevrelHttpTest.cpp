// The HTTP client against a loopback server of the test's own (127.0.0.1, an
// ephemeral port, TLS with a CA made here): request shapes, answers,
// redirects, failures, cancelling, and what never leaves the client.
#include "../ScriptingTestSupport.h"
#include "LoopbackHttpServer.h"
#include "Scripting/Http/HttpText.h"
#include "Scripting/Http/PevrelHttp.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

using PevrelTest::cLoopbackHttpServer;
using PevrelTest::sHttpAnswer;
using PevrelTest::sHttpExchange;

namespace {

// Made on the first call and shared by the tests after it. Being static, the object keeps its
// address, so the pointer handed to the HTTPS server stays valid.
const PevrelTest::sTestCertificates& certificates()
{
    static const PevrelTest::sTestCertificates made = PevrelTest::makeTestCertificates();
    return made;
}

/// Answers by path: "/missing" 404 with a body, "/empty404" 404 without,
/// "/none" 204, "/old" redirects to the query's "to", "/hang" never answers;
/// everything else 200 "ok".
sHttpAnswer route(const sHttpExchange& iExchange)
{
    // The fixed paths are compared with the whole target, query included: "/missing?dummy=0" would
    // get the plain 200. Requests meant for them are therefore sent without parameters. For "/old"
    // the first 8 characters, "/old?to=", are cut off and the rest is the Location.
    const std::string& target = iExchange.fTarget;
    sHttpAnswer answer;
    answer.fBody = "ok";
    if (target == "/missing")
        answer = {404, {}, "not here"};
    else if (target == "/empty404")
        answer = {404, {}, ""};
    else if (target == "/none")
        answer = {204, {}, ""};
    else if (target.rfind("/old?to=", 0) == 0)
        answer = {302, {{"Location", target.substr(8)}}, ""};
    else if (target == "/hang")
        answer.fHang = true;
    return answer;
}

// Starts one HTTPS and one HTTP server with the same answers for each test. Tests send through
// send(), which uses fSettings as it stands at that moment, and then look at what the servers
// recorded in exchanges().
class PevrelHttp : public ::testing::Test
{
protected:
    PevrelHttp() : fHttps(route, &certificates()), fHttp(route)
    {
        fCaPath = fDir.file("ca.pem");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a request reads it.
        std::ofstream(fCaPath) << certificates().fCaPem;
        fSettings.fCABundlePath = fCaPath;
    }
    // Placed here rather than at the end of a test, so that tracing is switched off even when an
    // ASSERT leaves the test early.
    ~PevrelHttp() override { setTraceEnabled(false); }

    // fCode is the HTTP status, or 0 where no answer was received; fBody then holds the failure
    // text instead of a body.
    struct sResult
    {
        int32_t fCode;
        std::string fBody;
    };
    // Returns only once the request has ended, so the cancelling test has to set its flag from
    // another thread.
    sResult send(cHttpRequest iRequest, const std::atomic<bool>* iCancel = nullptr)
    {
        std::string body;
        const int32_t code = runHttpRequest(body, iRequest, 10, fSettings, iCancel);
        return {code, body};
    }
    static cHttpRequest request(const std::string& iUrl, int32_t iMethod = kHttpGet,
                                tHttpParameters iParameters = {}, const std::string& iToken = "")
    {
        cHttpRequest made;
        made.fUrl = iUrl;
        made.fMethod = iMethod;
        made.fParameters = std::move(iParameters);
        made.fBearerToken = iToken;
        return made;
    }

    ScriptingTest::cTraceCapture fTrace;
    PevrelTest::TempDir fDir;
    cLoopbackHttpServer fHttps;
    cLoopbackHttpServer fHttp;
    // Kept apart from fSettings because one test clears the path there and another passes it to a
    // client that does not use fSettings.
    std::string fCaPath;
    sHttpSettings fSettings;
};

TEST_F(PevrelHttp, AGetAppendsTheDummyPairAndTheEscapedPairsInOrder)
{
    const sResult result = send(request(fHttp.url("/p a+b"), kHttpGet, {{"a", "1"}, {"b", "x y"}, {"c", "&="}}));
    EXPECT_EQ(result.fCode, 200);
    EXPECT_EQ(result.fBody, "ok");
    ASSERT_EQ(fHttp.exchanges().size(), 1u);
    EXPECT_EQ(fHttp.exchanges()[0].fMethod, "GET");
    // The path is escaped as well: the space becomes %20 and the + becomes %2B. The & and = inside
    // the last value are escaped so that they do not start a new pair.
    EXPECT_EQ(fHttp.exchanges()[0].fTarget, "/p%20a%2Bb?dummy=0&a=1&b=x%20y&c=%26%3D");
}

// A multipart form carries the values as they are, so "pw&1" arrives unescaped, after the blank
// line that ends the headers of its part.
TEST_F(PevrelHttp, APostSendsAMultipartFormWithEveryPair)
{
    const sResult result = send(request(fHttps.url("/form"), kHttpPost, {{"user", "bob"}, {"password", "pw&1"}}));
    EXPECT_EQ(result.fCode, 200);
    ASSERT_EQ(fHttps.exchanges().size(), 1u);
    const sHttpExchange exchange = fHttps.exchanges()[0];
    EXPECT_EQ(exchange.fMethod, "POST");
    // Only the start is compared, since the boundary that follows differs between requests.
    EXPECT_EQ(exchange.header("Content-Type").rfind("multipart/form-data", 0), 0u);
    EXPECT_NE(exchange.fBody.find("name=\"user\"\r\n\r\nbob\r\n"), std::string::npos);
    EXPECT_NE(exchange.fBody.find("name=\"password\"\r\n\r\npw&1\r\n"), std::string::npos);
    EXPECT_FALSE(fTrace.contains("pw&1"));
}

TEST_F(PevrelHttp, AUrlEncodedPostSendsEveryPairEscapedInOrder)
{
    const sResult result =
        send(request(fHttp.url("/list"), kHttpPostUrlEncoded, {{"product", "A & B"}, {"data", "x=1+2%"}}));
    EXPECT_EQ(result.fCode, 200);
    // Without pairs the request must still be a POST, with an empty body, and not turn into a GET.
    cHttpRequest empty = request(fHttp.url("/empty"), kHttpPostUrlEncoded);
    empty.fConnectTimeoutSeconds = 2;
    EXPECT_EQ(send(empty).fCode, 200);
    ASSERT_EQ(fHttp.exchanges().size(), 2u);
    const sHttpExchange exchange = fHttp.exchanges()[0];
    EXPECT_EQ(exchange.fMethod, "POST");
    EXPECT_EQ(exchange.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(exchange.fBody, "product=A%20%26%20B&data=x%3D1%2B2%25");
    EXPECT_EQ(fHttp.exchanges()[1].fMethod, "POST");
    EXPECT_EQ(fHttp.exchanges()[1].fBody, "");
    // Looks for the escaped form, as that is how the value would appear if the body were traced.
    EXPECT_FALSE(fTrace.contains("x%3D1"));
}

// The body follows the rules tested for makeJsonBody: "true" goes in bare, "5" quoted. The token
// may travel here because the request goes to the HTTPS server.
TEST_F(PevrelHttp, APutSendsJsonWithItsHeaders)
{
    cHttpRequest put = request(fHttps.url("/put"), kHttpPut, {{"flag", "true"}, {"n", "5"}, {"q", "a\"b"}}, "tok123");
    put.fAcceptJson = true;
    EXPECT_EQ(send(put).fCode, 200);
    ASSERT_EQ(fHttps.exchanges().size(), 1u);
    const sHttpExchange exchange = fHttps.exchanges()[0];
    EXPECT_EQ(exchange.fMethod, "PUT");
    EXPECT_EQ(exchange.fBody, "{\"flag\":true,\"n\":\"5\",\"q\":\"a\\\"b\"}");
    EXPECT_EQ(exchange.header("Content-type"), "application/json");
    EXPECT_EQ(exchange.header("Accept"), "application/json");
    EXPECT_EQ(exchange.header("Authorization"), "Bearer tok123");
    EXPECT_FALSE(fTrace.contains("tok123"));
}

// An error status with a body returns that body. A 404 without one returns the bare prefix with
// nothing after it, since the transfer itself did not fail, and an empty 204 stays empty.
TEST_F(PevrelHttp, AnswersOutsideTwoHundredKeepTheirBodyOrSayTheConnectionFailed)
{
    struct sCase
    {
        const char* fPath;
        int32_t fCode;
        const char* fBody;
    };
    const sCase cases[] = {{"/missing", 404, "not here"}, {"/none", 204, ""}, {"/empty404", 404, "ConnectionFailed: "}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fPath);
        const sResult result = send(request(fHttp.url(test.fPath)));
        EXPECT_EQ(result.fCode, test.fCode);
        EXPECT_EQ(result.fBody, test.fBody);
    }
}

TEST_F(PevrelHttp, AClosedPortGivesCodeZeroAndTheFailureText)
{
    const sResult result =
        send(request("http://127.0.0.1:" + std::to_string(cLoopbackHttpServer::closedPort()) + "/x"));
    EXPECT_EQ(result.fCode, 0);
    EXPECT_EQ(result.fBody.rfind("ConnectionFailed: ", 0), 0u);
    // The prefix alone would be the answer for an empty 404; a failed connection must also say
    // why.
    EXPECT_GT(result.fBody.size(), std::string("ConnectionFailed: ").size());
    EXPECT_TRUE(fTrace.contains("ConnectionFailed: 7: "));
}

TEST_F(PevrelHttp, TlsIsVerifiedWhateverTheCaseOfTheScheme)
{
    // The control: with the test CA in place the same address works, so the failures below come
    // from the missing CA.
    EXPECT_EQ(send(request(fHttps.url("/a"))).fCode, 200);
    fSettings.fCABundlePath.clear(); // the system's CAs do not know the test CA
    // Cutting 5 characters removes "https" and leaves "://...", which gives the same address with
    // an upper-case scheme.
    for (const std::string& url : {fHttps.url("/a"), "HTTPS" + fHttps.url("/a").substr(5)})
    {
        SCOPED_TRACE(url);
        const sResult result = send(request(url));
        EXPECT_EQ(result.fCode, 0);
        EXPECT_EQ(result.fBody.rfind("ConnectionFailed: ", 0), 0u);
    }
    // Still only the first request: both later connections ended before an HTTP request reached
    // the server.
    EXPECT_EQ(fHttps.exchanges().size(), 1u);
}

// A followed redirect leaves two exchanges, the "/old" request and the one it led to, so the
// second request sent here is recorded at 2 and 3.
TEST_F(PevrelHttp, RedirectsWithinAHostKeepTheTokenAndAcrossHostsDropIt)
{
    const std::string sameHost = fHttps.url("/old?to=" + fHttps.url("/new"));
    sResult result = send(request(sameHost, kHttpGet, {}, "tok"));
    EXPECT_EQ(result.fCode, 200);
    ASSERT_EQ(fHttps.exchanges().size(), 2u);
    EXPECT_EQ(fHttps.exchanges()[1].fTarget, "/new");
    EXPECT_EQ(fHttps.exchanges()[1].header("Authorization"), "Bearer tok");

    // It is the same server on the same port, reached under another name. The name alone is enough
    // to count as another host and to lose the token.
    const std::string otherHost = fHttps.url("/old?to=" + fHttps.url("/new", "localhost"));
    result = send(request(otherHost, kHttpGet, {}, "tok"));
    EXPECT_EQ(result.fCode, 200);
    ASSERT_EQ(fHttps.exchanges().size(), 4u);
    EXPECT_EQ(fHttps.exchanges()[3].header("Host"), "localhost:" + std::to_string(fHttps.port()));
    EXPECT_FALSE(fHttps.exchanges()[3].hasHeader("Authorization"));
}

// Local files must be out of reach both through a Location header and when asked for directly.
TEST_F(PevrelHttp, RedirectsToOtherProtocolsAreRefused)
{
    const sResult result = send(request(fHttp.url("/old?to=file:///etc/passwd")));
    EXPECT_EQ(result.fBody.rfind("ConnectionFailed: ", 0), 0u);
    // "root:" would normally appear in that file, so its absence shows that no content came
    // through.
    EXPECT_EQ(result.fBody.find("root:"), std::string::npos);
    const sResult direct = send(request("file:///etc/passwd"));
    EXPECT_EQ(direct.fCode, 0);
    EXPECT_EQ(direct.fBody.rfind("ConnectionFailed: ", 0), 0u);
}

// A request with a token is still sent over plain http, but without the header, and the trace says
// so. Callers therefore see an ordinary 200.
TEST_F(PevrelHttp, ATokenNeverTravelsOverPlainHttp)
{
    EXPECT_EQ(send(request(fHttp.url("/a"), kHttpGet, {}, "tok-plain")).fCode, 200);
    // Nor after an https request redirects to plain http.
    EXPECT_EQ(send(request(fHttps.url("/old?to=" + fHttp.url("/b")), kHttpGet, {}, "tok-plain")).fCode, 200);
    const std::vector<sHttpExchange> plain = fHttp.exchanges();
    ASSERT_EQ(plain.size(), 2u);
    // Index 0 is the direct request, 1 the one that came through the redirect.
    EXPECT_FALSE(plain[0].hasHeader("Authorization"));
    EXPECT_FALSE(plain[1].hasHeader("Authorization"));
    EXPECT_TRUE(fTrace.contains("bearer token not sent over plain http"));
    EXPECT_FALSE(fTrace.contains("tok-plain"));
}

TEST_F(PevrelHttp, TheLoginGoesOnlyToItsHttpsHost)
{
    // The host part includes the port, and it is compared with the address as written, so
    // "localhost" does not match though it reaches the same server.
    fSettings.fLogin = {"127.0.0.1:" + std::to_string(fHttps.port()), "QZ:secret"};
    const std::string basic = "Basic UVo6c2VjcmV0"; // base64 of QZ:secret
    EXPECT_EQ(send(request(fHttps.url("/login"))).fCode, 200);
    EXPECT_EQ(send(request(fHttps.url("/login", "localhost"))).fCode, 200);
    EXPECT_EQ(send(request(fHttps.url("/old?to=" + fHttps.url("/next", "localhost")))).fCode, 200);
    const std::vector<sHttpExchange> exchanges = fHttps.exchanges();
    // Three requests make four exchanges because the last is redirected: 2 is its first hop, to
    // the host of the login, and 3 the second, to localhost, where the login is left out.
    ASSERT_EQ(exchanges.size(), 4u);
    EXPECT_EQ(exchanges[0].header("Authorization"), basic);
    EXPECT_FALSE(exchanges[1].hasHeader("Authorization"));
    EXPECT_EQ(exchanges[2].header("Authorization"), basic);
    EXPECT_FALSE(exchanges[3].hasHeader("Authorization"));

    // Now host and port match, but the scheme is http, and that alone keeps the login back.
    fSettings.fLogin = {"127.0.0.1:" + std::to_string(fHttp.port()), "QZ:secret"};
    EXPECT_EQ(send(request(fHttp.url("/login"))).fCode, 200);
    EXPECT_FALSE(fHttp.exchanges().at(0).hasHeader("Authorization"));
}

TEST_F(PevrelHttp, ACancelledTransferEndsSoonAfterTheFlag)
{
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        // Waits until the server has seen the request, so the flag is raised in the middle of a
        // transfer and not before it starts.
        while (fHttp.startedCount() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const sResult result = send(request(fHttp.url("/hang")), &cancel);
    // The thread uses cancel by reference and has to end before that variable goes out of scope.
    canceller.join();
    // "/hang" sends no answer, so a quick return can only come from the flag. The bound leaves
    // room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(result.fCode, 0);
    EXPECT_EQ(result.fBody.rfind("ConnectionFailed: ", 0), 0u);
}

// Sets a query value, a bearer token and a login together, then searches both the log file and the
// trace for each of them.
TEST_F(PevrelHttp, TheVerboseLogShowsHeadersWithoutSecrets)
{
    setTraceEnabled(true);
    fSettings.fLogPath = fDir.file("curl.txt");
    fSettings.fLogin = {"127.0.0.1", "QZ:secret"};
    cHttpRequest get = request(fHttps.url("/v"), kHttpGet, {{"password", "hunter2"}}, "tok-xyz");
    EXPECT_EQ(send(get).fCode, 200);
    std::ifstream in(fSettings.fLogPath);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("> GET /v?dummy=...&password=... HTTP/1.1"), std::string::npos);
    EXPECT_NE(log.find("> Authorization: [not logged]"), std::string::npos);
    EXPECT_NE(log.find("< HTTP/1.1 200 OK"), std::string::npos);
    // "UVo6" is the start of the login in base64, which would give it away without the word
    // "secret" ever appearing.
    for (const char* secret : {"hunter2", "tok-xyz", "secret", "UVo6"})
    {
        SCOPED_TRACE(secret);
        EXPECT_EQ(log.find(secret), std::string::npos);
        EXPECT_FALSE(fTrace.contains(secret));
    }
    EXPECT_TRUE(fTrace.contains("makeRequest: " + fHttps.url("/v") + "?dummy=...&password=..."));
}

// Uses the client object instead of runHttpRequest, so the CA path is passed when the client is
// made and fSettings plays no part.
TEST_F(PevrelHttp, AWriterReceivesTheBodyAndTheProgress)
{
    struct cWriter final : iPevrelHTTPWriter
    {
        size_t write(const void* iData, size_t iSize, size_t iCount) override
        {
            fBody.append(static_cast<const char*>(iData), iSize * iCount);
            // Reports all the bytes as taken. The data may come in several pieces, which is why
            // the body is appended to and not assigned.
            return iSize * iCount;
        }
        int progress(uint64_t, uint64_t iDone) override
        {
            fLastDone = iDone;
            return 0;
        }
        std::string fBody;
        uint64_t fLastDone = 0;
    } writer;
    const std::shared_ptr<iPevrelHTTP> client = createPevrelHTTP("", fCaPath);
    EXPECT_EQ(client->isCABundleSet(), 1);
    EXPECT_FALSE(client->hasLogFile());
    cHttpRequest get = request(fHttps.url("/w"));
    EXPECT_EQ(client->makeRequestWriter(writer, get, 10, 0, false), 200);
    EXPECT_EQ(writer.fBody, "ok");
    // The last progress call must report the full length of the body, 2 bytes for "ok".
    EXPECT_EQ(writer.fLastDone, 2u);
}

} // namespace
