// The instance's state: a round trip through the host's chunk into another
// instance, refused chunks that leave the state alone, and the per-instance
// lock that serialises loads of one instance only.
#include "InstanceFixture.h"

#include "PlugWrap/StateChunk.h"

#include <chrono>
#include <future>

using namespace InstanceTest;

namespace {

struct sBadChunkCase
{
    const char* name;
    std::vector<char> bytes;
};

// Copies by length, so zero bytes inside the text survive and no terminator is added.
std::vector<char> bytesOf(const std::string& iText)
{
    return std::vector<char>(iText.begin(), iText.end());
}

} // namespace

TEST_F(InstanceFixture, StateTravelsThroughTheChunkIntoAnotherInstance)
{
    cPevrelInstance& first = boot();
    set("Cutoff", 0.125f);
    setText("Name", "second take");
    std::vector<char> chunk;
    ASSERT_TRUE(PlugWrap::saveStateChunk(&first, chunk));

    // A separate instance on the same host double; its values are read through its own store,
    // because number() reads the fixture's instance.
    auto second = std::make_unique<cPevrelInstance>(&fHost);
    Model::iStore& other = *second->getModel();
    // The count is taken before the load and compared as loads + 1, so the test does not depend on
    // what booting left there.
    const float loads = other.getFloat(other.nameToId("SetStateCounter"));
    ASSERT_TRUE(PlugWrap::loadStateChunk(second.get(), chunk.data(), static_cast<int>(chunk.size())));
    EXPECT_EQ(other.getFloat(other.nameToId("Cutoff")), 0.125f);
    std::string name;
    EXPECT_EQ(other.getString(other.nameToId("Name"), name), "second take");
    EXPECT_EQ(other.getFloat(other.nameToId("Volume")), number("Volume"));
    EXPECT_EQ(other.getFloat(other.nameToId("SetStateCounter")), loads + 1.0f);
}

TEST_F(InstanceFixture, ARefusedChunkLeavesTheStateAlone)
{
    cPevrelInstance& instance = boot();
    set("Cutoff", 0.375f);
    const float loads = number("SetStateCounter");
    // The explicit lengths (4 + 7 + 4 = 15, plus 7 = 22) carry the embedded zeros into the string.
    // The literals are split because "\0" directly followed by "0.5" would be read as one octal
    // escape and lose a digit.
    const sBadChunkCase cases[] = {
        {"too short", bytesOf("PEVR")},
        {"wrong magic", bytesOf(std::string("PEVX" "Cutoff\0" "0.5\0", 15))},
        {"key without value", bytesOf(std::string("PEVR" "Cutoff\0" "0.5\0" "Volume\0", 22))},
    };
    for (const sBadChunkCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(PlugWrap::loadStateChunk(&instance, c.bytes.data(), static_cast<int>(c.bytes.size())));
        EXPECT_EQ(number("Cutoff"), 0.375f);
        EXPECT_EQ(number("SetStateCounter"), loads);
    }
    // A well-formed chunk of another product is refused by the instance.
    PlugWrap::tPlugState foreign = {{"StateProductName", "Someone Else"}, {"Cutoff", "0.5"}};
    std::vector<char> chunk;
    PlugWrap::writeStateChunk(foreign, chunk);
    // True means here that the bytes were read as a chunk, not that the state was taken: the
    // values below stay as they were.
    EXPECT_TRUE(PlugWrap::loadStateChunk(&instance, chunk.data(), static_cast<int>(chunk.size())));
    EXPECT_EQ(number("Cutoff"), 0.375f);
    EXPECT_EQ(number("SetStateCounter"), loads);
}

TEST_F(InstanceFixture, StateLoadsWaitOnlyForTheirOwnInstancesLock)
{
    cPevrelInstance& first = boot();
    auto second = std::make_unique<cPevrelInstance>(&fHost);
    const int firstId = static_cast<int>(number("InstanceId"));
    Model::iStore& other = *second->getModel();
    // The lock's name is built from the id, so equal ids would make both loads wait for the same
    // lock.
    ASSERT_NE(firstId, static_cast<int>(other.getFloat(other.nameToId("InstanceId"))));

    PlugWrap::tPlugState state;
    first.getState(state);
    state["Cutoff"] = "0.625";
    auto held = getPevrelGlobals()->lockMutex("SetState" + std::to_string(firstId));
    auto ofSecond = std::async(std::launch::async, [&] { second->setState(state); });
    auto ofFirst = std::async(std::launch::async, [&] { first.setState(state); });
    // Not held up by the first instance's lock.
    EXPECT_EQ(ofSecond.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Gives the first load time to reach the lock; the result is not needed, as the zero wait
    // below polls it.
    ofFirst.wait_for(std::chrono::milliseconds(20));
    EXPECT_EQ(other.getFloat(other.nameToId("Cutoff")), 0.625f);
    EXPECT_EQ(ofFirst.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_NE(number("Cutoff"), 0.625f);
    // Must come before ofFirst.get(), which would otherwise wait forever. For the same reason
    // nothing between the launches and this line may return early: the futures are destroyed
    // before "held", and their destructors wait for the loads.
    held.reset();
    ofFirst.get();
    ofSecond.get();
    EXPECT_EQ(number("Cutoff"), 0.625f);
}
