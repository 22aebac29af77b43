// Compiled into each plug-in binary itself (never into a static library,
// where nothing would pull it in): the host adaptor makes the editor frame.
// The factory slot it fills is made on first use, so the order of static
// initialisation between this unit and the adaptor's does not matter.
#include "PlugWrap/JUCE/Editor/JuceWrapEditorComponent.h"

namespace {

const bool gEditorRegistered = [] {
    registerJuceWrapEditor();
    return true;
}();

} // namespace
