/*
 * Turns a plug's state map into a flat byte chunk and back, and wraps both directions for the
 * host. Saving asks the plug for its map and serialises it. Loading parses the bytes into a local
 * map and hands that to the plug only when the whole chunk was accepted. Nothing is kept between
 * calls.
 */
#include "PlugWrap/StateChunk.h"

#include "LogUtils/Trace.h"
#include "PlugWrap/EntryGuard.h"

#include <cstring>
#include <string>

namespace PlugWrap {

void writeStateChunk(const tPlugState& iState, std::vector<char>& ioBytes)
{
    // Existing bytes in ioBytes stay in front. A map holding only "a" = "1" adds eight bytes: the
    // four magic bytes, then a, 0x00, 1, 0x00.
    ioBytes.insert(ioBytes.end(), kStateChunkMagic, kStateChunkMagic + sizeof(kStateChunkMagic));
    for (const auto& [key, value] : iState)
    {
        // c_str() and its NUL: a text ends at its first NUL byte, so an entry
        // can never split into more strings than it is.
        ioBytes.insert(ioBytes.end(), key.c_str(), key.c_str() + std::strlen(key.c_str()) + 1);
        ioBytes.insert(ioBytes.end(), value.c_str(), value.c_str() + std::strlen(value.c_str()) + 1);
    }
}

bool readStateChunk(const void* iData, int iSize, tPlugState& oState)
{
    // Cleared before the first check, so a refused chunk cannot leave entries of an earlier parse
    // behind.
    oState.clear();
    if (iData == nullptr || iSize < kStateChunkMinBytes)
    {
        if (isTraceEnabled())
            tracePrintf("setStateInformation Failed, to small");
        return false;
    }
    const char* bytes = static_cast<const char*>(iData);
    if (std::memcmp(bytes, kStateChunkMagic, sizeof(kStateChunkMagic)) != 0)
    {
        if (isTraceEnabled())
            tracePrintf("setStateInformation Failed, not magic PEVR");
        return false;
    }
    // count is the number of finished strings: an even count means the next one is a key, an odd
    // count a value.
    int count = 0;
    std::string key;
    int start = static_cast<int>(sizeof(kStateChunkMagic));
    for (int i = start; i < iSize; ++i)
    {
        if (bytes[i] != '\0')
            continue;
        std::string text(bytes + start, bytes + i);
        if (count % 2 == 0)
            key = std::move(text);
        else
            oState[key] = std::move(text);
        ++count;
        start = i + 1;
    }
    if (count % 2 != 0)
    {
        if (isTraceEnabled())
            tracePrintf("setStateInformation Failed, odd ending, count = %d, missing value: %s", count, key.c_str());
        // Pairs before the dangling key were already stored, so they are dropped too.
        oState.clear();
        return false;
    }
    return true;
}

bool saveStateChunk(iPlug* iPlug, std::vector<char>& ioBytes)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::getStateInformation");
    if (iPlug == nullptr)
        return false;
    // What the plug throws is traced and answered as false: nothing leaves
    // into the host.
    return guardedEntry("JuceWrapFilter::getStateInformation", false, [&] {
        // The local map is filled first, so a getState that throws leaves ioBytes untouched.
        tPlugState state;
        iPlug->getState(state);
        writeStateChunk(state, ioBytes);
        return true;
    });
}

bool loadStateChunk(iPlug* iPlug, const void* iData, int iSize)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::setStateInformation");
    if (iPlug == nullptr)
        return false;
    return guardedEntry("JuceWrapFilter::setStateInformation", false, [&] {
        tPlugState state;
        if (!readStateChunk(iData, iSize, state))
            return false;
        iPlug->setState(state);
        return true;
    });
}

} // namespace PlugWrap
