/*
 * Splits UTF-16 text into a rectangular table in one forward pass. parseWideCsv() calls parseRow()
 * until the text is used up, and parseRow() calls parseCell(); both helpers return how many units
 * they consumed, and the caller advances by that. Rows are padded as they are added, so lookups
 * can take the table's width from the first row.
 */
#include "Resources/Utils/ResourceUtils.h"

#include <algorithm>

namespace {

struct cCsvSyntax
{
    char16_t fSeparator;
    char16_t fQuote;
    char16_t fLineEnd1;
    char16_t fLineEnd2;

    bool isLineEnd(char16_t iUnit) const { return iUnit == fLineEnd1 || iUnit == fLineEnd2; }
    bool endsCell(char16_t iUnit) const { return iUnit == fSeparator || isLineEnd(iUnit); }
};

/// Parses one cell of iText[0, iCount) into oCell; returns the units used. A
/// quoted cell's count stops before its closing quote.
size_t parseCell(const char16_t* iText, size_t iCount, const cCsvSyntax& iSyntax, cWideCsvTable::Cell& oCell)
{
    size_t p = 0;
    if (iCount > 0 && iText[0] == iSyntax.fQuote)
    {
        p = 1;
        while (p < iCount)
        {
            if (iText[p] == iSyntax.fQuote)
            {
                // A doubled quote cut by the end of the text counts as a closing one.
                if (p + 1 < iCount && iText[p + 1] == iSyntax.fQuote)
                {
                    oCell.push_back(iSyntax.fQuote);
                    p += 2;
                    continue;
                }
                break;
            }
            // Separators and line ends inside quotes are ordinary text. A quote that is never
            // closed runs to the end of the text.
            oCell.push_back(iText[p]);
            ++p;
        }
    }
    else
    {
        while (p < iCount && !iSyntax.endsCell(iText[p]))
            oCell.push_back(iText[p++]);
    }
    oCell.push_back(0);
    return p;
}

/// Parses one row of iText[0, iCount) into oRow; returns the units used, the
/// row's line end included.
size_t parseRow(const char16_t* iText, size_t iCount, const cCsvSyntax& iSyntax, cWideCsvTable::Row& oRow)
{
    size_t p = 0;
    for (;;)
    {
        oRow.emplace_back();
        p += parseCell(iText + p, iCount - p, iSyntax, oRow.back());
        // Steps over the closing quote and whatever follows it: for "a""b"x,c the cell is a"b, and
        // this loop skips from the closing quote to the comma.
        while (p < iCount && !iSyntax.endsCell(iText[p]))
            ++p;
        if (p >= iCount)
            break;
        if (iSyntax.isLineEnd(iText[p]))
        {
            ++p;
            if (p < iCount && iSyntax.isLineEnd(iText[p]))
                ++p;
            break;
        }
        ++p; // the separator
        // A separator at the very end of the text opens no further cell: "a," is one cell, while
        // "a," followed by a line end is two.
        if (p >= iCount)
            break;
    }
    return p;
}

void padRow(cWideCsvTable::Row& ioRow, size_t iWidth)
{
    while (ioRow.size() < iWidth)
        ioRow.push_back(cWideCsvTable::Cell(1, 0));
}

} // namespace

int parseWideCsv(cWideCsvTable& ioTable, const char16_t* iText, int iLength, char16_t iSeparator, char16_t iQuote,
                 char16_t iLineEnd1, char16_t iLineEnd2)
{
    if (iText == nullptr)
        return 1;
    size_t length = 0;
    if (iLength < 0)
        length = std::char_traits<char16_t>::length(iText);
    else
        length = static_cast<size_t>(iLength);
    const cCsvSyntax syntax{iSeparator, iQuote, iLineEnd1, iLineEnd2};

    size_t p = 0;
    while (p < length)
    {
        // Each row uses at least one unit, so the loop ends; empty text adds no row.
        cWideCsvTable::Row row;
        p += parseRow(iText + p, length - p, syntax, row);

        if (!ioTable.fRows.empty())
        {
            // With two cells per row so far, a one-cell row gains an empty cell, and a three-cell
            // row makes the earlier rows gain one; both set fRagged.
            const size_t width = ioTable.fRows.front().size();
            if (row.size() != width)
                ioTable.fRagged = 1;
            if (row.size() < width)
                padRow(row, width);
            else if (row.size() > width)
                for (cWideCsvTable::Row& earlier : ioTable.fRows)
                    padRow(earlier, row.size());
        }
        ioTable.fRows.push_back(std::move(row));
    }
    return 1;
}

const char16_t* getWideCsvCell(const cWideCsvTable& iTable, int iRow, int iColumn)
{
    if (iRow < 0 || iColumn < 0 || static_cast<size_t>(iRow) >= iTable.fRows.size())
        return iTable.fEmpty.c_str();
    // The row test above has ruled out an empty table, so front() exists.
    if (static_cast<size_t>(iColumn) >= iTable.fRows.front().size())
        return iTable.fEmpty.c_str();
    const cWideCsvTable::Row& row = iTable.fRows[static_cast<size_t>(iRow)];
    // Rows are kept equally wide; the check guards tables filled by hand.
    if (static_cast<size_t>(iColumn) >= row.size())
        return iTable.fEmpty.c_str();
    return row[static_cast<size_t>(iColumn)].data();
}
