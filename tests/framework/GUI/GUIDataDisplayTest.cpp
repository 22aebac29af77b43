// The data display opcodes over model data the tests fill: golden images of
// every opcode at density 1 and 2, the edge cases of each one, and hostile
// operands and data (short data, bad ids, counts <= 0, huge sizes) that must
// draw nothing or stay inside the data (run under ASan).
#include "GUI/GUIDataDisplay.h"
#include "GUI/GUIFloatOpcodes.h"

#include "BlockSystem/AudioViz/AudioVizHistory.h"
#include "LogUtils/Trace.h"
#include "Model/MidiEvent.h"
#include "Model/Store.h"
#include "Render/Font.h"
#include "Render/ProceduralCurve.h"

#include "../../support/PngFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

// The canvas size in logical units. At density 2 the same area has 400 x 240 pixels.
constexpr int32_t kWidth = 200;
constexpr int32_t kHeight = 120;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Mirrors the record that the wave opcode reads from raw bytes, so the order and the sizes of the
// fields matter, and the unused ones must stay to hold their places.
struct sTransientRecord
{
    int64_t fUnused = 0;
    double fPosition = 0.0;
    float fFingerprint[9] = {};
    float fCentroid = 0.0f;
    float fEnergy = 0.0f;
    float fTransient = 0.0f;
    float fPeak = 0.0f;
    float fUnused3 = 0.0f;
};
// 8 + 8 + 9 x 4 + 5 x 4 = 72 bytes, with no padding. A changed field would shift everything behind
// it in the bytes the opcode reads.
static_assert(sizeof(sTransientRecord) == 72);

// Each test fills a model, draws one opcode straight onto a canvas in memory and looks at the
// pixels. No window or script is involved, and the operands are plain floats in which object ids
// travel as numbers.
class DataDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fSilent);
        createBuiltInFont(fFont);
        makeCanvas(1.0f);
    }
    // The trace console set above is a member of this fixture, so it must be unhooked before the
    // fixture goes.
    void TearDown() override { TraceDetail::resetForTests(); }

    // Also serves to wipe the canvas between cases: a new one is all zero, which litPixels and
    // litColumns count as empty. The pixel size grows with the scale, while the clip stays in
    // logical units.
    void makeCanvas(float iScale)
    {
        fCanvas.create(static_cast<int32_t>(kWidth * iScale), static_cast<int32_t>(kHeight * iScale));
        fCanvas.setScale(iScale);
        fCanvas.setClipRect(0, 0, kWidth, kHeight);
    }

    // Stores the values as their raw bytes in a string object, as the opcodes expect them. The
    // length is passed in bytes because the data may contain zeros. T has to be a plain type
    // without pointers or owned memory.
    template <typename T>
    int32_t bytesObject(const char* iName, const std::vector<T>& iValues)
    {
        const int32_t id = fModel->create(iName, Model::kTypeString);
        fModel->setString(id, reinterpret_cast<const char*>(iValues.data()),
                          static_cast<int32_t>(iValues.size() * sizeof(T)));
        return id;
    }

    int32_t floatObject(const char* iName, float iValue)
    {
        const int32_t id = fModel->create(iName, Model::kTypeFloat);
        fModel->setFloat(id, iValue);
        return id;
    }

    /// A list of ids of new float objects holding the values.
    int32_t idList(const std::string& iName, const std::vector<float>& iValues, int32_t iLeading = 0)
    {
        // The leading entries are -1, which is no object. The value bars skip the first two ids of
        // their list, so their lists are made with iLeading = 2.
        std::vector<int32_t> ids(static_cast<std::size_t>(iLeading), -1);
        // Each value becomes an object of its own, "Bars_0", "Bars_1" and so on. The list under
        // the plain name holds only their ids.
        for (std::size_t i = 0; i < iValues.size(); ++i)
            ids.push_back(floatObject((iName + "_" + std::to_string(i)).c_str(), iValues[i]));
        return bytesObject(iName.c_str(), ids);
    }

    /// A history ring of the given values (slot i = value i), newest at iNewest;
    /// returns the id of its id list.
    int32_t ring(const std::string& iName, const std::vector<float>& iValues, int32_t iNewest)
    {
        // A local helper is enough: the slots, the position and the id list live in the model and
        // remain when it goes out of scope.
        Block::cAudioVizHistory history;
        history.init(fModel, iName, static_cast<int32_t>(iValues.size()), 0.0f, true);
        for (std::size_t i = 0; i < iValues.size(); ++i)
            fModel->setFloat(history.getSlotIds()[i], iValues[i]);
        fModel->setFloat(history.getPositionId(), static_cast<float>(iNewest));
        return fModel->nameToId((iName + "Conf").c_str());
    }

    // The opcode gets a bare pointer and can't tell how many operands follow it, so the count is
    // checked here first. A failed ASSERT leaves only this helper, and the test goes on without
    // the draw.
    void draw(int32_t iOpcode, std::initializer_list<float> iOperands)
    {
        std::vector<float> operands(iOperands);
        ASSERT_EQ(static_cast<int32_t>(operands.size()), dataDisplayOperandCount(iOpcode));
        drawDataDisplay(iOpcode, operands.data(), fCanvas, *fModel, fFont);
    }

    // Takes device pixels, not logical units. The two agree only at scale 1, at which the tests
    // that call it draw.
    int32_t pixel(int32_t iX, int32_t iY) const
    {
        return static_cast<int32_t>(fCanvas.getPixels()[iY * fCanvas.getPixelWidth() + iX]);
    }
    int32_t litPixels() const
    {
        int32_t lit = 0;
        for (int32_t i = 0; i < fCanvas.getPixelWidth() * fCanvas.getPixelHeight(); ++i)
            lit += fCanvas.getPixels()[i] != 0 ? 1 : 0;
        return lit;
    }
    /// Columns of row iY that hold any colour.
    std::vector<int32_t> litColumns(int32_t iY) const
    {
        std::vector<int32_t> columns;
        for (int32_t x = 0; x < fCanvas.getPixelWidth(); ++x)
            if (pixel(x, iY) != 0)
                columns.push_back(x);
        return columns;
    }

    TraceDetail::cSilentTraceConsole fSilent;
    Model::tStorePtr fModel = Model::createStore(3000);
    sdCanvas fCanvas;
    std::unique_ptr<sdFont> fFont;
};

// Fourteen drum hits on MIDI channel 10, each followed 100 ticks later by its note-off. With 1920
// ticks to a quarter note they are an eighth apart, so the last ones, from tick 8640 on, lie
// beyond a length of four quarters. The velocities rise from 40 to 118, and the seven notes come
// round twice.
std::vector<PlugWrap::cMidiEvent> drumPattern()
{
    std::vector<PlugWrap::cMidiEvent> events;
    const uint8_t notes[] = {36, 38, 42, 45, 50, 70, 20};
    for (int32_t i = 0; i < 14; ++i)
    {
        events.push_back({i * 960, 0x99, notes[i % 7], static_cast<uint8_t>(40 + 6 * i), 0});
        events.push_back({i * 960 + 100, 0x89, notes[i % 7], 0, 0});
    }
    return events;
}

// A sine whose height grows from 0.3 towards 0.9, so a graph that is mirrored or starts at the
// wrong slot looks different from the right one.
std::vector<float> wave(int32_t iCount, float iPhase)
{
    std::vector<float> values;
    for (int32_t i = 0; i < iCount; ++i)
        values.push_back(std::sin(static_cast<float>(i) * 0.11f + iPhase) * (0.3f + 0.6f * i / iCount));
    return values;
}

// ---- Golden images --------------------------------------------------------

TEST_F(DataDisplay, EveryOpcodeMatchesItsGoldenImageAtBothDensities)
{
    const int32_t events = bytesObject("Events", drumPattern());
    const int32_t bars = idList("Bars", {0.1f, 0.5f, 0.9f, 0.3f, 0.7f, 1.0f}, 2);
    const int32_t polarLeft = idList("PolarL", wave(24, 0.0f));
    const int32_t polarRight = idList("PolarR", wave(24, 1.3f));
    const int32_t waveId = bytesObject("Wave", wave(kWidth, 0.4f));
    std::vector<sTransientRecord> transients(3);
    for (int32_t i = 0; i < 3; ++i)
    {
        transients[i].fPosition = 0.2 + 0.3 * i;
        for (int32_t k = 0; k < 9; ++k)
            transients[i].fFingerprint[k] = 0.1f * static_cast<float>((k + i) % 9);
        transients[i].fCentroid = 100.0f * (i + 1);
        transients[i].fEnergy = 0.5f + i;
        transients[i].fTransient = 1.0f;
        transients[i].fPeak = i == 1 ? 0.05f : 0.8f; // the middle one below the peak threshold
    }
    const int32_t transientId = bytesObject("Transients", transients);
    // All three rings have their newest value at slot 37 of 200, so a graph across the full ring
    // has to wrap round from its last slot to its first.
    const int32_t main = ring("Main", wave(kWidth, 0.0f), 37);
    const int32_t second = ring("Second", wave(kWidth, 2.0f), 37);
    std::vector<float> markerValues(kWidth, 0.0f);
    // Every 23rd slot gets a marker value and the others stay 0: slot 5 gets 5.4, slot 28 gets
    // 4.4, slot 51 gets 3.4. The added 0.4 keeps a marker from being 0 where i % 6 is 0, as at
    // slot 120.
    for (int32_t i = 5; i < kWidth; i += 23)
        markerValues[static_cast<std::size_t>(i)] = static_cast<float>(i % 6) + 0.4f;
    const int32_t markers = ring("Markers", markerValues, 37);

    // In each command the first number is the opcode and the rest are its operands, so data() + 1
    // is what the opcode receives.
    struct sScene
    {
        const char* fName;
        std::vector<std::vector<float>> fCommands; // opcode, operands
    };
    // Ids are passed as floats, which hold whole numbers exactly up to 2 to the power of 24, far
    // above any id here.
    const float m = static_cast<float>(main), s = static_cast<float>(second), k = static_cast<float>(markers);
    const std::vector<sScene> scenes = {
        {"notes",
         {{1015, 0, 0, 200, 60, 0x40C0FF, 1, 4, float(events), 0, 8},
          {1015, 0, 60, 200, 60, 0xFFC040, 0.8f, 4, float(events), 1, 8}}},
        {"grid", {{1016, 4, 4, 192, 50, 0xFFFFFF, 0.7f, 4, 0.5f, 16}, {1016, 4, 64, 192, 50, 0x80FF80, 1, 2, 0.75f, 8}}},
        {"bars", {{1018, 0, 0, 200, 60, float(bars), 6, 4, 1, 0x60A0FF}, {1018, 0, 60, 200, 60, float(bars), 6, 2, 2, 0}}},
        {"wave",
         {{1019, 0, 0, 200, 120, 0x30E0A0, 0.9f, 0xFF4040, 0.8f, float(waveId), float(transientId), 0.5f, 0.1f, 0.1f, 1,
           0, 0, 0}}},
        {"polar", {{1020, 0, 0, 200, 120, 1.5f, 0xE0E040, 1, float(polarLeft), float(polarRight), 24, 1}}},
    };
    // All ten styles get the same operands, so the images differ by the style alone. The name is
    // left null because the check below makes one from the index.
    std::vector<sScene> graphs;
    for (int32_t style = 0; style <= 9; ++style)
        graphs.push_back({nullptr,
                          {{1017, 0, 10, 190, 100, 0x4080FF, 0.85f, m, s, float(style), 0xFF8040, k, -1, 0, -40, 0.5f,
                            4, 10, -1}}});

    for (const float scale : {1.0f, 2.0f})
    {
        // Draws one scene on a new canvas and compares it with its stored image, named for example
        // "data_bars_scale2" or "data_graph3_scale1". A mismatch is only an EXPECT, so the
        // remaining images are still compared.
        const auto check = [&](const std::string& iName, const std::vector<std::vector<float>>& iCommands) {
            SCOPED_TRACE(iName);
            makeCanvas(scale);
            // Opaque ground: the tint mode (5) of most of these draws shows
            // only over colour.
            fCanvas.fillRectSolid({0, 0, kWidth, kHeight}, 0xFF606878u);
            for (const std::vector<float>& command : iCommands)
                drawDataDisplay(static_cast<int32_t>(command[0]), command.data() + 1, fCanvas, *fModel, fFont);
            const std::string name = "data_" + iName + "_scale" + std::to_string(static_cast<int>(scale));
            EXPECT_TRUE(PevrelTest::matchesGolden("framework/GUI", name, fCanvas.getPixelWidth(),
                                                  fCanvas.getPixelHeight(), fCanvas.getPixels()));
        };
        for (const sScene& scene : scenes)
            check(scene.fName, scene.fCommands);
        for (std::size_t style = 0; style < graphs.size(); ++style)
            check("graph" + std::to_string(style), graphs[style].fCommands);
    }
}

// ---- Through the program's interpreter --------------------------------------

TEST_F(DataDisplay, TheInterpreterMovesPastEachOpcodesOperandsAndStopsAShortOne)
{
    // Empty tables will do, since these opcodes take their data from the model and use no images
    // or other resources.
    const tGUIResourceTable noTable;
    std::vector<sdRect> clips;
    cProceduralCurve curve;
    sDrawingContext context{fCanvas, noTable, noTable, fFont, false, clips, curve, *fModel};
    struct sProgramCase
    {
        int32_t fOpcode;
        std::size_t fOperands;
    };
    // The operand counts the interpreter must step over, not counting the opcode itself.
    const sProgramCase cases[] = {{1015, 10}, {1016, 9}, {1017, 18}, {1018, 9}, {1019, 17}, {1020, 11}};
    for (const sProgramCase& c : cases)
    {
        SCOPED_TRACE(c.fOpcode);
        // The opcode with -1 for every operand (no data), then a bare 1008.
        std::vector<float> program(1 + c.fOperands, -1.0f);
        program[0] = static_cast<float>(c.fOpcode);
        // Shows that the step was right: the interpreter finds the 1008 only if it skipped exactly
        // the operands before it. For 1015 the program has 1 + 10 + 1 = 12 numbers, and 12 must
        // come back.
        program.push_back(1008.0f);
        EXPECT_EQ(drawFromFloatSpec(static_cast<int32_t>(program.size()), program.data(), context),
                  static_cast<int32_t>(program.size()));
        // One operand short.
        program.resize(c.fOperands);
        // Cutting the program to fOperands numbers leaves the opcode and one operand too few, and
        // drops the 1008 as well: 10 numbers for 1015, which needs 11.
        try
        {
            drawFromFloatSpec(static_cast<int32_t>(program.size()), program.data(), context);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), kTruncatedProgramText);
        }
    }
}

// ---- Edge cases of the opcodes ---------------------------------------------

TEST_F(DataDisplay, BeatGridOfSixteenStraightStepsDrawsSeventeenLinesEndingAtTheRightEdge)
{
    // The swing of 0.5 puts every second step exactly halfway, so the lines are evenly spaced.
    draw(1016, {10, 0, 160, 20, 0xFFFFFF, 1, 4, 0.5f, 16});
    // Step 0 is three pixels wide (9..11); then one line every 160 / 16 = 10
    // pixels, the seventeenth at x + w = 170.
    std::vector<int32_t> expected = {9, 10, 11};
    for (int32_t step = 1; step <= 16; ++step)
        expected.push_back(10 + step * 10);
    EXPECT_EQ(litColumns(5), expected);
}

TEST_F(DataDisplay, BeatGridWithoutAPositiveLengthDrawsNothingAndEnds)
{
    struct sGridCase
    {
        const char* fName;
        float fBeats, fSwing, fSteps;
    };
    // Each case leaves no usable positive distance between the lines, either through the beats or
    // through the steps. Three steps count as none, since anything below four draws nothing.
    const sGridCase cases[] = {
        {"no steps", 4, 0.5f, 0},       {"steps below four", 4, 0.5f, 3}, {"negative beats", -4, 0.5f, 16},
        {"zero beats", 0, 0.5f, 16},    {"NaN beats", kNaN, 0.5f, 16},    {"negative steps", 4, 0.5f, -16},
        {"infinite beats", INFINITY, 0.5f, 16},
    };
    for (const sGridCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        makeCanvas(1.0f);
        draw(1016, {0, 0, 200, 20, 0xFFFFFF, 1, c.fBeats, c.fSwing, c.fSteps});
        EXPECT_EQ(litPixels(), 0);
    }
    // A tiny positive length would take millions of steps: the line cap ends it.
    draw(1016, {0, 0, 200, 20, 0xFFFFFF, 1, 1e-30f, 0.5f, 16});
}

TEST_F(DataDisplay, MidiNotesSkipNoteOffsAndEventsPastTheLength)
{
    // One bar of 4 quarter notes over 192 pixels, six lanes of 10 pixels.
    const std::vector<PlugWrap::cMidiEvent> events = {
        {0, 0x89, 36, 0, 0},         // note-off: no mark
        {1920 * 4 + 1, 0x99, 36, 127, 0}, // past the length
        {1920, 0x99, 36, 127, 0},    // kick, lane 5, a quarter in: x 48
    };
    const int32_t id = bytesObject("Events", events);
    // At 192 pixels for four quarters, a quarter is 48 pixels wide.
    draw(1015, {0, 0, 192, 60, 0xFFFFFF, 1, 4, float(id), 0, 8});
    // Only the kick's triangle (x 48 .. 51, y 50 .. 60) is drawn.
    EXPECT_NE(pixel(49, 55), 0);
    // The note-off at tick 0 would have left its mark here.
    EXPECT_EQ(pixel(1, 55), 0);
    // An event past the length must be dropped, not pulled back to the right edge.
    EXPECT_EQ(pixel(190, 55), 0);
    // The five lanes above the kick's must be empty. ASSERT stops at the first stray pixel instead
    // of reporting thousands.
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 192; ++x)
            ASSERT_EQ(pixel(x, y), 0) << x << "," << y;
}

TEST_F(DataDisplay, ValueBarsOfStyleTwoShowTheHeatColourOfTheirValue)
{
    const int32_t id = idList("Bars", {0.5f}, 2);
    // Over opaque black the blend comes down to the bar's own colour times its alpha, which can be
    // worked out by hand.
    fCanvas.fillRectSolid({0, 0, kWidth, kHeight}, 0xFF000000u);
    // The colour operand at the end is 0, black, so anything visible must come from the value's
    // heat colour.
    draw(1018, {0, 0, 20, 10, float(id), 1, 0, 2, 0});
    const uint32_t heat = heatColour(0.5f);
    // Blend at alpha 229 over opaque black: each channel c x 229 / 255.
    const uint32_t got = static_cast<uint32_t>(pixel(5, 5));
    // Red, green and blue in turn; the alpha byte is not compared. A channel of 200 should come
    // out as 200 x 229 / 255 = 179, give or take 1 for rounding.
    for (int shift : {16, 8, 0})
    {
        const int expected = static_cast<int>(((heat >> shift) & 0xFF) * 229 / 255);
        EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), expected, 1) << shift;
    }
}

TEST_F(DataDisplay, WaveWithEveryTransientAtOrBelowThePeakThresholdDrawsNoMarker)
{
    // Both records have a peak of exactly 0.3, the same as the threshold operand, so this tests
    // that a peak has to be above the threshold and not just reach it.
    std::vector<sTransientRecord> transients(2);
    for (sTransientRecord& t : transients)
    {
        t.fPosition = 0.5;
        t.fPeak = 0.3f;
        t.fTransient = 1.0f;
        t.fEnergy = 1.0f;
        t.fFingerprint[0] = 1.0f;
    }
    const int32_t id = bytesObject("Transients", transients);
    // The wave's id is -1, so no wave is drawn and any lit pixel would belong to a marker.
    draw(1019, {0, 0, 200, 100, 0xFFFFFF, 1, 0xFF0000, 1, -1, float(id), 0.5f, 0.3f, 0.5f, 1, 0, 0, 0});
    EXPECT_EQ(litPixels(), 0);
    transients[0].fPeak = 0.31f;
    // 144 is the size of two records of 72 bytes. The object keeps its id and only its bytes are
    // replaced.
    fModel->setString(id, reinterpret_cast<const char*>(transients.data()), 144);
    draw(1019, {0, 0, 200, 100, 0xFFFFFF, 1, 0xFF0000, 1, -1, float(id), 0.5f, 0.3f, 0.5f, 0, 0, 0, 0});
    // A peak of 0.31 is enough. The position is a fraction of the width: 0.5 x 200 gives column
    // 100.
    EXPECT_EQ(litColumns(50), std::vector<int32_t>{100});
}

// Under 20 pixels the wave's scale (h - 20) turns negative, so a sample's
// amplitude does too, and a huge one reached INT_MIN, whose column's
// geometry overflowed (UBSan) and drew nothing, and left the column beside it
// garbage. An amplitude beyond the height either way shows as a dot, and the
// next column fades from just beyond the height, as for a sample just beyond.
TEST_F(DataDisplay, AWaveUnderTwentyPixelsHighShowsASampleBeyondItsHeightAsADot)
{
    struct sHugeSampleCase
    {
        int32_t fHeight;
        float fSample;
    };
    // The heights cover a single pixel, the last one below 20 and a negative one. The samples are
    // huge or infinite, of either sign.
    const sHugeSampleCase cases[] = {
        {1, 1e30f},  {1, -1e30f}, {10, 1e30f}, {10, INFINITY}, {10, -std::numeric_limits<float>::max()},
        {19, 3e9f},  {19, 1e30f}, {19, -INFINITY}, {-5, 1e30f},
    };
    // Four samples are drawn over a width of 4, one to a column, so the huge sample at index 2
    // lands in the column kLeft + 2.
    constexpr int32_t kTop = 40, kLeft = 20, kColumn = 2;
    for (const sHugeSampleCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "height " << c.fHeight << ", sample " << c.fSample);
        // An amplitude of -(h + 1.5), which truncates to just beyond the height.
        const auto height = static_cast<float>(c.fHeight);
        // Solves sample x (h - 20) / 2 = -(h + 1.5) for the sample. For a height of 10 it is 2 x
        // 11.5 / 10 = 2.3, whose amplitude is 2.3 x -5 = -11.5, cut to -11: one beyond the height.
        const float justBeyond = 2.0f * (height + 1.5f) / (20.0f - height);
        // Draws the four samples on a new canvas and returns a copy of the pixels, because the
        // next call replaces them. The object's name includes the height and the sample.
        const auto drawn = [&](float iSample) {
            fCanvas.create(kWidth, kHeight);
            const std::string name = "Wave" + std::to_string(c.fHeight) + "_" + std::to_string(iSample);
            const int32_t id = bytesObject(name.c_str(), std::vector<float>{0.3f, 0.6f, iSample, 0.4f});
            draw(1019, {kLeft, kTop, 4, float(c.fHeight), 0x30E0A0, 1, 0xFF0000, 1, float(id), -1, 0, 0, 0, 0, 0, 0,
                        0});
            return std::vector<uint32_t>(fCanvas.getPixels(), fCanvas.getPixels() + kWidth * kHeight);
        };
        const std::vector<uint32_t> huge = drawn(c.fSample);
        std::vector<int32_t> rows;
        // Reads the canvas itself, so it has to run before drawn is called again for the
        // comparison images.
        for (int32_t y = 0; y < kHeight; ++y)
            if (pixel(kLeft + kColumn, y) != 0)
                rows.push_back(y);
        // One lit row, the dot. For a height of 10 it is 40 + 5 - 10 = 35. For -5 the shift rounds
        // down to -3, which gives 27.
        EXPECT_EQ(rows, std::vector<int32_t>{kTop + (c.fHeight >> 1) - 10});
        // Comparing whole images also covers the neighbouring column that fades from the dot.
        // EXPECT_TRUE on the comparison keeps a failure from printing 24000 pixels.
        EXPECT_TRUE(huge == drawn(justBeyond));
        EXPECT_TRUE(huge == drawn(-justBeyond));
    }
}

TEST_F(DataDisplay, PolarPlotsSitAtTheCentreOrAnEighthOfTheWidthEitherSide)
{
    // Sixteen equal values make the plot a circle instead of an irregular shape, so its edge can
    // be predicted.
    const int32_t left = idList("L", std::vector<float>(16, 0.5f));
    const int32_t right = idList("R", std::vector<float>(16, 0.5f));
    struct sPolarCase
    {
        // 0 draws a single plot in the centre, 1 draws one on each side, and 2 draws only the one
        // on the left.
        float fStereo;
        std::vector<int32_t> fCentres;
        int32_t fEmptyColumn; ///< where another flag would put a plot
    };
    // w 160: centre x 80, o = (160 + 4) / 8 = 20.
    const sPolarCase cases[] = {{0, {80}, 100}, {1, {60, 100}, 80}, {2, {60}, 80}};
    for (const sPolarCase& c : cases)
    {
        SCOPED_TRACE(c.fStereo);
        makeCanvas(1.0f);
        draw(1020, {0, 0, 160, 100, 1, 0xFFFFFF, 1, float(left), float(right), 16, c.fStereo});
        // Each plot is a ring of radius 25 around (centre, 50): its top and
        // bottom cross the centre column, the inside stays empty.
        for (const int32_t centre : c.fCentres)
        {
            EXPECT_NE(pixel(centre, 25), 0);
            EXPECT_NE(pixel(centre, 74), 0);
            EXPECT_EQ(pixel(centre, 50), 0);
        }
        // Shows that the flag moved the plot and did not just add another: with 1 or 2 the centre
        // is empty, and with 0 the right-hand place.
        EXPECT_EQ(pixel(c.fEmptyColumn, 25), 0);
    }
}

TEST_F(DataDisplay, HistoryGraphKeepsTheCallersClip)
{
    const int32_t main = ring("Main", wave(50, 0.0f), 3);
    // Chosen to differ from the graph's own area of 50 x 40 at the origin, so a clip left behind
    // by the opcode would show in every one of the four values.
    fCanvas.setClipRect(5, 6, 70, 80);
    draw(1017, {0, 0, 50, 40, 0xFFFFFF, 1, float(main), -1, 0, 0, -1, -1, 0, -40, 0.5f, 0, 0, -1});
    const sdRect clip = fCanvas.getClipRect();
    EXPECT_EQ(clip.x, 5);
    EXPECT_EQ(clip.y, 6);
    EXPECT_EQ(clip.w, 70);
    EXPECT_EQ(clip.h, 80);
    // Makes sure the graph was really drawn. Had the opcode given up early, the clip would have
    // been intact anyway.
    EXPECT_GT(litPixels(), 0);
}

// ---- Hostile operands and data ---------------------------------------------

TEST_F(DataDisplay, ShortDataBadIdsAndEmptyCountsDrawNothing)
{
    const int32_t oneId = idList("One", {1.0f});
    // Two ids are just what the bars skip at the head of a list, so none is left for a bar.
    const int32_t twoIds = idList("Two", {1.0f, 1.0f});
    // Three bytes are less than a single event, so no whole event can be read from them.
    const int32_t oddBytes = bytesObject("Odd", std::vector<uint8_t>{0x90, 1, 2});
    // A valid id of the wrong type: the opcode must check that the object holds bytes before it
    // reads them.
    const int32_t floatId = floatObject("AFloat", 3.0f);
    struct sNothingCase
    {
        const char* fName;
        int32_t fOpcode;
        std::vector<float> fOperands;
    };
    const std::vector<sNothingCase> cases = {
        {"notes: no such id", 1015, {0, 0, 100, 60, 0xFFFFFF, 1, 4, 99999, 0, 8}},
        {"notes: id -1", 1015, {0, 0, 100, 60, 0xFFFFFF, 1, 4, -1, 0, 8}},
        {"notes: a float object", 1015, {0, 0, 100, 60, 0xFFFFFF, 1, 4, float(floatId), 0, 8}},
        {"notes: fewer bytes than one event", 1015, {0, 0, 100, 60, 0xFFFFFF, 1, 4, float(oddBytes), 0, 8}},
        {"notes: length 0", 1015, {0, 0, 100, 60, 0xFFFFFF, 1, 0, float(oddBytes), 0, 8}},
        {"bars: two ids", 1018, {0, 0, 100, 60, float(twoIds), 5, 0, 2, 0xFFFFFF}},
        {"bars: n 0", 1018, {0, 0, 100, 60, float(oneId), 0, 0, 2, 0xFFFFFF}},
        {"bars: n negative", 1018, {0, 0, 100, 60, float(oneId), -3, 0, 2, 0xFFFFFF}},
        {"bars: NaN n", 1018, {0, 0, 100, 60, float(oneId), kNaN, 0, 2, 0xFFFFFF}},
        {"wave: nothing given", 1019, {0, 0, 100, 60, 0xFFFFFF, 1, 0xFF, 1, -1, -1, 0, 0, 0, 1, 0, 0, 0}},
        {"wave: bad ids", 1019, {0, 0, 100, 60, 0xFFFFFF, 1, 0xFF, 1, 77777, -5, 0, 0, 0, 1, 0, 0, 0}},
        {"wave: huge width", 1019, {0, 0, 3e9f, 60, 0xFFFFFF, 1, 0xFF, 1, float(twoIds), -1, 0, 0, 0, 1, 0, 0, 0}},
        {"polar: n 0", 1020, {0, 0, 100, 60, 1, 0xFFFFFF, 1, float(twoIds), float(twoIds), 0, 1}},
        {"polar: n negative", 1020, {0, 0, 100, 60, 1, 0xFFFFFF, 1, float(twoIds), float(twoIds), -2, 0}},
        {"polar: no such list", 1020, {0, 0, 100, 60, 1, 0xFFFFFF, 1, 4242, 4242, 5, 0}},
        {"graph: no width", 1017, {0, 0, 0, 60, 0xFFFFFF, 1, float(twoIds), -1, 0, 0, -1, -1, 0, -40, 0.5f, 0, 0, -1}},
        {"graph: huge width",
         1017,
         {0, 0, 2e9f, 60, 0xFFFFFF, 1, float(twoIds), -1, 0, 0, -1, -1, 0, -40, 0.5f, 0, 2e9f, -1}},
        {"graph: margins above the height",
         1017,
         {0, 0, 50, 60, 0xFFFFFF, 1, float(twoIds), -1, 0, 0, -1, -1, 0, -40, 0.5f, 40, 0, -1}},
        {"not a data display opcode", 1014, {}},
    };
    for (const sNothingCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        makeCanvas(1.0f);
        std::vector<float> operands = c.fOperands;
        // Padded to 18, the longest operand list of these opcodes, because drawDataDisplay reads
        // from a bare pointer and can't notice a short list.
        operands.resize(18, 0.0f);
        // Called directly and not through draw(), whose count check would reject the padded list.
        drawDataDisplay(c.fOpcode, operands.data(), fCanvas, *fModel, fFont);
        EXPECT_EQ(litPixels(), 0);
    }
}

TEST_F(DataDisplay, RingsShorterThanTheGraphAndWildPositionsStayInsideTheData)
{
    // Three slots for a graph of 120 columns, positions outside the ring, a
    // marker ring of bad ids, NaN and huge scales: every style draws without
    // reading past a list (ASan) and restores the clip.
    const int32_t shortRing = ring("Short", {0.5f, 1.0f, -0.5f}, 1);
    // Negative and far too large ids stand next to small ones that may well exist, so each entry
    // has to be checked on its own.
    const int32_t badIds = bytesObject("BadIds", std::vector<int32_t>{-7, 99999, 1 << 30, 5, 6});
    const int32_t scale = floatObject("Scale", 1e30f);
    const int32_t nanScale = floatObject("NaNScale", kNaN);
    for (const float position : {-1e9f, 1e9f, kNaN, 2.0f})
        for (int32_t style = -1; style <= 10; ++style)
            for (const int32_t scaleId : {-1, scale, nanScale})
            {
                SCOPED_TRACE(testing::Message() << position << " " << style << " " << scaleId);
                // The ring's position is stored under its bare name, the one passed to ring().
                fModel->setFloat(fModel->nameToId("Short"), position);
                // The area starts left of and above the canvas, and the same list of bad ids
                // serves as second graph, as markers and as the last operand.
                draw(1017, {-30, -10, 120, 200, 0xFFFFFF, 0.5f, float(shortRing), float(badIds), float(style),
                            0xFF00FF, float(badIds), float(scaleId), 1, 0, 0.0f, 3, 7, float(badIds)});
                const sdRect clip = fCanvas.getClipRect();
                EXPECT_EQ(clip.w, kWidth);
                EXPECT_EQ(clip.h, kHeight);
            }
}

TEST_F(DataDisplay, NegativeTimesAndHugeOperandsStayDefined)
{
    // Times of eight quarters before the start and at both ends of the 32-bit range, where adding
    // to or scaling them as 32-bit integers would overflow.
    const std::vector<PlugWrap::cMidiEvent> events = {
        {-1920 * 8, 0x90, 36, 127, 0}, {std::numeric_limits<int32_t>::min(), 0x90, 38, 255, 0},
        {std::numeric_limits<int32_t>::max(), 0x90, 60, 1, 0}};
    const int32_t id = bytesObject("Events", events);
    // No pixels are checked in this test. It passes when every call returns, and the sanitizers
    // report whatever goes wrong on the way.
    for (const float big : {1e30f, -1e30f, kNaN, INFINITY})
    {
        SCOPED_TRACE(big);
        draw(1015, {0, 0, 100, 60, 0xFFFFFF, 1, -2, float(id), 0, 8});
        // Everything but the id of the events and one flag is out of range, the position and the
        // size included.
        draw(1015, {big, big, big, big, big, big, big, float(id), 1, big});
        draw(1015, {0, 0, 100, 60, 0xFFFFFF, 1, 4, float(id), 1, big});
        draw(1016, {big, big, big, big, 0xFFFFFF, 1, 4, big, 16});
        // From here on the event bytes are also handed over as id lists, samples and transient
        // records, so the opcodes meet arbitrary ids and values in data of a believable length.
        draw(1018, {big, big, big, big, float(id), 3, big, 1, 0});
        draw(1020, {big, big, big, big, big, 0xFFFFFF, 1, float(id), float(id), 2, 1});
        draw(1019, {big, big, 100, big, big, big, big, big, float(id), float(id), -1, -1, -1, 1, 0, 0, 0});
        // An ordinary area this time, so the drawing isn't skipped because of its size and the odd
        // data gets as far as the pixels.
        draw(1019, {0, 0, 100, 60, 0xFFFFFF, 1, 0xFF, 1, float(id), float(id), -1, -1, -1, 1, 0, 0, 0});
        draw(1017, {big, big, big, big, 0xFFFFFF, big, float(id), float(id), 3, 0, float(id), -1, 1, big, big, big,
                    big, -1});
        // The same idea for the graph: a normal position and size, with the extreme numbers left
        // in the operands behind them.
        draw(1017, {0, 0, 100, 60, 0xFFFFFF, 1, float(id), float(id), 3, 0, float(id), -1, 1, big, big, 0, -2e9f, -1});
    }
}

} // namespace
