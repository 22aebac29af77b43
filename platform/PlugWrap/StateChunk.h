#pragma once
// The state chunk the host keeps inside its project: the four ASCII bytes
// "PEVR", then every entry of a plug-state map in key order, each as the
// key's bytes, 0x00, the value's bytes, 0x00. No counts, no version, no
// padding; the host stores the total length.
//
// The reader is the one place where bytes from a project file enter the
// plug-in: it refuses a malformed chunk whole (too short, wrong magic, a key
// without its value) and never reads outside the given bytes.
//
// The host adaptor's state calls go through saveStateChunk and
// loadStateChunk: they catch what the plug's getState / setState throws, so
// no exception ever leaves into the host. Any thread; only local data.
#include "PlugWrap/PlugWrap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PlugWrap {

/// The chunk's first four bytes.
constexpr char kStateChunkMagic[4] = {'P', 'E', 'V', 'R'};
/// Shorter chunks are refused, so the four bytes of an empty map are too.
constexpr int kStateChunkMinBytes = 6;

/// Appends the magic and every entry. Keys and values end at their first
/// NUL byte (a map made from model objects holds none).
void writeStateChunk(const tPlugState& iState, std::vector<char>& ioBytes);

/// Parses the chunk into oState (cleared first). A key that occurs twice
/// keeps its later value; bytes after the last 0x00 are ignored. Returns
/// false, oState empty, for a refused chunk; under verbose tracing it traces
/// "setStateInformation Failed, to small", "setStateInformation Failed, not
/// magic PEVR" or "setStateInformation Failed, odd ending, count = %d,
/// missing value: %s".
bool readStateChunk(const void* iData, int iSize, tPlugState& oState);

/// The host adaptor's save: without a plug nothing; otherwise the plug's
/// getState into an empty map, then the chunk appended to ioBytes. When the
/// plug throws, "JuceWrapFilter::getStateInformation exception: " + message
/// is traced (PlugWrap/EntryGuard.h) and nothing is appended; returns
/// whether a chunk was appended.
bool saveStateChunk(iPlug* iPlug, std::vector<char>& ioBytes);

/// The host adaptor's load: without a plug, or for a refused chunk, nothing;
/// otherwise the plug's setState with the map. When the plug throws,
/// "JuceWrapFilter::setStateInformation exception: " + message is traced.
/// Returns whether setState completed.
bool loadStateChunk(iPlug* iPlug, const void* iData, int iSize);

} // namespace PlugWrap
