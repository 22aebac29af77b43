/*
 * Checks the byte format a plug's state map is saved in: the four bytes PEVR, then keys and values
 * in turn, each closed by a NUL. The writer is checked byte for byte and the reader through tables
 * of refused and accepted chunks. The later tests go through save and load with a plug that
 * records the maps it is given. The fixture collects trace lines, so a refusal is checked by its
 * message as well as by its false return.
 */
#include "PlugWrap/StateChunk.h"

#include "../common/LogUtils/TraceCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using PlugWrap::tPlugState;

/// A plug whose only working parts are its state calls: it hands out a
/// fixed map, records what it is given, and throws when told to.
class cStatePlug final : public PlugWrap::iPlug
{
public:
    bool hasEditor() override { return false; }
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI*) override { return nullptr; }
    std::string getName() override { return "state plug"; }
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }
    float getZoom() override { return 1.0f; }
    float getIdleRate() override { return 60.0f; }
    int getParamCount() override { return 0; }
    const char* getParamName(int) override { return ""; }
    float getParamDefault(int) override { return 0.0f; }
    int getParamNumSteps(int) override { return PlugWrap::kContinuousParamSteps; }
    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 2; }
    std::string getInChannelName(int) override { return ""; }
    std::string getOutChannelName(int) override { return ""; }
    int getLatencySamples(float) override { return 0; }
    float getParam(int) override { return 0.0f; }
    std::string getParamAsText(int, float) override { return ""; }
    void setParam(int, float) override {}
    void prepare(int, int, float, int) override {}
    void updateTransport(float, int, int, bool, double, bool) override {}
    void stopTransport() override {}
    void process(int, float**, int, int, int, const PlugWrap::cMidiEvent*) override {}
    // Merges fOwn into the caller's map and leaves other keys alone. The throw comes before the
    // first write, so a failing call hands over nothing.
    void getState(tPlugState& ioState) override
    {
        if (fThrow)
            throw std::runtime_error("no state today");
        for (const auto& entry : fOwn)
            ioState[entry.first] = entry.second;
    }
    void setState(const tPlugState& iState) override
    {
        if (fThrow)
            throw std::runtime_error("cannot take it");
        // Reached only when the call did not throw, so fApplied holds just the maps the plug
        // accepted, in call order.
        fApplied.push_back(iState);
    }
    void idle() override {}

    tPlugState fOwn;
    std::vector<tPlugState> fApplied;
    bool fThrow = false;
};

// Built from the iterator pair because the chunk is full of NULs; a string made from a bare char
// pointer would end at the first one.
std::string bytesOf(const tPlugState& iState)
{
    std::vector<char> bytes;
    PlugWrap::writeStateChunk(iState, bytes);
    return std::string(bytes.begin(), bytes.end());
}

class StateChunk : public PevrelTest::cTraceFixture
{
protected:
    // This override replaces the base SetUp, so the base version has to be called by hand, before
    // the trace calls.
    void SetUp() override
    {
        cTraceFixture::SetUp();
        setTraceEnabled(true);
        consumeBanner();
    }

    // Matches part of a line, and searches everything collected since fLines was last cleared.
    bool traced(const std::string& iText) const
    {
        for (const std::string& line : fLines)
            if (line.find(iText) != std::string::npos)
                return true;
        return false;
    }

    cStatePlug fPlug;
};

TEST_F(StateChunk, WritesMagicThenEntriesInByteOrder)
{
    using namespace std::string_literals;
    // The entries go in as Mode, Gain and must come out sorted. Each string is a literal of its
    // own because "\0" directly followed by a digit, as in "\02", would be read as one octal
    // escape. The s suffix keeps the NULs in the length.
    EXPECT_EQ(bytesOf({{"Mode", "2"}, {"Gain", "0.5"}}), "PEVRGain\0"s "0.5\0"s "Mode\0"s "2\0"s);
    // Shows that order goes by byte value: Z is 0x5A and a is 0x61, so Z comes first, where an
    // order that ignores case would swap them.
    EXPECT_EQ(bytesOf({{"a", "1"}, {"Z", "2"}}), "PEVRZ\0"s "2\0"s "a\0"s "1\0"s);
    EXPECT_EQ(bytesOf({}), "PEVR");
    // A text ends at its first NUL, so an entry never becomes more strings.
    EXPECT_EQ(bytesOf({{"k\0x"s, "v\0y\0"s}}), "PEVRk\0"s "v\0"s);
}

// The bytes are a std::string so that embedded NULs and the exact length reach the reader; trace
// is the text that traced() must find.
struct sRefusedCase
{
    const char* what;
    std::string bytes;
    const char* trace;
};

TEST_F(StateChunk, RefusesMalformedChunksWholeWithTheirTrace)
{
    using namespace std::string_literals;
    // The count in the odd-ending message is the number of closed strings: a, 1 and b make 3, and
    // the last one is named as the key lacking a value.
    const sRefusedCase cases[] = {
        {"the four bytes of an empty map", "PEVR", "setStateInformation Failed, to small"},
        {"five bytes", "PEVRa", "setStateInformation Failed, to small"},
        {"nothing", "", "setStateInformation Failed, to small"},
        {"wrong magic", "PEVXa\0"s "1\0"s, "setStateInformation Failed, not magic PEVR"},
        {"lower-case magic", "pevra\0"s "1\0"s, "setStateInformation Failed, not magic PEVR"},
        {"key without value", "PEVRa\0"s "1\0"s "b\0"s,
         "setStateInformation Failed, odd ending, count = 3, missing value: b"},
        {"lone key", "PEVRGain\0"s, "setStateInformation Failed, odd ending, count = 1, missing value: Gain"},
    };
    for (const sRefusedCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Several cases expect the same message, so a line left from the case before could
        // otherwise satisfy this one.
        fLines.clear();
        // The stale entry proves that a refused chunk still empties the caller's map.
        tPlugState state = {{"stale", "x"}};
        EXPECT_FALSE(PlugWrap::readStateChunk(c.bytes.data(), static_cast<int>(c.bytes.size()), state));
        EXPECT_TRUE(state.empty());
        EXPECT_FALSE(PlugWrap::loadStateChunk(&fPlug, c.bytes.data(), static_cast<int>(c.bytes.size())));
        EXPECT_TRUE(traced(c.trace));
    }
    // fThrow is false here, so any call to setState would have been recorded; an empty list means
    // each refusal came before the plug was reached.
    EXPECT_TRUE(fPlug.fApplied.empty());
}

struct sAcceptedCase
{
    const char* what;
    std::string bytes;
    tPlugState expected;
};

TEST_F(StateChunk, ReadsEntriesLaterKeysWinTrailingBytesIgnored)
{
    using namespace std::string_literals;
    // Only a NUL completes a string. The trailing b without one is dropped, whereas "b" with its
    // NUL is refused above as a key without value. Six bytes is the shortest size accepted, enough
    // for the magic and one pair of empty strings.
    const sAcceptedCase cases[] = {
        {"two entries", "PEVRGain\0"s "0.5\0"s "Mode\0"s "2\0"s, {{"Gain", "0.5"}, {"Mode", "2"}}},
        {"a key twice", "PEVRa\0"s "1\0"s "a\0"s "2\0"s, {{"a", "2"}}},
        {"bytes after the last NUL", "PEVRa\0"s "1\0"s "b", {{"a", "1"}}},
        {"six bytes without NUL", "PEVRxy", {}},
        {"empty key and value", "PEVR\0\0"s, {{"", ""}}},
    };
    for (const sAcceptedCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        tPlugState state;
        EXPECT_TRUE(PlugWrap::readStateChunk(c.bytes.data(), static_cast<int>(c.bytes.size()), state));
        EXPECT_EQ(state, c.expected);
    }
}

TEST_F(StateChunk, SaveAndLoadThroughAPlugRoundTrip)
{
    // Covers bytes above 0x7F, here a two-byte UTF-8 letter, and an empty value, which is stored
    // as nothing but its NUL.
    fPlug.fOwn = {{"Gain", "0.25"}, {"Name", "caf\xC3\xA9"}, {"Z", ""}};
    std::vector<char> bytes = {'x'};
    ASSERT_TRUE(PlugWrap::saveStateChunk(&fPlug, bytes));
    EXPECT_EQ(bytes.front(), 'x'); // appended, not replaced
    // Skips the x put in front, since the magic must be the first thing the reader sees.
    ASSERT_TRUE(PlugWrap::loadStateChunk(&fPlug, bytes.data() + 1, static_cast<int>(bytes.size() - 1)));
    ASSERT_EQ(fPlug.fApplied.size(), 1u);
    EXPECT_EQ(fPlug.fApplied[0], fPlug.fOwn);
}

TEST_F(StateChunk, AThrowingPlugIsTracedAndNothingLeavesOrIsAppended)
{
    fPlug.fOwn = {{"Gain", "1"}};
    fPlug.fThrow = true;
    std::vector<char> bytes;
    EXPECT_FALSE(PlugWrap::saveStateChunk(&fPlug, bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(traced("getStateInformation exception: no state today"));

    // Made straight from the map, because saving through the plug would throw. The chunk is well
    // formed, so loading gets as far as setState.
    const std::string chunk = bytesOf(fPlug.fOwn);
    EXPECT_FALSE(PlugWrap::loadStateChunk(&fPlug, chunk.data(), static_cast<int>(chunk.size())));
    EXPECT_TRUE(traced("setStateInformation exception: cannot take it"));
}

TEST_F(StateChunk, WithoutAPlugNothingHappens)
{
    std::vector<char> bytes;
    EXPECT_FALSE(PlugWrap::saveStateChunk(nullptr, bytes));
    EXPECT_TRUE(bytes.empty());
    // Four magic bytes plus two closed one-letter strings make 8, a complete chunk, so the false
    // result is due to the null plug alone.
    EXPECT_FALSE(PlugWrap::loadStateChunk(nullptr, "PEVRa\0b\0", 8));
}

} // namespace
