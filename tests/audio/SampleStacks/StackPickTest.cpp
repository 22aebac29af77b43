/*
 * Checks how a stack chooses a layer, a gain and an alternative for a velocity or a level, and how
 * operations on channels reach its sources. The fixture registers fake sources in a shared
 * manager, builds a stack over them from a generated file text, and compares the picks with tables
 * or with a small model in dB. A pick sets the layer's current alternative and a commit marks it
 * as played, so tests that follow the alternation commit between picks.
 */
#include "SampleStacks/StackImpl.h"

#include "StackTestSupport.h"

#include "AllocCounter.h"
#include "LogUtils/Trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

using namespace StackTest;

namespace {

/// The pick rules in double precision over a stack's layers: tops and
/// ranges as the file gave them.
struct sLayerModel
{
    int top;
    double range;
};

struct sModelPick
{
    int layer;
    double dB;
};

// Finds the first layer whose top is not below the velocity; a velocity above the tops falls to
// the last layer. The range is spread linearly in dB from the layer's lowest velocity to its top.
// With tops 31, 63, 95, 127 and 10 dB each, velocity 32 gives layer 1, lo 32, hi 63, fraction 0
// and so -10 dB. iLayers must not be empty.
sModelPick modelByVelocity(const std::vector<sLayerModel>& iLayers, int iVelocity)
{
    size_t j = 0;
    while (j + 1 < iLayers.size() && iLayers[j].top < iVelocity)
        ++j;
    const int lo = j == 0 ? 0 : iLayers[j - 1].top + 1;
    const int hi = iLayers[j].top;
    // A layer one velocity wide has hi == lo; it counts as being at its top, which avoids 0 / 0.
    const double fraction = hi == lo ? 1.0 : double(iVelocity - lo) / double(hi - lo);
    return {int(j), -(1.0 - fraction) * iLayers[j].range};
}

/// iLayers layers of iRange dB each (version 1); every layer has
/// iAlternatives slots with a close and a room sample.
std::string evenStack(int iLayers, int iRange, int iAlternatives, cNamedSampleManager& ioManager)
{
    cStackText text;
    text.line({"Version 1"}).line({std::to_string(iLayers), std::to_string(iRange)}).line({}).line({});
    text.line({"0"});
    int slot = 0;
    for (int layer = 1; layer <= iLayers; ++layer)
    {
        text.line({" --- Layer " + std::to_string(layer) + " ---"});
        for (int a = 0; a < iAlternatives; ++a, ++slot)
        {
            const std::string stem = "s" + std::to_string(slot);
            // Both channels are registered, but the text names only the close sample: the stack
            // has to find the room sample itself.
            ioManager.add(longName(stem, "CL"));
            ioManager.add(longName(stem, "RM"));
            text.line({std::to_string(slot), "", "", "", longName(stem, "CL")});
        }
    }
    return text.text();
}

class StackPicks : public ::testing::Test
{
protected:
    // The constructor body runs after the members are built and the destructor body before they
    // go, so the console pointer does not outlive fSilent.
    StackPicks() { TraceDetail::setTraceConsole(&fSilent); }
    ~StackPicks() override { TraceDetail::setTraceConsole(nullptr); }

    std::shared_ptr<scAEStack> make(int iLayers, int iRange, int iAlternatives)
    {
        // evenStack runs as an argument, so the sources are in the manager before CreateStack
        // starts. The cast is unchecked and relies on getting an scAEStack.
        return std::static_pointer_cast<scAEStack>(
            CreateStack("picks", evenStack(iLayers, iRange, iAlternatives, *fManager), 1, 16.0f, 0, fManager));
    }

    TraceDetail::cSilentTraceConsole fSilent;
    std::shared_ptr<cNamedSampleManager> fManager = std::make_shared<cNamedSampleManager>();
};

} // namespace

TEST_F(StackPicks, ByLevelWalksDownFromTheTop)
{
    std::shared_ptr<scAEStack> stack = make(4, 40, 1);
    struct sLevelCase
    {
        float level;
        int layer;
        float top, offset;
    };
    // Four layers share 40 dB, 10 dB each, and the level maps linearly to dB. Level 0.7 lies at
    // -(1 - 0.7) * 40 = -12 dB: layer 2, whose top is at -10 dB, with an offset of -2 dB. Level
    // 0.75 sits exactly on a border and belongs to the lower layer, at its top.
    const sLevelCase cases[] = {{1.0f, 3, 0.0f, 0.0f},    {0.7f, 2, -10.0f, -2.0f}, {0.75f, 2, -10.0f, 0.0f},
                                {0.0f, 0, -30.0f, -10.0f}, {0.05f, 0, -30.0f, -8.0f}};
    for (const sLevelCase& item : cases)
    {
        SCOPED_TRACE(item.level);
        iSampleDataLayer* layer = nullptr;
        float top = 1.0f;
        float offset = 1.0f;
        ASSERT_TRUE(stack->PickLayerByLevel(item.level, layer, &top, &offset));
        EXPECT_EQ(layer, stack->GetLayer(item.layer));
        EXPECT_NEAR(top, item.top, 1e-5);
        EXPECT_NEAR(offset, item.offset, 1e-5);
        EXPECT_TRUE(stack->PickLayerByLevel(item.level, layer, nullptr, nullptr));
    }
}

TEST_F(StackPicks, ByVelocityAgreesWithTheModelEverywhere)
{
    const int layerCounts[] = {1, 3, 4, 7, 64, 100, 128};
    for (int n : layerCounts)
    {
        SCOPED_TRACE(n);
        fManager = std::make_shared<cNamedSampleManager>();
        std::shared_ptr<scAEStack> stack = make(n, 48, 1);
        std::vector<sLayerModel> model;
        // Integer division places the tops: n = 3 gives 41, 84 and 127. The last top is 127 for
        // each n, and the 48 dB are split evenly.
        for (int j = 0; j < n; ++j)
            model.push_back({128 * (j + 1) / n - 1, 48.0 / n});
        for (int velocity = -3; velocity <= 130; ++velocity)
        {
            SCOPED_TRACE(velocity);
            // The model is used for 0 to 127 only; the loop goes beyond on both sides because the
            // stack is expected to clamp by itself.
            const sModelPick expected = modelByVelocity(model, std::clamp(velocity, 0, 127));
            float gain = -1.0f;
            iSampleDataLayer* layer = nullptr;
            ASSERT_TRUE(stack->PickLayerByVelocity(velocity, false, gain, layer));
            EXPECT_EQ(layer, stack->GetLayer(expected.layer));
            EXPECT_NEAR(gain, std::pow(10.0, expected.dB / 20.0), 1e-5);
            ASSERT_TRUE(std::isfinite(gain));

            // Blending with the same level velocity and no blend is the same pick.
            float blendGain = -1.0f;
            iSampleDataLayer* blendLayer = nullptr;
            ASSERT_TRUE(stack->PickLayerBlend(velocity, velocity, false, 0.0f, blendGain, blendLayer));
            EXPECT_EQ(blendLayer, layer);
            EXPECT_NEAR(blendGain, gain, 1e-4 * gain + 1e-6);
        }
    }
}

TEST_F(StackPicks, VelocityEdgeCases)
{
    std::shared_ptr<scAEStack> stack = make(4, 40, 1);
    struct sVelocityCase
    {
        int velocity;
        bool top;
        int layer;
        double dB;
    };
    // With top set, the top layer is expected even at velocity 0, and the whole 40 dB is spread
    // over 0 to 127. Velocity 0 then gives -40 dB instead of the -10 dB it gets at the bottom of
    // layer 0.
    const sVelocityCase cases[] = {{63, false, 1, 0.0}, {32, false, 1, -10.0}, {127, true, 3, 0.0},
                                   {0, true, 3, -40.0}, {0, false, 0, -10.0}};
    for (const sVelocityCase& item : cases)
    {
        SCOPED_TRACE(item.velocity);
        float gain = 0.0f;
        iSampleDataLayer* layer = nullptr;
        ASSERT_TRUE(stack->PickLayerByVelocity(item.velocity, item.top, gain, layer));
        EXPECT_EQ(layer, stack->GetLayer(item.layer));
        EXPECT_NEAR(gain, std::pow(10.0, item.dB / 20.0), 1e-5);
        EXPECT_EQ(layer->GetCurrentAlternativeIndex(), 0);
    }
    // With blend 1 the layer plays at its own top: layer 1's lies 20 dB below
    // the stack's top.
    float gain = 0.0f;
    iSampleDataLayer* layer = nullptr;
    ASSERT_TRUE(stack->PickLayerBlend(32, 32, false, 1.0f, gain, layer));
    EXPECT_EQ(layer, stack->GetLayer(1));
    EXPECT_NEAR(gain, 10.0f, 1e-4);
    // Layer by one velocity, level by another.
    ASSERT_TRUE(stack->PickLayerBlend(32, 127, false, 0.0f, gain, layer));
    EXPECT_EQ(layer, stack->GetLayer(1));
    // Level velocity 127 asks for 0 dB while layer 1's top lies at -20 dB, so the gain makes up 20
    // dB: 10^(20 / 20) = 10.
    EXPECT_NEAR(gain, 10.0f, 1e-4);
}

TEST_F(StackPicks, RoundRobinNeverRepeatsTheLastPlayed)
{
    std::shared_ptr<scAEStack> stack = make(1, 10, 3);
    cAEStackLayer& layer = stack->layer(0);
    std::set<int> seen;
    for (int i = 0; i < 300; ++i)
    {
        const int last = layer.GetLastPlayedAlternative();
        float gain = 0.0f;
        iSampleDataLayer* picked = nullptr;
        ASSERT_TRUE(stack->PickLayerByVelocity(100, false, gain, picked));
        const int now = layer.GetCurrentAlternativeIndex();
        ASSERT_NE(now, last);
        ASSERT_GE(now, 0);
        ASSERT_LT(now, 3);
        seen.insert(now);
        // The commit happens inside this check, so removing the check would also stop the
        // alternation that the next round tests.
        EXPECT_EQ(&picked->CommitAlternative(), &layer.GetAlternative(uint8_t(now)));
    }
    EXPECT_EQ(seen.size(), 3u);

    // By position: frac 0.99 of three alternatives picks the third.
    float gain = 0.0f;
    iSampleDataLayer* picked = nullptr;
    // 126 / 127 is about 0.992, times 3 alternatives 2.98, cut to index 2. Velocity 0 gives index
    // 0.
    ASSERT_TRUE(stack->PickLayerBlend(126, 126, false, 0.0f, gain, picked));
    EXPECT_EQ(layer.GetCurrentAlternativeIndex(), 2);
    ASSERT_TRUE(stack->PickLayerBlend(0, 0, false, 0.0f, gain, picked));
    EXPECT_EQ(layer.GetCurrentAlternativeIndex(), 0);
    // GetAlternative wraps.
    EXPECT_EQ(&layer.GetAlternative(4), &layer.GetAlternative(1));
}

TEST_F(StackPicks, TheSameStackPicksTheSameSequence)
{
    std::shared_ptr<scAEStack> a = make(1, 10, 5);
    // The same names are registered again here. The manager keeps the earlier sources in its list,
    // so pointers to them stay valid for the first stack.
    std::shared_ptr<scAEStack> b = make(1, 10, 5);
    for (int i = 0; i < 50; ++i)
    {
        iSampleDataLayer* layerA = nullptr;
        iSampleDataLayer* layerB = nullptr;
        // The picks of a and b are interleaved: if both drew from one shared sequence, their
        // indices would drift apart.
        ASSERT_TRUE(a->PickLayerByLevel(0.5f, layerA, nullptr, nullptr));
        ASSERT_TRUE(b->PickLayerByLevel(0.5f, layerB, nullptr, nullptr));
        ASSERT_EQ(layerA->GetCurrentAlternativeIndex(), layerB->GetCurrentAlternativeIndex());
        layerA->CommitAlternative();
        layerB->CommitAlternative();
    }
}

TEST_F(StackPicks, PickingNeitherAllocatesNorTearsAcrossThreads)
{
    std::shared_ptr<scAEStack> stack = make(8, 48, 4);
    {
        PevrelTest::AllocationScope scope;
        float gain = 0.0f;
        iSampleDataLayer* layer = nullptr;
        for (int v = 0; v < 128; ++v)
        {
            stack->PickLayerByVelocity(v, false, gain, layer);
            stack->PickLayerBlend(v, 127 - v, true, 0.5f, gain, layer);
            stack->PickLayerByLevel(float(v) / 127.0f, layer, nullptr, nullptr);
            layer->CommitAlternative();
            layer->GetEnvelopeLevelAt(float(v) * 0.01f);
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    // Two audio threads pick from one stack: every pick stays in range.
    const auto picker = [&stack](int iSeed) {
        for (int i = 0; i < 20000; ++i)
        {
            float gain = 0.0f;
            iSampleDataLayer* layer = nullptr;
            // Seven shares no factor with 128, so 128 steps in a row visit each velocity once.
            if (!stack->PickLayerByVelocity((i * 7 + iSeed) % 128, false, gain, layer))
                throw std::runtime_error("no pick");
            // The other thread may pick on the same layer between the two calls, so only the range
            // of the index can be checked, not its value.
            const int picked = layer->GetCurrentAlternativeIndex();
            if (picked < 0 || picked >= 4)
                throw std::runtime_error("torn pick");
            layer->CommitAlternative();
        }
    };
    std::thread other(picker, 3);
    // A throw on this thread is caught here, so the join below is still reached; destroying a
    // joinable thread would end the program.
    EXPECT_NO_THROW(picker(5));
    other.join();
}

TEST_F(StackPicks, ChannelOperationsReachTheSelectedSources)
{
    std::shared_ptr<scAEStack> stack = make(5, 40, 2);
    const int32_t closeOnly[kStackChannelCount] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    stack->AddUsers(2, nullptr);
    stack->AddUsers(-1, closeOnly);
    for (int32_t j = 0; j < 5; ++j)
        for (int32_t a = 0; a < 2; ++a)
        {
            const tStackAlternative& channels = stack->GetLayer(j)->GetAlternative(uint8_t(a));
            auto* close = static_cast<SampleTest::cFakeSource*>(channels[0]);
            auto* room = static_cast<SampleTest::cFakeSource*>(channels[2]);
            // Both channels got 2 users and the close one then lost 1, so close has 1 and room 2.
            EXPECT_EQ(close->fUsers, 1);
            EXPECT_EQ(room->fUsers, 2);
        }

    stack->RequestRange(2, 100, 50, closeOnly);
    auto* close = static_cast<SampleTest::cFakeSource*>(stack->GetLayer(4)->GetAlternative(1)[0]);
    ASSERT_EQ(close->fRangeCalls.size(), 1u);
    EXPECT_EQ(close->fRangeCalls[0], (SampleTest::cFakeSource::sRangeCall{"request", 2, 100, 50}));

    int32_t head = -1;
    int32_t full = -1;
    int32_t total = -1;
    stack->CountLoaded(head, full, total, nullptr, false);
    EXPECT_EQ(total, 5 * 2 * 2);
    EXPECT_EQ(head, total);
    EXPECT_EQ(full, total);
    // Sparse: layers 0 and 4, alternative 0, both channels.
    stack->CountLoaded(head, full, total, nullptr, true);
    EXPECT_EQ(total, 2 * 1 * 2);
    // This source is alternative 1 of layer 4. The close channel alone has 5 * 2 = 10 sources, and
    // 9 of them still have their head loaded.
    close->fLoaded = false;
    stack->CountLoaded(head, full, total, closeOnly, false);
    EXPECT_EQ(total, 10);
    EXPECT_EQ(head, 9);
    EXPECT_EQ(close->fUsers, 1);
}

namespace {

/// A source whose load query throws.
class cThrowingSource : public SampleTest::cFakeSource
{
public:
    using cFakeSource::cFakeSource;
    bool IsRangeLoaded(int32_t, int32_t) override { throw std::runtime_error("query failed"); }
};

} // namespace

TEST_F(StackPicks, CountLoadedGivesTheUserBackWhenAQueryThrows)
{
    auto throwing = std::make_unique<cThrowingSource>(longName("bad", "CL"), 100, 0.0f);
    cThrowingSource& source = *throwing;
    fManager->add(longName("bad", "CL"), std::move(throwing));
    cStackText text;
    text.line({"Version 1"}).line({"1", "10"}).line({}).line({}).line({"0"});
    text.line({" --- Layer 1 ---"}).line({"0", "", "", "", longName("bad", "CL")});
    std::shared_ptr<iMultiSample> stack = CreateStack("throws", text.text(), 1, 16.0f, 0, fManager);
    int32_t head = 0;
    int32_t full = 0;
    int32_t total = 0;
    EXPECT_THROW(stack->CountLoaded(head, full, total, nullptr, false), std::runtime_error);
    // The test added no users, so 0 means the count released the one it held even though the
    // exception passed through it.
    EXPECT_EQ(source.fUsers, 0);
}

TEST_F(StackPicks, AStackKeepsItsManagerAlive)
{
    std::shared_ptr<scAEStack> stack = make(1, 10, 1);
    std::weak_ptr<cNamedSampleManager> manager = fManager;
    fManager.reset();
    EXPECT_FALSE(manager.expired());
    // The sources belong to the manager, so this call would touch freed memory if the stack did
    // not hold it.
    stack->AddUsers(1, nullptr);
    stack.reset();
    EXPECT_TRUE(manager.expired());
}
