/*
 * Connects the library's alerts and key queries to JUCE's GUI. isAvailable is the gate: showAlert
 * asks it before creating a presenter, and isKeyDown asks it before reading key state. The
 * presenter packs texts and answer into one request, has the box run on the message thread and
 * reads the answer back from that request.
 */
#include "System/JuceDesktop.h"

#include "StringUtils/JuceStrings.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace JuceDesktop {

namespace {

// The alert box converts its texts to UTF-16 through the lenient conversion,
// so a malformed caption still shows as well as it can.
juce::String toJuceString(const std::string& iUtf8)
{
    const std::u16string wide = utf8ToWString(iUtf8.c_str());
    // The cast only changes the name of the 16-bit unit type. juce::String copies the text, so it
    // may outlive wide.
    return juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(wide.c_str())));
}

class JuceAlertPresenter : public AlertPresenter
{
public:
    AlertAnswer present(const std::string& iCaption, const std::string& iText) override
    {
        // The answer starts as Failed, so every path that shows no box reports that without
        // further code.
        Request request{toJuceString(iCaption), toJuceString(iText), AlertAnswer::Failed};
        // Creating a manager here would make the calling thread the message thread.
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (manager == nullptr)
            return AlertAnswer::Failed;
        // From another thread the call blocks until the function has run, so the request can live
        // on this stack. That thread must not hold the message manager lock, or both sides wait
        // forever.
        if (manager->isThisTheMessageThread())
            showOnMessageThread(&request);
        else
            manager->callFunctionOnMessageThread(&showOnMessageThread, &request);
        return request.answer;
    }

private:
    struct Request
    {
        juce::String caption;
        juce::String text;
        AlertAnswer answer;
    };

    static void* showOnMessageThread(void* iRequest)
    {
        auto& request = *static_cast<Request*>(iRequest);
        auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
        std::unique_ptr<juce::AlertWindow> box(lookAndFeel.createAlertWindow(
            request.caption, request.text, "OK", "Cancel", {}, juce::MessageBoxIconType::WarningIcon, 2, nullptr));
        // The answer stays Failed, which makes cAlertGate turn off all later alerts.
        if (box == nullptr)
            return nullptr;
        box->setAlwaysOnTop(true);
        box->toFront(true);
        // The look and feel gives the first button the result 1.
        request.answer = box->runModalLoop() == 1 ? AlertAnswer::OK : AlertAnswer::Cancel;
        return nullptr;
    }
};

} // namespace

bool isAvailable()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == 0)
        return false;
    return juce::MessageManager::getInstanceWithoutCreating() != nullptr;
}

std::shared_ptr<AlertPresenter> makeAlertPresenter()
{
    return std::make_shared<JuceAlertPresenter>();
}

bool isKeyDown(int iKeyCode)
{
    // The range is tested first, so an unknown code never reaches the environment or JUCE.
    if (iKeyCode < 1 || iKeyCode > 9 || !isAvailable())
        return false;
    switch (iKeyCode)
    {
        case 1: return juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown();
        case 2: return juce::ModifierKeys::getCurrentModifiersRealtime().isCtrlDown();
        case 3: return juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::escapeKey);
        case 4: return juce::ModifierKeys::getCurrentModifiersRealtime().isAltDown();
        case 5: return false; // JUCE has no state for the Windows/Super keys here
        case 6: return juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::upKey);
        case 7: return juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::downKey);
        case 8: return juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::leftKey);
        case 9: return juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::rightKey);
        default: return false;
    }
}

} // namespace JuceDesktop
