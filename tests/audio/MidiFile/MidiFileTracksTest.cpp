/*
 * Covers what happens to tracks after reading: merging, appending, searching for note-ons, naming,
 * and the constructor that loads a file from a resource source. Expected files are written as
 * describe() text, so track names, end padding and deltas are compared together. The resource test
 * joins these steps: bytes come from a map, a well-formed file is merged into one track, and a
 * damaged one stays unmerged and leaves a trace line.
 */
#include "SmfTestSupport.h"

#include "../../common/LogUtils/TraceCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace SmfTest;

namespace {

struct sMergeCase
{
    const char* fWhat;
    std::vector<cMidiTrack> fTracks;
    // One bit per channel, with bit 0 for channel 1.
    uint16_t fMask;
    bool fDropDuplicates;
    // Empty when the merge must leave the file's description as it was.
    std::string fMerged; // the tracks part of describe()
};

// The fields of a default file, which merging and appending must not alter.
const std::string kHead = "div 960 tempo 500000 ts 4/2/24/8";

} // namespace

TEST(MidiFileTracks, MergeOrdersByTimeThenTrackThenPlace)
{
    // Deltas are rebuilt from absolute times. In the interleaved case track 0 has events at 10 and
    // 30 and track 1 two at 15, giving deltas 10, 5, 0, 15. With the mask, the event at 20 goes
    // and the next kept one, at 30, gets delta 20. The first track's name is kept, but its end
    // padding becomes 0.
    const sMergeCase kCases[] = {
        {"same time: track 0 first",
         {makeTrack("A", {ev(0, 0x90, 0x3C, 0x40)}, 5), makeTrack("B", {ev(0, 0x91, 0x40, 0x40)})}, 0xFFFF, false,
         " | 'A' pad 0: 0 90 3C 40, 0 91 40 40"},
        {"interleaved times",
         {makeTrack("", {ev(10, 0x90, 1, 1), ev(20, 0x90, 2, 1)}), makeTrack("", {ev(15, 0x91, 3, 1), ev(0, 0x91, 4, 1)}),
          makeTrack("", {})},
         0xFFFF, false, " | '' pad 0: 10 90 01 01, 5 91 03 01, 0 91 04 01, 15 90 02 01"},
        {"duplicates kept",
         {makeTrack("", {ev(7, 0x90, 0x3C, 0x40)}), makeTrack("", {ev(7, 0x90, 0x3C, 0x40)})}, 0xFFFF, false,
         " | '' pad 0: 7 90 3C 40, 0 90 3C 40"},
        {"duplicates dropped",
         {makeTrack("", {ev(7, 0x90, 0x3C, 0x40)}), makeTrack("", {ev(7, 0x90, 0x3C, 0x40), ev(0, 0x90, 0x3C, 0x41)})},
         0xFFFF, true, " | '' pad 0: 7 90 3C 40, 0 90 3C 41"},
        {"a repeat at a later time is no duplicate",
         {makeTrack("", {ev(7, 0x90, 0x3C, 0x40), ev(1, 0x90, 0x3C, 0x40)})}, 0xFFFF, true, ""},
        {"mask keeps channel 1 and the kept deltas add up",
         {makeTrack("", {ev(10, 0x90, 1, 1), ev(10, 0x91, 2, 1), ev(10, 0x80, 1, 0)}), makeTrack("", {ev(25, 0xB3, 7, 9)})},
         0x0001, false, " | '' pad 0: 10 90 01 01, 20 80 01 00"},
        {"a masked-out event between repeats does not hide the duplicate",
         {makeTrack("", {ev(0, 0x90, 1, 1), ev(0, 0x91, 1, 1)}), makeTrack("", {ev(0, 0x90, 1, 1)})}, 0x0001, true,
         " | '' pad 0: 0 90 01 01"},
        {"negative deltas compare unsigned and still end",
         {makeTrack("", {ev(5, 0x90, 1, 1), ev(-3, 0x90, 2, 1)}), makeTrack("", {ev(4, 0x90, 3, 1)})}, 0xFFFF, false,
         " | '' pad 0: 4 90 03 01, 1 90 01 01, -3 90 02 01"},
    };
    for (const sMergeCase& c : kCases)
    {
        SCOPED_TRACE(c.fWhat);
        cMidiFile file;
        file.fTracks = c.fTracks;
        // Described before the merge, which changes the file in place.
        const std::string before = describe(file);
        mergeTracks(file, c.fMask, c.fDropDuplicates);
        EXPECT_EQ(describe(file), c.fMerged.empty() ? before : kHead + c.fMerged);
    }
}

TEST(MidiFileTracks, AppendCopiesTracksThatHoldEvents)
{
    cMidiFile file;
    // An empty track already in the target stays; the rule about holding events applies to the
    // tracks being added.
    file.fTracks.push_back(makeTrack("mine", {}));
    cMidiFile other;
    // The appended file's tempo must not reach the target, whose description still shows 500000.
    other.fTempo = 1;
    other.fTracks = {makeTrack("a", {ev(1, 0x90, 1, 1)}, 3), makeTrack("empty", {}, 9), makeTrack("b", {ev(2, 0xC0, 5)})};
    appendTracks(file, other);
    EXPECT_EQ(describe(file), kHead + " | 'mine' pad 0: | 'a' pad 3: 1 90 01 01 | 'b' pad 0: 2 C0 05 00");
    // Appending a file to itself reads from the track list that is growing. Of its three tracks
    // two hold events, so five are expected, and the copies must not be copied again.
    appendTracks(file, file);
    EXPECT_EQ(file.fTracks.size(), 5u);
    EXPECT_STREQ(file.fTracks[4].fName, "b");
}

TEST(MidiFileTracks, HasNoteOnLooksAtEveryTrack)
{
    cMidiFile file;
    EXPECT_FALSE(hasNoteOn(file));
    // Near misses: a note-off, a key pressure, and an event with 0x90 in its first data byte but
    // no status.
    file.fTracks = {makeTrack("", {ev(0, 0x80, 1), ev(0, 0xA0, 1), ev(0, 0x00, 0x90)}), makeTrack("", {})};
    EXPECT_FALSE(hasNoteOn(file));
    // The note-on sits in the last track and on channel 16, so both the search over tracks and the
    // channel bits count.
    file.fTracks.push_back(makeTrack("", {ev(0, 0x9F, 1, 1)}));
    EXPECT_TRUE(hasNoteOn(file));
}

TEST(MidiFileTracks, SetNameKeeps127Characters)
{
    cMidiTrack track;
    track.setName(std::string(300, 'z').c_str());
    EXPECT_EQ(std::string(track.fName), std::string(127, 'z'));
    track.setName(nullptr);
    EXPECT_STREQ(track.fName, "");
}

namespace {

// Serves resources from a map keyed "domain:path", with "!" added when the flat flag is set. The
// fixtures are stored with "!", so a load that loses the flag finds nothing and throws.
class cMapResources final : public iMidiResourceSource
{
public:
    void getRawResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                        std::vector<char>& oBytes) override
    {
        const auto found = fFiles.find(iDomain + ":" + iPath + (iFlat ? "!" : ""));
        if (found == fFiles.end())
            throw std::runtime_error("missing " + iPath);
        oBytes.assign(found->second.begin(), found->second.end());
    }
    std::map<std::string, Bytes> fFiles;
};

class MidiFileResource : public PevrelTest::cTraceFixture
{
};

} // namespace

TEST_F(MidiFileResource, ReadsMergesKeepsPartialReadsAndLetsMissingFilesThrow)
{
    // Clears the way for the check that a clean load adds no trace lines.
    consumeBanner();
    cMapResources resources;
    const Bytes notes = {0x00, 0x90, 0x3C, 0x40};
    resources.fFiles["app:empty.mid!"] = {};
    resources.fFiles["app:two.mid!"] = smf(96, {cat({name(1), notes, kEndOfTrack}), cat({{0x05, 0x91, 0x3C, 0x40}, kEndOfTrack})});
    // The header announces two tracks, and the second one claims 8 bytes where 6 follow, ending
    // inside an event. The note before the cut must survive.
    resources.fFiles["app:cut.mid!"] = cat({header(1, 2, 96), track(cat({notes, kEndOfTrack})), {'M', 'T', 'r', 'k'},
                                            be(8, 4), notes, {0x00, 0x80}});

    EXPECT_TRUE(cMidiFile(resources, "app", "empty.mid", true).fTracks.empty());
    EXPECT_EQ(describe(cMidiFile(resources, "app", "two.mid", true)),
              "div 96 tempo 500000 ts 4/2/24/8 | 'T' pad 0: 0 90 3C 40, 5 91 3C 40");
    EXPECT_TRUE(fLines.empty());

    // A damaged file is kept as read, unmerged, and the trace names it.
    EXPECT_EQ(describe(cMidiFile(resources, "app", "cut.mid", true)),
              "div 96 tempo 500000 ts 4/2/24/8 | '' pad 0: 0 90 3C 40 | '' pad 0: 0 90 3C 40");
    // Has to stop the test on failure, since the next check reads the first line.
    ASSERT_EQ(fLines.size(), 1u);
    EXPECT_NE(fLines[0].find("cMidiFile: malformed MIDI file app:cut.mid, 2 track(s) kept as read"), std::string::npos)
        << fLines[0];

    // The source's exception passes through the constructor, so a missing file differs from an
    // empty one, which gives no tracks.
    EXPECT_THROW(cMidiFile(resources, "app", "none.mid", true), std::runtime_error);
}
