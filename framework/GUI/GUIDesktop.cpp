#include "GUI/GUIDesktop.h"

#include "System/JuceDesktop.h"

#include <juce_gui_basics/juce_gui_basics.h>

bool desktopScaleAboveOne()
{
    if (!JuceDesktop::isAvailable())
        return false;
    const juce::MessageManagerLock lock;
    const juce::Displays::Display* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return display != nullptr && display->scale > 1.0;
}
