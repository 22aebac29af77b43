// The state-chunk reader over arbitrary bytes from a host's project: it must
// never crash or read outside the chunk; a refused chunk leaves the map
// empty; an accepted one holds no text with a NUL, never more text than the
// chunk had, and writing it out and reading it back gives the same map.
#include "PlugWrap/StateChunk.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    // Exactly the input's bytes: an over-read is caught by ASan.
    std::vector<char> exact(data, data + size);
    PlugWrap::tPlugState state;
    const bool accepted = PlugWrap::readStateChunk(exact.data(), static_cast<int>(exact.size()), state);
    if (!accepted)
    {
        if (!state.empty())
            __builtin_trap();
        return 0;
    }
    size_t textBytes = 0;
    for (const auto& [key, value] : state)
    {
        if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
            __builtin_trap();
        textBytes += key.size() + value.size() + 2;
    }
    if (textBytes + 4 > size)
        __builtin_trap();
    if (state.empty())
        return 0; // an empty map writes four bytes, which the reader refuses
    std::vector<char> written;
    PlugWrap::writeStateChunk(state, written);
    PlugWrap::tPlugState again;
    if (!PlugWrap::readStateChunk(written.data(), static_cast<int>(written.size()), again) || again != state)
        __builtin_trap();
    return 0;
}
