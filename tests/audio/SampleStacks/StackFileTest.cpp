/*
 * Writes small tab-separated stack files as text, has CreateStack parse them against a manager of
 * fake samples, and checks the layers, pitch, gains, envelopes and sample lookups that result, or
 * the exact message of the exception. Two text builders supply the files, and the fixture turns a
 * text into either a stack or its error message. Samples have to be registered with the manager
 * before the stack is built, because the tests read the channels and the recorded lookups straight
 * afterwards. The trace console and the alert switch outlive a single test, so the fixture sets
 * both at the start and resets them at the end.
 */
#include "SampleStacks/StackImpl.h"

#include "StackTestSupport.h"

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "System/Alert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace StackTest;

namespace {

/// Names of the 11-position form: "kickpieceXX_<n>" with the code at 11.
std::string shortName(int iSample, const std::string& iCode)
{
    // The prefix has 10 characters and iSample % 10 adds exactly one more, which keeps iCode at
    // index 11 for slots of 10 and above. The full number after "_s" keeps the names distinct:
    // slots 2 and 12 share the digit but end in "_s2xxxx" and "_s12xxxx".
    return "kickpiece0" + std::to_string(iSample % 10) + iCode + "_s" + std::to_string(iSample) + "xxxx";
}

/// A version 1 stack of iLayers layers over iRange dB; layer L holds
/// iAlternatives slots whose samples are shortName(slot, "CL").
std::string version1(int iLayers, int iRange, int iAlternatives = 1)
{
    // With no table of layer ranges in this form, the single range in row 2 has to be divided
    // among the layers. The row of three zeros is the channel gains in dB.
    cStackText text;
    text.line({"Version 1"}).line({std::to_string(iLayers), std::to_string(iRange)}).line({}).line({});
    text.line({"0", "0", "0"});
    // Slot numbers run on across the layers, since a repeated number is a fault of the file: with
    // 2 alternatives, layer 1 gets slots 0 and 1, and layer 2 gets slots 2 and 3. The three -1
    // cells sit in the jump columns that the version 6 tests leave empty; both spellings mean no
    // jump.
    int slot = 0;
    for (int layer = 1; layer <= iLayers; ++layer)
    {
        text.line({" --- Layer " + std::to_string(layer) + " ---"});
        for (int a = 0; a < iAlternatives; ++a, ++slot)
            text.line({std::to_string(slot), "-1", "-1", "-1", shortName(slot, "CL") + ".wav"});
    }
    return text.text();
}

/// A version 6 stack: settings lines, then "Layers"; iLayerRows top layer
/// first; one gain line; then the section lines.
std::string version6(const std::vector<std::string>& iSettings, int iLayers, int iRange,
                     const std::vector<std::vector<std::string>>& iLayerRows,
                     const std::vector<std::vector<std::string>>& iSections)
{
    // The row numbers in the expected error messages depend on this layout. Without settings,
    // "Layers" is row 5, the count and range row 6, the first layer row 9, and with one layer the
    // gain line is row 12, the first section title row 13 and its first slot row 14. An added or
    // removed row here shifts those messages.
    cStackText text;
    text.line({"Version 6"}).line({}).line({"Product 1f"}).line({});
    for (const std::string& setting : iSettings)
        text.line({setting});
    text.line({"Layers"}).line({std::to_string(iLayers), std::to_string(iRange)}).line({}).line({});
    for (const auto& row : iLayerRows)
        text.line(row);
    // Only four channels get a gain, so the remaining ones exercise the default for missing cells.
    text.line({}).line({}).line({"0", "-6", "0", "1"});
    for (const auto& row : iSections)
        text.line(row);
    return text.text();
}

// Googletest creates a new fixture object for each test, so samples and recorded lookups do not
// carry over from one test to the next.
class StackFile : public ::testing::Test
{
protected:
    // Members are constructed before this body runs, so fSilent already exists when its address is
    // handed out. Alerts are off by default because most texts here name samples that were not
    // registered, and such silent slots would raise one.
    StackFile()
    {
        TraceDetail::setTraceConsole(&fSilent);
        setStackAlertsEnabled(false);
    }
    // The console pointer is cleared in the body, while fSilent is still alive; members are
    // destroyed only after the body ends.
    ~StackFile() override
    {
        setStackAlertsEnabled(true);
        TraceDetail::setTraceConsole(nullptr);
    }

    // The cast is unchecked and relies on CreateStack returning an scAEStack. The 16.0f is the
    // pitch limit, and it is exclusive: a resulting pitch of exactly 16 is refused.
    std::shared_ptr<scAEStack> make(const std::string& iText, int32_t iKeyOffset = 0, const std::string& iName = "st")
    {
        return std::static_pointer_cast<scAEStack>(CreateStack(iName, iText, 1, 16.0f, iKeyOffset, fManager));
    }

    /// The message CreateStack throws for the text; "" when it builds.
    std::string failure(const std::string& iText, int32_t iKeyOffset = 0)
    {
        // Only the format exception becomes a message. Another exception type passes through and
        // fails the running test, and a text that builds returns "", which matches none of the
        // expected messages.
        try
        {
            make(iText, iKeyOffset);
        }
        catch (const xKWFormatException& iError)
        {
            return iError.what();
        }
        return "";
    }

    TraceDetail::cSilentTraceConsole fSilent;
    // Shared with the stacks under test. A test that needs an empty lookup record midway replaces
    // the pointer with a new manager.
    std::shared_ptr<cNamedSampleManager> fManager = std::make_shared<cNamedSampleManager>();
};

} // namespace

TEST_F(StackFile, Version1SplitsTheRangeEvenlyAndSpreadsTheVelocities)
{
    std::shared_ptr<scAEStack> stack = make(version1(4, 40));
    ASSERT_EQ(stack->GetLayerCount(), 4);
    // Four layers share the 128 velocities in bands of 32, and each entry is the last velocity of
    // its band: 0 to 31, 32 to 63, 64 to 95 and 96 to 127.
    const int32_t tops[] = {31, 63, 95, 127};
    for (int32_t j = 0; j < 4; ++j)
    {
        SCOPED_TRACE(j);
        EXPECT_FLOAT_EQ(stack->GetLayer(j)->GetLayerRange(), 10.0f);
        EXPECT_EQ(stack->GetLayer(j)->GetTopVelocity(), tops[j]);
    }
    EXPECT_FLOAT_EQ(stack->GetDynamicRange(), 40.0f);
    EXPECT_DOUBLE_EQ(stack->GetPitch(), 1.0);
    EXPECT_FALSE(stack->HasAmpEnvelope());
    EXPECT_FLOAT_EQ(stack->GetChannelGains()[0], 1.0f);
}

TEST_F(StackFile, EveryVersionReadsItsHeaderLayout)
{
    struct sVersionCase
    {
        int version;
        std::vector<std::string> head; // the rows up to the header row H
        double pitch;
        float top, bottom;             // layer ranges
    };
    // The first row counts as a header row even when it names no version, and the file is then
    // read as version 1. That differs from an explicit "Version 0", which is refused. Version 1
    // splits 20 dB into 10 and 10, while the later versions take 12 and 8 from their layer table.
    const sVersionCase cases[] = {
        {1, {"Version 1"}, 1.0, 10.0f, 10.0f},
        {1, {"no version line"}, 1.0, 10.0f, 10.0f},
        {2, {"Version 2", "", ""}, 1.0, 12.0f, 8.0f},
        {3, {"Version 3", "", "Product 1f", "", ""}, 1.0, 12.0f, 8.0f},
        {4, {"Version 4", "", "Product 1f", "", "Pitch 1.5", "Key2Gain 1", "Layers"}, 1.5, 12.0f, 8.0f},
        // The settings end after an empty row: H is the row after it.
        {5, {"Version 5", "", "Product 1f", "", "Pitch 0.5", "", "ignored"}, 0.5, 12.0f, 8.0f},
        {6, {"Version 6", "", "Product 1f", "", "Layers"}, 1.0, 12.0f, 8.0f},
    };
    for (const sVersionCase& item : cases)
    {
        SCOPED_TRACE(item.head[0]);
        cStackText text;
        for (const std::string& row : item.head)
            text.line({row});
        text.line({"2", "20"}).line({}).line({});
        // From version 2 on, a table of layer number and range follows, top layer first. The
        // second row omits the envelope point count, which must read the same as the explicit 0 of
        // the first.
        if (item.version >= 2)
            text.line({"2", "12", "0"}).line({"1", "8"}).line({}).line({});
        text.line({"3"});
        // The sections come in descending order here and ascending in version1, so the title
        // decides which layer the slots go to, not the position. Layer 2 of the file is
        // GetLayer(1).
        text.line({" --- Layer 2 ---"}).line({"1", "", "", "", shortName(1, "CL")});
        text.line({" --- Layer 1 ---"}).line({"0", "", "", "", shortName(0, "CL")});
        std::shared_ptr<scAEStack> stack = make(text.text());
        ASSERT_EQ(stack->GetLayerCount(), 2);
        EXPECT_FLOAT_EQ(stack->GetLayer(1)->GetLayerRange(), item.top);
        EXPECT_FLOAT_EQ(stack->GetLayer(0)->GetLayerRange(), item.bottom);
        EXPECT_DOUBLE_EQ(stack->GetPitch(), item.pitch);
        // A single gain cell of 3 dB gives a factor of about 1.413 on the first channel.
        EXPECT_NEAR(stack->GetChannelGains()[0], std::pow(10.0, 3.0 / 20.0), 1e-6);
        EXPECT_EQ(stack->GetLayer(1)->GetAlternativeCount(), 1);
    }
}

TEST_F(StackFile, HeaderSettingsAndChannelGains)
{
    // The smallest valid layer table and section, shared by both stacks so that only the settings
    // differ.
    const std::vector<std::vector<std::string>> layers = {{"1", "20"}};
    const std::vector<std::vector<std::string>> sections = {{" --- Layer 1 ---"},
                                                            {"0", "", "", "", shortName(0, "CL")}};
    std::shared_ptr<scAEStack> stack =
        make(version6({"Pitch 1.5", "Key2Pitch 0.5", "Key2Gain 1"}, 1, 20, layers, sections), 12);
    // 1.5 * 2^(12 * 0.5 / 12)
    EXPECT_NEAR(stack->GetPitch(), 1.5 * std::sqrt(2.0), 1e-6);
    // The sums are 12 + 0, 12 - 6 and 12 + 1 dB for channels 0, 1 and 3. Channel 8 lies past the
    // four cells of the row and keeps the 12 dB from the key offset alone.
    const float* gains = stack->GetChannelGains();
    // Key2Gain 1 x 12 semitones, plus the row's 0, -6, 0, 1 dB; missing cells are 0 dB.
    EXPECT_NEAR(gains[0], std::pow(10.0, 12.0 / 20.0), 1e-5);
    EXPECT_NEAR(gains[1], std::pow(10.0, 6.0 / 20.0), 1e-5);
    EXPECT_NEAR(gains[3], std::pow(10.0, 13.0 / 20.0), 1e-5);
    EXPECT_NEAR(gains[8], std::pow(10.0, 12.0 / 20.0), 1e-5);

    // Key2Pitch 1 with key offset 12 doubles the pitch.
    std::shared_ptr<scAEStack> doubled = make(version6({"Key2Pitch 1"}, 1, 20, layers, sections), 12);
    EXPECT_NEAR(doubled->GetPitch(), 2.0, 1e-6);
}

TEST_F(StackFile, FaultyFilesFailWithTheirMessages)
{
    const std::vector<std::vector<std::string>> one = {{"1", "20"}};
    // Column order of a slot row: slot number, frame at which the jump happens, target slot, frame
    // to continue from in the target, sample file name. The three jump cells must be given
    // together or left out together.
    const auto slot = [](const std::string& iSlot, const std::string& iJump, const std::string& iTarget,
                         const std::string& iFrame, const std::string& iName) {
        return std::vector<std::string>{iSlot, iJump, iTarget, iFrame, iName};
    };
    const std::string name = shortName(0, "CL");
    struct sFaultCase
    {
        const char* what;
        std::string text;
        int32_t keyOffset;
        std::string message;
    };
    // Each text is valid up to the one fault it shows, so the message identifies the check that
    // fired; rows and columns are counted from 1. The key offset of 48 fails without any pitch
    // setting because Key2Pitch defaults to 1: 2^(48 / 12) = 16 reaches the limit. The value 1e39
    // fits a double but not a float, whose maximum is about 3.4e38. A self-jump from frame 5000 to
    // 6000 is a bad loop point, while one from 0 to 0 is reported as a cycle.
    const sFaultCase cases[] = {
        {"version 7", "Version 7\n", 0, "Invalid stack file (st, unknown version 7)"},
        {"version 0", "Version 0\n", 0, "Invalid stack file (st, unknown version 0)"},
        {"no layer count", "Version 1\n\n", 0,
         "Invalid stack file (st, invalid / missing layer count column) (row 2, column 1)"},
        {"no dynamic range", "Version 1\n3\n", 0,
         "Invalid stack file (st, invalid / missing dynamic range column) (row 2, column 2)"},
        {"no layers", "Version 1\n0\t10\n", 0, "Invalid stack file (st, no layers defined)"},
        {"too many layers", "Version 1\n129\t10\n", 0, "Invalid stack file (st, invalid layer 129)"},
        {"pitch at the maximum", version6({"Pitch 16"}, 1, 20, one, {}), 0,
         "Invalid stack file (st, invalid pitch adjustment 16)"},
        {"pitch zero", version6({"Pitch 0"}, 1, 20, one, {}), 0,
         "Invalid stack file (st, invalid pitch adjustment 0)"},
        {"key offset past the maximum", version6({}, 1, 20, one, {}), 48,
         "Invalid stack file (st, invalid pitch adjustment 16)"},
        {"layer numbers out of order", version6({}, 2, 20, {{"1", "10"}, {"2", "10"}}, {}), 0,
         "Invalid stack file (st, invalid layer 1)"},
        {"missing VDR", version6({}, 1, 20, {{"1"}}, {}), 0,
         "Invalid stack file (st, invalid / missing VDR column) (row 9, column 2)"},
        {"VDR past the float range", version6({}, 1, 20, {{"1", "1e39"}}, {}), 0,
         "Invalid stack file (st, invalid / missing VDR column) (row 9, column 2)"},
        {"VDR not finite", version6({}, 1, 20, {{"1", "inf"}}, {}), 0,
         "Invalid stack file (st, invalid / missing VDR column) (row 9, column 2)"},
        {"envelope time missing", version6({}, 1, 20, {{"1", "20", "1"}}, {}), 0,
         "Invalid stack file (st, missing AmpEnv time) (row 9, column 4)"},
        {"envelope value missing", version6({}, 1, 20, {{"1", "20", "1", "0.1"}}, {}), 0,
         "Invalid stack file (st, Missing AmpEnv value) (row 9, column 5)"},
        {"envelope curve missing", version6({}, 1, 20, {{"1", "20", "1", "0.1", "900"}}, {}), 0,
         "Invalid stack file (st, missing AmpEnv curve) (row 9, column 6)"},
        {"section of a layer above the count", version6({}, 1, 20, one, {{" --- Layer 2 ---"}}), 0,
         "Invalid stack file (st, invalid layer 2)"},
        {"section twice", version6({}, 1, 20, one, {{" --- Layer 1 ---"}, {" --- Layer 1 ---"}}), 0,
         "Invalid stack file (st, duplicate layer 1)"},
        {"no section", version6({}, 1, 20, one, {}), 0, "Invalid stack file (st, missing layer 1)"},
        {"slot column", version6({}, 1, 20, one, {{" --- Layer 1 ---"}, {"x"}}), 0,
         "Invalid stack file (st, invalid / missing slot column) (row 14, column 1)"},
        {"slot above 2000", version6({}, 1, 20, one, {{" --- Layer 1 ---"}, slot("2001", "", "", "", name)}), 0,
         "Invalid stack file (st, invalid slot 2001)"},
        {"slot twice",
         version6({}, 1, 20, one, {{" --- Layer 1 ---"}, slot("3", "", "", "", name), slot("3", "", "", "", name)}),
         0, "Invalid stack file (st, duplicate slot 3)"},
        {"half a jump", version6({}, 1, 20, one, {{" --- Layer 1 ---"}, slot("4", "100", "", "", name)}), 0,
         "Invalid stack file (st, slot 4 has invalid jump definition)"},
        {"loop start past its end",
         version6({}, 1, 20, one, {{" --- Layer 1 ---"}, slot("5", "5000", "5", "6000", name)}), 0,
         "Invalid stack file (st, slot 5, invalid loop point)"},
        {"no sample name", version6({}, 1, 20, one, {{" --- Layer 1 ---"}, slot("5", "", "", "", "")}), 0,
         "Invalid stack file (st, invalid / missing sample file name) (row 14, column 5)"},
        {"short sample name",
         version6({}, 1, 20, one, {{" --- Layer 1 ---"}, slot("5", "", "", "", "ab--efghijklmnopqr.wav")}), 0,
         "Invalid stack file (st, sample name too short: ab--efghijklmnopqr)"},
        {"jump to itself", version6({}, 1, 20, one, {{" --- Layer 1 ---"}, slot("5", "0", "5", "0", name)}), 0,
         "Invalid stack file format (st, contains cyclic jump references)"},
        {"jump cycle",
         version6({}, 1, 20, one,
                  {{" --- Layer 1 ---"}, slot("1", "10", "2", "0", name), slot("2", "10", "1", "0", name)}),
         0, "Invalid stack file format (st, contains cyclic jump references)"},
        {"jump to no slot", version6({}, 1, 20, one, {{" --- Layer 1 ---"}, slot("1", "10", "7", "0", name)}), 0,
         "Invalid stack file format (st, missing slot 7)"},
    };
    for (const sFaultCase& fault : cases)
    {
        SCOPED_TRACE(fault.what);
        EXPECT_EQ(failure(fault.text, fault.keyOffset), fault.message);
    }
    // The same text builds when the third argument is 1, so the 2 is what has to be refused.
    EXPECT_THROW(CreateStack("st", version1(1, 10), 2, 16.0f, 0, fManager), xKWFormatException);
}

TEST_F(StackFile, SampleNamesTakeTheirChannelCodeByForm)
{
    struct sNameCase
    {
        const char* file;    // as written in the slot row
        const char* pattern; // the looked-up name with "##" for the code
    };
    // The code sits at index 11 in the first name, at 17 in the two names with a dash at index 2,
    // and at 24 in the last. This explains the "too short" fault elsewhere: its name has 18
    // characters, and a two-character code at 17 needs 19. Only the final ".wav" is dropped, so
    // ".x" survives in the third name. Whatever code the file name carries, the lookups substitute
    // their own.
    const sNameCase cases[] = {
        {"abcdefghijkCL_rest.wav", "abcdefghijk##_rest"},
        {"ab-defghijklmnopqCL", "ab-defghijklmnopq##"},
        {"ab--efghijklmnopqRM.x.wav", "ab--efghijklmnopq##.x"},
        {"abcdefghijklmnopqrstuvwx03_end", "abcdefghijklmnopqrstuvwx##_end"},
    };
    for (const sNameCase& item : cases)
    {
        SCOPED_TRACE(item.file);
        // A new manager per case starts fLookups empty and drops the samples of the case before,
        // so the full list can be compared at the end.
        fManager = std::make_shared<cNamedSampleManager>();
        const auto named = [&](const char* iCode) {
            std::string name = item.pattern;
            name.replace(name.find("##"), 2, iCode);
            return name;
        };
        // The references are compared by address after further add calls, so the manager must not
        // move a source once it has been added.
        SampleTest::cFakeSource& close = fManager->add(named("CL"));
        SampleTest::cFakeSource& room = fManager->add(named("02"));
        SampleTest::cFakeSource& eighth = fManager->add(named("08"));
        std::shared_ptr<scAEStack> stack =
            make(version6({}, 1, 20, {{"1", "20"}}, {{" --- Layer 1 ---"}, {"0", "", "", "", item.file}}));
        const tStackAlternative& channels = stack->GetLayer(0)->GetAlternative(0);
        // Plain samples are expected as the very objects the manager holds, with no wrapper around
        // them.
        EXPECT_EQ(channels[0], &close);
        EXPECT_EQ(channels[1], nullptr);
        // "RM" is missing: "02" stands in; "03" to "07" are missing.
        EXPECT_EQ(channels[2], &room);
        for (int c = 3; c < 8; ++c)
            EXPECT_EQ(channels[size_t(c)], nullptr);
        EXPECT_EQ(channels[8], &eighth);
        // CL, OH, RM, then the numbers of the channels still empty.
        const std::vector<std::string> lookups = {named("CL"), named("OH"), named("RM"), named("01"), named("02"),
                                                  named("03"), named("04"), named("05"), named("06"), named("07"),
                                                  named("08")};
        // The order matters as well as the content: the named codes take precedence, and "00" is
        // not tried because "CL" already filled channel 0. "01" is still tried because "OH" was
        // missing.
        EXPECT_EQ(fManager->fLookups, lookups);
    }
}

TEST_F(StackFile, JumpsSpliceAndLoopsRepeat)
{
    // The lengths are chosen around the jump frames: slot 1 has material past its jump at 40, slot
    // 2 past its entry at 10, and slot 3 past its loop end at 5000. Slot 3 is registered only as
    // "OH" although its row says "CL", so its sound must appear on channel 1.
    SampleTest::cFakeSource& first = fManager->add(shortName(1, "CL"), 100);
    SampleTest::cFakeSource& firstRoom = fManager->add(shortName(1, "RM"), 100);
    SampleTest::cFakeSource& second = fManager->add(shortName(2, "CL"), 50);
    SampleTest::cFakeSource& looped = fManager->add(shortName(3, "OH"), 6000);
    std::shared_ptr<scAEStack> stack = make(version6({}, 1, 20, {{"1", "20"}},
                                                     {{" --- Layer 1 ---"},
                                                      {"1", "40", "2", "10", shortName(1, "CL")},
                                                      {"2", "", "", "", shortName(2, "CL")},
                                                      {"3", "5000", "3", "1000", shortName(3, "CL")}}));
    iSampleDataLayer& layer = *stack->GetLayer(0);
    ASSERT_EQ(layer.GetAlternativeCount(), 3);

    // Slot 1 plays its first 40 frames, then slot 2 from frame 10.
    iAESampleDataSupplier* spliced = layer.GetAlternative(0)[0];
    ASSERT_NE(spliced, nullptr);
    EXPECT_EQ(spliced->GetLength(), 40 + 50 - 10);
    float left[2];
    float right[2];
    // Frames 39 and 40 are the two sides of the seam; an error of one frame in the splice shows up
    // here.
    spliced->ReadStereo(39, 1, left, right);
    EXPECT_EQ(left[0], first.leftAt(39));
    spliced->ReadStereo(40, 1, left, right);
    EXPECT_EQ(left[0], second.leftAt(10));
    // The target has no room channel: the slot's own room sample plays alone.
    EXPECT_EQ(layer.GetAlternative(0)[2], &firstRoom);
    // Being the target of a jump does not change slot 2, which still plays its own sample from the
    // start.
    EXPECT_EQ(layer.GetAlternative(1)[0], &second);

    // Slot 3 repeats 1000 .. 4999 of its overhead sample.
    iAESampleDataSupplier* loop = layer.GetAlternative(2)[1];
    ASSERT_NE(loop, nullptr);
    loop->ReadStereo(5000, 1, left, right);
    EXPECT_EQ(left[0], looped.leftAt(1000));
    // Wrappers are made only for channels that need them: one splice for the close channel of slot
    // 1 and one loop for the overhead channel of slot 3.
    EXPECT_EQ(fManager->fSplicesMade, 1);
    EXPECT_EQ(fManager->fLoopsMade, 1);
}

TEST_F(StackFile, EnvelopePointsBeyondTwelveKeepTheLast)
{
    // Fourteen points with times 0.1 to 1.4 and values 101 to 114, two more than a layer stores.
    std::vector<std::string> row = {"1", "20", "14"};
    for (int k = 1; k <= 14; ++k)
    {
        row.push_back(std::to_string(0.1 * k));
        row.push_back(std::to_string(100 + k));
        row.push_back("0.5");
    }
    std::shared_ptr<scAEStack> stack =
        make(version6({}, 1, 20, {row}, {{" --- Layer 1 ---"}, {"0", "", "", "", shortName(0, "CL")}}));
    cAEStackLayer& layer = stack->layer(0);
    // The count reports what the file declared, not what is stored, so it must not be used as a
    // bound for GetEnvelopePoint.
    EXPECT_EQ(layer.GetEnvelopePointCount(), 14);
    for (int k = 0; k < 11; ++k)
        EXPECT_EQ(layer.GetEnvelopePoint(k).fValue, 101 + k);
    // Points 12, 13 and 14 compete for index 11 and the last one wins, while 12 and 13 are lost.
    // The curve 0.5 is stored in thousandths as 500.
    EXPECT_EQ(layer.GetEnvelopePoint(11).fValue, 114);
    EXPECT_FLOAT_EQ(layer.GetEnvelopePoint(11).fTime, 1.4f);
    EXPECT_EQ(layer.GetEnvelopePoint(11).fCurve, 500);
    // A stored value is in tenths of a dB above an offset of -90.28511, so 114 gives 11.4 -
    // 90.28511.
    EXPECT_NEAR(layer.GetPeakLevel(), 11.4 - 90.28511, 1e-4);
    // Past the twelfth point the lookup stays inside the stored points.
    // 2.0 lies on the fade from the twelfth point (1.4 s) to 0 at 2.8 s.
    EXPECT_NEAR(layer.GetEnvelopeLevelAt(2.0f), 11.4 * (1.0 - 0.6 / 1.4) - 90.28511, 1e-4);
    // The cursor indexes the stored points, so it has to stay below 12 even though the count says
    // 14.
    EXPECT_LT(layer.GetEnvelopeCursor(), 12);
}

TEST_F(StackFile, EnvelopeLevelsFollowTheSegmentsBothWays)
{
    std::shared_ptr<scAEStack> stack = make(version6(
        {}, 1, 20, {{"1", "20", "2", "0.1", "900", "0.5", "0.5", "600", "0.5"}},
        {{" --- Layer 1 ---"}, {"0", "", "", "", shortName(0, "CL")}}));
    iSampleDataLayer& layer = *stack->GetLayer(0);
    struct sLevelCase
    {
        float time;
        double level;
    };
    // The envelope rises from 0 to 900 at 0.1 s, moves to 600 at 0.5 s, then falls in a line that
    // reaches 0 at twice the last time, 1.0 s. At 0.3 s the value is 750, so 75 - 90.28511 =
    // -15.28511. The line is not clamped at 0: at 1.5 s it gives 60 * (1 - 1.0 / 0.5) = -60, hence
    // -150.28511. A negative time counts as value 0, and placing it after 3.0 makes even the
    // forward pass step back once.
    const sLevelCase forward[] = {{0.05f, -45.28511}, {0.1f, -0.28511}, {0.3f, -15.28511}, {0.75f, -60.28511},
                                  {1.0f, -90.28511},  {1.5f, -150.28511}, {3.0f, -330.28511}, {-1.0f, -90.28511}};
    // Forward, then backward over the same times: the cursor resumes or
    // restarts, the levels do not change.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 8; ++i)
        {
            const sLevelCase& item = forward[pass == 0 ? i : 7 - i];
            SCOPED_TRACE(item.time);
            EXPECT_NEAR(layer.GetEnvelopeLevelAt(item.time), item.level, 1e-4);
        }
    // NaN compares false with everything, so a search by comparison needs a defined result for it:
    // the level of value 0.
    EXPECT_NEAR(layer.GetEnvelopeLevelAt(std::nanf("")), -90.28511, 1e-6);
    EXPECT_NEAR(layer.GetPeakLevel(), -0.28511, 1e-4);
    EXPECT_TRUE(stack->HasAmpEnvelope());
    // The first layer's level is sampled at the fixed time 0.14 s, just after the first point, and
    // not at the peak.
    EXPECT_NEAR(stack->GetFirstLayerLevel(), layer.GetEnvelopeLevelAt(0.14f), 1e-6);
}

TEST_F(StackFile, EnvelopeCurveBendsBothWays)
{
    struct sCurveCase
    {
        float f, curve;
        double value;
    };
    // Both constants come out at about 0.0508, since 0.2 and 0.8 lie equally far from 0.5. At f =
    // 0.25 the low curve then gives about 0.538, above the straight line, and the high curve about
    // 0.069, below it.
    const double kLow = 2.0 * (1.0 - std::sqrt(1.0 - 0.4) - 0.2);  // curve 0.2
    const double kHigh = 2.0 * (0.8 - std::sqrt(0.6));             // curve 0.8
    // The ends stay fixed at 0 and 1 whatever the curve. 0.99999994f is the float just below 1,
    // where the constant shrinks towards 0 and its negative power grows without bound; the result
    // must still be finite and near 0. A curve of exactly 1 is a separate case that gives 1 at
    // once.
    const sCurveCase cases[] = {
        {0.5f, 0.5f, 0.5},
        {0.25f, 0.2f, 1.0 - std::pow(kLow, 0.25) + kLow * 0.25},
        {0.25f, 0.8f, kHigh * (std::pow(kHigh, -0.25) + 0.25 - 1.0)},
        {0.0f, 0.2f, 0.0},
        {1.0f, 0.8f, 1.0},
        {0.3f, 1.0f, 1.0},
        {0.3f, 0.99999994f, 0.0},
    };
    for (const sCurveCase& item : cases)
    {
        SCOPED_TRACE(testing::Message() << item.f << " " << item.curve);
        const float value = envelopeCurve(item.f, item.curve);
        EXPECT_TRUE(std::isfinite(value));
        EXPECT_NEAR(value, item.value, 1e-3);
    }
}

TEST_F(StackFile, SilentSlotsAlertUntilTheAlertIsCancelled)
{
    // Undoes the fixture's default for this test. The presenter answers by itself, so the test
    // does not wait for a user.
    setStackAlertsEnabled(true);
    auto presenter = std::make_shared<HeadlessAlertPresenter>(AlertAnswer::OK);
    setAlertPresenter(presenter);
    // No sample is registered, so every channel lookup of the only slot fails and one alert is
    // raised. Answering OK leaves alerts switched on.
    std::shared_ptr<scAEStack> stack = make(version1(1, 10), 0, "quiet stack");
    EXPECT_EQ(presenter->getPresentCount(), 1);
    EXPECT_TRUE(areStackAlertsEnabled());
    EXPECT_EQ(stack->GetLayer(0)->GetAlternative(0), tStackAlternative{});

    // Cancel switches every later alert of the process off: in a child,
    // started afresh (other tests of the binary may have left threads).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child runs this test again from its start, so its presenter has
    // already counted one alert. The two silent slots of the new stack must add only one more,
    // because Cancel suppresses the second, which gives 2. The exit code carries the verdict back
    // to the parent, and std::_Exit ends the child without running destructors or exit handlers.
    // The parent's own alert switch is untouched.
    EXPECT_EXIT(
        {
            presenter->setAnswer(AlertAnswer::Cancel);
            make(version1(2, 10), 0, "quiet stack");
            const bool offAfterCancel = !areStackAlertsEnabled() && presenter->getPresentCount() == 2;
            std::_Exit(offAfterCancel ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The presenter is global, so it is removed before later tests run.
    setAlertPresenter(nullptr);
}
