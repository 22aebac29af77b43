// The editor frame without a window: sizes from the plug's size and zoom,
// repaint margins, the paint clip mapped to GUI pixels, the dirty-rectangle
// copy into the backing image (pixel exact, clipped, retina), mouse, wheel,
// key and file-drop mapping, the popup's accept and reject rules as the
// GUI sees them, and a GUI whose creation fails.
#include "EditorTestSupport.h"
#include "LogUtils/Trace.h"

#include <gtest/gtest.h>

namespace {

using EditorTest::sPaintedRect;

// Calls the frame's methods directly, with no host and no native window. Each test sets fPlug's
// fields, opens an editor on it and reads the outcome from the plug's record or from an image.
class JuceWrapEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fSilent);
        // The cache is shared by all editors, so a scale kept from an earlier test must not reach
        // this one.
        JuceWrapEditorComponent::resetDesktopScaleCache();
    }
    void TearDown() override
    {
        // Closed by hand so that the editor goes while the silent console is still set.
        fEditor.reset();
        TraceDetail::resetForTests();
    }

    // Size, zoom and rectangles must be set on fPlug before this call, because the constructor
    // already makes the GUI. On a second call the new editor is built before the old one is
    // deleted, and both GUIs write to the same record, so fDestroyed is then true although the new
    // GUI lives.
    JuceWrapEditorComponent& open()
    {
        fEditor = std::make_unique<JuceWrapEditorComponent>(fProcessor, fPlug);
        return *fEditor;
    }
    const std::vector<std::string>& calls() const { return fPlug.fSeen->fCalls; }

    /// Paints the whole editor (or a clip of it) into an image of its size.
    juce::Image paint(juce::Rectangle<int> iClip = {})
    {
        // Starts out cleared to transparent, so a pixel that nothing was drawn on reads 0.
        juce::Image out(juce::Image::ARGB, fEditor->getWidth(), fEditor->getHeight(), true);
        juce::Graphics g(out);
        // An empty rectangle, the default, stands for the whole editor.
        if (!iClip.isEmpty())
            g.reduceClipRegion(iClip);
        fEditor->paint(g);
        return out;
    }

    // First, so that JUCE is started before the other members are built and shut down after they
    // are gone. The editor is last for the same reason: it is deleted before the processor and
    // plug it was given.
    juce::ScopedJuceInitialiser_GUI fJuce;
    TraceDetail::cSilentTraceConsole fSilent;
    EditorTest::cNullProcessor fProcessor;
    EditorTest::cStubPlug fPlug;
    std::unique_ptr<JuceWrapEditorComponent> fEditor;
};

uint32_t argb(const juce::Image& iImage, int iX, int iY)
{
    return iImage.getPixelAt(iX, iY).getARGB();
}

} // namespace

TEST_F(JuceWrapEditor, TheEditorIsThePlugSizeTimesTheZoomTruncated)
{
    struct sSizeCase
    {
        int fWidth, fHeight;
        float fZoom;
        int fEditorWidth, fEditorHeight;
    };
    // Truncated, not rounded: 333 x 1.25 = 416.25 gives 416, and 301 x 0.5 = 150.5 gives 150, with
    // 99 x 0.5 = 49.5 giving 49.
    const sSizeCase cases[] = {
        {600, 400, 1.5f, 900, 600},
        {333, 200, 1.25f, 416, 250},
        {300, 200, 1.0f, 300, 200},
        {301, 99, 0.5f, 150, 49},
    };
    for (const sSizeCase& c : cases)
    {
        SCOPED_TRACE(c.fWidth);
        fPlug.fWidth = c.fWidth;
        fPlug.fHeight = c.fHeight;
        fPlug.fZoom = c.fZoom;
        open();
        EXPECT_EQ(fEditor->getWidth(), c.fEditorWidth);
        EXPECT_EQ(fEditor->getHeight(), c.fEditorHeight);
        // The effective zoom is taken back from the truncated width, so the second case has 416 /
        // 333, about 1.2492, instead of 1.25.
        EXPECT_FLOAT_EQ(fEditor->getEffectiveZoom(), static_cast<float>(c.fEditorWidth) / c.fWidth);
        ASSERT_NE(fEditor->getGUI(), nullptr) << "the GUI is made during construction";
        // The GUI is told the plug's own size, not the zoomed one, and this is the last call it
        // gets during construction.
        EXPECT_EQ(fPlug.fSeen->last(), EditorTest::formatCall("size %g %g", c.fWidth, c.fHeight));
    }
}

TEST_F(JuceWrapEditor, AZoomChangeResizesTheEditorAtTheNextMouseMove)
{
    open();
    // Changing the plug alone resizes nothing; the editor compares sizes when the next mouse event
    // arrives.
    fPlug.fZoom = 2.0f;
    fEditor->mouseMove(EditorTest::mouseAt(*fEditor, 10.0f, 10.0f));
    EXPECT_EQ(fEditor->getWidth(), 600);
    EXPECT_EQ(fEditor->getHeight(), 400);
    fPlug.fWidth = 400;
    fEditor->mouseMove(EditorTest::mouseAt(*fEditor, 12.0f, 10.0f));
    EXPECT_EQ(fEditor->getWidth(), 800);
    // Being the last entry, the size call comes after any move the same event passed on.
    EXPECT_EQ(fPlug.fSeen->last(), "size 400 200") << "the GUI follows the plug size";
}

TEST_F(JuceWrapEditor, ARepaintCoversTheScaledRectangleWithOneEditorPixelOfMargin)
{
    struct sRepaintCase
    {
        const char* fName;
        int fX, fY, fW, fH;
        float fZoom;
        juce::Rectangle<int> fArea;
    };
    // At zoom 2 the left edge is 10 x 2 - 1 = 19 and the width 5 x 2 + 2 = 12. At 1.25 the edge
    // 3.75 is rounded down to 3, less 1, and the width 3.75 up to 4, plus 2, giving 2 and 6. At
    // the corner the position stops at 0 while the width keeps both margins: 7.5 goes up to 8,
    // plus 2. At the far edge 579 + 22 would pass 600, so 21 remain.
    const sRepaintCase cases[] = {
        {"zoom 2", 10, 10, 5, 5, 2.0f, {19, 19, 12, 12}},
        {"zoom 1 is exact", 10, 10, 5, 5, 1.0f, {10, 10, 5, 5}},
        {"the margin stops at the corner", 0, 0, 5, 5, 1.5f, {0, 0, 10, 10}},
        {"clipped at the far edges", 290, 190, 10, 10, 2.0f, {579, 379, 21, 21}},
        {"fractional zoom rounds outwards", 3, 3, 3, 3, 1.25f, {2, 2, 6, 6}},
        {"a negative height repaints nothing", 3, 3, 3, -30, 1.0f, {}},
    };
    for (const sRepaintCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // The editor's size at this zoom, truncated as in the size test; it is the limit the area
        // is clipped to.
        const int sw = static_cast<int>(300 * c.fZoom);
        const int sh = static_cast<int>(200 * c.fZoom);
        EXPECT_EQ(JuceWrapEditorComponent::repaintArea(c.fX, c.fY, c.fW, c.fH, c.fZoom, sw, sh), c.fArea);
    }
}

TEST_F(JuceWrapEditor, PaintAsksTheGUIForTheClipInGUIPixels)
{
    fPlug.fZoom = 2.0f;
    open();
    // Odd numbers, to show the truncation at zoom 2: 21 / 2 gives 10, 31 / 2 gives 15, 101 / 2
    // gives 50 and 61 / 2 gives 30.
    paint({21, 31, 101, 61});
    EXPECT_EQ(fPlug.fSeen->fDrawArea[0], 10);
    EXPECT_EQ(fPlug.fSeen->fDrawArea[1], 15);
    EXPECT_EQ(fPlug.fSeen->fDrawArea[2], 50);
    EXPECT_EQ(fPlug.fSeen->fDrawArea[3], 30);
    paint();
    EXPECT_EQ(fPlug.fSeen->fDrawArea[2], 300) << "never wider than the plug";
    EXPECT_EQ(fPlug.fSeen->fDrawArea[3], 200);
}

TEST_F(JuceWrapEditor, DirtyRectanglesAreCopiedIntoTheBackingImagePixelExact)
{
    // The rectangles must not overlap, since each is checked for its own colour throughout. The
    // second is half transparent with a red above its alpha, a value that survives only a plain
    // copy of the bits.
    fPlug.fRects = {{10, 20, 30, 15, 0xFF336699u}, {100, 50, 7, 9, 0x80FF0000u}, {0, 0, 1, 1, 0xFF010203u}};
    open();
    const juce::Image out = paint();
    const juce::Image& backing = fEditor->getBackingImage();
    ASSERT_EQ(backing.getWidth(), 300);
    ASSERT_EQ(backing.getHeight(), 200);
    for (const sPaintedRect& r : fPlug.fRects)
    {
        SCOPED_TRACE(r.fX);
        for (int y = r.fY; y < r.fY + r.fH; ++y)
            for (int x = r.fX; x < r.fX + r.fW; ++x)
            {
                // Reads the stored bits, because getPixelAt would undo the premultiplied alpha and
                // change the half transparent colour.
                const juce::Image::BitmapData data(backing, x, y, 1, 1);
                uint32_t raw = 0;
                std::memcpy(&raw, data.getPixelPointer(0, 0), 4);
                ASSERT_EQ(raw, r.fColour) << x << "," << y;
            }
    }
    EXPECT_EQ(argb(out, 10, 20), 0xFF336699u) << "drawn 1:1";
    EXPECT_EQ(argb(out, 39, 34), 0xFF336699u);
    // The first block ends at column 39, so this is the first pixel to its right. The stub's
    // buffer is opaque black there; 0 shows that only the reported rectangles were copied.
    EXPECT_EQ(argb(out, 40, 34), 0u) << "outside every dirty rectangle nothing is drawn";
}

TEST_F(JuceWrapEditor, AHighDensityGUIHasABackingImageTwiceThePlugSizeDrawnAtHalfScale)
{
    fPlug.fRetina = true;
    fPlug.fZoom = 1.5f;
    // In back-buffer pixels, which are twice as fine as the plug's.
    fPlug.fRects = {{40, 40, 20, 20, 0xFF00FF00u}};
    open();
    const juce::Image out = paint();
    // The stub tells its density through draw, so the factor is checked after a paint.
    EXPECT_EQ(fEditor->getRetinaFactor(), 2);
    EXPECT_EQ(fEditor->getBackingImage().getWidth(), 600);
    EXPECT_EQ(fEditor->getBackingImage().getHeight(), 400);
    // Image pixels 40..59 land on editor pixels 30..45 (x 0.5 x 1.5).
    EXPECT_EQ(argb(out, 31, 31), 0xFF00FF00u);
    // The samples stay a pixel inside the block and clear of it outside, because scaling may blend
    // the edges themselves.
    EXPECT_EQ(argb(out, 44, 44), 0xFF00FF00u);
    EXPECT_EQ(argb(out, 47, 47), 0u);
}

TEST_F(JuceWrapEditor, ARectangleReachingOutsideTheImageIsCopiedClipped)
{
    open();
    paint();
    std::vector<uint32_t> pixels(20 * 10);
    // Each source pixel carries its own index, so a copy shifted by a column or a row shows a
    // wrong number.
    for (size_t n = 0; n < pixels.size(); ++n)
        pixels[n] = 0xFF000000u | static_cast<uint32_t>(n);
    // Of 20 columns starting at -5, 15 land on columns 0 to 14; of 10 rows starting at 195, the
    // first 5 land on 195 to 199. The last argument is the source's row length in bytes.
    fEditor->copyPixelsToImage(-5, 195, 20, 10, pixels.data(), 20 * 4);
    const juce::Image& backing = fEditor->getBackingImage();
    // Image pixel (0, 195) is source pixel (5, 0); (14, 199) is (19, 4).
    EXPECT_EQ(backing.getPixelAt(0, 195).getARGB(), 0xFF000005u);
    // Source row 4, column 19: 4 x 20 + 19 = 99.
    EXPECT_EQ(backing.getPixelAt(14, 199).getARGB(), 0xFF000000u | (4u * 20u + 19u));
    fEditor->copyPixelsToImage(400, 400, 5, 5, pixels.data(), 20); // wholly outside: nothing
}

TEST_F(JuceWrapEditor, MousePositionsReachTheGUIDividedByTheZoom)
{
    fPlug.fWidth = 600;
    fPlug.fHeight = 400;
    fPlug.fZoom = 1.5f;
    open();
    // 150 / 1.5 = 100 and 75 / 1.5 = 50.
    fEditor->mouseMove(EditorTest::mouseAt(*fEditor, 150.0f, 75.0f));
    EXPECT_EQ(fPlug.fSeen->last(), "move 100 50");
    const size_t before = calls().size();
    fEditor->mouseMove(EditorTest::mouseAt(*fEditor, 150.0f, 75.0f));
    EXPECT_EQ(calls().size(), before) << "no move without a change";
    // A drag reaches the GUI as an ordinary move, since it has no drag call of its own: 3 / 1.5 =
    // 2 and 6 / 1.5 = 4.
    fEditor->mouseDrag(EditorTest::mouseAt(*fEditor, 3.0f, 6.0f));
    EXPECT_EQ(fPlug.fSeen->last(), "move 2 4");
}

TEST_F(JuceWrapEditor, EveryGUIMouseUpFollowsAMatchingMouseDown)
{
    open();
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    const juce::ModifierKeys middle(juce::ModifierKeys::middleButtonModifier);
    struct sButtonCase
    {
        const char* fName;
        std::function<void(JuceWrapEditorComponent&)> fAct;
        std::vector<std::string> fCalls;
    };
    // The third number in each call is the button: 0 left, 1 right, 2 middle. A down on a button
    // already marked down first sends the missing up, at the new position, and an up without a
    // down first sends the down. While left is held, a press whose flags hold both buttons sends
    // only the right one, as left is already marked. With no button flag nothing is sent.
    const sButtonCase cases[] = {
        {"a click",
         [&](auto& e) {
             e.mouseButtonDown(left, 1, 2);
             e.mouseButtonUp(left, 1, 2);
         },
         {"down 1 2 0", "up 1 2 0"}},
        {"a second down while marked down",
         [&](auto& e) {
             e.mouseButtonDown(left, 1, 2);
             e.mouseButtonDown(left, 3, 4);
             e.mouseButtonUp(left, 3, 4);
         },
         {"down 1 2 0", "up 3 4 0", "down 3 4 0", "up 3 4 0"}},
        {"an up without a down", [&](auto& e) { e.mouseButtonUp(right, 5, 6); }, {"down 5 6 1", "up 5 6 1"}},
        {"right while left is down",
         [&](auto& e) {
             e.mouseButtonDown(left, 1, 1);
             e.mouseButtonDown(left.withFlags(juce::ModifierKeys::rightButtonModifier), 1, 1);
             e.mouseButtonUp(left, 1, 1);
             e.mouseButtonUp(right, 1, 1);
         },
         {"down 1 1 0", "down 1 1 1", "up 1 1 0", "up 1 1 1"}},
        {"middle",
         [&](auto& e) {
             e.mouseButtonDown(middle, 7, 8);
             e.mouseButtonUp(middle, 7, 8);
         },
         {"down 7 8 2", "up 7 8 2"}},
        {"no button at all",
         [&](auto& e) {
             e.mouseButtonDown({}, 1, 1);
             e.mouseButtonUp({}, 1, 1);
         },
         {}},
    };
    for (const sButtonCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // Drops the size call from construction and the previous case's calls, so the whole list
        // can be compared.
        fPlug.fSeen->fCalls.clear();
        c.fAct(*fEditor);
        EXPECT_EQ(calls(), c.fCalls);
        // Each case ends with all three buttons released, so none leaves a state behind for the
        // next.
        for (int b = 0; b < 3; ++b)
            EXPECT_FALSE(fEditor->isButtonMarkedDown(b));
    }
}

TEST_F(JuceWrapEditor, JuceMouseDownAndUpMoveFirstThenPressInGUIPixels)
{
    fPlug.fZoom = 2.0f;
    open();
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    fEditor->mouseDown(EditorTest::mouseAt(*fEditor, 20.0f, 40.0f, left));
    fEditor->mouseUp(EditorTest::mouseAt(*fEditor, 22.0f, 40.0f, left));
    // The whole log since construction, hence the size call in front. Each press and release
    // follows a move to its own position: 20 / 2 = 10 and 40 / 2 = 20 for the down, 22 / 2 = 11
    // for the up.
    const std::vector<std::string> expected = {"size 300 200", "move 10 20", "down 10 20 0", "move 11 20",
                                               "up 11 20 0"};
    EXPECT_EQ(calls(), expected);
}

TEST_F(JuceWrapEditor, WheelDeltasAreScaledAndTheirSignFollowsTheWheelDirection)
{
    fPlug.fZoom = 2.0f;
    open();
    juce::MouseWheelDetails wheel{};
    wheel.deltaX = 0.5f;
    wheel.deltaY = -1.0f;
    fEditor->mouseWheelMove(EditorTest::mouseAt(*fEditor, 40.0f, 60.0f), wheel);
    EXPECT_EQ(calls()[calls().size() - 2], "move 20 30") << "the GUI takes the position from the move";
    // The wheel call itself carries the undivided editor position, 40 and 60. The factor is
    // negative for a normal wheel, so 0.5 becomes about -1.42 and -1 about 2.84.
    EXPECT_EQ(fPlug.fSeen->last(), EditorTest::formatCall("wheel %g %g %g %g %d", 40.0, 60.0, 0.5f * -2.8444445f,
                                                           -1.0f * -2.8444445f, 0));
    // Only the sign of the factor and the flag at the end change.
    wheel.isReversed = true;
    fEditor->mouseWheelMove(EditorTest::mouseAt(*fEditor, 40.0f, 60.0f), wheel);
    EXPECT_EQ(fPlug.fSeen->last(), EditorTest::formatCall("wheel %g %g %g %g %d", 40.0, 60.0, 0.5f * 2.8444445f,
                                                           -1.0f * 2.8444445f, 1));
}

TEST_F(JuceWrapEditor, KeysReachTheGUIAsNamesOrTheirCharacter)
{
    open();
    struct sKeyCase
    {
        juce::KeyPress fKey;
        const char* fText;
    };
    // The arrows, Return and Escape go by name; other keys send their text character as UTF-8, so
    // 0xe9 becomes two bytes. F1 has no text character and is still sent, as an empty string.
    const sKeyCase cases[] = {
        {juce::KeyPress(juce::KeyPress::returnKey), "KeyPress_Return"},
        {juce::KeyPress(juce::KeyPress::escapeKey), "KeyPress_Escape"},
        {juce::KeyPress(juce::KeyPress::leftKey), "KeyPress_Left"},
        {juce::KeyPress(juce::KeyPress::upKey), "KeyPress_Up"},
        {juce::KeyPress(juce::KeyPress::rightKey), "KeyPress_Right"},
        {juce::KeyPress(juce::KeyPress::downKey), "KeyPress_Down"},
        {juce::KeyPress('a', juce::ModifierKeys::shiftModifier, 'A'), "A"},
        {juce::KeyPress(0xe9, {}, 0xe9), "\xc3\xa9"},
        {juce::KeyPress(juce::KeyPress::F1Key), ""},
    };
    for (const sKeyCase& c : cases)
    {
        SCOPED_TRACE(c.fText);
        const bool handled = fEditor->keyPressed(c.fKey);
        EXPECT_EQ(fPlug.fSeen->last(), std::string("key ") + c.fText);
        // The stub answers true for Return alone, so the frame must pass on the GUI's result and
        // not decide itself.
        EXPECT_EQ(handled, std::string(c.fText) == "KeyPress_Return") << "the GUI's answer";
    }
}

TEST_F(JuceWrapEditor, DroppedFilesReachTheGUIAtTheirEditorPosition)
{
    fPlug.fZoom = 2.0f;
    open();
    EXPECT_TRUE(fEditor->isInterestedInFileDrag({"/x.wav"}));
    fEditor->filesDropped({"/tmp/a.wav", juce::String::fromUTF8("/tmp/\xc3\xa9.mid")}, 30, 40);
    // A mouse event at the same place would have arrived as 15 and 20.
    EXPECT_EQ(fPlug.fSeen->last(), "drop 30 40 2") << "not divided by the zoom";
    ASSERT_EQ(fPlug.fSeen->fDropped.size(), 2u);
    EXPECT_EQ(fPlug.fSeen->fDropped[0], u"/tmp/a.wav");
    // The paths arrive as UTF-16, so the two UTF-8 bytes of the accented letter are one unit here.
    EXPECT_EQ(fPlug.fSeen->fDropped[1], u"/tmp/\u00e9.mid");
}

TEST_F(JuceWrapEditor, ThePopupReportsAcceptedTextAndTheStartingTextOnReject)
{
    open();
    PopupTextEditor& popup = *fEditor->getPopup();
    auto& field = *popup.getTextEditor();
    // The starting text as createTextEditor records it (the modal part runs
    // in the windowed tests).
    fEditor->textEditChanged(&popup, "ignored");
    // The false suppresses JUCE's own change notification, so the direct call below is what
    // produces the report.
    field.setText("typed", false);
    popup.textEditorTextChanged(field);
    EXPECT_EQ(fPlug.fSeen->fText, u"typed");
    EXPECT_FALSE(fPlug.fSeen->fTextFinished);

    // Accepting sends the same text once more, now marked finished, and hides the field.
    popup.textEditorReturnKeyPressed(field);
    EXPECT_EQ(fPlug.fSeen->fText, u"typed");
    EXPECT_TRUE(fPlug.fSeen->fTextFinished);
    EXPECT_FALSE(field.isVisible());

    // Text that differs from both the accepted and the starting text, so that a reject which
    // reported the field's content would be noticed.
    field.setText("changed", false);
    popup.textEditorEscapeKeyPressed(field);
    EXPECT_EQ(fPlug.fSeen->fText, u"") << "the starting text (none was given)";
    EXPECT_TRUE(fPlug.fSeen->fTextFinished);

    fPlug.fSeen->fCalls.clear();
    // The field was hidden by the reject above; without this rule hiding it could report the text
    // a second time.
    popup.textEditorFocusLost(field);
    EXPECT_TRUE(calls().empty()) << "losing focus while hidden accepts nothing";
}

TEST_F(JuceWrapEditor, APasswordNeverReachesTheTrace)
{
    std::vector<std::string> lines;
    // The callback is a plain function pointer and cannot capture, so the list's address travels
    // through the integer context.
    setTraceCallback([](const char* iLine,
                        uint64_t iContext) { reinterpret_cast<std::vector<std::string>*>(iContext)->push_back(iLine); },
                     reinterpret_cast<uint64_t>(&lines));
    setTraceEnabled(true);
    open();
    PopupTextEditor& popup = *fEditor->getPopup();
    auto& field = *popup.getTextEditor();
    // The password character is what marks the field's text as secret; it is set before the text
    // and stays set through the typing, reject and hide calls.
    field.setPasswordCharacter('*');
    field.setText("hunter2", false);
    popup.textEditorTextChanged(field);
    popup.textEditorEscapeKeyPressed(field);
    popup.returnAndHide();
    // Zero turns the masking off, so the same field now holds ordinary text.
    field.setPasswordCharacter(0);
    field.setText("plain", false);
    popup.textEditorTextChanged(field);
    // Guards against an empty success: with tracing off the password would be absent as well, so
    // an ordinary text has to be found.
    bool plainSeen = false;
    for (const std::string& line : lines)
    {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        plainSeen = plainSeen || line.find("PopupTextEditor::textEditorTextChanged: plain") != std::string::npos;
    }
    EXPECT_TRUE(plainSeen) << "other text is traced";
}

TEST_F(JuceWrapEditor, AFailedGUICreationLeavesTheFrameBlankAndIsTriedAgain)
{
    std::vector<std::string> lines;
    setTraceCallback([](const char* iLine,
                        uint64_t iContext) { reinterpret_cast<std::vector<std::string>*>(iContext)->push_back(iLine); },
                     reinterpret_cast<uint64_t>(&lines));
    // Set before open(), because the first attempt is made in the constructor.
    fPlug.fFailCreation = true;
    open();
    EXPECT_EQ(fEditor->getGUI(), nullptr);
    EXPECT_EQ(fEditor->getWidth(), 300) << "the frame has its size";
    paint();
    fEditor->mouseMove(EditorTest::mouseAt(*fEditor, 5.0f, 5.0f));
    // With no GUI to ask, input is reported as not handled.
    EXPECT_FALSE(fEditor->mouseButtonDown(juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1, 1));
    EXPECT_FALSE(fEditor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    // The plug counts before it throws, so failed attempts are included: construction, the paint
    // and the input calls above.
    EXPECT_GE(fPlug.fGUIsMade, 4) << "every call tries again";
    bool logged = false;
    // Both parts have to be in one line: the exception's text and the source file it was caught
    // for.
    for (const std::string& line : lines)
        logged = logged || (line.find("Exception std::runtime_error(e.what()) thrown at") != std::string::npos &&
                            line.find("JuceWrapEditorComponent.cpp") != std::string::npos);
    EXPECT_TRUE(logged);

    fPlug.fFailCreation = false;
    // The next call that needs the GUI makes it; the editor does not have to be reopened.
    paint();
    EXPECT_NE(fEditor->getGUI(), nullptr);
}

TEST_F(JuceWrapEditor, ClosingTheEditorDeletesTheGUI)
{
    open();
    EXPECT_FALSE(fPlug.fSeen->fDestroyed);
    fEditor.reset();
    // The record belongs to the plug as well as the GUI, so it can still be read here.
    EXPECT_TRUE(fPlug.fSeen->fDestroyed);
}
