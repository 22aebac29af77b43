// pevrel-render end to end over products whose tables say more than their
// blocks take: range rows beside a block's key, defaults outside a block's
// range, a look-ahead a state leaves out; and what the run tells of output
// the plug-in silenced and input it could not take.
#include "PevrelRenderFixture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace RenderHost;
using namespace RenderToolTest;

namespace {

/// A row of the demo's table put in another's place: the name's own row,
/// found by its start ("\nName,"), or, when the table has none, a row added.
struct sTableRow
{
    std::string fName;
    std::string fRow;
};

/// iState (a saved state chunk) without iKey's entry.
std::string withoutStateEntry(const std::string& iState, const std::string& iKey)
{
    const std::string key = std::string(1, '\0') + iKey + std::string(1, '\0');
    const std::size_t at = iState.find(key);
    EXPECT_NE(at, std::string::npos) << iKey;
    if (at == std::string::npos)
        return iState;
    const std::size_t valueEnd = iState.find('\0', at + key.size());
    return iState.substr(0, at + 1) + iState.substr(valueEnd + 1);
}

class RenderRanges : public PevrelRenderTest
{
protected:
    /// A copy of the demo product in the folder iName whose table has the
    /// rows given, in place of the same names' rows or added at the end.
    std::string product(const std::string& iName, const std::vector<sTableRow>& iRows)
    {
        const std::filesystem::path folder = fDir.file(iName);
        std::filesystem::remove_all(folder);
        std::filesystem::copy(PEVREL_DEMO_PRODUCT, folder, std::filesystem::copy_options::recursive);
        std::string table = PevrelTest::readFileBytes((folder / "Params.csv").string());
        for (const sTableRow& row : iRows)
        {
            const std::size_t at = table.find("\n" + row.fName + ",");
            if (at == std::string::npos)
                table += row.fRow + "\n";
            else
                table.replace(at + 1, table.find('\n', at + 1) - at - 1, row.fRow);
        }
        fDir.write(iName + "/Params.csv", table);
        return folder.string();
    }

    /// iQuiet false leaves the summary (on standard output) in. A quarter
    /// second of tail, as render() takes: a held value sounds from the
    /// input's first batch, and the default two seconds of ring-out only
    /// lengthened each of the many runs.
    sRun renderWith(const std::string& iProduct, const std::string& iOutput, std::vector<std::string> iOptions = {},
                    bool iQuiet = true)
    {
        std::vector<std::string> arguments{"--float", "--tail", "0.25", "--product", iProduct};
        if (iQuiet)
            arguments.insert(arguments.begin(), "--quiet");
        arguments.insert(arguments.end(), iOptions.begin(), iOptions.end());
        arguments.insert(arguments.end(), {fInput, fDir.file(iOutput)});
        return run(arguments);
    }
};

} // namespace

// A product's ".Min" and ".Max" rows beside a block's key may narrow what
// the block takes, never replace it: a range the block's maths is not
// defined for is refused, the value held to the block's, and the output is
// the one of a product that gave the held value (it was silenced for the
// most part, or wholly, without a word that told how much). On a host
// parameter such a range is one the host's 0 to 1 cannot hold either: the
// table skips its rows before any block sees them.
TEST_F(RenderRanges, AProductsRangeRowsCannotLetABlockTakeWhatItsMathsIsNotDefinedFor)
{
    struct sRangeRowsCase
    {
        const char* fName;
        std::vector<sTableRow> fRows;
        std::vector<sTableRow> fHeldRows;
        std::string fErr;
    };
    const std::string warning = "pevrel-render: warning: ";
    const sRangeRowsCase cases[] = {
        {"a dampening range below the block's",
         {{"Verb_Dampening.Min", "Verb_Dampening.Min,-5,float,,,,"},
          {"Verb_Dampening.Max", "Verb_Dampening.Max,-1,float,,,,"},
          {"Verb_Dampening", "Verb_Dampening,-1,float,,,,"}},
         {{"Verb_Dampening", "Verb_Dampening,0,float,,,,"}},
         warning + "Block parameter Verb_Dampening: the range -5 to -1 declared beside it shares nothing with its "
                   "block's 0 to 1: the block's kept\n" +
             warning + "Block parameter Verb_Dampening holds -1, outside 0 to 1: set to 0\n"},
        {"a room size range above the block's",
         {{"Verb_RoomSize.Min", "Verb_RoomSize.Min,1.5,float,,,,"},
          {"Verb_RoomSize.Max", "Verb_RoomSize.Max,10,float,,,,"},
          {"Verb_RoomSize", "Verb_RoomSize,10,float,%,x,Reverb room size,x"}},
         {{"Verb_RoomSize", "Verb_RoomSize,0,float,%,x,Reverb room size,x"}},
         warning + "Params.csv: row 6: default \"10\" of Verb_RoomSize refused (a host parameter holds 0 to 1), 0 "
                   "used\n" +
             warning + "Params.csv: row 22 skipped: the range 1.5 to 10 of Verb_RoomSize shares nothing with 0 to 1, "
                       "which a host parameter holds\n" +
             warning + "Params.csv: row 23 skipped: the range 1.5 to 10 of Verb_RoomSize shares nothing with 0 to 1, "
                       "which a host parameter holds\n"},
        {"a limiter threshold range below the block's",
         {{"Limit_Threshold.Min", "Limit_Threshold.Min,-100,float,,,,"},
          {"Limit_Threshold.Max", "Limit_Threshold.Max,-50,float,,,,"},
          {"Limit_Threshold", "Limit_Threshold,-60,float,%,x,Limiter drive,x"}},
         {{"Limit_Threshold", "Limit_Threshold,0,float,%,x,Limiter drive,x"}},
         warning + "Params.csv: row 9: default \"-60\" of Limit_Threshold refused (a host parameter holds 0 to 1), "
                   "0 used\n" +
             warning + "Params.csv: row 22 skipped: the range -100 to -50 of Limit_Threshold shares nothing with 0 "
                       "to 1, which a host parameter holds\n" +
             warning + "Params.csv: row 23 skipped: the range -100 to -50 of Limit_Threshold shares nothing with 0 "
                       "to 1, which a host parameter holds\n"},
    };
    for (const sRangeRowsCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const sRun ranged = renderWith(product("ranged", c.fRows), "ranged.wav");
        EXPECT_EQ(ranged.fExit, 0) << ranged.fErr;
        EXPECT_EQ(ranged.fErr, c.fErr);
        const sRun held = renderWith(product("held", c.fHeldRows), "held.wav");
        EXPECT_EQ(held.fExit, 0) << held.fErr;
        const sAudio out = readAudioFile(fDir.file("ranged.wav"));
        EXPECT_GT(rms(out, 0, out.frameCount()), 0.01);
        EXPECT_TRUE(PevrelTest::readFileBytes(fDir.file("ranged.wav")) ==
                    PevrelTest::readFileBytes(fDir.file("held.wav")));
    }
}

// A table's default that its block cannot take is held to the block's
// range with a warning, so the state a run saves is one the same product
// takes again (it was saved as it stood, and refused when loaded).
TEST_F(RenderRanges, ADefaultOutsideABlocksRangeIsHeldSoItsSavedStateLoadsAgain)
{
    const std::string folder =
        product("huge", {{"Verb_Dampening", "Verb_Dampening,1e30,float,,,Reverb dampening,x"}});
    const std::string held = "pevrel-render: warning: Block parameter Verb_Dampening holds 1e+30, outside 0 to 1: "
                             "set to 1\n";
    const sRun saved = renderWith(folder, "saved.wav", {"--save-state", fDir.file("huge.state")});
    ASSERT_EQ(saved.fExit, 0) << saved.fErr;
    EXPECT_EQ(saved.fErr, held);
    const sRun loaded = renderWith(folder, "loaded.wav", {"--load-state", fDir.file("huge.state")});
    ASSERT_EQ(loaded.fExit, 0) << loaded.fErr;
    EXPECT_EQ(loaded.fErr, held) << "the state's own values are taken";
    EXPECT_TRUE(PevrelTest::readFileBytes(fDir.file("saved.wav")) ==
                PevrelTest::readFileBytes(fDir.file("loaded.wav")));
}

// A product's own range, on a key no block ranges (the output gain, the mix,
// the shaper's look-ahead) or inside a block's (the room size), holds every
// value that comes in, the boot's default and a host's value alike, with a
// warning: the run sounds as a product that gave the held value, and the
// state it saves loads back to the same sound and latency without a word.
// A range a host parameter cannot hold is no range: its rows are skipped.
TEST_F(RenderRanges, AProductsRangeHoldsEveryValueSoItsSavedStateLoadsBackToTheSameSound)
{
    struct sProductRangeCase
    {
        const char* fName;
        std::vector<sTableRow> fRows;
        std::vector<std::string> fOptions;
        std::vector<sTableRow> fHeldRows;
        std::string fBootErr;
        std::string fOptionsErr;
        const char* fLatency;
    };
    const std::string warning = "pevrel-render: warning: ";
    const sProductRangeCase cases[] = {
        {"an output gain range a host parameter cannot hold",
         {{"OutGain.Min", "OutGain.Min,4,float,,,,"}, {"OutGain.Max", "OutGain.Max,4,float,,,,"}},
         {},
         {},
         warning + "Params.csv: row 22 skipped: the range 4 to 4 of OutGain shares nothing with 0 to 1, which a "
                   "host parameter holds\n" +
             warning + "Params.csv: row 23 skipped: the range 4 to 4 of OutGain shares nothing with 0 to 1, which "
                       "a host parameter holds\n",
         "",
         "latency 64)"},
        {"an output gain range below a host value",
         {{"OutGain", "OutGain,0.25,float,%,x,Output level (linear),x"},
          {"OutGain.Min", "OutGain.Min,0,float,,,,"},
          {"OutGain.Max", "OutGain.Max,0.5,float,,,,"}},
         {"--param", "OutGain=0.9"},
         {{"OutGain", "OutGain,0.5,float,%,x,Output level (linear),x"}},
         "",
         warning + "Params.csv: OutGain gets 0.9 from the host, outside 0 to 0.5 (OutGain.Min, OutGain.Max): set "
                   "to 0.5\n",
         "latency 64)"},
        {"a mix range below the default",
         {{"Mix.Min", "Mix.Min,0,float,,,,"}, {"Mix.Max", "Mix.Max,0.5,float,,,,"}},
         {},
         {{"Mix", "Mix,0.5,float,%,x,Dry/wet mix,x"}},
         warning + "Params.csv: Mix holds 1, outside 0 to 0.5 (Mix.Min, Mix.Max): set to 0.5\n",
         "",
         "latency 64)"},
        {"a look-ahead range above the default",
         {{"Shaper_Nat_Latency.Min", "Shaper_Nat_Latency.Min,0.5,float,,,,"},
          {"Shaper_Nat_Latency.Max", "Shaper_Nat_Latency.Max,0.5,float,,,,"}},
         {},
         {{"Shaper_Nat_Latency", "Shaper_Nat_Latency,0.5,float,,,Look-ahead,x"}},
         warning + "Params.csv: Shaper_Nat_Latency holds 0, outside 0.5 to 0.5 (Shaper_Nat_Latency.Min, "
                   "Shaper_Nat_Latency.Max): set to 0.5\n",
         "",
         "latency 24064)"},
        {"a room size range inside the block's, below the default and a host value",
         {{"Verb_RoomSize.Min", "Verb_RoomSize.Min,0.2,float,,,,"},
          {"Verb_RoomSize.Max", "Verb_RoomSize.Max,0.3,float,,,,"}},
         {"--param", "Verb_RoomSize=0.9"},
         {{"Verb_RoomSize", "Verb_RoomSize,0.3,float,%,x,Reverb room size,x"}},
         warning + "Params.csv: Verb_RoomSize holds 0.45, outside 0.2 to 0.3 (Verb_RoomSize.Min, "
                   "Verb_RoomSize.Max): set to 0.3\n",
         warning + "Params.csv: Verb_RoomSize gets 0.9 from the host, outside 0.2 to 0.3 (Verb_RoomSize.Min, "
                   "Verb_RoomSize.Max): set to 0.3\n",
         "latency 64)"},
    };
    for (const sProductRangeCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::string folder = product("ranged", c.fRows);
        std::vector<std::string> saving{"--save-state", fDir.file("ranged.state")};
        saving.insert(saving.end(), c.fOptions.begin(), c.fOptions.end());
        struct sRangedRun
        {
            const char* fOutput;
            sRun fRun;
            std::string fErr;
        };
        const sRangedRun runs[] = {
            {"saved.wav", renderWith(folder, "saved.wav", saving, false), c.fBootErr + c.fOptionsErr},
            {"loaded.wav", renderWith(folder, "loaded.wav", {"--load-state", fDir.file("ranged.state")}, false),
             c.fBootErr},
            {"held.wav", renderWith(product("held", c.fHeldRows), "held.wav", {}, false), ""},
        };
        for (const sRangedRun& r : runs)
        {
            SCOPED_TRACE(r.fOutput);
            EXPECT_EQ(r.fRun.fExit, 0) << r.fRun.fErr;
            EXPECT_EQ(r.fRun.fErr, r.fErr);
            EXPECT_NE(r.fRun.fOut.find(c.fLatency), std::string::npos) << r.fRun.fOut;
            EXPECT_TRUE(PevrelTest::readFileBytes(fDir.file(r.fOutput)) ==
                        PevrelTest::readFileBytes(fDir.file("held.wav")));
        }
    }
}

// The tool sets a preset's values as a host sets parameters; one held to
// the product's range is said to come from the preset, a --param's from the
// host as before.
TEST_F(RenderRanges, AValueAPresetGivesThatIsHeldToARangeIsSaidToComeFromThePreset)
{
    const std::string folder = product("ranged", {{"OutGain", "OutGain,0.25,float,%,x,Output level (linear),x"},
                                                  {"OutGain.Min", "OutGain.Min,0,float,,,,"},
                                                  {"OutGain.Max", "OutGain.Max,0.5,float,,,,"}});
    fDir.write("loud.csv", "OutGain,\"0.9\"\nMix,\"1\"\n");
    const std::string warning = "pevrel-render: warning: Params.csv: OutGain gets 0.9 from ";
    const std::string held = ", outside 0 to 0.5 (OutGain.Min, OutGain.Max): set to 0.5\n";
    const sRun preset = renderWith(folder, "preset.wav", {"--preset", fDir.file("loud.csv")});
    EXPECT_EQ(preset.fExit, 0) << preset.fErr;
    EXPECT_EQ(preset.fErr, warning + "the preset \"" + fDir.file("loud.csv") + "\"" + held);
    const sRun both = renderWith(folder, "both.wav", {"--preset", fDir.file("loud.csv"), "--param", "OutGain=0.8"});
    EXPECT_EQ(both.fExit, 0) << both.fErr;
    EXPECT_EQ(both.fErr, warning + "the preset \"" + fDir.file("loud.csv") + "\"" + held +
                             "pevrel-render: warning: Params.csv: OutGain gets 0.8 from the host" + held);
}

// A state that leaves the look-ahead out, or holds one the plug-in refuses,
// gives it the product's default (none), not the shaper block's own.
TEST_F(RenderRanges, AStateWithoutALookAheadItTakesGivesTheProductsDefault)
{
    ASSERT_EQ(run({"--tail", "0", "--save-state", fDir.file("good.state"), fInput, fDir.file("first.wav")}).fExit, 0);
    const std::string state = PevrelTest::readFileBytes(fDir.file("good.state"));
    const std::string key = std::string(1, '\0') + "Shaper_Nat_Latency" + std::string(1, '\0');
    const std::size_t at = state.find(key);
    ASSERT_NE(at, std::string::npos);
    const std::size_t valueAt = at + key.size();
    fDir.write("refused.state", state.substr(0, valueAt) + "nan" + state.substr(state.find('\0', valueAt)));
    fDir.write("missing.state", withoutStateEntry(state, "Shaper_Nat_Latency"));

    struct sLookAheadStateCase
    {
        const char* fState;
        std::string fErr;
    };
    const sLookAheadStateCase cases[] = {
        {"refused.state", "pevrel-render: warning: the state \"" + fDir.file("refused.state") +
                              "\" holds a value the plug-in refused: Shaper_Nat_Latency = \"nan\" (not a number), "
                              "set to its default\n"},
        {"missing.state", ""},
    };
    for (const sLookAheadStateCase& c : cases)
    {
        SCOPED_TRACE(c.fState);
        const sRun result =
            run({"--quiet", "--tail", "0", "--load-state", fDir.file(c.fState), fInput, fDir.file("out.wav")});
        EXPECT_EQ(result.fExit, 0) << result.fErr;
        EXPECT_EQ(result.fErr, c.fErr);
        const sRun summary = run({"--tail", "0", "--load-state", fDir.file(c.fState), fInput, fDir.file("out.wav")});
        EXPECT_NE(summary.fOut.find("latency 64)"), std::string::npos) << summary.fOut;
    }
}

// Input samples that are not finite numbers reach the plug-in as a host
// hands them on; the engine takes them as 0 where they come in, without a
// trace in the output, so the run says so. None reaches the output guard,
// whether the wet or the dry path carries them.
TEST_F(RenderRanges, InputThatIsNotFiniteIsToldAndReachesNoOutput)
{
    sAudio input = readAudioFile(fInput);
    input.fChannels[0][10000] = std::numeric_limits<float>::quiet_NaN();
    input.fChannels[1][20000] = std::numeric_limits<float>::infinity();
    writeWavFile(fDir.file("odd.wav"), input, eOutputFormat::Float32);
    const std::string told = "pevrel-render: warning: \"" + fDir.file("odd.wav") +
                             "\" holds 2 samples that are not finite numbers; the plug-in takes each as 0 where "
                             "it comes in\n";

    struct sNotFiniteCase
    {
        const char* fSetting;
        std::string fErr;
    };
    const sNotFiniteCase cases[] = {
        {"Mix=1", told},
        {"Mix=0", told},
    };
    for (const sNotFiniteCase& c : cases)
    {
        SCOPED_TRACE(c.fSetting);
        const sRun result = run({"--quiet", "--float", "--tail", "0", "--param", c.fSetting, fDir.file("odd.wav"),
                                 fDir.file("out.wav")});
        EXPECT_EQ(result.fExit, 0) << result.fErr;
        EXPECT_EQ(result.fErr, c.fErr);
    }
}
