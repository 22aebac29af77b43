/*
 * Checks which trace lines the exception classes and the PEVREL_THROW macro leave behind, and in
 * what order. Each test starts from the fixture's reset trace state with the banner already
 * consumed, throws or constructs something, and then compares fLines with lines rebuilt by
 * traceLine, throwSite and isStackLine. The same throw is followed with verbose tracing on and
 * off, because the switch changes how many lines appear but not their indentation.
 */
#include "TraceCapture.h"

#include "LogUtils/KWException.h"

#include <gtest/gtest.h>

using namespace PevrelTest;

class ExceptionTraceTest : public cTraceFixture
{
protected:
    void SetUp() override
    {
        cTraceFixture::SetUp();
        // Without this the banner would be the first entry in fLines and every index used below
        // would be off by one.
        consumeBanner();
    }

    // The expression must be spelled exactly as in the macro call, since the trace holds its
    // source text, quotes included.
    static std::string throwSite(const std::string& expression, int line)
    {
        return "Exception " + expression + " thrown at " + __FILE__ + ":" + std::to_string(line);
    }

    // Compares just the start of the line, because the stack text that follows differs between
    // builds and runs.
    static bool isStackLine(const std::string& line, int depth)
    {
        const std::string head = threadPrefix() + std::string(static_cast<size_t>(2 * depth), ' ') + "traceStack\r\n";
        return line.compare(0, head.size(), head) == 0;
    }
};

TEST_F(ExceptionTraceTest, MadeFromMessageTracesItCopiesDoNot)
{
    xKWException fromText("from text");
    xKWException fromString(std::string("from string"));
    xKWEOFException eof("past the end");
    xKWFormatException format(std::string("malformed"));
    const std::vector<std::string> made = {traceLine("Exception: from text"), traceLine("Exception: from string"),
                                           traceLine("Exception: past the end"), traceLine("Exception: malformed")};
    EXPECT_EQ(fLines, made);

    fLines.clear();
    xKWException copy(fromText);
    xKWFormatException formatCopy(format);
    xKWException moved(std::move(copy));
    try
    {
        throw eof; // throwing copies the object
    }
    catch (const xKWException& caught)
    {
        EXPECT_STREQ(caught.what(), "past the end");
    }
    EXPECT_TRUE(fLines.empty());
    EXPECT_STREQ(moved.what(), "from text");
    EXPECT_STREQ(formatCopy.what(), "malformed");
}

TEST_F(ExceptionTraceTest, SubclassesKeepTheirIdentity)
{
    // The handler for xKWEOFException stands first, so a format exception related to it by
    // inheritance would land there and fail the test.
    try
    {
        throw xKWFormatException("bad header");
    }
    catch (const xKWEOFException&)
    {
        ADD_FAILURE() << "caught as end of data";
    }
    catch (const xKWFormatException& e)
    {
        EXPECT_STREQ(e.what(), "bad header");
    }
    // Binding the temporary to a const reference keeps it alive to the end of the test, so the
    // cast below reads a live object.
    const std::exception& base = xKWEOFException("x");
    EXPECT_NE(dynamic_cast<const xKWException*>(&base), nullptr);
}

TEST_F(ExceptionTraceTest, EofExceptionHasFixedTextAndNoTraceOfItsOwn)
{
    xEOFException e;
    EXPECT_STREQ(e.what(), "End of file error");
    const std::runtime_error& base = e;
    EXPECT_STREQ(base.what(), "End of file error");
    EXPECT_TRUE(fLines.empty());
}

TEST_F(ExceptionTraceTest, ThrowConventionSequenceWithVerboseOn)
{
    setTraceEnabled(true);
    int line = 0;
    try
    {
        // The assignment shares a source line with the macro so that __LINE__ matches the number
        // the macro traces.
        line = __LINE__; PEVREL_THROW(xKWFormatException("bad data"));
    }
    catch (const xKWFormatException& e)
    {
        EXPECT_STREQ(e.what(), "bad data");
    }
    // An assertion rather than an expectation: with fewer lines, the indexing below would read
    // past the end of the vector.
    ASSERT_EQ(fLines.size(), 8u);
    EXPECT_EQ(fLines[0], traceLine("Exception thrown"));
    EXPECT_EQ(fLines[1], traceLine("{"));
    EXPECT_EQ(fLines[2], traceLine(throwSite("xKWFormatException(\"bad data\")", line), 1));
    EXPECT_TRUE(isStackLine(fLines[3], 1)) << fLines[3];
    EXPECT_EQ(fLines[4], traceLine("Exception: bad data", 1)); // made inside the local handler
    EXPECT_EQ(fLines[5], traceLine("bad data", 1));            // its what() text
    EXPECT_EQ(fLines[6], traceLine("Exception: bad data", 1)); // the fresh copy thrown on
    EXPECT_EQ(fLines[7], traceLine("}"));
}

// Three lines remain of the eight above: the header and both braces need verbose mode, and
// std::runtime_error writes no line when constructed, which removes two more.
TEST_F(ExceptionTraceTest, ThrowConventionWithVerboseOffStillTracesIndented)
{
    int line = 0;
    try
    {
        line = __LINE__; PEVREL_THROW(std::runtime_error("plain failure"));
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "plain failure");
    }
    ASSERT_EQ(fLines.size(), 3u);
    EXPECT_EQ(fLines[0], traceLine(throwSite("std::runtime_error(\"plain failure\")", line), 1));
    EXPECT_TRUE(isStackLine(fLines[1], 1)) << fLines[1];
    EXPECT_EQ(fLines[2], traceLine("plain failure", 1));

    // The scope closed while the exception left it.
    fLines.clear();
    tracePrintf("after");
    EXPECT_EQ(fLines, std::vector<std::string>{traceLine("after")});
}

TEST_F(ExceptionTraceTest, ExpressionTextWithPercentIsNeverUsedAsFormat)
{
    int line = 0;
    try
    {
        // If this text were used as a format, the conversions would read arguments that were never
        // passed, and %n would write through one.
        line = __LINE__; PEVREL_THROW(std::runtime_error("100%s done %d%n"));
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "100%s done %d%n");
    }
    ASSERT_EQ(fLines.size(), 3u);
    EXPECT_EQ(fLines[0], traceLine(throwSite("std::runtime_error(\"100%s done %d%n\")", line), 1));
    EXPECT_EQ(fLines[2], traceLine("100%s done %d%n", 1));
}

// A const char* has no what(), so the sequence goes straight from the stack line to the closing
// brace: five lines.
TEST_F(ExceptionTraceTest, NonStandardValueIsThrownOnUnchangedWithoutMessageLine)
{
    setTraceEnabled(true);
    int line = 0;
    try
    {
        line = __LINE__; PEVREL_THROW("raw text");
    }
    catch (const char* text)
    {
        EXPECT_STREQ(text, "raw text");
    }
    ASSERT_EQ(fLines.size(), 5u);
    EXPECT_EQ(fLines[0], traceLine("Exception thrown"));
    EXPECT_EQ(fLines[1], traceLine("{"));
    EXPECT_EQ(fLines[2], traceLine(throwSite("\"raw text\"", line), 1));
    EXPECT_TRUE(isStackLine(fLines[3], 1));
    EXPECT_EQ(fLines[4], traceLine("}"));
}
