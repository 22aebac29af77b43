#pragma once
// A comma-separated text table in the common spreadsheet style: quoted cells
// with doubled quotes, one or two line-end characters per row end, and every
// row padded to the widest row seen so far. Parsing never fails; malformed
// quoting gives whatever text the rules give.
#include <string>
#include <vector>

class cTextTable
{
public:
    cTextTable() = default;
    /// iLength -1: up to the NUL.
    cTextTable(const char* iText, int iLength, char iSeparator, char iQuote, char iLineEnd1, char iLineEnd2);
    ~cTextTable();

    /// Appends rows until the text is used up; returns 1.
    int parse(const char* iText, int iLength, char iSeparator, char iQuote, char iLineEnd1, char iLineEnd2);
    /// Appends exactly one row and returns the characters used, line end
    /// included; callers loop until the length is used up.
    int parseRow(const char* iText, int iLength, char iSeparator, char iQuote, char iLineEnd1, char iLineEnd2);
    /// Fills one cell (without its NUL) and returns the characters used; a
    /// closing quote is left for the row reader.
    static int scanCell(std::string& oCell, const char* iText, int iLength, char iSeparator, char iQuote,
                        char iLineEnd1, char iLineEnd2);

    int getRowCount() const { return int(fRows.size()); }
    /// Width of every row (the widest row added so far).
    int getColumnCount() const { return fRows.empty() ? 0 : int(fRows.front().size()); }
    /// Set once a row whose width differed from the first row's was added.
    int isUneven() const { return fUneven; }

    /// The cell's text, or the default text outside the table. Valid until
    /// the table changes.
    const char* cell(int iRow, int iColumn) const;
    /// First column at or after iStartColumn whose text equals iName exactly.
    int findColumn(int iRow, const std::string& iName, int iStartColumn = 0) const;
    /// Base-10 strtol of the cell; 0 outside the table.
    int cellAsInt(int iRow, int iColumn) const;

    void clearRows();

private:
    bool hasCell(int iRow, int iColumn) const;

    // A cell's std::string always carries its terminating NUL.
    std::vector<std::vector<std::string>> fRows;
    int fUneven = 0;
    std::string fDefaultText;
};
