/*
 * Runs the beat database refresh against real files in a user folder, with cPevrelBeatResources
 * passing its reads and writes on to the globals. The refresh scans the folder and saves a CSV,
 * which a second database then loads to show that nothing kept is lost.
 */
#include "BeatLibrary/BeatResources.h"

#include "BeatLibrary/BeatBuild.h"
#include "BeatTestSupport.h"
#include "Scripting/Binding/LuaState.h"

#include "../Resources/Globals/GlobalsFixture.h"

#include <gtest/gtest.h>

using namespace BeatTest;

namespace {

// Adds nothing to its base. It gives the test suite its own name, which TEST_F takes from the
// fixture class.
class BeatResources : public GlobalsTest::cGlobalsTree
{
};

} // namespace

TEST_F(BeatResources, TheRefreshReadsAndWritesTheUsersFilesThroughTheGlobals)
{
    writeUser("Beats/Songs/Funk_V_A.mid", smfBytes(drumFile({{0, 36}, {480, 42}})));
    writeUser("Beats/Songs/Empty.mid", "");
    writeUser("Beats/notes.txt", "not a beat");
    const auto globals = build();
    cPevrelBeatResources resources(*globals);
    const Model::tStorePtr model = Model::createStore(100);
    Diluculum::LuaState lua;

    cBeatDB editor(true);
    refreshBeatDB(editor, model, lua, "", resources, "UserMidiDb.csv", "user");
    // Three files were written, but the empty MIDI file and the text file yield no record.
    ASSERT_EQ(editor.count(), 1);
    EXPECT_EQ(editor.record(0).fGroup, "Funk");
    EXPECT_EQ(editor.record(0).fVariant, "A");
    EXPECT_EQ(editor.record(0).fLibrary, "Beats");

    // The file lands in the user's folder and reads back as the same record.
    const std::string written = PevrelTest::readFileBytes(user() + "UserMidiDb.csv");
    cBeatDB reread(false);
    reread.loadText(written);
    ASSERT_EQ(reread.count(), 1);
    EXPECT_EQ(kept(reread.record(0)), kept(editor.record(0)));
    EXPECT_TRUE(resources.resourceExists("user", "UserMidiDb.csv", true));
    EXPECT_THROW(resources.getTextResource("user", "none.csv", true), std::runtime_error);
}
