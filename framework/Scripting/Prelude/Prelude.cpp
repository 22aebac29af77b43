#include "Scripting/Prelude/Prelude.h"

namespace {
// Generated from Prelude.lua when the build is configured.
const unsigned char kPreludeBytes[] = {
#include "PreludeScript.inc"
    0x00};
} // namespace

std::string_view getPreludeScript()
{
    return std::string_view(reinterpret_cast<const char*>(kPreludeBytes), sizeof(kPreludeBytes) - 1);
}
