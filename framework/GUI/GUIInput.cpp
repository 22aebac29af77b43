// The window's input events: pointer, buttons, wheel, keys and dropped files
// become model values and script hooks, then the end of the event lets the
// scripts react and sends the dirty rectangles to the frame.
#include "GUI/GUIInput.h"

#include "GUI/GUIErrorSink.h"
#include "GUI/LuaGGUIWindow.h"
#include "Scripting/Binding/LuaState.h"
#include "StringUtils/JuceStrings.h"
#include "System/Alert.h"
#include "System/SystemQueries.h"

namespace {

// Carries window events into bound model values and Lua hooks, and polls keys that arrive as no
// event. The pointer, button and wheel handlers pass their work to runInputEvent, which refuses it
// while an alert shows and otherwise runs it and endOfEvent in one guarded call. keyPressed
// repeats that pattern itself because it must bring back the script's answer, and filesDropped
// sends its position through mouseMove before calling its hook. pollKeyStates works the other way
// round, asking the source held in fKeys, which setKeyStates can replace.
class cSystemKeyStates : public iKeyStates
{
public:
    bool isKeyDown(int iKeyCode) override { return ::isKeyDown(iKeyCode); }
};

constexpr int kMiddleButton = 2;

} // namespace

std::unique_ptr<iKeyStates> createSystemKeyStates() { return std::make_unique<cSystemKeyStates>(); }

void cLuaGGUIWindow::setKeyStates(std::unique_ptr<iKeyStates> iKeys)
{
    // A null argument keeps the current source, because pollKeyStates calls through fKeys without
    // testing it.
    if (iKeys)
        fKeys = std::move(iKeys);
}

bool cLuaGGUIWindow::runInputEvent(const char* iOperation, const std::function<void()>& iWork)
{
    if (isAlertShowing())
        return false;
    const std::string prefix = std::string("cLuaGGUIWindow ") + iOperation + " caught ";
    fEventProbe.begin(*fClock);
    runGuiGuarded(prefix + "exception: ", prefix + "unknown exception", [&] {
        // Both calls share the guard, so an exception from the work skips endOfEvent for this
        // event.
        iWork();
        endOfEvent();
    });
    fEventProbe.end(*fClock);
    // True means the event was taken up, not that the work succeeded; only a showing alert gives
    // false.
    return true;
}

void cLuaGGUIWindow::mouseMove(float iX, float iY)
{
    runInputEvent("mouseMove", [&] {
        fMouseX.set(iX);
        fMouseY.set(iY);
        // Folds both coordinates into one number, so a single value follows the pointer: 10, 20
        // gives 11 * 1000 + 1000 + 20 = 12020.
        fMousePosChange.set((iX + 1.0f) * 1000.0f + 1000.0f + iY);
    });
}

bool cLuaGGUIWindow::mouseDown(float, float, int iButton)
{
    if (iButton == kMiddleButton)
        return false;
    return runInputEvent("mouseDown", [&] {
        // Only 0 and 1 may index fMouseDown; button 3, say, writes nothing but still goes through
        // endOfEvent.
        if (iButton == 0 || iButton == 1)
            fMouseDown[iButton].set(1.0f);
    });
}

bool cLuaGGUIWindow::mouseUp(float, float, int iButton)
{
    if (iButton == kMiddleButton)
        return false;
    return runInputEvent("mouseUp", [&] {
        if (iButton == 0 || iButton == 1)
            fMouseDown[iButton].set(0.0f);
    });
}

bool cLuaGGUIWindow::mouseWheelMove(float, float, float iDeltaX, float iDeltaY, bool iReversed)
{
    return runInputEvent("mouseWheelMove", [&] {
        // The wheel values are running totals, not the last step: deltas of 2 and then -0.5 leave
        // 1.5.
        fMouseWheelX.set(fMouseWheelX.get() + iDeltaX);
        fMouseWheelY.set(fMouseWheelY.get() + iDeltaY);
        fMouseWheelReverse.set(iReversed ? -1.0f : 1.0f);
    });
}

bool cLuaGGUIWindow::keyPressed(const std::string& iKey)
{
    if (isAlertShowing())
        return false;
    bool answer = false;
    runGuiGuarded("cLuaGGUIWindow keyPressed caught exception: ", "cLuaGGUIWindow keyPressed caught unknown exception",
                  [&] {
                      // Set before the hook runs, because the hook gets no arguments and can find
                      // the key only in the model.
                      fKeyPressed.set(iKey.c_str());
                      if (fLua)
                      {
                          // A product without the hook does not use keys: no
                          // answer and nothing to report. A hook that answers
                          // with anything but a boolean is a fault.
                          const bool hasHook = fLua->getLuaState()->getGlobal("keyPressed").type() !=
                                               Diluculum::kLuaNil;
                          // The "and" keeps Lua from calling a missing hook; the expression then
                          // gives nil instead of an error.
                          const Diluculum::LuaValueList results =
                              fLua->doString("return keyPressed and keyPressed()", "");
                          if (hasHook)
                              answer = (results.empty() ? Diluculum::LuaValue() : results.front()).asBoolean();
                      }
                      endOfEvent();
                  });
    // Still false when the hook is missing or the guarded work ended early.
    return answer;
}

void cLuaGGUIWindow::filesDropped(float iX, float iY, const PlugWrap::tWidePaths& iPaths)
{
    mouseMove(iX, iY);
    runGuiGuarded("cLuaGGUIWindow filesDropped caught exception: ",
                  "cLuaGGUIWindow filesDropped caught unknown exception", [&] {
                      if (!fLua)
                          return;
                      const std::shared_ptr<Diluculum::LuaState> state = fLua->getLuaState();
                      if (state->getGlobal("mouseFilesDropped").type() == Diluculum::kLuaNil)
                          return;
                      Diluculum::LuaValueList paths;
                      paths.reserve(iPaths.size());
                      for (const std::u16string& path : iPaths)
                          paths.emplace_back(wideToUtf8String(path.c_str()));
                      state->call("mouseFilesDropped", paths);
                  });
}

void cLuaGGUIWindow::pollKeyStates()
{
    struct sKey
    {
        Model::cFloatWrap& fValue;
        int fCode;
    };
    const sKey keys[] = {{fControlKeyDown, 2}, {fShiftKeyDown, 1}, {fEscapeKeyDown, 3},
                         {fAltKeyDown, 4},     {fCmdWinKeyDown, 5}, {fUpKeyDown, 6},
                         {fDownKeyDown, 7},    {fLeftKeyDown, 8},  {fRightKeyDown, 9}};
    // Unbound values are skipped, so their keys are not even queried.
    for (const sKey& key : keys)
        if (key.fValue.isBound())
            key.fValue.set(fKeys->isKeyDown(key.fCode) ? 1.0f : 0.0f);
}
