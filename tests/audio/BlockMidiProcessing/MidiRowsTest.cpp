/*
 * The tests write raw bytes into a string row of the store and read them back as vectors of MIDI
 * events or key trigger records. They pin down how a byte size becomes an element count, how the
 * bytes map to fields, and what a length limit does. The last one reads the row while another
 * thread rewrites it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BlockMidiProcessing/MidiRows.h"
#include "Model/Store.h"

namespace {

struct sRowCase
{
    const char* fName;
    std::string fBytes;
    bool fAsText; ///< stored with its NUL, as a script's text is
    int fEvents;
    int fKeyTrigs;
};

class MidiRows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fStore = Model::createStore(100);
        fRow = fStore->create("Row", Model::kTypeString);
        ASSERT_GE(fRow, 0);
    }
    std::shared_ptr<Model::iStore> fStore;
    int32_t fRow = -1;
};

// An event takes 8 bytes and a key trigger record 21, and a remainder is dropped: 42 bytes read as
// 5 events or 2 records, 20 bytes as 2 events and no record.
TEST_F(MidiRows, ElementCountIsTheByteSizeOverTheElementSizeRoundedDown)
{
    const sRowCase cases[] = {
        {"null row", "", false, 0, 0},
        {"empty text (one NUL)", "", true, 0, 0},
        {"partial event", std::string(7, 'a'), false, 0, 0},
        {"one event and a partial one", std::string(15, 'b'), false, 1, 0},
        {"one event with its NUL", std::string(8, 'c'), true, 1, 0},
        {"partial record", std::string(20, 'd'), false, 2, 0},
        {"one record with its NUL", std::string(21, 'e'), true, 2, 1},
        {"two records", std::string(42, 'f'), false, 5, 2},
    };
    for (const sRowCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // A length of -1 stores the text up to and including its NUL, so 21 characters become 22
        // bytes; the extra byte must not add an element.
        if (c.fAsText)
            fStore->setString(fRow, c.fBytes.c_str(), -1);
        else
            fStore->setString(fRow, c.fBytes.data(), static_cast<int32_t>(c.fBytes.size()));
        // The vectors start with three elements, so a read that left old content in place would
        // show up in the counts.
        std::vector<PlugWrap::cMidiEvent> events(3);
        std::vector<Block::cKeyTrigRecord> records(3);
        EXPECT_TRUE(Block::readModelEventVector(*fStore, fRow, events));
        EXPECT_TRUE(Block::readModelKeyTrigVector(*fStore, fRow, records));
        EXPECT_EQ(static_cast<int>(events.size()), c.fEvents);
        EXPECT_EQ(static_cast<int>(records.size()), c.fKeyTrigs);
        // All bytes of a case are the same character, so this holds wherever fKey lies in the
        // record.
        for (const auto& record : records)
            EXPECT_EQ(record.fKey, static_cast<uint8_t>(c.fBytes[0]));
    }
}

TEST_F(MidiRows, EventBytesKeepTheirLayoutAndALimitRefusesLongerRows)
{
    // The time is a signed 32-bit number, low byte first: 0x10, 0, 0, 0 reads as 16 and four 0xFF
    // as -1.
    const uint8_t bytes[16] = {0x10, 0, 0, 0, 0x90, 60, 100, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xB0, 64, 127, 9};
    fStore->setString(fRow, reinterpret_cast<const char*>(bytes), 16);
    std::vector<PlugWrap::cMidiEvent> events;
    ASSERT_TRUE(Block::readModelEventVector(*fStore, fRow, events));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].fTime, 16);
    EXPECT_EQ(events[0].fStatus, 0x90);
    EXPECT_EQ(events[0].fData1, 60);
    EXPECT_EQ(events[0].fData2, 100);
    EXPECT_EQ(events[1].fTime, -1);
    EXPECT_EQ(events[1].fFourth, 9);

    // The limit is inclusive: two events fail a limit of 1, which also empties the vector, and
    // pass a limit of 2.
    EXPECT_FALSE(Block::readModelEventVector(*fStore, fRow, events, 1));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(Block::readModelEventVector(*fStore, fRow, events, 2));
    EXPECT_EQ(events.size(), 2u);
}

// A writer keeps rewriting the row with 1 or 3 events whose bytes all carry
// the version; every read must give whole events of a written version.
TEST_F(MidiRows, AReaderSeesOnlyWholeWrittenEventsWhileAWriterRewritesTheRow)
{
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<PlugWrap::cMidiEvent> row(3);
        for (int version = 1; !stop.load(); ++version)
        {
            for (auto& e : row)
            {
                e.fTime = version;
                e.fStatus = e.fData1 = e.fData2 = e.fFourth = static_cast<uint8_t>(version);
            }
            // Alternating between 8 and 24 bytes makes the row's size change under the reader, not
            // just its content.
            const int count = version % 2 ? 1 : 3;
            fStore->setString(fRow, reinterpret_cast<const char*>(row.data()), count * 8);
        }
    });
    std::vector<PlugWrap::cMidiEvent> events;
    events.reserve(3);
    for (int i = 0; i < 20000; ++i)
    {
        ASSERT_TRUE(Block::readModelEventVector(*fStore, fRow, events, 3));
        // Zero events are accepted as well, since the reader may get there before the first write.
        ASSERT_LE(events.size(), 3u);
        for (const auto& e : events)
        {
            // The other four bytes hold only the version's low byte, so version 300 must show 44
            // in each. A mix of two writes would break the match.
            const auto low = static_cast<uint8_t>(e.fTime);
            ASSERT_TRUE(e.fStatus == low && e.fData1 == low && e.fData2 == low && e.fFourth == low) << e.fTime;
        }
    }
    // The flag has to be set first, or join() would wait for a loop that never ends.
    stop = true;
    writer.join();
}

} // namespace
