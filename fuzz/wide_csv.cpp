// The wide comma-separated table reader over arbitrary UTF-16 text: it must
// never crash, read outside the text or spin, and every table it leaves has
// rows of equal width whose cells each end in a 0.
#include "Resources/Utils/ResourceUtils.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void checkTable(const cWideCsvTable& iTable)
{
    if (iTable.fRows.empty())
        return;
    const size_t width = iTable.fRows.front().size();
    for (const auto& row : iTable.fRows)
    {
        if (row.size() != width || row.empty())
            __builtin_trap();
        for (const auto& cell : row)
            if (cell.empty() || cell.back() != 0)
                __builtin_trap();
    }
    const int rows = static_cast<int>(iTable.fRows.size());
    for (int row = -1; row <= rows && row < 64; ++row)
        for (int column = -1; column <= static_cast<int>(width) && column < 64; ++column)
            (void)std::char_traits<char16_t>::length(getWideCsvCell(iTable, row, column));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    // Exactly the input's units, no terminator: an over-read is caught by ASan.
    std::vector<char16_t> exact(size / 2);
    if (!exact.empty())
        std::memcpy(exact.data(), data, exact.size() * 2);
    const int length = static_cast<int>(exact.size());

    cWideCsvTable byLength;
    parseWideCsv(byLength, exact.data(), length, u',', u'"', u'\r', u'\n');
    checkTable(byLength);

    std::vector<char16_t> terminated(exact);
    terminated.push_back(0);
    cWideCsvTable byNul;
    parseWideCsv(byNul, terminated.data(), -1, u',', u'"', u'\r', u'\n');
    checkTable(byNul);

    // The first units choose the syntax, so separators may coincide.
    if (length >= 4)
    {
        cWideCsvTable other;
        parseWideCsv(other, exact.data() + 4, length - 4, exact[0], exact[1], exact[2], exact[3]);
        parseWideCsv(other, exact.data() + 4, length - 4, exact[0], exact[0], exact[0], exact[0]);
        checkTable(other);
    }
    return 0;
}
