#pragma once
// Where the window's input comes from besides the frame's events: the state
// of the modifier and arrow keys, which idle polls rather than receives. The
// window's events themselves (mouse, wheel, keys, dropped files, key polling)
// are members of cLuaGGUIWindow in GUIInput.cpp.
//
// Threads: the host's message thread only.
#include <memory>

/// The physical key state at the time of the call.
class iKeyStates
{
public:
    virtual ~iKeyStates() = default;
    /// 1 Shift, 2 Control, 3 Escape, 4 Alt, 5 either Windows/Super key,
    /// 6 up, 7 down, 8 left, 9 right arrow; other codes are never down.
    virtual bool isKeyDown(int iKeyCode) = 0;
};

/// The platform's isKeyDown (always up on a machine without a display).
std::unique_ptr<iKeyStates> createSystemKeyStates();
