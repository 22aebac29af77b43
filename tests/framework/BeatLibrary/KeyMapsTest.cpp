/*
 * Checks how a beat's notes are translated through the key map text of its top folder, and when a
 * library build does so. The fixture's load hands a MIDI file to loadKeyMap, which finds the text
 * in an in-memory resource store, has Lua's unserializeNoThrow turn it into a table and rewrites
 * the file in place. The caches last as long as one fixture, so a second load from the same pack
 * works with what the first one left. The last test goes through buildBeatDB instead and sets the
 * "extmidi" domain against "user".
 */
#include "BeatLibrary/KeyMaps.h"

#include "BeatLibrary/BeatBuild.h"
#include "BeatTestSupport.h"
#include "DrumStrokeTable.h"
#include "Resources/Utils/Digest.h"
#include "Scripting/Binding/LuaState.h"
#include "StringUtils/TextTable.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace BeatTest;

namespace {

// Our stand-in for the product's unserializeNoThrow: reads "key = number"
// pairs of a flat table and runs nothing; a text without pairs gives nothing.
const char* const kFixtureUnserializer = R"lua(
function unserializeNoThrow(text)
    local t = {}
    for k, v in string.gmatch(text, "([%w_]+)%s*=%s*(-?[%d%.]+)") do t[k] = tonumber(v) end
    if next(t) == nil then return end
    return t
end
)lua";

class KeyMaps : public ::testing::Test
{
protected:
    // The unserializer has to be a Lua global before the first load. The table is made here in the
    // body because it reads fStrokeTypes, which is filled by then.
    KeyMaps()
    {
        fLua.doString(kFixtureUnserializer);
        fTable = std::make_unique<cTextTable>(fStrokeTypes.c_str(), -1, ',', '"', '\r', '\n');
    }

    /// Absolute (time, status, note) of the first track.
    static std::vector<std::tuple<int32_t, int, int>> events(const cMidiFile& iFile)
    {
        // front() needs a track, so this is called only on files that have one.
        std::vector<std::tuple<int32_t, int, int>> out;
        int32_t time = 0;
        for (const auto& event : iFile.fTracks.front().fEvents)
        {
            // Event times are distances from the event before: 0, 10, 470, 10 become 0, 10, 480,
            // 490.
            time += event.fTime;
            out.emplace_back(time, event.fStatus, event.fData1);
        }
        return out;
    }

    void load(const std::string& iPath, cMidiFile& ioFile)
    {
        loadKeyMap(fTable.get(), iPath, ioFile, fCaches, fLua, fModel, fResources);
    }

    std::string fStrokeTypes = PevrelTest::sDrumStrokeTable::csv(20);
    std::unique_ptr<cTextTable> fTable;
    Model::tStorePtr fModel = Model::createStore(4000);
    Diluculum::LuaState fLua;
    cMemoryResources fResources;
    sKeyMapCaches fCaches;
};

} // namespace

TEST(KeyMapPath, TheTopFolderNamesTheKeyMap)
{
    // The first folder gives both the folder and the file name, and deeper folders play no part. A
    // file outside any folder has no key map, shown by the empty path.
    EXPECT_EQ(keyMapPathOf("Rock/Pop/beat.mid"), "Rock/Rock.HX2Map");
    EXPECT_EQ(keyMapPathOf("Rock/beat.mid"), "Rock/Rock.HX2Map");
    EXPECT_EQ(keyMapPathOf("beat.mid"), "");
}

TEST_F(KeyMaps, MappedNotesBecomeStrokeTypesAndTheRestIsDropped)
{
    // Other_042 reaches the Lua table as a pair like the rest, but without MAP_KeyMap_ in its name
    // it sets nothing, so note 42 stays unmapped.
    fResources.put("extmidi", "Rock/Rock.HX2Map", "{ MAP_KeyMap_038 = 5, MAP_KeyMap_036 = 7, Other_042 = 3 }");
    cMidiFile file = drumFile({{0, 36}, {100, 42}, {480, 38}});
    file.fTracks.front().fEndPadding = 50;
    load("Rock/Pop/beat.mid", file);
    // Stroke type n plays master note n on the internal channel; the unmapped
    // 42 goes without taking its time from the events after it.
    EXPECT_EQ(events(file), (std::vector<std::tuple<int32_t, int, int>>{
                                {0, 0x9F, 7}, {10, 0x8F, 7}, {480, 0x9F, 5}, {490, 0x8F, 5}}));
    EXPECT_EQ(file.fTracks.front().fEndPadding, 50);

    // A file without a folder has no key map path and keeps its notes, unlike a file whose key map
    // exists but is empty.
    cMidiFile root = drumFile({{0, 36}});
    const std::string before = midiHexText(root);
    load("beat.mid", root);
    EXPECT_EQ(midiHexText(root), before);
}

TEST_F(KeyMaps, APackIsLookedUpAndConfiguredOnce)
{
    fResources.put("extmidi", "Rock/Rock.HX2Map", "MAP_KeyMap_036 = 1");
    // Two files per pack: the second must cause no resource call. Jazz has no map, so its absence
    // has to be remembered too, or its "exists" would appear twice.
    for (const char* path : {"Rock/a.mid", "Rock/b.mid", "Jazz/a.mid", "Jazz/b.mid"})
    {
        cMidiFile file = drumFile({{0, 36}});
        load(path, file);
    }
    EXPECT_EQ(fResources.fCalls, (std::vector<std::string>{"exists extmidi Rock/Rock.HX2Map",
                                                          "text extmidi Rock/Rock.HX2Map",
                                                          "exists extmidi Jazz/Jazz.HX2Map"}));
    // Jazz leaves no filter behind. The count is asserted because the next lines dereference
    // begin().
    ASSERT_EQ(fCaches.fFilters.size(), 1u);
    EXPECT_EQ(fCaches.fFilters.begin()->second->get().getStrokeTypeCount(), 20);
    EXPECT_EQ(fCaches.fFilters.begin()->second->get().getSampleRate(), 44100);
}

TEST_F(KeyMaps, OnlyKeysEndingInANoteNumberSetTheMap)
{
    // A name needs three digits at its end but may have something before MAP_KeyMap_, as
    // xMAP_KeyMap_041 shows. The value 9.9 is cut to 9.
    fResources.put("extmidi", "P/P.HX2Map",
                   "MAP_KeyMap_040 = 2, MAP_KeyMap_200 = 3, MAP_KeyMap_2x1 = 4, xMAP_KeyMap_041 = 6, "
                   "MAP_KeyMap_7 = 8, MAP_KeyMap_042 = 9.9, MAP_KeyMap_043 = -4, MAP_KeyMap_044 = 99999999999999999999999");
    cMidiFile file = drumFile({{0, 40}});
    load("P/a.mid", file);
    const cKWMidiFilterEdrummingandCustomMapping& filter = fCaches.fFilters.at("P/P.HX2Map")->get();
    EXPECT_EQ(filter.getKeyMapEntry(40), 2);
    EXPECT_EQ(filter.getKeyMapEntry(41), 6);
    EXPECT_EQ(filter.getKeyMapEntry(42), 9);
    // 72 is 200 - 128, where note 200 would land if it wrapped around, and 127 is where it would
    // land if it were clamped.
    for (const int note : {7, 43, 44, 72, 127})
    {
        SCOPED_TRACE(note);
        EXPECT_FALSE(filter.getKeyMapEntry(note) > 0 && filter.getKeyMapEntry(note) < 20);
    }
}

TEST_F(KeyMaps, AnEmptyResultDropsEveryNote)
{
    // The text holds no pair, so the unserializer returns nothing. That counts as a map without
    // entries, not as a missing map.
    fResources.put("extmidi", "P/P.HX2Map", "nothing here");
    cMidiFile file = drumFile({{0, 36}, {10, 38}});
    load("P/a.mid", file);
    EXPECT_TRUE(file.fTracks.front().fEvents.empty());
    cMidiFile noTracks;
    load("P/b.mid", noTracks);
    EXPECT_TRUE(noTracks.fTracks.empty());
}

TEST_F(KeyMaps, KeyMapTextNeverRunsAsCode)
{
    // The text closes Lua long brackets of both forms, ]] and ]==], so pasting it into a chunk
    // between either would set ran.
    fResources.put("extmidi", "P/P.HX2Map", "MAP_KeyMap_036 = 1 ]] ran = true --[[ ]==] ran = true --[==[");
    cMidiFile file = drumFile({{0, 36}});
    load("P/a.mid", file);
    EXPECT_EQ(fLua.getGlobal("ran").type(), Diluculum::kLuaNil);
    EXPECT_EQ(events(file).front(), std::make_tuple(0, 0x9F, 1));
}

TEST_F(KeyMaps, ScriptFailuresReachTheCaller)
{
    fResources.put("extmidi", "P/P.HX2Map", "x");
    fLua.doString("function unserializeNoThrow(text) error('bad map') end");
    cMidiFile file = drumFile({{0, 36}});
    try
    {
        load("P/a.mid", file);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("Lua doString exception: ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("bad map"), std::string::npos);
    }
    // Empty caches make the next load read and unserialize the map again, whatever the failed one
    // left in them.
    fCaches = {};
    fLua.doString("function unserializeNoThrow(text) return 5 end");
    EXPECT_THROW(load("P/a.mid", file), Diluculum::TypeMismatchError);
    fCaches = {};
    // The value is a number as wanted, but the key is one too, and keys have to be strings.
    fLua.doString("function unserializeNoThrow(text) return { [1] = 2 } end");
    EXPECT_THROW(load("P/a.mid", file), Diluculum::TypeMismatchError);
}

TEST_F(KeyMaps, AnExtmidiBuildTranslatesAfterAnalysisAndDigest)
{
    fResources.put("extmidi", "Kit/Kit.HX2Map", "MAP_KeyMap_038 = 5");
    const cMidiFile loaded = drumFile({{0, 36}, {480, 38}});
    fResources.put("extmidi", "Kit/Groove.mid", smfBytes(loaded));
    fResources.put("extmidi", "Kit/Fill.mid", smfBytes(drumFile({{0, 38}})));
    cBeatDB db(false);
    buildBeatDB(fModel, fLua, fStrokeTypes, db, fResources, "extmidi", false);
    ASSERT_EQ(db.count(), 2);
    const cBeatDBRecord& groove = db.record(0);
    // The digest is that of the file as loaded, so editing a key map does not change a beat's
    // fMidiMD5.
    EXPECT_EQ(groove.fMidiMD5, md5Hex(midiHexText(loaded)));
    EXPECT_EQ(groove.fKKVel, 1 << 23); // measured before the kick was dropped
    EXPECT_EQ(events(groove.fMidi), (std::vector<std::tuple<int32_t, int, int>>{{480, 0x9F, 5}, {490, 0x8F, 5}}));
    // Both beats of the pack share one reading of the map within the build.
    EXPECT_EQ(std::count(fResources.fCalls.begin(), fResources.fCalls.end(), "text extmidi Kit/Kit.HX2Map"), 1);

    // Other domains are never translated.
    cMemoryResources user;
    user.put("user", "Kit/Groove.mid", smfBytes(loaded));
    user.put("user", "Kit/Kit.HX2Map", "MAP_KeyMap_038 = 5");
    cBeatDB plain(false);
    buildBeatDB(fModel, fLua, fStrokeTypes, plain, user, "user", false);
    ASSERT_EQ(plain.count(), 1);
    EXPECT_EQ(midiHexText(plain.record(0).fMidi), midiHexText(loaded));
}
