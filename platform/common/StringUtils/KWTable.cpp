/*
 * Turns tab-separated text into rows of string cells and reads them back as text, integers or
 * floating-point numbers. parseText appends to fRows; the readers go through findCell, which
 * checks the bounds, and convert the text at each call. Rows may differ in length. A cell that
 * can't be used gives either the caller's default or an xKWFormatException naming its position.
 */
#include "StringUtils/KWTable.h"

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "StringUtils/StringUtils.h"

#include <cstdio>

namespace {

bool startsWith(const char* iLine, const char* iPrefix)
{
    for (; *iPrefix != 0; ++iLine, ++iPrefix)
        if (*iLine != *iPrefix)
            return false;
    return true;
}

bool endsLine(char iChar)
{
    // The end of the text ends the last line like a line end does, so a
    // trailing TAB adds no cell there either.
    return iChar == '\r' || iChar == '\n' || iChar == '\x1a' || iChar == 0;
}

} // namespace

// Negative sizes count as 0; cast to size_t as they are, they would ask for a huge table. The
// cells made here exist but are empty.
cKWTable::cKWTable(int iColumns, int iRows)
    : fRows(size_t(iRows > 0 ? iRows : 0), std::vector<std::string>(size_t(iColumns > 0 ? iColumns : 0)))
{
}

void cKWTable::parseText(const char* iText)
{
    if (iText == nullptr)
        return;
    int blockDepth = 0;
    const char* p = iText;
    while (*p != 0)
    {
        // Comment and blank lines get a row too, with no cells, so in a table that began empty the
        // row index follows the text's lines.
        fRows.emplace_back();
        if (startsWith(p, "/*"))
        {
            ++blockDepth;
        }
        else if (blockDepth > 0 || startsWith(p, ";") || startsWith(p, "//"))
        {
            if (blockDepth > 0 && startsWith(p, "*/"))
                --blockDepth;
        }
        else
        {
            auto& row = fRows.back();
            while (!endsLine(*p))
            {
                std::string cellText;
                // The stop characters must be TAB plus those endsLine accepts: stopping at any
                // other would leave p in place and add empty cells forever.
                p = readUntilAnyOf(p, cellText, "\t\r\n\x1a");
                row.push_back(std::move(cellText));
                // With one TAB consumed per cell, a TAB TAB b gives three cells, the middle one
                // empty.
                if (*p == '\t')
                    ++p;
            }
        }
        p = skipToNextLine(p);
    }
}

int cKWTable::getColumnCount(int iRow) const
{
    if (iRow < 0 || iRow >= getRowCount())
        return 0;
    return int(fRows[size_t(iRow)].size());
}

bool cKWTable::cellExists(int iRow, int iColumn) const
{
    return findCell(iRow, iColumn) != nullptr;
}

const std::string* cKWTable::findCell(int iRow, int iColumn) const
{
    if (iRow < 0 || iRow >= getRowCount())
        return nullptr;
    const auto& row = fRows[size_t(iRow)];
    if (iColumn < 0 || iColumn >= int(row.size()))
        return nullptr;
    return &row[size_t(iColumn)];
}

std::string cKWTable::getString(int iRow, int iColumn, const std::string& iDefault) const
{
    const std::string* cellText = findCell(iRow, iColumn);
    return (cellText != nullptr && !cellText->empty()) ? *cellText : iDefault;
}

int cKWTable::getInt(int iRow, int iColumn, int iDefault) const
{
    const std::string* cellText = findCell(iRow, iColumn);
    int value = 0;
    // Text that doesn't convert gives the default as well, just like a missing cell.
    return (cellText != nullptr && textToInt(*cellText, value)) ? value : iDefault;
}

double cKWTable::getDouble(int iRow, int iColumn, double iDefault) const
{
    const std::string* cellText = findCell(iRow, iColumn);
    double value = 0.0;
    return (cellText != nullptr && textToDouble(*cellText, value)) ? value : iDefault;
}

std::string cKWTable::getStringOrThrow(int iRow, int iColumn, const std::string& iErrorMessage) const
{
    const std::string* cellText = findCell(iRow, iColumn);
    // An empty cell counts as missing, as in getString. The dereference below relies on
    // throwFormatError not returning, since cellText may be null.
    if (cellText == nullptr || cellText->empty())
        throwFormatError(iErrorMessage, iRow, iColumn);
    return *cellText;
}

int cKWTable::getIntOrThrow(int iRow, int iColumn, const std::string& iErrorMessage) const
{
    const std::string* cellText = findCell(iRow, iColumn);
    int value = 0;
    if (cellText == nullptr || !textToInt(*cellText, value))
        throwFormatError(iErrorMessage, iRow, iColumn);
    return value;
}

double cKWTable::getDoubleOrThrow(int iRow, int iColumn, const std::string& iErrorMessage) const
{
    const std::string* cellText = findCell(iRow, iColumn);
    double value = 0.0;
    if (cellText == nullptr || !textToDouble(*cellText, value))
        throwFormatError(iErrorMessage, iRow, iColumn);
    return value;
}

std::string cKWTable::CalcRowColumnString(int iRow, int iColumn)
{
    char buffer[64];
    // Positions are shown from 1: row 0, column 2 reads " (row 1, column 3)". Widening before
    // adding 1 keeps the largest int from overflowing.
    std::snprintf(buffer, sizeof(buffer), " (row %lld, column %lld)", static_cast<long long>(iRow) + 1,
                  static_cast<long long>(iColumn) + 1);
    return buffer;
}

void cKWTable::throwFormatError(const std::string& iErrorMessage, int iRow, int iColumn)
{
    // These names make the trace line read
    // "Exception xKWFormatException(errorMessage + CalcRowColumnString(row, column)) thrown at ...".
    const std::string& errorMessage = iErrorMessage;
    const int row = iRow;
    const int column = iColumn;
    PEVREL_THROW(xKWFormatException(errorMessage + CalcRowColumnString(row, column)));
}
