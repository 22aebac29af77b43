#pragma once
// Bounds Lua 5.1's pattern matcher. The matcher recurses once for each
// quantified item and each capture bracket of a pattern and has no limit of
// its own, so a long pattern (a script's, or one built from data) overflows
// the native stack of whatever thread runs the script. The guarded string
// functions refuse such patterns before matching; all others reach the
// library's own functions unchanged.
//
// Called on the thread that owns the state, once, after the string library
// is open.
#include <cstddef>

struct lua_State;

namespace Diluculum {

/// Deepest recursion a pattern may ask of the matcher (the limit later Lua
/// versions build into it).
constexpr int kMaxPatternDepth = 200;

/// An upper bound of the matcher's recursion depth for the pattern: its
/// quantified single-character items and its capture brackets.
int patternDepth(const char* iPattern, size_t iLength);

/// Replaces string.find, string.match, string.gmatch and string.gsub by
/// functions that raise "bad argument #2 to '<name>' (pattern too complex)"
/// for a pattern deeper than kMaxPatternDepth (find with its plain flag set
/// matches no pattern and is never refused), then run the library's own.
/// Strings' methods are these same functions.
void installPatternGuards(lua_State* ioState);

} // namespace Diluculum
