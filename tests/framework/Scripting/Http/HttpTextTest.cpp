// The texts of a request: query strings, JSON bodies, the https test and the
// redaction of what traces must not show.
#include "Scripting/Http/HttpText.h"

#include <gtest/gtest.h>

namespace {

// The URL only decides how the query begins. fQuery is the part to append to it, not the whole
// address.
struct sQueryCase
{
    const char* fUrl;
    tHttpParameters fParameters;
    const char* fQuery;
};

// With "?dummy=0" in front, each real pair can begin with "&", the same as after a URL that
// already has a query. Without pairs nothing is appended, not even the dummy.
TEST(HttpText, QueryStringsStartWithTheDummyPairOnlyWithoutAQuestionMark)
{
    // Escaping works byte by byte, so the two UTF-8 bytes of one letter become %C3%A9, while ~ . _
    // and - stay as they are.
    const sQueryCase cases[] = {
        {"http://h/p", {{"a", "1"}, {"b", "x y"}}, "?dummy=0&a=1&b=x%20y"},
        {"http://h/p?x=1", {{"a", "1"}, {"b", "x y"}}, "&a=1&b=x%20y"},
        {"http://h/p", {}, ""},
        {"http://h/p", {{"k&=", "v/+%\xC3\xA9~._-"}}, "?dummy=0&k%26%3D=v%2F%2B%25%C3%A9~._-"},
    };
    for (const sQueryCase& test : cases)
    {
        SCOPED_TRACE(test.fUrl);
        EXPECT_EQ(makeQueryString(test.fUrl, test.fParameters), test.fQuery);
    }
}

struct sJsonCase
{
    const char* fName;
    tHttpParameters fParameters;
    const char* fBody;
};

// The text "true" becomes a bare JSON true and a text holding an object goes in unquoted, but "5"
// stays a quoted string. Other texts are escaped, so a quote inside a value cannot end it early.
TEST(HttpText, JsonBodiesEscapeTextsAndKeepTheScriptsOwnJson)
{
    const sJsonCase cases[] = {
        {"plain values keep their bytes",
         {{"flag", "true"}, {"n", "5"}, {"obj", "{\"a\":1}"}, {"name", "Gr\xC3\xBC\xC3\x9F"}},
         "{\"flag\":true,\"n\":\"5\",\"obj\":{\"a\":1},\"name\":\"Gr\xC3\xBC\xC3\x9F\"}"},
        {"quotes and backslashes", {{"k\"ey", "a\"b\\c"}}, "{\"k\\\"ey\":\"a\\\"b\\\\c\"}"},
        {"control bytes", {{"t", std::string("l1\nl2\t\x01", 7)}}, "{\"t\":\"l1\\nl2\\t\\u0001\"}"},
        {"a value that tries to add a member", {{"a", "x\",\"admin\":\"true"}}, "{\"a\":\"x\\\",\\\"admin\\\":\\\"true\"}"},
        {"no pairs", {}, "{}"},
    };
    for (const sJsonCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        EXPECT_EQ(makeJsonBody(test.fParameters), test.fBody);
    }
}

// A space becomes %20, not +, and a real + becomes %2B. An empty value keeps its "=", and unlike a
// query string the body has no dummy pair.
TEST(HttpText, UrlEncodedBodiesKeepOrderAndEscapeEverySpecialByte)
{
    EXPECT_EQ(makeUrlEncodedBody({}), "");
    EXPECT_EQ(makeUrlEncodedBody({{"a", "1"}, {"b", ""}}), "a=1&b=");
    EXPECT_EQ(makeUrlEncodedBody({{"data", "k=v&x+y%z\n"}, {"k&=", " "}}), "data=k%3Dv%26x%2By%25z%0A&k%26%3D=%20");
}

// The first "=" splits a line, so "login=u:p=w" gives the value "u:p=w". Lines without one are
// skipped, while an empty key or value is kept.
TEST(HttpText, SettingLinesAreTrimmedPairsInOrder)
{
    EXPECT_EQ(parseSettingLines(" host = a.test \r\nno pair\n\tlogin=u:p=w\n=v\nlast="),
              (tHttpParameters{{"host", "a.test"}, {"login", "u:p=w"}, {"", "v"}, {"last", ""}}));
    EXPECT_TRUE(parseSettingLines("").empty());
}

// Scheme, colon and both slashes must stand at the very start of the text; one slash or a leading
// x is enough to fail.
TEST(HttpText, TheHttpsTestIgnoresCase)
{
    EXPECT_TRUE(isHttpsUrl("https://a"));
    EXPECT_TRUE(isHttpsUrl("HTTPS://a"));
    EXPECT_TRUE(isHttpsUrl("HtTpS://a"));
    EXPECT_FALSE(isHttpsUrl("http://a"));
    EXPECT_FALSE(isHttpsUrl("https:/a"));
    EXPECT_FALSE(isHttpsUrl("xhttps://a"));
}

TEST(HttpText, RedactionKeepsKeysAndDropsValues)
{
    // The value of the dummy pair is replaced as well; no key is treated as an exception.
    EXPECT_EQ(redactQueryValues("http://h/p?dummy=0&token=abc&b=x%20y"), "http://h/p?dummy=...&token=...&b=...");
    // A value ends at a space too, so the rest of a request line stays readable.
    EXPECT_EQ(redactQueryValues("GET /p?pw=secret HTTP/1.1"), "GET /p?pw=... HTTP/1.1");
    // Without a "?" there is no query, and the "=" changes nothing.
    EXPECT_EQ(redactQueryValues("no query = here"), "no query = here");
    EXPECT_EQ(redactHeaderLine("Authorization: Bearer abc"), "Authorization: [not logged]");
    // The header name is matched without regard to case but printed the way it was written.
    EXPECT_EQ(redactHeaderLine("authorization: Basic abc"), "authorization: [not logged]");
    EXPECT_EQ(redactHeaderLine("Cookie: a=b"), "Cookie: [not logged]");
    EXPECT_EQ(redactHeaderLine("Set-Cookie: a=b"), "Set-Cookie: [not logged]");
    EXPECT_EQ(redactHeaderLine("Accept: application/json"), "Accept: application/json");
}

} // namespace
