#pragma once
// The script interface every connection runs before its owner's scripts: the
// embedded prelude (Scripting/Prelude/Prelude.lua).
#include <string>

/// The chunk name the prelude runs under.
extern const char* const kLuaWithModelPreludeChunkName;

/// The prelude's text, made once per process.
const std::string& getLuaWithModelPrelude();
