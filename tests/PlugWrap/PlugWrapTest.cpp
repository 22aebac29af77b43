#include "PlugWrap/PlugWrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Host MIDI: only a note-on with velocity 0 changes, into a note-off of the
// same channel; everything else passes as it came.

struct sHostMidiCase
{
    const char* what;
    uint8_t status, data1, data2;
    uint8_t expectedStatus;
};

const sHostMidiCase kHostMidiCases[] = {
    {"note-on velocity 0, channel 1", 0x90, 60, 0, 0x80},
    {"note-on velocity 0, channel 16", 0x9F, 61, 0, 0x8F},
    {"note-on velocity 1 stays", 0x93, 62, 1, 0x93},
    {"note-off stays", 0x85, 63, 0, 0x85},
    {"controller value 0 stays", 0xB2, 7, 0, 0xB2},
    {"poly pressure 0 stays", 0xA0, 60, 0, 0xA0},
};

TEST(HostMidiEvent, NoteOnWithVelocityZeroBecomesNoteOffOfTheSameChannel)
{
    for (const sHostMidiCase& c : kHostMidiCases)
    {
        SCOPED_TRACE(c.what);
        const PlugWrap::cMidiEvent event = PlugWrap::makeHostMidiEvent(17, c.status, c.data1, c.data2);
        EXPECT_EQ(event.fTime, 17);
        EXPECT_EQ(event.fStatus, c.expectedStatus);
        EXPECT_EQ(event.fData1, c.data1);
        EXPECT_EQ(event.fData2, c.data2);
        EXPECT_EQ(event.fFourth, 0);
    }
}

// ---------------------------------------------------------------------------
// The plug-state map orders keys byte-wise as unsigned bytes, a prefix before
// its extensions: the order the state chunk is written in.

TEST(PlugStateMap, OrdersKeysByUnsignedBytesWithPrefixesFirst)
{
    PlugWrap::tPlugState state;
    for (const char* key : {"a", "Z", "Gain", "GainL", "Gai", "\xC3\xA9t\xC3\xA9", "~", "0"})
        state[key] = "v";
    std::vector<std::string> keys;
    for (const auto& entry : state)
        keys.push_back(entry.first);
    const std::vector<std::string> expected = {"0", "Gai", "Gain", "GainL", "Z", "a", "~", "\xC3\xA9t\xC3\xA9"};
    EXPECT_EQ(keys, expected);
}

} // namespace
