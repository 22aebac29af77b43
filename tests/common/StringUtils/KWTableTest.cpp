/*
 * Tests a table parsed from TAB-separated text: how lines, comments and empty cells become rows,
 * and how cells are read back. Two families of readers are covered, one returning a caller's
 * default for an unusable cell and one throwing a message that ends in the cell's position. Row
 * and column indices are zero-based in calls but one-based in messages. The throwing tests share a
 * fixture that captures trace lines through a global pointer, since the trace callback is a plain
 * function.
 */
#include "StringUtils/KWTable.h"

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using tRows = std::vector<std::vector<std::string>>;

// Asks for the column count row by row, so rows of different lengths compare exactly and a dropped
// trailing cell shows up as a shorter row.
tRows rowsOf(const cKWTable& table)
{
    tRows rows;
    for (int r = 0; r < table.getRowCount(); ++r)
    {
        rows.emplace_back();
        for (int c = 0; c < table.getColumnCount(r); ++c)
            rows.back().push_back(table.getString(r, c, ""));
    }
    return rows;
}

struct sParseCase
{
    const char* name;
    const char* text;
    tRows rows;
};

TEST(KWTable, OneRowPerLine)
{
    const sParseCase cases[] = {
        {"two cells", "a\tb", {{"a", "b"}}},
        {"two TABs give an empty cell", "a\t\tb", {{"a", "", "b"}}},
        {"leading TAB", "\ta", {{"", "a"}}},
        {"trailing TAB before the line end", "a\t\nb", {{"a"}, {"b"}}},
        {"trailing TAB at the end of the text", "a\t", {{"a"}}},
        {"CR LF is one line end", "a\r\nb\r\n", {{"a"}, {"b"}}},
        {"empty lines give empty rows", "a\n\nb\n\r\nc", {{"a"}, {}, {"b"}, {}, {"c"}}},
        {"Ctrl-Z ends a line", "a\x1a" "b", {{"a"}, {"b"}}},
        {"semicolon comment", "a\n;x\ty\nb\tc", {{"a"}, {}, {"b", "c"}}},
        {"slash comment", "//x\ty\na", {{}, {"a"}}},
        {"a single slash is text", "/x\ty", {{"/x", "y"}}},
        {"block comment", "/*\na\tb\nc\n*/\nd", {{}, {}, {}, {}, {"d"}}},
        {"text after /* is ignored", "/* a\tb\n*/ c\nd", {{}, {}, {"d"}}},
        {"blocks nest", "/*\n/*\n*/\nx\n*/\ny", {{}, {}, {}, {}, {}, {"y"}}},
        {"*/ outside a block is text", "*/\ta", {{"*/", "a"}}},
        {"unclosed block runs to the end", "/*\na\nb", {{}, {}, {}}},
        {"comment marker after a cell is text", "a\t;b", {{"a", ";b"}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases)
    {
        cKWTable table;
        table.parseText(c.text);
        EXPECT_EQ(rowsOf(table), c.rows) << c.name;
    }
}

TEST(KWTable, ConstructedCellsAndAppending)
{
    // The arguments are columns first, then rows, the reverse of the (row, column) order the
    // readers take.
    cKWTable table(3, 2);
    EXPECT_EQ(table.getRowCount(), 2);
    EXPECT_EQ(table.getColumnCount(1), 3);
    EXPECT_TRUE(table.cellExists(1, 2));
    // A constructed cell exists but is empty, and an empty cell reads as the default just as a
    // missing one does.
    EXPECT_EQ(table.getString(1, 2, "dflt"), "dflt");

    // Parsing appends after the two constructed rows, so the new line lands at row index 2.
    table.parseText(std::string("x\ty"));
    EXPECT_EQ(table.getRowCount(), 3);
    EXPECT_EQ(table.getString(2, 1, ""), "y");

    EXPECT_EQ(cKWTable(-1, -1).getRowCount(), 0);
}

TEST(KWTable, ReadersReturnTheDefaultForMissingEmptyOrBadCells)
{
    cKWTable table;
    table.parseText("text\t\t12\t12a\t1.5\t-3\n");
    struct sCase
    {
        int row, column;
        std::string text;
        int integer;
        double number;
        bool exists;
    };
    // A number must fill the whole cell: 12a fails both numeric readers, and 1.5 fails getInt but
    // not getDouble. Column 1 exists yet gives the default because it is empty, while column 6 and
    // row 1 lie just past the end.
    const sCase cases[] = {
        {0, 0, "text", -1, -1.0, true}, {0, 1, "D", -1, -1.0, true},  {0, 2, "12", 12, 12.0, true},
        {0, 3, "12a", -1, -1.0, true},  {0, 4, "1.5", -1, 1.5, true}, {0, 5, "-3", -3, -3.0, true},
        {0, 6, "D", -1, -1.0, false},   {1, 0, "D", -1, -1.0, false}, {-1, 0, "D", -1, -1.0, false},
        {0, -1, "D", -1, -1.0, false},  {INT_MAX, INT_MAX, "D", -1, -1.0, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(table.cellExists(c.row, c.column), c.exists) << c.row << "," << c.column;
        EXPECT_EQ(table.getString(c.row, c.column, "D"), c.text) << c.row << "," << c.column;
        EXPECT_EQ(table.getInt(c.row, c.column, -1), c.integer) << c.row << "," << c.column;
        EXPECT_DOUBLE_EQ(table.getDouble(c.row, c.column, -1.0), c.number) << c.row << "," << c.column;
    }
    EXPECT_EQ(table.getColumnCount(-1), 0);
    EXPECT_EQ(table.getColumnCount(5), 0);
}

TEST(KWTable, RowColumnText)
{
    EXPECT_EQ(cKWTable::CalcRowColumnString(0, 0), " (row 1, column 1)");
    EXPECT_EQ(cKWTable::CalcRowColumnString(2, 1), " (row 3, column 2)");
    EXPECT_EQ(cKWTable::CalcRowColumnString(-1, -5), " (row 0, column -4)");
    // INT_MAX + 1 does not fit in an int, so the one-based position has to be computed in a wider
    // type.
    EXPECT_EQ(cKWTable::CalcRowColumnString(INT_MAX, INT_MIN), " (row 2147483648, column -2147483647)");
}

// Points at the running fixture's fLines between SetUp and TearDown and is null otherwise.
std::vector<std::string>* gLines = nullptr;

void collectLine(const char* line, uint64_t)
{
    if (gLines != nullptr)
        gLines->push_back(line);
}

class KWTableThrow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gLines = &fLines;
        // Installed before parseText, so anything traced while parsing is captured too.
        setTraceCallback(&collectLine, 0);
        // Gives row 0 three good cells, row 1 none (comment), row 2 "Snare" and the malformed 38x,
        // and row 3 an empty cell followed by 1.
        fTable.parseText("Kick\t36\t0.5\n;comment\nSnare\t38x\t\n\t1\n");
    }
    void TearDown() override
    {
        // The callback goes first, then the pointer, so no trace line can reach fLines once the
        // fixture is destroyed.
        setTraceCallback(nullptr, 0);
        gLines = nullptr;
    }

    bool traced(const std::string& text) const
    {
        for (const auto& line : fLines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::string> fLines;
    cKWTable fTable;
};

TEST_F(KWTableThrow, GoodCellsAreReturned)
{
    EXPECT_EQ(fTable.getStringOrThrow(0, 0, "m"), "Kick");
    EXPECT_EQ(fTable.getIntOrThrow(0, 1, "m"), 36);
    EXPECT_DOUBLE_EQ(fTable.getDoubleOrThrow(0, 2, "m"), 0.5);
    EXPECT_DOUBLE_EQ(fTable.getDoubleOrThrow(0, 1, "m"), 36.0);
    EXPECT_EQ(fTable.getIntOrThrow(3, 1, "m"), 1);
    // Successful reads, and the parsing in SetUp, must leave no trace output.
    EXPECT_TRUE(fLines.empty());
}

TEST_F(KWTableThrow, BadCellsThrowTheMessageWithRowAndColumn)
{
    enum eReader { kString, kInt, kDouble };
    struct sCase
    {
        eReader reader;
        int row, column;
        std::string expected;
    };
    const std::string message = "Invalid keymap file format (unknown kit-piece)";
    const sCase cases[] = {
        {kInt, 2, 1, message + " (row 3, column 2)"},     // number followed by a letter
        {kDouble, 2, 1, message + " (row 3, column 2)"},
        {kString, 1, 0, message + " (row 2, column 1)"},  // a comment row has no cells
        {kString, 3, 0, message + " (row 4, column 1)"},  // empty cell
        {kInt, 3, 0, message + " (row 4, column 1)"},
        {kInt, 0, 0, message + " (row 1, column 1)"},     // text, not a number
        {kDouble, 0, 3, message + " (row 1, column 4)"},  // missing column
        {kString, 10, 0, message + " (row 11, column 1)"},// missing row
        {kString, -1, -1, message + " (row 0, column 0)"},
    };
    for (const auto& c : cases)
    {
        try
        {
            if (c.reader == kString)
                fTable.getStringOrThrow(c.row, c.column, message);
            else if (c.reader == kInt)
                fTable.getIntOrThrow(c.row, c.column, message);
            else
                fTable.getDoubleOrThrow(c.row, c.column, message);
            // Reached only when the reader returned normally. An exception of another type passes
            // the catch below, and GoogleTest reports it as a failure.
            ADD_FAILURE() << "no exception for " << c.row << "," << c.column;
        }
        catch (const xKWFormatException& e)
        {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
}

TEST_F(KWTableThrow, ThrowFollowsTheTraceConvention)
{
    setTraceEnabled(true); // the scope header is written only with verbose tracing
    // Row 2, column 1 holds 38x. EXPECT_THROW also accepts types derived from the one named, and
    // on failure it continues, so tracing is still switched off afterwards.
    EXPECT_THROW(fTable.getIntOrThrow(2, 1, "Bad note"), xKWException);
    setTraceEnabled(false);
    EXPECT_TRUE(traced("Exception thrown"));
    // The expected text contains the throw expression as spelled in the source, so renaming its
    // variables there changes the trace and fails this check.
    EXPECT_TRUE(traced("Exception xKWFormatException(errorMessage + CalcRowColumnString(row, column)) thrown at "));
    EXPECT_TRUE(traced("traceStack"));
    EXPECT_TRUE(traced("Exception: Bad note (row 3, column 2)"));
}

} // namespace
