#pragma once
// fastModelGet (id) and fastModelSet (id, value): the scripts' fast path to
// the model, for scripts on the audio path. They skip the argument lists of
// the class binding and trace nothing on success, but for a number held to
// the object's range in force (Model/ValueRange.h), which is told as every
// way a value comes in tells it (on an audio thread, later).
//
// Both find the store through an upvalue of their closures (not through the
// state's extra space, which Debian's interpreter is built without), so they
// reach the same store from coroutines too. The id is the first argument
// truncated to an integer (0 for anything that is not a number or numeric
// text) and checked against the store with one compare: an id that names no
// object raises the script error "fastModelGet" / "fastModelSet" and the state
// stays usable.
struct lua_State;

/// Registers both globals; needs the connection link in the state's registry.
void registerFastModelAccess(lua_State* ioState);
