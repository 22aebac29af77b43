/*
 * Runs parseWideCsv over short UTF-16 texts and checks the rows it leaves in a cWideCsvTable, then
 * reads single cells back through getWideCsvCell. Most checks go through cellsOf, which turns the
 * stored cells into plain strings that can be compared with a literal, and show prints them when a
 * case fails. Calls append to the table they are given, so a fresh table is used wherever the
 * result should stem from one text alone.
 */
#include "Resources/Utils/ResourceUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::u16string>>;

// Building each string from cell.data() stops at the first 0, which drops the terminator: a stored
// cell of a, b, 0 compares as u"ab", and a cell holding only its terminator compares as u"".
Rows cellsOf(const cWideCsvTable& iTable)
{
    Rows rows;
    for (const auto& row : iTable.fRows)
    {
        rows.emplace_back();
        for (const auto& cell : row)
        {
            // Every cell ends in exactly one terminating 0 of its own.
            EXPECT_FALSE(cell.empty());
            EXPECT_EQ(cell.back(), 0);
            rows.back().emplace_back(cell.data());
        }
    }
    return rows;
}

// Makes rows readable in a failure message, as in [<a><b>][<c><>].
std::string show(const Rows& iRows)
{
    std::string text;
    for (const auto& row : iRows)
    {
        text += "[";
        for (const auto& cell : row)
        {
            text += "<";
            for (char16_t unit : cell)
                text += unit < 128 ? static_cast<char>(unit) : '?';
            text += ">";
        }
        text += "]";
    }
    return text;
}

struct sCsvCase
{
    const char* fName;
    std::u16string fText;
    Rows fRows;
    // Expected to be 1 where the rows of the text have different cell counts, even though the
    // stored rows are then padded to one width: "a,\nb" has two cells, then one.
    int32_t fRagged;
};

} // namespace

TEST(WideCsv, ParsesRowsCellsQuotesAndLineEnds)
{
    // Two line-end characters in a row, in either order or the same one twice, count as one row
    // end. In "a\n\n\nb" the first two LF therefore end the row of a, and the third ends a row of
    // its own with one empty cell.
    const std::vector<sCsvCase> cases = {
        {"quoted middle cell, CR LF, short second row", u"a,\"b\"\"c\",d\r\ne,f",
         {{u"a", u"b\"c", u"d"}, {u"e", u"f", u""}}, 1},
        {"a wider row widens the rows before it", u"a,b\nc,d,e", {{u"a", u"b", u""}, {u"c", u"d", u"e"}}, 1},
        {"stray characters after a closing quote are dropped", u"\"ab\"xy,c", {{u"ab", u"c"}}, 0},
        {"LF LF ends one row", u"a\n\nb", {{u"a"}, {u"b"}}, 0},
        {"three line ends leave one empty row", u"a\n\n\nb", {{u"a"}, {u""}, {u"b"}}, 0},
        {"CR LF, LF CR and CR CR each end one row", u"a\r\nb\n\rc\r\rd", {{u"a"}, {u"b"}, {u"c"}, {u"d"}}, 0},
        {"last row without a line end", u"a,b\nc,d", {{u"a", u"b"}, {u"c", u"d"}}, 0},
        {"a separator at the very end adds no cell", u"a,", {{u"a"}}, 0},
        {"a separator before a line end adds an empty cell", u"a,\nb", {{u"a", u""}, {u"b", u""}}, 1},
        {"an unclosed quote runs to the end", u"\"ab,c\nd", {{u"ab,c\nd"}}, 0},
        {"quotes inside an unquoted cell are plain", u"a\"b,c", {{u"a\"b", u"c"}}, 0},
        {"a quoted empty cell", u"\"\",x", {{u"", u"x"}}, 0},
        {"empty cells between separators", u",,", {{u"", u""}}, 0},
        {"wide characters pass through", u"\u00e9\u4e2d,\U0001F600", {{u"\u00e9\u4e2d", u"\U0001F600"}}, 0},
        {"empty text gives no rows", u"", {}, 0},
    };
    for (const sCsvCase& c : cases)
    {
        cWideCsvTable table;
        // With -1 as the length the text is read up to its terminating 0. The result is 1 for the
        // empty text too.
        EXPECT_EQ(parseWideCsv(table, c.fText.c_str(), -1, u',', u'"', u'\r', u'\n'), 1) << c.fName;
        const Rows rows = cellsOf(table);
        EXPECT_EQ(rows, c.fRows) << c.fName << ": got " << show(rows);
        EXPECT_EQ(table.fRagged, c.fRagged) << c.fName;
    }
}

TEST(WideCsv, ExplicitLengthReadsExactlyThatManyUnits)
{
    // No terminator within reach: the parser must stop at the length.
    const std::u16string text = u"a,b,c";
    cWideCsvTable table;
    // Three units cover "a,b" and leave out the second separator and c.
    parseWideCsv(table, text.data(), 3, u',', u'"', u'\r', u'\n');
    EXPECT_EQ(cellsOf(table), (Rows{{u"a", u"b"}}));

    // A doubled quote cut by the length closes the cell.
    const std::u16string quoted = u"\"a\"\"b\"";
    cWideCsvTable cut;
    parseWideCsv(cut, quoted.data(), 3, u',', u'"', u'\r', u'\n');
    EXPECT_EQ(cellsOf(cut), (Rows{{u"a"}}));

    cWideCsvTable none;
    parseWideCsv(none, text.data(), 0, u',', u'"', u'\r', u'\n');
    EXPECT_TRUE(none.fRows.empty());
    // A null text adds no rows, just like a length of 0.
    parseWideCsv(none, nullptr, -1, u',', u'"', u'\r', u'\n');
    EXPECT_TRUE(none.fRows.empty());
}

TEST(WideCsv, OtherSeparatorsAndAppendingCalls)
{
    cWideCsvTable table;
    // The quote is ' here, so the ; between x and y belongs to the cell, and | stands for both
    // line-end characters.
    parseWideCsv(table, u"'x;y';z|w", -1, u';', u'\'', u'|', u'|');
    // The second call adds its row below the first two, and its three cells widen those rows to
    // three as well.
    parseWideCsv(table, u"1;2;3", -1, u';', u'\'', u'|', u'|');
    EXPECT_EQ(cellsOf(table), (Rows{{u"x;y", u"z", u""}, {u"w", u"", u""}, {u"1", u"2", u"3"}}));
    EXPECT_EQ(table.fRagged, 1);
}

TEST(WideCsv, CellsOutsideTheTableReadAsEmpty)
{
    cWideCsvTable table;
    parseWideCsv(table, u"a,b\nc", -1, u',', u'"', u'\r', u'\n');
    EXPECT_EQ(std::u16string(getWideCsvCell(table, 0, 1)), u"b");
    EXPECT_EQ(std::u16string(getWideCsvCell(table, 1, 0)), u"c");
    // This cell is not in the text; it exists because the shorter second row was padded.
    EXPECT_EQ(std::u16string(getWideCsvCell(table, 1, 1)), u"");
    // The comparison is between pointers: an index below 0 or past the last row or column must
    // give the table's own fEmpty, not just some empty text.
    for (auto [row, column] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {99, 99}})
        EXPECT_EQ(getWideCsvCell(table, row, column), table.fEmpty.c_str()) << row << "," << column;

    const cWideCsvTable empty;
    EXPECT_EQ(getWideCsvCell(empty, 0, 0), empty.fEmpty.c_str());
}
