// Both text-table readers over arbitrary bytes: parsing must never crash,
// read outside the input or spin, and the typed readers may only throw the
// framework's format exception.
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "StringUtils/KWTable.h"
#include "StringUtils/TextTable.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every refused cell traces its exception with a back-trace: silenced,
    // or the fuzzer spends its time printing.
    static TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    if (size > 65536)
        return 0;

    // Exactly the input bytes, no terminator: an over-read is caught by ASan.
    std::vector<char> exact(data, data + size);
    const int length = int(size);

    cTextTable csv;
    for (int position = 0; position < length;)
    {
        const int used = csv.parseRow(exact.data() + position, length - position, ',', '"', '\r', '\n');
        if (used <= 0)
            __builtin_trap(); // would never finish
        position += used;
    }
    for (int row = -1; row <= csv.getRowCount(); ++row)
        for (int column = -1; column <= csv.getColumnCount(); ++column)
        {
            (void)std::strlen(csv.cell(row, column));
            (void)csv.cellAsInt(row, column);
        }
    (void)csv.findColumn(0, "a", 0);

    // The same bytes as NUL-terminated text, and with other characters.
    const std::string text(exact.begin(), exact.end());
    cTextTable byNul(text.c_str(), -1, ',', '"', '\r', '\n');
    if (size > 0)
        cTextTable other(text.c_str() + 1, length - 1, text[0], '\'', '|', text[0]);

    cKWTable tabs;
    tabs.parseText(text.c_str());
    for (int row = -1; row <= tabs.getRowCount() && row < 64; ++row)
        for (int column = -1; column <= tabs.getColumnCount(row) && column < 64; ++column)
        {
            (void)tabs.getString(row, column, "");
            (void)tabs.getInt(row, column, 0);
            (void)tabs.getDouble(row, column, 0.0);
            try
            {
                (void)tabs.getDoubleOrThrow(row, column, "bad cell");
            }
            catch (const xKWFormatException&)
            {
            }
        }
    return 0;
}
