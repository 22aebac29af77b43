#pragma once
// The calling convention of the editor's script functions (the entries of
// cLuaGGUIWindow's function table) and the small pure helpers behind some of
// them. A function receives the procedure name at position 0 and the
// script's arguments after it, reads them by position through the typed
// readers of LuaValue and appends one value per script result. There is no
// "Bad parameters!" message: a value of the wrong kind, or a missing one,
// fails with LuaValue's type mismatch, which the window's proc reports.
//
// Threads: the message thread, like every script function. No state.
#include "Resources/Utils/Digest.h"
#include "Scripting/Binding/LuaValue.h"

#include <cstddef>
#include <cstdint>
#include <string>

/// Argument iPosition (1 = the first after the name). Past the end of the
/// list the answer is nil, so a missing argument fails its typed reader
/// exactly like one of the wrong kind and nothing beyond the list is read.
const Diluculum::LuaValue& scriptArgument(const Diluculum::LuaValueList& iArgs, size_t iPosition);

class cLuaGGUIWindow;
/// Registers the host-automation functions: the parameter push, the wrapper
/// type and the parameter curves (GUIHostAutomation.cpp).
void registerAutomationFunctions(cLuaGGUIWindow& ioWindow);
/// Registers the automation gesture functions (GUIHostAutomation.cpp).
void registerHostAutomationFunctions(cLuaGGUIWindow& ioWindow);
/// Registers the drawing-resource functions (GUIDrawingResources.cpp).
void registerDrawingResourceFunctions(cLuaGGUIWindow& ioWindow);
/// Registers the functions over every instance's model
/// (GUIInstanceFunctions.cpp).
void registerInstanceFunctions(cLuaGGUIWindow& ioWindow);
/// Registers the functions over the window's beat library
/// (GUIBeatFunctions.cpp).
void registerBeatFunctions(cLuaGGUIWindow& ioWindow);


/// The process's bitmap byte count as scripts see it: a 32-bit signed count,
/// so larger totals stay at INT32_MAX instead of wrapping negative.
int32_t saturatedPixelDataSize(int64_t iBytes);
