#pragma once
// The most heap bytes live at once while a cPeakMemory lives, for the image
// benchmarks' memory figures: this binary's operator new and delete, and
// the peers' allocators where they take memory functions (libpng's, and
// libspng's for its own buffers), count through here. Sizes are malloc's
// usable sizes, the same measure for every decoder. Allocations made
// before the scope and freed inside it lower the count; aligned operator
// new is not counted. One thread only, outside timed loops.
#include <cstddef>

namespace PevrelBench {

void* countedMalloc(size_t iSize);
void* countedRealloc(void* iBlock, size_t iSize);
void* countedCalloc(size_t iCount, size_t iSize);
void countedFree(void* iBlock);

class cPeakMemory
{
public:
    cPeakMemory();
    ~cPeakMemory();
    cPeakMemory(const cPeakMemory&) = delete;
    cPeakMemory& operator=(const cPeakMemory&) = delete;

    /// The most bytes live at once since the scope began, beyond those live
    /// when it began.
    size_t peak() const;
};

} // namespace PevrelBench
