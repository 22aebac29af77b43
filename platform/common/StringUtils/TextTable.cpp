/*
 * Splits delimited text into rows of string cells and answers lookups by row and column. parse
 * calls parseRow until the text is used up, and parseRow calls scanCell for each cell; both return
 * the number of characters consumed, which is how the caller advances. parseRow also keeps all
 * rows equally wide, and the lookups depend on that because they check a column against the first
 * row's width only. Parsing adds to the existing rows until clearRows is called.
 */
#include "StringUtils/TextTable.h"

#include "StringUtils/StringUtils.h"

#include <cstdint>
#include <cstring>

namespace {

bool isCellEnd(char iChar, char iSeparator, char iLineEnd1, char iLineEnd2)
{
    return iChar == iSeparator || iChar == iLineEnd1 || iChar == iLineEnd2;
}

bool isLineEnd(char iChar, char iLineEnd1, char iLineEnd2)
{
    return iChar == iLineEnd1 || iChar == iLineEnd2;
}

} // namespace

cTextTable::cTextTable(const char* iText, int iLength, char iSeparator, char iQuote, char iLineEnd1,
                       char iLineEnd2)
{
    parse(iText, iLength, iSeparator, iQuote, iLineEnd1, iLineEnd2);
}

cTextTable::~cTextTable() = default;

int cTextTable::parse(const char* iText, int iLength, char iSeparator, char iQuote, char iLineEnd1,
                      char iLineEnd2)
{
    if (iText == nullptr)
        return 1;
    int length = iLength;
    if (length < 0)
    {
        // Positions are ints, so a longer text is cut at INT32_MAX characters.
        const size_t textLength = std::strlen(iText);
        length = textLength > size_t(INT32_MAX) ? INT32_MAX : int(textLength);
    }
    int position = 0;
    while (position < length)
    {
        const int used = parseRow(iText + position, length - position, iSeparator, iQuote, iLineEnd1, iLineEnd2);
        if (used <= 0)
            break; // cannot happen with text left, but never spin
        position += used;
    }
    return 1;
}

int cTextTable::scanCell(std::string& oCell, const char* iText, int iLength, char iSeparator, char iQuote,
                         char iLineEnd1, char iLineEnd2)
{
    oCell.clear();
    if (iLength <= 0)
        return 0;

    // A quote is special only as the first character of a cell; in a"b it is ordinary text.
    if (iText[0] == iQuote)
    {
        int position = 1;
        // Separators and line ends inside quotes are cell text, so a quoted cell can span lines.
        // Without a closing quote the cell takes all the remaining text.
        while (position < iLength)
        {
            const char c = iText[position];
            if (c == iQuote)
            {
                // A doubled quote stands for one. For "a""b",c the cell is a"b and the return
                // value is 5, the index of the closing quote, which parseRow then skips to reach
                // the separator at 6.
                if (position + 1 < iLength && iText[position + 1] == iQuote)
                {
                    oCell.push_back(iQuote);
                    position += 2;
                    continue;
                }
                break; // the closing quote stays for the row reader
            }
            oCell.push_back(c);
            ++position;
        }
        return position;
    }

    int position = 0;
    while (position < iLength && !isCellEnd(iText[position], iSeparator, iLineEnd1, iLineEnd2))
        ++position;
    oCell.assign(iText, size_t(position));
    return position;
}

int cTextTable::parseRow(const char* iText, int iLength, char iSeparator, char iQuote, char iLineEnd1,
                         char iLineEnd2)
{
    std::vector<std::string> row;
    row.reserve(size_t(getColumnCount()));

    int position = 0;
    // Null or empty text still appends a row, padded below to the table's width.
    if (iText != nullptr && iLength > 0)
    {
        for (;;)
        {
            std::string cellText;
            position += scanCell(cellText, iText + position, iLength - position, iSeparator, iQuote, iLineEnd1,
                                 iLineEnd2);
            row.push_back(std::move(cellText));

            // Whatever follows a closing quote up to the next separator is dropped.
            while (position < iLength && !isCellEnd(iText[position], iSeparator, iLineEnd1, iLineEnd2))
                ++position;
            if (position >= iLength)
                break;

            // Consumes the separator or line end itself, so the next cell or row starts behind it.
            // In "a\r\n\r\nb" the first row takes one CR LF pair, and the second pair makes a row
            // with one empty cell.
            const char taken = iText[position++];
            if (isLineEnd(taken, iLineEnd1, iLineEnd2))
            {
                // Two line-end characters in a row are one line end.
                if (position < iLength && isLineEnd(iText[position], iLineEnd1, iLineEnd2))
                    ++position;
                break;
            }
            // "a,b," at the end of the text gives two cells, but "a,b," followed by a line end
            // gives three, because the loop then scans an empty cell before the line end.
            if (position >= iLength)
                break; // a separator at the very end adds no empty cell
        }
    }

    if (!fRows.empty())
    {
        // The first row's width stands for all earlier rows. In a table 3 wide, a row of 2 cells
        // gets one empty cell, while a row of 5 widens every earlier row to 5.
        const size_t width = fRows.front().size();
        if (row.size() != width)
        {
            fUneven = 1;
            if (row.size() < width)
                row.resize(width);
            else
                for (auto& earlier : fRows)
                    earlier.resize(row.size());
        }
    }
    fRows.push_back(std::move(row));
    return position;
}

bool cTextTable::hasCell(int iRow, int iColumn) const
{
    return iRow >= 0 && iRow < getRowCount() && iColumn >= 0 && iColumn < getColumnCount();
}

const char* cTextTable::cell(int iRow, int iColumn) const
{
    // Falls back to a member's text, not a temporary, so the returned pointer stays valid after
    // the call.
    if (!hasCell(iRow, iColumn))
        return fDefaultText.c_str();
    return fRows[size_t(iRow)][size_t(iColumn)].c_str();
}

int cTextTable::findColumn(int iRow, const std::string& iName, int iStartColumn) const
{
    if (iRow < 0 || iRow >= getRowCount() || iStartColumn < 0)
        return -1;
    const auto& row = fRows[size_t(iRow)];
    for (int column = iStartColumn; column < int(row.size()); ++column)
        if (std::strcmp(row[size_t(column)].c_str(), iName.c_str()) == 0)
            return column;
    return -1;
}

int cTextTable::cellAsInt(int iRow, int iColumn) const
{
    if (!hasCell(iRow, iColumn))
        return 0;
    // strtol reads the leading number and ignores the rest.
    int value = 0;
    // The result is ignored on purpose: it is false for "12kg", yet value is already 12. Text
    // without a leading number gives 0.
    textToInt(cell(iRow, iColumn), value);
    return value;
}

void cTextTable::clearRows()
{
    // The width drops to 0 with the rows, so the next row parsed sets it anew.
    fRows.clear();
}
