// The HTTP procedures against a loopback server of the test's own, with the
// product's "cacert.pem" in domain "app" of a temporary tree: arguments,
// method words, results, asynchronous requests written into the model, and
// an owner that goes while its request hangs.
#include "LoopbackHttpServer.h"
#include "SharedProcFixture.h"

#include "Scripting/SharedProc/HttpDownloadAsync.h"

#include <atomic>
#include <chrono>
#include <thread>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;
using PevrelTest::cLoopbackHttpServer;
using PevrelTest::sHttpAnswer;
using PevrelTest::sHttpExchange;

namespace {

/// "/slow" answers once the test lets it (10 s at most).
std::atomic<bool> gReleaseSlow{false};

// Runs the HTTP procedures by name against a server inside the test program, then checks both what
// the caller got back and the requests the server recorded. Answers depend on the target path, and
// two paths hold their request so that a test can act while it is in flight. Asynchronous requests
// report by writing into a string object of the store, so tests give that object a known text and
// poll until it changes. The release flag is shared by the tests here, so a test that uses the
// slow path clears it before sending and sets it afterwards.
const PevrelTest::sTestCertificates& procCertificates()
{
    // Made at the first call and kept until the program ends, so the pointer each fixture hands to
    // its server stays valid, and the certificate file written for the client comes from the same
    // set.
    static const PevrelTest::sTestCertificates made = PevrelTest::makeTestCertificates();
    return made;
}

// Compares the whole target, query included. The held paths therefore match only requests sent
// with an empty parameter map; with entries the target would read "/slow?dummy=0&k=v" and get "ok"
// at once.
sHttpAnswer procRoute(const sHttpExchange& iExchange)
{
    sHttpAnswer answer;
    if (iExchange.fTarget == "/hang")
        answer.fHang = true;
    else if (iExchange.fTarget == "/slow")
    {
        // 2000 waits of 5 ms make the 10 s limit, so a test that fails before setting the flag
        // does not leave this handler waiting forever.
        for (int wait = 0; wait < 2000 && !gReleaseSlow; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        answer.fBody = "slow";
    }
    else
        answer.fBody = "ok";
    return answer;
}

class HttpProc : public SharedProcTest::cSharedProcFixture
{
protected:
    // The server exists from construction on, so its port is already known when SetUp() of this or
    // a derived fixture writes configuration files.
    HttpProc() : fServer(procRoute, &procCertificates()) {}

    void SetUp() override
    {
        // Before the globals, so that their scan registers it.
        writeApp("cacert.pem", procCertificates().fCaPem);
        cSharedProcFixture::SetUp();
        // Needs the store, so it comes after the base SetUp(). "none" is the starting text that
        // awaitChange() compares with.
        fResult = fStore->create("Result", Model::kTypeString);
        fStore->setString(fResult, "none", -1);
    }
    void TearDown() override
    {
        cSharedProcFixture::TearDown();
        // The server is a member and is destroyed only after TearDown(), so requests still under
        // way are waited for while it exists. Anything but 0 means that a request outlived its
        // test.
        EXPECT_EQ(reapHttpRequests(10000), 0u);
    }
    std::string valueOf(int32_t iId)
    {
        std::string text;
        return fStore->getString(iId, text);
    }
    /// The object's text once it is no longer iBefore (10 s at most).
    std::string awaitChange(int32_t iId, const std::string& iBefore)
    {
        // On a timeout the unchanged text is returned, so the caller's comparison fails and shows
        // it. Writing the same text again cannot be noticed, which is why tests reset the object
        // between requests.
        for (int wait = 0; wait < 2000 && valueOf(iId) == iBefore; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return valueOf(iId);
    }

    cLoopbackHttpServer fServer;
    int32_t fResult = -1;
};

TEST_F(HttpProc, MethodWordsChooseTheRequestKind)
{
    struct sCase
    {
        const char* fWord;
        const char* fMethod;
    };
    // Case does not matter, and a word that is neither POST nor PUT, the empty one included, falls
    // back to GET: "delete" is sent as GET.
    const sCase cases[] = {{"POST", "POST"}, {"Post", "POST"}, {"PUT", "PUT"}, {"get", "GET"}, {"delete", "GET"},
                           {"", "GET"}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fWord);
        const LuaValueList results = call({"httpRequest", fServer.url("/m"), test.fWord, LuaValueMap()});
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].asNumber(), 200);
        EXPECT_EQ(results[1].asString(), "ok");
        // The call is synchronous, so the last recorded exchange is the one just made.
        EXPECT_EQ(fServer.exchanges().back().fMethod, test.fMethod);
    }
}

TEST_F(HttpProc, ParametersGoInKeyOrderAndOptionalArgumentsAddHeaders)
{
    LuaValueMap parameters;
    // Inserted as b, a but expected as a, b: the map orders its keys, which keeps the query
    // predictable.
    parameters["b"] = "2";
    parameters["a"] = "1";
    call({"httpRequest", fServer.url("/p"), "get", parameters});
    // The fifth argument becomes a bearer token, and a sixth one of true asks for JSON in the
    // Accept header.
    call({"httpRequest", fServer.url("/p"), "get", parameters, "tok"});
    call({"httpRequest", fServer.url("/p"), "get", parameters, "tok", true});
    const std::vector<sHttpExchange> exchanges = fServer.exchanges();
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0].fTarget, "/p?dummy=0&a=1&b=2");
    EXPECT_FALSE(exchanges[0].hasHeader("Authorization"));
    EXPECT_FALSE(exchanges[0].hasHeader("Accept") && exchanges[0].header("Accept") == "application/json");
    EXPECT_EQ(exchanges[1].header("Authorization"), "Bearer tok");
    EXPECT_NE(exchanges[1].header("Accept"), "application/json");
    EXPECT_EQ(exchanges[2].header("Accept"), "application/json");
}

TEST_F(HttpProc, ArgumentsOfTheWrongKindSendNothing)
{
    LuaValueMap numberValue;
    // A number is refused as a parameter value, although Lua itself would readily turn it into
    // text.
    numberValue["a"] = 1;
    EXPECT_THROW(call({"httpRequest", 5, "get", LuaValueMap()}), Diluculum::TypeMismatchError);
    EXPECT_THROW(call({"httpRequest", fServer.url("/p"), "get", numberValue}), Diluculum::TypeMismatchError);
    EXPECT_THROW(call({"httpRequest", fServer.url("/p"), "get", LuaValue()}), Diluculum::TypeMismatchError);
    EXPECT_EQ(GlobalsTest::messageOf([&] { call({"httpRequest", fServer.url("/p"), "get"}); }),
              "httpRequest() Bad parameters!");
    // Seven values including the procedure name: the number of tries is missing.
    EXPECT_EQ(GlobalsTest::messageOf([&] { call({"httpRequestAsync", "Result", fServer.url("/p"), "get",
                                                 LuaValueMap(), "", false}); }),
              "httpRequestAsync() Bad parameters!");
    // Checked after all the refused calls, so it shows that each was turned down before anything
    // was sent.
    EXPECT_TRUE(fServer.exchanges().empty());
    call({"httpGet", "anything"});
    // Exactly one message, from the call just above: the refusals before it threw without
    // presenting anything.
    EXPECT_EQ(fPresenter->getPresentCount(), 1);
}

TEST_F(HttpProc, ScriptsReachTheProceduresThroughProc)
{
    auto lua = createLuaWithModel(fStore, getPevrelGlobals(), fProc.get(), nullptr, true);
    // The Lua table arrives as the parameter map, and both results, code and body, come back
    // through the script's return.
    const LuaValueList results =
        lua->doString("return cpp:proc('httpRequest', '" + fServer.url("/lua") + "', 'get', {k = 'v'})", "test");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].asNumber(), 200);
    EXPECT_EQ(results[1].asString(), "ok");
    EXPECT_EQ(fServer.exchanges().at(0).fTarget, "/lua?dummy=0&k=v");
}

TEST_F(HttpProc, AsynchronousRequestsWriteCodeAndBodyIntoTheTarget)
{
    call({"httpRequestAsync", "Result", fServer.url("/a"), "get", LuaValueMap(), "", false, 1});
    EXPECT_EQ(awaitChange(fResult, "none"), "200,ok");

    fStore->setString(fResult, "none", -1);
    // The last argument is the number of tries. With 0 nothing is sent, yet the target still gets
    // code 0 and an empty body, "0,", and the server's count stays at the one earlier request.
    call({"httpRequestAsync", "Result", fServer.url("/a"), "get", LuaValueMap(), "", false, 0});
    EXPECT_EQ(awaitChange(fResult, "none"), "0,");
    EXPECT_EQ(fServer.exchanges().size(), 1u);
}

TEST_F(HttpProc, AsynchronousFailuresAreTriedAgainThenWritten)
{
    setTraceEnabled(true);
    const std::string closed = "http://127.0.0.1:" + std::to_string(cLoopbackHttpServer::closedPort()) + "/x";
    // Two tries on a port where nobody listens: the trace numbers them 0 and 1, and only the
    // outcome after the last is written to the target.
    call({"httpRequestAsync", "Result", closed, "get", LuaValueMap(), "", false, 2});
    const std::string written = awaitChange(fResult, "none");
    // rfind() from position 0 can match only at the start, so the rest of the error text may vary.
    EXPECT_EQ(written.rfind("0,ConnectionFailed: ", 0), 0u) << written;
    EXPECT_TRUE(fTrace.contains("cHttpDownloadAsync::run() 0 " + closed));
    EXPECT_TRUE(fTrace.contains("cHttpDownloadAsync::run() 1 " + closed));
}

TEST_F(HttpProc, AMissingTargetOnlyLeavesATraceLine)
{
    call({"httpRequestAsync", "NoSuchObject", fServer.url("/a"), "get", LuaValueMap(), "", false, 1});
    // There is no object whose text could be awaited, so this polls the request itself, again for
    // 10 s at most.
    for (int wait = 0; wait < 2000 && fProc->getCurrentRequest()->isRunning(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(fTrace.contains("cHttpDownloadAsync::run() NoSuchObject: "));
}

TEST_F(HttpProc, ANewRequestNeverWaitsForTheOldOneAndBothAreWritten)
{
    const int32_t first = fStore->create("First", Model::kTypeString);
    fStore->setString(first, "none", -1);
    gReleaseSlow = false;
    call({"httpRequestAsync", "First", fServer.url("/slow"), "get", LuaValueMap(), "", false, 1});
    // Makes sure the first request has reached the server before the second is sent; otherwise the
    // two might not overlap.
    while (fServer.startedCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Returns while the first request is still held by the server.
    call({"httpRequestAsync", "Result", fServer.url("/fast"), "get", LuaValueMap(), "", false, 1});
    // Starting a request while another is running presents one message, but the new request is
    // sent all the same.
    EXPECT_EQ(fPresenter->getPresentCount(), 1);
    EXPECT_EQ(awaitChange(fResult, "none"), "200,ok");
    // Still unchanged although the later request has finished, which proves that the second
    // overtook the first. The flag may be set only after this check.
    EXPECT_EQ(valueOf(first), "none");
    gReleaseSlow = true;
    EXPECT_EQ(awaitChange(first, "none"), "200,slow");
}

TEST_F(HttpProc, AnOwnerThatGoesWhileItsRequestHangsIsNotHeld)
{
    call({"httpRequestAsync", "Result", fServer.url("/hang"), "get", LuaValueMap(), "", false, 3});
    while (fServer.startedCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Would never return if the owner waited for its request: the server
    // holds the answer until the test ends.
    fProc.reset();
    // The request ends although the server never answers it. The target keeps "none", so an
    // abandoned request writes nothing, and one start out of three allowed tries shows that it is
    // not repeated.
    EXPECT_EQ(reapHttpRequests(10000), 0u);
    EXPECT_EQ(valueOf(fResult), "none");
    EXPECT_EQ(fServer.startedCount(), 1);
}

} // namespace

namespace {

/// The product configures its login in "HttpLogin.txt" of domain "app".
class HttpProcWithLogin : public HttpProc
{
protected:
    void SetUp() override
    {
        // Written before the base SetUp() for the same reason as the certificate file. One line
        // has spaces and CRLF, the other neither, so both spellings must be understood.
        writeApp("HttpLogin.txt", "host = 127.0.0.1:" + std::to_string(fServer.port()) + "\r\nlogin=QZ:pw\n");
        HttpProc::SetUp();
    }
};

TEST_F(HttpProcWithLogin, TheConfiguredLoginGoesToItsHostOnly)
{
    call({"httpRequest", fServer.url("/a"), "get", LuaValueMap()});
    // Same server and port under another host name: the login is matched by the name in the URL,
    // not by the address it leads to.
    call({"httpRequest", fServer.url("/a", "localhost"), "get", LuaValueMap()});
    const std::vector<sHttpExchange> exchanges = fServer.exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].header("Authorization"), "Basic UVo6cHc="); // QZ:pw
    EXPECT_FALSE(exchanges[1].hasHeader("Authorization"));
}

} // namespace
