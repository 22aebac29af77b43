#pragma once
// The script interface every connection runs before its owner's scripts.
#include <string>

/// The chunk name the interface runs under.
extern const char* const kLuaWithModelPreludeChunkName;

/// The script text. This version defines only the entry point
/// `luaModelChange` (listen id), which calls the function stored under that
/// listen id in the global table `luaModelChangeHandlers`, if any.
const std::string& getLuaWithModelPrelude();
