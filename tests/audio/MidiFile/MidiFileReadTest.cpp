/*
 * Runs byte fixtures through the MIDI file reader and compares the result code and a text
 * description of the file with what each fixture expects. Each fixture is read from memory as
 * bytes and again as hex text, so both sources must lead to the same file. Separate tests pin what
 * a refused header leaves behind and how far a track read may go.
 */
#include "SmfReadFixtures.h"

#include <gtest/gtest.h>

using namespace SmfTest;

namespace {

void checkCases(const std::vector<sReadCase>& iCases)
{
    for (const sReadCase& c : iCases)
    {
        SCOPED_TRACE(c.fWhat);
        // Starts at a value no fixture should expect, so a result that was never set is noticed.
        int32_t result = -1;
        const cMidiFile fromBytes = readBytes(c.fBytes, result);
        EXPECT_EQ(result, c.fResult);
        EXPECT_EQ(describe(fromBytes), c.fFields);
        // The same bytes as hex text read the same, in either case.
        for (const bool lower : {false, true})
        {
            std::string hex = toHex(c.fBytes);
            if (lower)
                for (char& ch : hex)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            cMidiFile fromText;
            cMidiParserReadTextMem text(hex.c_str());
            EXPECT_EQ(readMidiFile(fromText, text), c.fResult);
            EXPECT_EQ(describe(fromText), c.fFields);
        }
    }
}

} // namespace

TEST(MidiFileRead, WellFormedFixturesGiveTheirEvents)
{
    checkCases(wellFormedCases());
}

TEST(MidiFileRead, ADataByteAtOrAbove0x80IsAStatusThatDropsTheUnfinishedMessage)
{
    checkCases(hostileDataByteCases());
}

TEST(MidiFileRead, MalformedFixturesGiveResult2AndKeepWhatWasRead)
{
    checkCases(malformedCases());
}

TEST(MidiFileRead, ABadHeaderLeavesTheFileUntouched)
{
    cMidiFile file;
    // Values unlike the defaults, so that resetting the file would show as well as overwriting it.
    file.fTempo = 123;
    file.fTimeSigNumerator = 7;
    file.fTracks.resize(2);
    // The header declares 7 bytes and carries all 7, so it isn't refused for being cut short.
    const Bytes bytes = cat({{'M', 'T', 'h', 'd', 0, 0, 0, 7}, be(0, 2), be(1, 2), be(96, 2), be(0, 1)});
    cMidiParserReadStreamMem source(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(readMidiFile(file, source), 2);
    EXPECT_EQ(file.fTempo, 123);
    EXPECT_EQ(file.fTimeSigNumerator, 7);
    EXPECT_EQ(file.fTracks.size(), 2u);
}

TEST(MidiFileRead, TrackReaderStopsAtItsLimit)
{
    // A four-byte note-on followed by a four-byte end of track. A limit of 3 cuts the note and 4
    // just admits it; 7 cuts the end marker, so the note is kept but the track counts as not
    // ended. At 100 the data ends before the limit.
    const Bytes body = {0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    const struct
    {
        uint32_t fLimit;
        bool fEnded;
        size_t fEvents;
    } kCases[] = {{0, false, 0}, {3, false, 0}, {4, false, 1}, {7, false, 1}, {8, true, 1}, {100, true, 1}};
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.fLimit);
        cMidiFile file;
        cMidiTrack track;
        cMidiParserReadStreamMem source(body.data(), static_cast<uint32_t>(body.size()));
        EXPECT_EQ(readMidiTrack(file, track, source, c.fLimit), c.fEnded);
        EXPECT_EQ(track.fEvents.size(), c.fEvents);
        EXPECT_LE(source.getPosition(), std::min<uint32_t>(c.fLimit, 8));
    }
}
