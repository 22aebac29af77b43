#include "PlugWrap/StateChunk.h"

#include "LogUtils/Trace.h"

#include <cstring>
#include <exception>
#include <string>

namespace PlugWrap {

void writeStateChunk(const tPlugState& iState, std::vector<char>& ioBytes)
{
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
        oState.clear();
        return false;
    }
    return true;
}

namespace {

/// Runs the plug's state call; what it throws is traced with the operation's
/// name and reported as false, so nothing leaves into the host.
template <class tCall>
bool guardedStateCall(const char* iOperation, tCall&& iCall)
{
    try
    {
        return iCall();
    }
    catch (const std::exception& e)
    {
        tracePrintf("%s exception: %s", iOperation, e.what());
    }
    catch (...)
    {
        tracePrintf("%s exception: unknown", iOperation);
    }
    return false;
}

} // namespace

bool saveStateChunk(iPlug* iPlug, std::vector<char>& ioBytes)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::getStateInformation");
    if (iPlug == nullptr)
        return false;
    return guardedStateCall("getStateInformation", [&] {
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
    return guardedStateCall("setStateInformation", [&] {
        tPlugState state;
        if (!readStateChunk(iData, iSize, state))
            return false;
        iPlug->setState(state);
        return true;
    });
}

} // namespace PlugWrap
