/*
 * Reads and skips take their count from one bounds check, so both advance the position alike.
 */
#include "Render/Bitmap.h"

#include <cstring>

int32_t sdFileReadMemory::available(int32_t iCount) const
{
    // seek stores unclamped positions, hence both tests; with size 10 and position 8, asking for 5
    // gives 2.
    if (iCount <= 0 || fPosition < 0 || fPosition > fSize)
        return 0;
    const int32_t left = fSize - fPosition;
    return iCount < left ? iCount : left;
}

int32_t sdFileReadMemory::read(void* oBuffer, int32_t iCount)
{
    const int32_t n = available(iCount);
    if (n > 0)
        std::memcpy(oBuffer, fData + fPosition, static_cast<size_t>(n));
    fPosition += n;
    return n;
}

int32_t sdFileReadMemory::skip(int32_t iCount)
{
    const int32_t n = available(iCount);
    fPosition += n;
    return n;
}
