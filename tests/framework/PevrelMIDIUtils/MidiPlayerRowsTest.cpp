/*
 * Follows sequencer data into the model rows a MIDI player block reads. The first test converts a
 * file, writes it under the player's prefix, starts playback and compares the batch in which each
 * note sounds with the one computed from its tick. The second leaves out a row and checks that the
 * write fails as a whole. Both read string rows back as raw bytes through the shared store.
 */
#include "PevrelMIDIUtils/MidiDataForms.h"

#include "../../audio/BlockMidiProcessing/MidiTestSupport.h"
#include "../../audio/MidiFile/SmfTestSupport.h"
#include "BlockMidiProcessing/MidiPlayerBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using PlugWrap::cMidiEvent;

namespace {

class MidiPlayerRows : public MidiTest::MidiGraph
{
protected:
    void SetUp() override
    {
        MidiGraph::SetUp();
        TraceDetail::setTraceConsole(&fSilent);
        zeroHostKeys();
    }
    void TearDown() override { TraceDetail::setTraceConsole(nullptr); }

    // Asks for the size first and then copies that many bytes, so zero bytes inside the binary
    // rows survive. A negative size is treated as empty.
    std::string row(const std::string& iKey)
    {
        const int32_t id = fStore->nameToId(iKey.c_str());
        std::string bytes(static_cast<size_t>(std::max(0, fStore->getStringSize(id))), '\0');
        fStore->copyString(id, bytes.data(), static_cast<int32_t>(bytes.size()));
        return bytes;
    }

    TraceDetail::cSilentTraceConsole fSilent;
};

} // namespace

TEST_F(MidiPlayerRows, AFileInAPlayersRowsPlaysAtTheConvertedTicks)
{
    auto player = make<Block::cMidiPlayerBlock>("P_player", "cMidiPlayer", "", "P_");
    prepare(48000.0f);

    // 3/4 at 100 bpm, division 96: notes at file ticks 0, 48 and 200.
    cMidiFile file;
    // Each file tick becomes 1920 / 96 = 20 sequencer ticks, so the notes land at 0, 960 and 4000.
    file.fDivision = 96;
    file.fTempo = 600000;
    file.fTimeSigNumerator = 3;
    file.fTracks.push_back(SmfTest::makeTrack("", {SmfTest::ev(0, 0x90, 36, 100), SmfTest::ev(48, 0x90, 38, 90),
                                                   SmfTest::ev(152, 0x90, 42, 80)},
                                              88));
    cMidiPlayerData data;
    toSequencerData(file, data);
    ASSERT_EQ(data.fLength, 5760); // 288 file ticks: four quarter bars of 1440
    // The last argument picks the events row, here P_Events_1. That row holds the cMidiEvent
    // records as plain bytes, which is why its size is a multiple of sizeof(cMidiEvent).
    MidiPlayerDataToModel(data, *fStore, "P", 1);
    EXPECT_EQ(row("P_TimeSign").size(), 16u);
    EXPECT_EQ(row("P_Events_1").size(), 3u * sizeof(cMidiEvent));
    set("P_Play", 1.0f);

    // Ticks per batch at 100 bpm and 48000 Hz: 64 / 48000 x 100 x 32.
    const double step = 64.0 / 48000.0 * 100.0 * 32.0;
    std::vector<std::pair<int, int>> heard; // note, batch
    Block::tTick tick = 0;
    // 1000 batches cover about 4266 ticks: past the last note at 4000 but short of the length of
    // 5760, so no second pass can add notes.
    for (int b = 0; b < 1000; ++b)
    {
        tick += Block::kBatchFrames;
        startBatch(tick);
        for (const cMidiEvent& e : pullMidi(*player, tick))
            if ((e.fStatus & 0xF0) == 0x90)
                heard.emplace_back(e.fData1, b);
    }
    const std::pair<int, int> kExpected[] = {{36, 0}, {38, 960}, {42, 4000}};
    ASSERT_GE(heard.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(kExpected[i].first);
        EXPECT_EQ(heard[i].first, kExpected[i].first);
        // Tick 960 falls in batch 225 and tick 4000 in batch 937. One batch of tolerance absorbs
        // the block's start offset and rounding.
        const int expectedBatch = static_cast<int>(std::floor(kExpected[i].second / step));
        EXPECT_NEAR(heard[i].second, expectedBatch, 1);
    }
}

TEST_F(MidiPlayerRows, AMissingRowThrowsBeforeAnyRowIsWritten)
{
    // Q_TimeSign is not created, so the set of rows is incomplete. The 7 in Q_LengthPPQ is a
    // marker that a partial write would replace with 1920.
    fStore->create("Q_Events_2", Model::kTypeString);
    for (const char* key : {"Q_LengthPPQ", "Q_TempoBPM"})
        fStore->create(key, Model::kTypeFloat);
    fStore->setFloat(fStore->nameToId("Q_LengthPPQ"), 7.0f);
    cKWSequencerData data;
    data.fLength = 1920;
    data.fEvents = {SmfTest::ev(0, 0x90, 1, 1)};
    data.fEventCount = 1;
    const std::string eventsBefore = row("Q_Events_2");
    try
    {
        MidiPlayerDataToModel(data, *fStore, "Q", 2);
        ADD_FAILURE() << "no throw";
    }
    catch (const std::runtime_error& e)
    {
        // The message names the prefix, not the row that is missing.
        EXPECT_STREQ(e.what(), "MidiPlayerDataToModel: missing model parameter(s): Q");
    }
    EXPECT_EQ(fStore->getFloat(fStore->nameToId("Q_LengthPPQ")), 7.0f);
    EXPECT_EQ(row("Q_Events_2"), eventsBefore);
}
