#include "Scripting/LuaWithModel/Sync/Prelude.h"

#include "Scripting/Prelude/Prelude.h"

// A view of a string literal: its data ends in a NUL.
const char* const kLuaWithModelPreludeChunkName = kPreludeChunkName.data();

const std::string& getLuaWithModelPrelude()
{
    static const std::string kText(getPreludeScript());
    return kText;
}
