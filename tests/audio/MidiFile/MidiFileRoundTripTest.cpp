/*
 * Writes files of seeded random fields and reads them back, once with the project's own reader and
 * once with JUCE's. The first path compares descriptions, rewritten bytes and the hex text form;
 * the second turns both sides into sorted lists of absolute-time messages, since the two readers
 * store events differently. The generator stays within values that survive writing, so a
 * difference points at the writer or a reader.
 */
#include "SmfTestSupport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

using namespace SmfTest;

namespace {

/// A file of random fields that a write and a read keep as they are: channel
/// messages only, no velocity-0 note-ons (they read back as note-offs), data2
/// 0 for two-byte messages, deltas within four-byte quantities.
cMidiFile randomFile(uint32_t iSeed, uint16_t iMaxDivision)
{
    // The seed fixes the number sequence, so the seed shown in a failure's trace is enough to
    // repeat it.
    std::mt19937 random(iSeed);
    auto below = [&](uint32_t iLimit) { return static_cast<uint32_t>(random() % iLimit); };
    cMidiFile file;
    file.fDivision = 1 + static_cast<int32_t>(below(iMaxDivision));
    // Tempo is 1 to 0xFFFFFF, the three bytes of its event. Tempo and numerator avoid 0 because
    // the writer leaves out such events and the reader would then report its defaults.
    file.fTempo = 1 + static_cast<int32_t>(below(0xFFFFFF));
    file.fTimeSigNumerator = 1 + static_cast<int32_t>(below(255));
    file.fTimeSigDenominator = static_cast<int32_t>(below(256));
    file.fClocksPerClick = static_cast<int32_t>(below(256));
    file.fThirtySecondsPerQuarter = static_cast<int32_t>(below(256));
    file.fTracks.resize(1 + below(4));
    for (cMidiTrack& track : file.fTracks)
    {
        // A third of the names are forced empty; the rest have up to 127 characters, the most that
        // setName keeps. The characters are printable ASCII, 0x20 to 0x7E.
        std::string name(below(3) == 0 ? 0 : below(128), ' ');
        for (char& ch : name)
            ch = static_cast<char>(' ' + below(95));
        track.setName(name.c_str());
        track.fEndPadding = static_cast<int32_t>(below(4) == 0 ? below(kMidiMaxVarLen + 1) : below(500));
        track.fEvents.resize(below(200));
        for (PlugWrap::cMidiEvent& event : track.fEvents)
        {
            // One delta in 50 spans the full four-byte range. The others are 0, 1 or 2 times a
            // value below 200, so at least about a third are 0 and several events share a tick.
            event.fTime = static_cast<int32_t>(below(50) == 0 ? below(kMidiMaxVarLen + 1) : below(3) * below(200));
            // Gives 0x80 to 0xEF, the channel messages, and stays clear of the system range from
            // 0xF0.
            event.fStatus = static_cast<uint8_t>(0x80 + below(0x70));
            event.fData1 = static_cast<uint8_t>(below(128));
            const uint8_t kind = event.fStatus & 0xF0;
            if (kind == 0x90)
                event.fData2 = static_cast<uint8_t>(1 + below(127));
            else if (kind != 0xC0 && kind != 0xD0)
                event.fData2 = static_cast<uint8_t>(below(128));
        }
    }
    return file;
}

using tTimedMessage = std::tuple<int64_t, int, int, int>;

std::vector<tTimedMessage> ourAbsoluteEvents(const cMidiTrack& iTrack)
{
    std::vector<tTimedMessage> out;
    // A single delta can reach 0x0FFFFFFF, so the sum over a track can pass 32 bits.
    int64_t now = 0;
    for (const PlugWrap::cMidiEvent& event : iTrack.fEvents)
    {
        now += event.fTime;
        out.emplace_back(now, event.fStatus, event.fData1, event.fData2);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<tTimedMessage> juceAbsoluteEvents(const juce::MidiMessageSequence& iSequence)
{
    std::vector<tTimedMessage> out;
    for (const auto* holder : iSequence)
    {
        const juce::MidiMessage& message = holder->message;
        // Names, tempo, time signature and end of track are meta events in JUCE's sequence, while
        // our tracks hold them as fields.
        if (message.isMetaEvent())
            continue;
        const juce::uint8* raw = message.getRawData();
        // Two-byte messages get 0 as data2, matching what the generator leaves in them.
        out.emplace_back(static_cast<int64_t>(message.getTimeStamp()), raw[0], raw[1],
                         message.getRawDataSize() > 2 ? raw[2] : 0);
    }
    // JUCE puts note-offs before note-ons at one tick; compare per tick as sets.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(MidiFileRoundTrip, GeneratedFilesKeepTheirFieldsAndBytesAsBytesAndHexText)
{
    for (uint32_t seed = 1; seed <= 60; ++seed)
    {
        SCOPED_TRACE(seed);
        const cMidiFile original = randomFile(seed, 0xFFFF);
        const Bytes written = writeBytes(original);

        int32_t result = -1;
        const cMidiFile reread = readBytes(written, result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(describe(reread), describe(original));
        // Equal bytes on a second write also catch a field that describe does not show.
        EXPECT_EQ(writeBytes(reread), written);

        std::vector<char> text;
        cMidiParserWriteTextMem textSink(text);
        EXPECT_EQ(writeMidiFile(original, &textSink), 0);
        EXPECT_EQ(std::string(text.begin(), text.end()), toHex(written));
        // The text reader takes a C string, and the writer adds no terminator, so one is appended
        // after the comparison above.
        text.push_back(0);
        cMidiFile fromText;
        cMidiParserReadTextMem textSource(text.data());
        EXPECT_EQ(readMidiFile(fromText, textSource), 0);
        EXPECT_EQ(describe(fromText), describe(original));
    }
}

TEST(MidiFileRoundTrip, JuceReadsOurBytesToTheSameEventsAtTheSameTicks)
{
    for (uint32_t seed = 100; seed < 130; ++seed)
    {
        SCOPED_TRACE(seed);
        // The division stays below 0x8000: the top bit marks SMPTE time in a MIDI file, and JUCE
        // returns the format as a signed short.
        const cMidiFile original = randomFile(seed, 0x7FFF);
        const Bytes written = writeBytes(original);
        // The stream refers to the written bytes without copying them, so they must outlive it.
        juce::MemoryInputStream stream(written.data(), written.size(), false);
        juce::MidiFile juceFile;
        // The false turns off JUCE's matching of note-offs, which could otherwise add events that
        // were never written.
        ASSERT_TRUE(juceFile.readFrom(stream, false));
        EXPECT_EQ(juceFile.getTimeFormat(), original.fDivision);
        ASSERT_EQ(juceFile.getNumTracks(), static_cast<int>(original.fTracks.size()));
        for (size_t t = 0; t < original.fTracks.size(); ++t)
            EXPECT_EQ(juceAbsoluteEvents(*juceFile.getTrack(static_cast<int>(t))),
                      ourAbsoluteEvents(original.fTracks[t]))
                << "track " << t;
    }
}
