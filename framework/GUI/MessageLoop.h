#pragma once
// Asking the application's message loop to stop: the sync tool ends this way
// after a fatal GUI report, and the script function "quit" in a standalone
// application. The default stops JUCE's dispatch loop when a message manager
// exists; tests install a recorder.
//
// Threads: the message thread.
#include <functional>

/// Asks the installed stopper (JUCE's by default) to stop the loop.
void stopMessageLoop();
/// Replaces the stopper; an empty function restores JUCE's.
void setMessageLoopStopper(std::function<void()> iStopper);
