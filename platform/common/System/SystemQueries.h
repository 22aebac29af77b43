#pragma once
// Small queries about the machine that scripts and the editor read.
#include <string>

/// Whether a key is held down now: 1 Shift, 2 Control, 3 Escape, 4 Alt,
/// 5 either Windows/Super key, 6 cursor up, 7 down, 8 left, 9 right. Any
/// other code, and every code on a machine without a display, gives false.
bool isKeyDown(int iKeyCode);

/// Major version of the system's web browser control. This system has no
/// such control, so the result is "".
std::string getBrowserMajorVersion();

/// The major version within a browser control's version text: "9.0…" gives
/// "9"; another text beginning with "9" names the real major version in its
/// characters 2 and 3 ("9.11.17763.0" gives "11"); any other text gives its
/// first character. Empty text, and a "9…" text too short to hold the real
/// version, give "".
std::string browserMajorVersionOf(const std::string& iVersionText);
