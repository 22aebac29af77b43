// The demo product's editor over a booted instance, driven headless through
// the windowless editor frame: a mouse drag on a knob moves its host
// parameter inside one host gesture, a click on the bypass switch toggles
// it, a host change reaches the knob, and the meters run while it is open.
#include "../../Idle/ManualIdleDriver.h"
#include "../DemoProductFixture.h"
#include "GUI/GGUI.h"
#include "GUI/LuaGGUIWindow.h"
#include "PlugWrap/GUIProxy.h"
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "PlugWrap/Idle/IdleHandler.h"
#include "PlugWrap/JUCE/Editor/HeadlessEditor.h"
#include "Plugin/PluginComposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

class DemoEditor : public PlugWrapTest::DemoProductFixture
{
protected:
    // A failed ASSERT here ends the set-up and GoogleTest then skips the test body, so tests may
    // use the instance and fEditor unchecked.
    void SetUp() override
    {
        PlugWrapTest::DemoProductFixture::SetUp();
        ASSERT_TRUE(fHost.create([this] { return new JuceWrapFilter(frameworkRebootServices(), fIdle); }));
        // The streamed front() is evaluated only when the check fails, that is when there is a
        // text, so it never runs on an empty list.
        ASSERT_TRUE(fPresenter->fTexts.empty()) << fPresenter->fTexts.front();
        fHost.prepare(48000.0, 512);
        fEditor = std::make_unique<cHeadlessEditor>(*filter().getPlug());
        ASSERT_TRUE(fEditor->hasGUI());
        // Comes last, so that a test's first notifications are those of its own gestures and not
        // of booting or opening the editor.
        fHost.clearNotifications();
    }
    void TearDown() override
    {
        // The editor was built on the instance's plug, so it has to go before the host destroys
        // that instance. After a set-up that failed early it is still null, which reset() accepts.
        fEditor.reset();
        fHost.destroy();
        InstanceTest::InstanceFixture::TearDown();
    }

    // The cast is unchecked; it holds because the factory given to fHost.create() makes a
    // JuceWrapFilter. Use it only between create() and destroy().
    JuceWrapFilter& filter() { return static_cast<JuceWrapFilter&>(fHost.processor()); }

    // Finds the index by exact name, the first match winning. An unknown name is recorded as a
    // failure but does not stop the test, so a caller that must not go on with -1 has to assert on
    // the result itself.
    int paramIndex(const char* iName)
    {
        for (int i = 0; i < fHost.paramCount(); ++i)
            if (fHost.paramName(i) == iName)
                return i;
        ADD_FAILURE() << "no host parameter " << iName;
        return -1;
    }

    /// The text the editor's last drawing pass put at (iX, iY), or "(none)".
    std::string drawnTextAt(int iX, int iY)
    {
        PlugWrap::iGUI* gui = fEditor->gui();
        // Proxies may wrap proxies, so this unwraps until the cast fails. A null target ends the
        // loop too, and the cast below then yields null as well.
        while (auto* proxy = dynamic_cast<cGUIProxy*>(gui))
            gui = proxy->getTarget().get();
        auto* window = dynamic_cast<cLuaGGUIWindow*>(gui);
        if (window == nullptr)
            return "(no scripted window)";
        // A text is 1001, x, y, w, h, -1, colour, alpha, flags, 0, length
        // and its bytes.
        const std::string find = "local P = GUIPrimitives\n"
                                 "for i = 1, GUIPrimitivesN - 10 do\n"
                                 "  if P[i] == 1001 and P[i + 1] == " +
                                 std::to_string(iX) + " and P[i + 2] == " + std::to_string(iY) +
                                 " and P[i + 5] == -1 then\n"
                                 "    return string.char(unpack(P, i + 11, i + 10 + P[i + 10]))\n"
                                 "  end\n"
                                 "end\n"
                                 "return '(none)'\n";
        // The script stops at GUIPrimitivesN - 10 so that the length at i + 10 is still inside the
        // list. The bytes follow it: a length of 3 reads i + 11 to i + 13. It steps value by
        // value, not text by text, so the position and the -1 are what tell a text's start from a
        // 1001 that is some other value. The first match wins.
        return window->getScriptConnection()->doString(find, "").at(0).asString();
    }

    // Drags straight up or down at iX with two moves, one half-way and one to the end, so a drag
    // that stays within the range gives at least two "set" notifications.
    void drag(float iX, float iY, float iToY)
    {
        PlugWrap::iGUI& gui = *fEditor->gui();
        gui.mouseMove(iX, iY);
        gui.mouseDown(iX, iY, 0);
        gui.mouseMove(iX, (iY + iToY) / 2.0f);
        gui.mouseMove(iX, iToY);
        gui.mouseUp(iX, iToY, 0);
    }

    // The order of these members matters: the idle handler refers to the driver, the instance in
    // the host is given the idle handler, and the editor is built on the instance. Members are
    // destroyed in reverse, so each goes before what it uses.
    PlugWrapTest::cManualIdleDriver fDriver;
    PlugWrap::cIdleHandler fIdle{fDriver};
    PlugWrap::cAaxHostStandIn fHost;
    std::unique_ptr<cHeadlessEditor> fEditor;
};

} // namespace

TEST_F(DemoEditor, OpensAtTheProductsSizeAndDrawsWithoutAnAlert)
{
    EXPECT_EQ(fEditor->getWidth(), 460);
    EXPECT_EQ(fEditor->getHeight(), 300);
    // Both start at 0, so the checks below pass only if drawAll reports the size itself.
    int width = 0;
    int height = 0;
    const std::vector<uint32_t> pixels = fEditor->drawAll(width, height);
    EXPECT_EQ(width, 460);
    EXPECT_EQ(height, 300);
    EXPECT_TRUE(fPresenter->fTexts.empty()) << fPresenter->fTexts.front();
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), 0) << "every pixel is drawn, opaque";
}

TEST_F(DemoEditor, DraggingAKnobMovesItsHostParameterInOneGesture)
{
    const int drive = paramIndex("TapeDrive");
    const float before = fHost.param(drive);
    drag(176.0f, 78.0f, 48.0f); // 30 pixels up: a fifth of the range
    // 30 pixels give 0.2, so the whole range takes 150 pixels.
    EXPECT_NEAR(fHost.param(drive), before + 0.2f, 1e-4f);
    const std::vector<std::string> told = fHost.notifications();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), "begin " + std::to_string(drive));
    EXPECT_EQ(told.back(), "end " + std::to_string(drive));
    // Compares only the start of each string, as the value after the index is not of interest
    // here. Two is the number of moves drag() makes after the press.
    EXPECT_GE(std::count_if(told.begin(), told.end(),
                            [&](const std::string& t) { return t.rfind("set " + std::to_string(drive) + " ", 0) == 0; }),
              2);

    fHost.clearNotifications();
    // 322 pixels, more than twice the whole range, so the value has to be clamped whatever it was
    // before.
    drag(176.0f, 78.0f, 400.0f); // far down: stops at 0
    EXPECT_EQ(fHost.param(drive), 0.0f);
    // Goes upwards because the drive is at 0 by now: had the knob caught this drag, the value
    // would have risen, whereas a drag down could not show.
    drag(20.0f, 40.0f, 10.0f); // between the knobs: nothing
    EXPECT_EQ(fHost.param(drive), 0.0f);
}

TEST_F(DemoEditor, EachStepOfAKnobDragReachesTheHostOnce)
{
    const int drive = paramIndex("TapeDrive");
    const std::string index = std::to_string(drive);
    PlugWrap::iGUI& gui = *fEditor->gui();
    gui.mouseMove(176.0f, 78.0f);
    gui.mouseDown(176.0f, 78.0f, 0);
    constexpr int kSteps = 5;
    // Each step is 6 pixels, 0.04 of the range, so successive values stay distinct even when
    // printed with three decimals.
    for (int step = 1; step <= kSteps; ++step)
        gui.mouseMove(176.0f, 78.0f - 6.0f * static_cast<float>(step));
    gui.mouseMove(176.0f, 78.0f - 6.0f * kSteps); // no move: nothing to tell
    gui.mouseUp(176.0f, 78.0f - 6.0f * kSteps, 0);
    const std::vector<std::string> told = fHost.notifications();
    // One "begin", five "set" and one "end" make seven; a notification for the repeated move above
    // would make eight. With "begin" at index 0, told[step] is the notification of that step.
    ASSERT_EQ(told.size(), kSteps + 2u);
    EXPECT_EQ(told.front(), "begin " + index);
    EXPECT_EQ(told.back(), "end " + index);
    for (int step = 1; step <= kSteps; ++step)
    {
        SCOPED_TRACE(step);
        EXPECT_EQ(told[static_cast<std::size_t>(step)].rfind("set " + index + " ", 0), 0u);
        // The entry before the first step is the "begin", so comparing values starts with the
        // second.
        if (step > 1)
        {
            EXPECT_NE(told[static_cast<std::size_t>(step)], told[static_cast<std::size_t>(step - 1)])
                << "every notification carries a new value";
        }
    }
}

TEST_F(DemoEditor, TheHostParametersIdsAreTheirNamesAndHashApart)
{
    // The VST3 client numbers parameters by the hash of their ids.
    std::set<int> hashes;
    ASSERT_EQ(fHost.paramCount(), 11);
    for (int i = 0; i < fHost.paramCount(); ++i)
    {
        const juce::String id = filter().getParameterID(i);
        EXPECT_EQ(id, fHost.paramName(i));
        hashes.insert(id.hashCode());
    }
    // A set keeps equal hashes once, so a smaller size means that two ids collide.
    EXPECT_EQ(hashes.size(), 11u);
}

TEST_F(DemoEditor, ClickingTheBypassSwitchTellsTheHostOnce)
{
    const std::string bypass = std::to_string(paramIndex("BypassSwitch"));
    PlugWrap::iGUI& gui = *fEditor->gui();
    gui.mouseMove(360.0f, 266.0f);
    gui.mouseDown(360.0f, 266.0f, 0);
    gui.mouseUp(360.0f, 266.0f, 0);
    // Compares the whole list, so an extra, missing or misplaced notification fails as well.
    EXPECT_EQ(fHost.notifications(), (std::vector<std::string>{"begin " + bypass, "set " + bypass + " 1.000", "end " + bypass}));
}

TEST_F(DemoEditor, AFactoryPresetTellsTheHostEachChangedParameterOnce)
{
    std::vector<float> before;
    for (int i = 0; i < fHost.paramCount(); ++i)
        before.push_back(fHost.param(i));
    PlugWrap::iGUI& gui = *fEditor->gui();
    gui.mouseMove(321.0f, 14.0f); // the next preset
    gui.mouseDown(321.0f, 14.0f, 0);
    gui.mouseUp(321.0f, 14.0f, 0);
    const std::vector<std::string> told = fHost.notifications();
    int changed = 0;
    for (int i = 0; i < fHost.paramCount(); ++i)
    {
        SCOPED_TRACE(fHost.paramName(i).toStdString());
        // An exact comparison: a parameter the preset leaves where it was must keep the very same
        // float and send no "set".
        const bool moved = fHost.param(i) != before[static_cast<std::size_t>(i)];
        changed += moved ? 1 : 0;
        // The space at the end keeps "set 1 " from also matching "set 10 ", as the indices run
        // from 0 to 10.
        const std::string set = "set " + std::to_string(i) + " ";
        EXPECT_EQ(std::count_if(told.begin(), told.end(), [&](const std::string& t) { return t.rfind(set, 0) == 0; }),
                  moved ? 1 : 0);
    }
    // Without this, a click that missed the arrow would pass: nothing moved and nothing told.
    EXPECT_GT(changed, 0);
}

TEST_F(DemoEditor, ClickingTheBypassSwitchTogglesItForTheHost)
{
    const int bypass = paramIndex("BypassSwitch");
    PlugWrap::iGUI& gui = *fEditor->gui();
    // The second round depends on the first: it clicks a switch that is now on and expects it off.
    for (float expected : {1.0f, 0.0f})
    {
        SCOPED_TRACE(expected);
        fHost.clearNotifications();
        gui.mouseMove(360.0f, 266.0f);
        gui.mouseDown(360.0f, 266.0f, 0);
        gui.mouseUp(360.0f, 266.0f, 0);
        EXPECT_EQ(fHost.param(bypass), expected);
        const std::vector<std::string> told = fHost.notifications();
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front(), "begin " + std::to_string(bypass));
        EXPECT_EQ(told.back(), "end " + std::to_string(bypass));
    }
}

TEST_F(DemoEditor, AHostChangeAndTheAudioChangeWhatIsDrawn)
{
    int width = 0;
    int height = 0;
    const std::vector<uint32_t> before = fEditor->drawAll(width, height);
    fHost.setParam(paramIndex("Verb_Mix"), 0.9f);
    juce::AudioBuffer<float> buffer(2, 512);
    for (int block = 0; block < 40; ++block)
    {
        // Filled afresh for every block, since process() works in the buffer itself. The phase
        // counts on over the blocks, so the sine has no jumps; 40 blocks of 512 frames are about
        // 0.43 s at 48 kHz.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample(c, i, 0.5f * std::sin(0.05f * static_cast<float>(block * 512 + i)));
        fHost.process(buffer);
    }
    const std::vector<uint32_t> after = fEditor->drawAll(width, height);
    // Looks for any differing pixel in a rectangle whose right and bottom edges are excluded. Both
    // pictures are indexed with the one width, so they must be the same size.
    auto differsIn = [&](int iX, int iY, int iW, int iH) {
        for (int y = iY; y < iY + iH; ++y)
            for (int x = iX; x < iX + iW; ++x)
                if (before[static_cast<size_t>(y * width + x)] != after[static_cast<size_t>(y * width + x)])
                    return true;
        return false;
    };
    EXPECT_TRUE(differsIn(18, 140, 60, 84)) << "the reverb knob";
    // The counter-check: a picture that changed everywhere would satisfy the other three
    // expectations.
    EXPECT_FALSE(differsIn(82, 48, 60, 84)) << "the sustain knob stays";
    EXPECT_TRUE(differsIn(364, 54, 12, 172)) << "the input meter";
    EXPECT_TRUE(differsIn(16, 244, 256, 44)) << "the level history";
}

TEST_F(DemoEditor, ThePresetArrowsLoadTheFactoryPresetsAsHostEdits)
{
    PlugWrap::iGUI& gui = *fEditor->gui();
    auto click = [&](float iX, float iY) {
        gui.mouseMove(iX, iY);
        gui.mouseDown(iX, iY, 0);
        gui.mouseUp(iX, iY, 0);
    };
    // The rows are run in order on one instance, each starting from the preset the row before it
    // loaded, so they cannot be reordered on their own.
    struct sPresetCase
    {
        const char* fName;
        float fX; ///< the arrow clicked
        float fTapeDrive;
        float fVerbMix;
        float fMix;
    };
    // From "Clean Start": next, then back past the first to the last.
    const sPresetCase cases[] = {{"Drum Room", 321.0f, 0.3f, 0.45f, 1.0f},
                                 {"Clean Start", 159.0f, 0.35f, 0.25f, 1.0f},
                                 {"Wide Wash", 159.0f, 0.2f, 0.6f, 0.7f}};
    for (const sPresetCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        fHost.clearNotifications();
        click(c.fX, 14.0f);
        EXPECT_FLOAT_EQ(fHost.param(paramIndex("TapeDrive")), c.fTapeDrive);
        EXPECT_FLOAT_EQ(fHost.param(paramIndex("Verb_Mix")), c.fVerbMix);
        EXPECT_FLOAT_EQ(fHost.param(paramIndex("Mix")), c.fMix);
        const std::vector<std::string> told = fHost.notifications();
        // Ten is the eleven host parameters without the bypass. Gestures are counted even where
        // the value stays, such as Mix, which is 1.0 in both "Drum Room" and "Clean Start".
        EXPECT_EQ(std::count_if(told.begin(), told.end(), [](const std::string& t) { return t.rfind("begin ", 0) == 0; }),
                  10)
            << "one gesture per parameter of the preset";
    }
    EXPECT_EQ(fHost.param(paramIndex("BypassSwitch")), 0.0f) << "presets leave the bypass alone";
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

// What a host shows for a parameter (its text at the value it holds) is what
// the editor draws for it, over the whole range: at the ends, at the centre
// of the bipolar knobs and at values half-way between two printed numbers,
// where a readout worked out in double precision falls on the other side.
TEST_F(DemoEditor, EveryHostParametersTextIsTheEditorsReadout)
{
    struct sReadoutCase
    {
        const char* fName;
        int fX; ///< where the editor draws its readout
        int fY;
        // A switch: the labels it shows for the host's "on" and "off".
        const char* fOnLabel = nullptr;
        const char* fOffLabel = nullptr;
    };
    const sReadoutCase cases[] = {
        {"Shaper_Attack", 16, 115},  {"Shaper_Sustain", 80, 115},     {"TapeDrive", 144, 115},
        {"CompThreshold", 208, 115}, {"Verb_RoomSize", 272, 115},     {"Verb_Mix", 16, 207},
        {"Width_Width", 80, 207},    {"Limit_Threshold", 144, 207},   {"Mix", 208, 207},
        {"OutGain", 272, 207},       {"BypassSwitch", 324, 252, "BYPASSED", "BYPASS"},
    };
    const float values[] = {0.0f,    0.0075f, 0.015f, 0.03f, 0.25f,  0.35f,   0.4f,  0.45f,  0.4975f, 0.5f,
                            0.5025f, 0.6f,    0.65f,  0.7f,  0.745f, 0.7575f, 0.99f, 0.995f, 1.0f};
    // Makes a newly added host parameter fail here until it has a row. The order of the rows is
    // free, as each is looked up by name.
    ASSERT_EQ(fHost.paramCount(), static_cast<int>(std::size(cases)));
    for (const sReadoutCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const int index = paramIndex(c.fName);
        // Stops before an index of -1 can reach setParam().
        ASSERT_GE(index, 0);
        for (const float value : values)
        {
            SCOPED_TRACE(value);
            fHost.setParam(index, value);
            int width = 0;
            int height = 0;
            // Draws before reading, because drawnTextAt() sees only the last drawing pass and
            // would otherwise return the readout of the previous value.
            fEditor->drawAll(width, height);
            std::string drawn = drawnTextAt(c.fX, c.fY);
            // Only the switch's row has labels; the null check comes first because a string must
            // not be compared with a null pointer. At 1.0 a drawn "BYPASSED" becomes "on". Any
            // other text, "(none)" included, is left as it is and fails the comparison with the
            // host's text.
            if (c.fOnLabel != nullptr && (drawn == c.fOnLabel || drawn == c.fOffLabel))
                drawn = drawn == c.fOnLabel ? "on" : "off";
            EXPECT_EQ(filter().getParameterText(index).toStdString(), drawn);
        }
    }
    EXPECT_TRUE(fPresenter->fTexts.empty());
}
