#pragma once
// A tab-separated text table with comment lines (";", "//") and nestable
// block comments ("/*" ... "*/"). Every line, comments and empty lines
// included, makes exactly one row, so row r comes from line r + 1 and the
// typed readers can name the row and column of a bad cell.
#include <string>
#include <vector>

class cKWTable
{
public:
    /// iRows rows of iColumns empty cells.
    explicit cKWTable(int iColumns = 0, int iRows = 0);

    /// Appends one row per line of a NUL-terminated text.
    void parseText(const char* iText);
    void parseText(const std::string& iText) { parseText(iText.c_str()); }

    int getRowCount() const { return int(fRows.size()); }
    /// Cells of the row; 0 for a row outside the table.
    int getColumnCount(int iRow) const;
    bool cellExists(int iRow, int iColumn) const;

    /// The cell's text when it exists and is not empty, else the default.
    std::string getString(int iRow, int iColumn, const std::string& iDefault) const;
    /// The whole cell as a base-10 integer / a number, else the default.
    int getInt(int iRow, int iColumn, int iDefault) const;
    double getDouble(int iRow, int iColumn, double iDefault) const;

    /// As above, but a missing, empty or unconvertible cell throws
    /// xKWFormatException: the message followed by CalcRowColumnString.
    std::string getStringOrThrow(int iRow, int iColumn, const std::string& iErrorMessage) const;
    int getIntOrThrow(int iRow, int iColumn, const std::string& iErrorMessage) const;
    double getDoubleOrThrow(int iRow, int iColumn, const std::string& iErrorMessage) const;

    /// " (row R, column C)" with one-based numbers.
    static std::string CalcRowColumnString(int iRow, int iColumn);

private:
    const std::string* findCell(int iRow, int iColumn) const;
    [[noreturn]] static void throwFormatError(const std::string& iErrorMessage, int iRow, int iColumn);

    std::vector<std::vector<std::string>> fRows;
};
