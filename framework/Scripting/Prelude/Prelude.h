#pragma once
// The prelude: the Lua text every script connection runs first, before its
// owner's boot script. It defines the global script interface (m, hooks,
// deferred calls, relation builders, INCLUDE/require, throw, eval ...) on top
// of the connection's cpp object. The text lives in Prelude.lua next to this
// header and is compiled into the library at build time.
#include <string_view>

// Chunk name the connection gives the prelude; also its first line.
inline constexpr std::string_view kPreludeChunkName = "--LuaWithModel";

// The whole prelude text. The bytes are followed by a NUL that is not part
// of the view, so data() may also be used as a C string.
std::string_view getPreludeScript();
