/*
 * Reads MIDI files through the resource tree and checks that the raw bytes arrive without a
 * trailing zero and parse into a cMidiFile. Files are written into a temporary app tree first,
 * because build creates the globals that the MIDI resources then use.
 */
#include "PevrelMIDIUtils/MidiResourceSource.h"

#include "../../audio/MidiFile/SmfTestSupport.h"
#include "../Resources/Globals/GlobalsFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace SmfTest;

namespace {

class MidiResourceSource : public GlobalsTest::cGlobalsTree
{
};

// Copies by range, so the zero bytes in a MIDI file do not end the string.
std::string asString(const Bytes& iBytes)
{
    return std::string(iBytes.begin(), iBytes.end());
}

} // namespace

TEST_F(MidiResourceSource, MidiFilesComeFromTheResourcesWithoutTheAddedNul)
{
    writeApp("Beats/two.mid", asString(smf(96, {cat({name(2, 'A'), {0x00, 0x90, 0x24, 0x64}, kEndOfTrack}),
                                                 cat({{0x10, 0x99, 0x26, 0x50}, kEndOfTrack})})));
    writeApp("Beats/empty.mid", "");
    const auto globals = build();
    cPevrelMidiResources resources(*globals);

    std::vector<char> raw;
    resources.getRawResource("app", "empty.mid", true, raw);
    EXPECT_TRUE(raw.empty());

    // The file is found by its bare name although it lies in Beats. The events of both chunks come
    // back in the one track 'AA', with 0x10 read as delta 16.
    EXPECT_EQ(describe(cMidiFile(resources, "app", "two.mid", true)),
              "div 96 tempo 500000 ts 4/2/24/8 | 'AA' pad 0: 0 90 24 64, 16 99 26 50");
    // An empty file yields no tracks and no error, whereas a missing one throws.
    EXPECT_TRUE(cMidiFile(resources, "app", "empty.mid", true).fTracks.empty());
    EXPECT_THROW(cMidiFile(resources, "app", "none.mid", true), std::runtime_error);
}
