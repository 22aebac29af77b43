#pragma once
// The only part of the System library that talks to JUCE's GUI classes.
// Everything here answers "not available" / false on a headless machine, so
// callers need no display to run.
#include "System/Alert.h"

#include <memory>

namespace JuceDesktop {

/// A display to draw on and a JUCE message thread to run dialogs on.
bool isAvailable();

/// The presenter that shows a modal, always-on-top juce::AlertWindow with the
/// buttons "OK" and "Cancel" on the message thread.
std::shared_ptr<AlertPresenter> makeAlertPresenter();

/// Whether the key is held down now, 1 Shift, 2 Control, 3 Escape, 4 Alt,
/// 5 Windows/Super, 6 up, 7 down, 8 left, 9 right; false for other codes and
/// when the desktop is not available.
bool isKeyDown(int iKeyCode);

} // namespace JuceDesktop
