/*
 * Checks how delimited text becomes rows of cells and how those cells are read back. Most tests
 * parse a small text, turn the table into nested vectors through its public readers and compare
 * the whole picture at once. The lower steps, scanning one cell and parsing one row, are also
 * called directly, because their returned offsets are what moves the parser through the text. The
 * remaining tests cover lengths, other special characters, lookups outside the table and number
 * reading.
 */
#include "StringUtils/TextTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using tTableRows = std::vector<std::vector<std::string>>;

// Passes the real length rather than -1, with comma, double quote, CR and LF as the special
// characters.
cTextTable parseCsv(const std::string& text)
{
    return cTextTable(text.data(), int(text.size()), ',', '"', '\r', '\n');
}

// Reads each row over the column count of the whole table, so cells missing from a short row show
// up as empty strings in the result.
tTableRows tableRowsOf(const cTextTable& table)
{
    tTableRows rows;
    for (int r = 0; r < table.getRowCount(); ++r)
    {
        rows.emplace_back();
        for (int c = 0; c < table.getColumnCount(); ++c)
            rows.back().push_back(table.cell(r, c));
    }
    return rows;
}

struct sTableParseCase
{
    const char* name;
    std::string text;
    tTableRows rows;
    // Expected isUneven(): 1 once the rows differed in width, whether a later row was narrower or
    // wider, else 0.
    int uneven;
};

TEST(TextTable, ParsesQuotingLineEndsAndPadding)
{
    // A line end takes up to two line-end characters, in any mix. So "a\n\nb" has a single line
    // end and two rows, while in "a\n\n\nb" the third LF closes an empty row. A quote is special
    // only at the start of a cell; inside a quoted cell a doubled quote stands for one, and
    // whatever follows the closing quote is dropped up to the next separator.
    const sTableParseCase cases[] = {
        {"quoted separator", "a,\"b,c\",d", {{"a", "b,c", "d"}}, 0},
        {"doubled quotes", "\"x\"\"y\"\"z\"", {{"x\"y\"z"}}, 0},
        {"quoted line end", "\"a\nb\",c\nd,e", {{"a\nb", "c"}, {"d", "e"}}, 0},
        {"text after closing quote dropped", "\"ab\"xy,c", {{"ab", "c"}}, 0},
        {"quote inside a plain cell", "a\"b,c", {{"a\"b", "c"}}, 0},
        {"unterminated quote runs to the end", "a,\"b,c\nd", {{"a", "b,c\nd"}}, 0},
        {"lone quote", "\"", {{""}}, 0},
        {"separator at the very end adds no cell", "a,b,", {{"a", "b"}}, 0},
        {"separator before a line end adds one", "a,b,\nc,d,e", {{"a", "b", ""}, {"c", "d", "e"}}, 0},
        {"quoted cell before the end", "\"a\",", {{"a"}}, 0},
        {"CR LF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, 0},
        {"LF CR is one line end too", "a\n\rb", {{"a"}, {"b"}}, 0},
        {"an empty LF line adds no row", "a\n\nb", {{"a"}, {"b"}}, 0},
        {"a third line end starts an empty row", "a\n\n\nb", {{"a"}, {""}, {"b"}}, 0},
        {"an empty CR LF line gives an empty row", "a\r\n\r\nb", {{"a"}, {""}, {"b"}}, 0},
        {"narrower row padded", "a,b,c\nd,e", {{"a", "b", "c"}, {"d", "e", ""}}, 1},
        {"wider row widens the earlier ones",
         "a,b,c\nd,e\nf,g,h,i",
         {{"a", "b", "c", ""}, {"d", "e", "", ""}, {"f", "g", "h", "i"}},
         1},
        {"empty cells", ",,\n", {{"", "", ""}}, 0},
    };
    for (const auto& c : cases)
    {
        const cTextTable table = parseCsv(c.text);
        EXPECT_EQ(tableRowsOf(table), c.rows) << c.name;
        EXPECT_EQ(table.isUneven(), c.uneven) << c.name;
    }
}

TEST(TextTable, ParseRowReportsWhatItUsed)
{
    const std::string text = "a,b\r\n\"c\"\"\",d\n";
    cTextTable table;
    std::vector<int> used;
    // The returned count is the only thing that moves this loop on, so parseRow must use at least
    // one character whenever some are left.
    for (int position = 0; position < int(text.size());)
    {
        const int n = table.parseRow(text.data() + position, int(text.size()) - position, ',', '"', '\r', '\n');
        used.push_back(n);
        position += n;
    }
    // "a,b" with CR LF takes 5 characters; the second row has 5 for the quoted cell, then a comma,
    // d and LF, which makes 8.
    EXPECT_EQ(used, (std::vector<int>{5, 8}));
    EXPECT_EQ(tableRowsOf(table), (tTableRows{{"a", "b"}, {"c\"", "d"}}));

    // A zero length appends one empty row.
    cTextTable empty;
    EXPECT_EQ(empty.parseRow("x", 0, ',', '"', '\r', '\n'), 0);
    EXPECT_EQ(empty.getRowCount(), 1);
    EXPECT_EQ(empty.getColumnCount(), 0);
}

// The result is the offset where scanning stopped. For a quoted cell that is the closing quote,
// index 5 in the first text, so the caller has to step over it; for a plain cell it is the
// separator or the end of the length.
TEST(TextTable, ScanCellLeavesTheClosingQuote)
{
    std::string cell;
    EXPECT_EQ(cTextTable::scanCell(cell, "\"a\"\"b\",x", 8, ',', '"', '\r', '\n'), 5);
    EXPECT_EQ(cell, "a\"b");
    EXPECT_EQ(cTextTable::scanCell(cell, "plain,x", 7, ',', '"', '\r', '\n'), 5);
    EXPECT_EQ(cell, "plain");
    EXPECT_EQ(cTextTable::scanCell(cell, "abc", 2, ',', '"', '\r', '\n'), 2);
    EXPECT_EQ(cell, "ab");
    // A doubled quote cut by the length is a closing quote.
    EXPECT_EQ(cTextTable::scanCell(cell, "\"a\"\"", 3, ',', '"', '\r', '\n'), 2);
    EXPECT_EQ(cell, "a");
}

TEST(TextTable, LengthsAndOtherCharacters)
{
    // -1 reads up to the NUL; an explicit length stops early.
    EXPECT_EQ(tableRowsOf(cTextTable("a,b\nc,d", -1, ',', '"', '\r', '\n')), (tTableRows{{"a", "b"}, {"c", "d"}}));
    EXPECT_EQ(tableRowsOf(cTextTable("a,b,c", 3, ',', '"', '\r', '\n')), (tTableRows{{"a", "b"}}));
    // An empty or null text gives no rows at all, unlike parseRow with length 0, which appends
    // one.
    EXPECT_EQ(cTextTable("", -1, ',', '"', '\r', '\n').getRowCount(), 0);
    EXPECT_EQ(cTextTable(nullptr, -1, ',', '"', '\r', '\n').getRowCount(), 0);

    // The characters are parameters.
    EXPECT_EQ(tableRowsOf(cTextTable("a;'b;c'|d", -1, ';', '\'', '|', '|')), (tTableRows{{"a", "b;c"}, {"d", ""}}));

    // parse appends and returns 1.
    cTextTable table;
    EXPECT_EQ(table.parse("a\n", -1, ',', '"', '\r', '\n'), 1);
    EXPECT_EQ(table.parse("b", -1, ',', '"', '\r', '\n'), 1);
    // The line end after "a" doesn't open a further row, so the second parse continues directly
    // with "b".
    EXPECT_EQ(tableRowsOf(table), (tTableRows{{"a"}, {"b"}}));
    table.clearRows();
    EXPECT_EQ(table.getRowCount(), 0);
}

TEST(TextTable, CellReaders)
{
    // Three rows of four columns; the last row's fourth cell is empty because a separator stands
    // before its line end.
    const cTextTable table = parseCsv("name,x,name,X\n12,abc,-3x, 4\n99999999999,,7,\n");
    EXPECT_STREQ(table.cell(0, 0), "name");
    // Each pair has one index just outside the table, or far outside with INT_MIN. The readers
    // answer with an empty string, not null, and with 0.
    for (const auto& [row, column] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {3, 0}, {0, 4}, {INT_MIN, 0}})
    {
        EXPECT_STREQ(table.cell(row, column), "") << row << "," << column;
        EXPECT_EQ(table.cellAsInt(row, column), 0) << row << "," << column;
    }

    EXPECT_EQ(table.findColumn(0, "name", 0), 0);
    // The last argument is the first column to look at, so starting at 1 skips the match in column
    // 0 and finds the repeated name in column 2. A start or row outside the table gives -1.
    EXPECT_EQ(table.findColumn(0, "name", 1), 2);
    EXPECT_EQ(table.findColumn(0, "NAME", 0), -1); // case-sensitive
    EXPECT_EQ(table.findColumn(0, "X", 0), 3);
    EXPECT_EQ(table.findColumn(0, "missing", 0), -1);
    EXPECT_EQ(table.findColumn(0, "name", 4), -1);
    EXPECT_EQ(table.findColumn(0, "name", -1), -1);
    EXPECT_EQ(table.findColumn(5, "name", 0), -1);
    EXPECT_EQ(table.findColumn(-1, "name", 0), -1);

    EXPECT_EQ(table.cellAsInt(1, 0), 12);
    // Text without a number reads as 0, the same as an empty or missing cell, so cellAsInt alone
    // can't tell these apart from a real zero.
    EXPECT_EQ(table.cellAsInt(1, 1), 0);
    EXPECT_EQ(table.cellAsInt(1, 2), -3); // the leading number
    EXPECT_EQ(table.cellAsInt(1, 3), 4);
    // A number too large for an int is clamped, not wrapped.
    EXPECT_EQ(table.cellAsInt(2, 0), INT_MAX);
    EXPECT_EQ(table.cellAsInt(2, 1), 0);
}

} // namespace
