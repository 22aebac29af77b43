#pragma once
// What the scripted window asks of the desktop it may be shown on. Headless
// (no display, no JUCE message thread) every answer is the plain one.
//
// Threads: the message thread.

/// Whether the main display's user-interface scale is above 1 (the window
/// then prefers its double-density default font); false headless.
bool desktopScaleAboveOne();
