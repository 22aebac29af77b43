#include <gtest/gtest.h>

#include <cmath>

#include "BlockSystem/Blocks/GainBlock.h"
#include "Model/ModelVector.h"
#include "RoutingTestSupport.h"

using Block::cGainBlock;

namespace {

class GainBlock : public RoutingTest::Graph
{
protected:
    std::shared_ptr<cGainBlock> gainAfterSource(const std::string& iArguments, const std::string& iPrefix = "")
    {
        fSource = source("src");
        auto gain = make<cGainBlock>("gain", "cGain", iArguments, iPrefix);
        fRoot->connect("src.out", "gain.in");
        fRoot->connect("gain.out", "outAudio");
        return gain;
    }

    /// The smoothed factor the block applies at a frame of a ramp batch.
    static float rampAt(float iFrom, float iTo, int iFrame, float iRate)
    {
        const float coefficient = 1.0f - std::exp(-6.2831855f * (20.0f / iRate));
        float smoothed = iFrom;
        for (int k = 0; k <= iFrame; k += 2)
            smoothed = (iTo - smoothed) * coefficient + smoothed;
        return smoothed;
    }

    std::shared_ptr<RoutingTest::cSignalSource> fSource;
};

} // namespace

TEST_F(GainBlock, FactorIsTheProductOfItsTerms)
{
    struct cCase
    {
        const char* arguments;
        float a, b, s;
        float factor;
    };
    const cCase cases[] = {
        {"#2:A*!B", 0.8f, 0.25f, 0.0f, 0.8f * 0.75f},
        {"#2:A*!B*$S", 0.8f, 0.25f, 0.5f, -(0.8f * 0.75f)},
        {"#2:A*!B*$S", 0.8f, 0.25f, 0.49f, 0.8f * 0.75f},
        {"#2:A*$!S", 0.5f, 0.0f, 0.2f, -0.5f}, // inverted switch: 1 - 0.2 >= 0.5
        {"A*B", 2.0f, 3.0f, 0.0f, 6.0f},       // no head
        {"#2A*B", 2.0f, 3.0f, 0.0f, 6.0f},     // head without ':'
        {"#2:A**B", 2.0f, 3.0f, 0.0f, 6.0f},   // an empty term is no term
    };
    for (const cCase& c : cases)
    {
        SetUp();
        set("A", c.a);
        set("B", c.b);
        set("S", c.s);
        auto gain = make<cGainBlock>("gain", "cGain", c.arguments);
        gain->updateFactor();
        EXPECT_FLOAT_EQ(gain->getFactor(), c.factor) << c.arguments << " S=" << c.s;
    }
}

TEST_F(GainBlock, HeadSetsTheChannelsAndMissingTermsAreCreatedAtOne)
{
    auto stereo = make<cGainBlock>("g2", "cGain", "#2:Level");
    auto mono = make<cGainBlock>("g1", "cGain", "#1:Level*!Mute");
    auto follow = make<cGainBlock>("gi", "cGain", "#i:Level");
    EXPECT_EQ(stereo->getChannelCount(), 2);
    EXPECT_EQ(mono->getChannelCount(), 1);
    EXPECT_EQ(mono->getPortManager()->getChannelCount(0), 1);
    EXPECT_EQ(mono->getPortManager()->getChannelCount(Block::kFirstOutputPortId), 1);
    EXPECT_EQ(follow->getChannelCount(), 2) << "known at construction: 2";
    EXPECT_EQ(get("Level"), 1.0f);
    EXPECT_EQ(get("Mute"), 1.0f);
    EXPECT_EQ(mono->getTermKeys(), (std::vector<std::string>{"Level", "Mute"}));
    EXPECT_FALSE(has("Level.Default")) << "terms are plain keys";

    // "#i" without the engine's key keeps its channels; with it, follows it.
    prepare();
    EXPECT_EQ(follow->getChannelCount(), 2);
    set("NumInChannels", 1.0f);
    auto followLater = make<cGainBlock>("gj", "cGain", "#i:Level");
    prepare();
    EXPECT_EQ(followLater->getChannelCount(), 1);
}

TEST_F(GainBlock, EmptyArgumentsRegisterPrefixGainAndAreNotDriven)
{
    Block::cBlockFactory factory;
    auto i = info("g", "cGain", "", "Amp_");
    i.fInSet = true;
    i.fInState = true;
    auto block = factory.create(i); // the key does not exist yet
    auto gain = std::dynamic_pointer_cast<cGainBlock>(block);
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(get("Amp_Gain"), 1.0f);
    EXPECT_EQ(get("Amp_Gain.Default"), 1.0f);
    EXPECT_EQ(gain->getTermKeys(), (std::vector<std::string>{"Amp_Gain"}));
    EXPECT_FALSE(gain->isDriven());
    EXPECT_TRUE(fDrive->getEntries().empty());
    for (const char* set : {"Set_State", "Set_Amp"})
    {
        std::vector<int32_t> members;
        Model::readModelIntVector(*fStore, fStore->nameToId(set), members);
        EXPECT_EQ(members, (std::vector<int32_t>{fStore->nameToId("Amp_Gain")})) << set;
    }

    // An existing value is kept.
    set("Other_Gain", 0.25f);
    auto kept = make<cGainBlock>("h", "cGain", "", "Other_");
    kept->updateFactor();
    EXPECT_EQ(kept->getFactor(), 0.25f);
}

TEST_F(GainBlock, DrivenBlocksGetRisingDriveIdsAndHighestTicksFirst)
{
    auto first = make<cGainBlock>("a", "cGain", "#2:A");
    auto second = make<cGainBlock>("b", "cGain", "#2:B");
    EXPECT_EQ(first->getDriveId(), 40001);
    EXPECT_EQ(second->getDriveId(), 40002);
    EXPECT_TRUE(first->isDriveActive());
    fDrive->buildTickList();
    ASSERT_EQ(fDrive->getTickList().size(), 2u);
    EXPECT_EQ(fDrive->getTickList()[0].fDriveId, 40002);
}

TEST_F(GainBlock, FirstSoundTakesTheFactorAtOnceAndAppliesItToTheSamples)
{
    set("Level", 0.5f);
    auto gain = gainAfterSource("#2:Level");
    fSource->fGain = 2.0f;
    prepare();
    runBatch(0, fOut);
    EXPECT_EQ(fOut.getGain(), 1.0f) << "the gain is applied, not left lazy";
    for (int k : {0, 1, 31, 63})
        EXPECT_FLOAT_EQ(fOut.channel(1)[k], fSource->sample(1, k) * 2.0f * 0.5f) << k;
}

TEST_F(GainBlock, FactorChangeWithSoundRampsAtTwentyHertz)
{
    set("Level", 1.0f);
    gainAfterSource("#2:Level");
    const float rate = 48000.0f;
    prepare(rate);
    runBatch(0, fOut);
    set("Level", 0.5f);
    runBatch(64, fOut);

    const float coefficient = 1.0f - std::exp(-6.2831855f * (20.0f / rate));
    float smoothed = 1.0f;
    for (int k = 0; k < 64; k += 2)
    {
        smoothed = (0.5f - smoothed) * coefficient + smoothed;
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ(fOut.channel(c)[k], fSource->sample(c, 64 + k) * smoothed) << k;
            EXPECT_EQ(fOut.channel(c)[k + 1], fSource->sample(c, 65 + k) * smoothed) << k;
        }
    }
    EXPECT_EQ(fOut.getGain(), 1.0f);
    EXPECT_GT(smoothed, 0.9f) << "a 20 Hz ramp has moved only a little in one batch";

    // The ramp continues from where it stood.
    runBatch(128, fOut);
    const float next = (0.5f - smoothed) * coefficient + smoothed;
    EXPECT_EQ(fOut.channel(0)[0], fSource->sample(0, 128) * next);
}

TEST_F(GainBlock, AfterASilentBatchTheNewFactorAppliesAtOnce)
{
    set("Level", 1.0f);
    gainAfterSource("#2:Level");
    prepare();
    runBatch(0, fOut);
    fSource->fGain = 0.0f;
    runBatch(64, fOut);
    EXPECT_TRUE(fOut.isSilent());
    set("Level", 0.25f);
    fSource->sound(1.0f, 128);
    runBatch(128, fOut);
    EXPECT_EQ(fOut.getGain(), 1.0f);
    EXPECT_FLOAT_EQ(fOut.channel(0)[0], fSource->sample(0, 128) * 0.25f);
    EXPECT_FLOAT_EQ(fOut.channel(0)[63], fSource->sample(0, 191) * 0.25f);
}

TEST_F(GainBlock, DrivenMutedGainKeepsPullingItsInputUntilItIsSilent)
{
    set("Mute", 1.0f);
    auto gain = gainAfterSource("#2:!Mute"); // factor 1 - Mute = 0
    prepare();
    for (int batch = 0; batch < 3; ++batch)
    {
        runBatch(batch * 64, fOut);
        EXPECT_TRUE(fOut.isSilent()) << batch;
    }
    EXPECT_TRUE(gain->isDriveActive());
    EXPECT_EQ(fSource->fPulls, 3) << "pulled once per batch, by the tick";

    fSource->fGain = 0.0f; // the input falls silent
    runBatch(192, fOut);
    EXPECT_EQ(fSource->fPulls, 4);
    runBatch(256, fOut);
    runBatch(320, fOut);
    EXPECT_EQ(fSource->fPulls, 4) << "a silent input sleeps";

    // Unmuting wakes the sleeping consumer edge; the source sounds again.
    set("Mute", 0.0f);
    fSource->sound(1.0f, 384);
    runBatch(384, fOut);
    EXPECT_EQ(fOut.getGain(), 1.0f);
    // The muted batches carried sound at factor 0: unmuting ramps up from 0.
    EXPECT_EQ(fOut.channel(0)[7], fSource->sample(0, 391) * rampAt(0.0f, 1.0f, 7, 48000.0f));
    EXPECT_FALSE(gain->isDriveActive()) << "a consumer pulls it again";
    EXPECT_FALSE(fDrive->getTickList()[0].fActive);
}

TEST_F(GainBlock, ASoundingGainIsTickedOnlyWhileMutedWhateverTheHostPreparesAgain)
{
    // As the demo's wet branch under its bypass: a sounding gain that its
    // consumer stops pulling rests, however often the host prepared; a
    // second prepare once left it ticked for good, so one host (an LV2
    // activation prepares again) kept the branch running and another not.
    set("Mix", 1.0f);
    auto gain = gainAfterSource("#2:Mix");
    Block::tTick tick = 0;
    for (int prepares = 1; prepares <= 3; ++prepares)
    {
        SCOPED_TRACE(std::to_string(prepares) + " prepares");
        prepare();
        fSource->sound(1.0f, tick);
        runBatch(tick, fOut);
        EXPECT_FALSE(gain->isDriveActive());
        const int pulls = fSource->fPulls;
        startBatch(tick + 64); // the consumer pulls another input now
        startBatch(tick + 128);
        EXPECT_EQ(fSource->fPulls, pulls) << "nobody pulls the sounding gain";
        EXPECT_FALSE(fDrive->getTickList()[0].fActive);
        tick += 192;
    }
}

// As the demo's wet branch under a bypass chosen from the instance's first
// batch: a sounding gain that no consumer pulls runs its branch only while
// its factor mutes it, from its first batch on, and after a term moves. A
// fresh gain was ticked from its first batch until it met silence, and one
// whose term a host moved likewise: with a sound playing, for good (the
// demo bypassed in its first batch, or bypassed while its output level
// moved, ran its whole wet branch: 10.1 us a batch against 2.9).
TEST_F(GainBlock, ASoundingGainNobodyPullsRunsItsBranchOnlyWhileMuted)
{
    struct sRestCase
    {
        const char* fName;
        float fMix;
        float fMovedTo; ///< "Mix" at the fourth batch (-1: not moved)
        int fPulls;     ///< of the source, by the gain, over eight batches
    };
    const sRestCase cases[] = {
        {"open from the start", 1.0f, -1.0f, 0},
        {"open from the start, a term moved", 1.0f, 0.5f, 0},
        {"half open from the start, a term moved", 0.5f, 1.0f, 0},
        {"muted from the start: its sources run on", 0.0f, -1.0f, 8},
        {"muted from the fourth batch on", 1.0f, 0.0f, 5},
        {"muted, then opened at the fourth batch", 0.0f, 1.0f, 3},
    };
    for (const sRestCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        SetUp();
        set("Mix", c.fMix);
        auto gain = gainAfterSource("#2:Mix");
        prepare();
        for (int batch = 0; batch < 8; ++batch)
        {
            if (batch == 3 && c.fMovedTo >= 0.0f)
                set("Mix", c.fMovedTo);
            startBatch(batch * 64); // the consumer pulls another input
        }
        EXPECT_EQ(fSource->fPulls, c.fPulls);
    }
}

TEST_F(GainBlock, UndrivenZeroFactorGivesAudibleZeros)
{
    set("Amp_Gain", 0.0f);
    gainAfterSource("", "Amp_");
    prepare();
    runBatch(0, fOut);
    EXPECT_EQ(fOut.getGain(), 1.0f);
    for (int k : {0, 40, 63})
        EXPECT_EQ(fOut.channel(0)[k], 0.0f);
    runBatch(64, fOut);
    EXPECT_EQ(fSource->fPulls, 2) << "the consumer keeps pulling";
}

TEST_F(GainBlock, TermChangeWakesTheSleepingConsumer)
{
    set("Level", 0.0f);
    auto gain = gainAfterSource("#2:Level");
    prepare();
    runBatch(0, fOut);
    EXPECT_TRUE(fOut.isSilent());
    runBatch(64, fOut);
    const int pullsWhileMuted = fSource->fPulls;
    set("Level", 0.5f);
    runBatch(128, fOut);
    EXPECT_EQ(fOut.getGain(), 1.0f);
    EXPECT_EQ(fOut.channel(1)[3], fSource->sample(1, 131) * rampAt(0.0f, 0.5f, 3, 48000.0f));
    EXPECT_EQ(fSource->fPulls, pullsWhileMuted + 1);
}

TEST_F(GainBlock, LoopBackIntoTheBlockIsAnsweredByZeros)
{
    set("P_Gain", 0.5f);
    gainAfterSource("", "P_");
    fRoot->connect("gain.out", "gain.in");
    prepare();
    for (int tick = 0; tick < 3 * 64; tick += 64)
    {
        runBatch(tick, fOut);
        EXPECT_FLOAT_EQ(at(fOut, 0, 9), fSource->sample(0, tick + 9) * 0.5f) << tick;
    }
}

TEST_F(GainBlock, AGainThatHearsTheTimeStampPullsItsInputOncePerBatchAcrossTheStampsWrap)
{
    gainAfterSource("#2:TimeStamp");
    prepare();
    const Block::tTick first = Block::kTimeStampWrap - 3 * 64;
    for (Block::tTick tick = first; tick < first + 6 * 64; tick += 64)
    {
        SCOPED_TRACE(tick);
        // The engine stamps each batch before it delivers the queued changes.
        set("TimeStamp", static_cast<float>(Block::timeStampOf(tick)));
        runBatch(tick, fOut);
        EXPECT_EQ(fSource->fPulls, (tick - first) / 64 + 1) << "the stamp's tick is the batch's";
    }
}

TEST_F(GainBlock, AGainMadeLateTakesItsFirstStampForTheBatchItStamps)
{
    // The drive registry ticked the batch before this graph was made, as the
    // engine does every batch; the gain and the filter before it are new.
    struct sLateCase
    {
        const char* fWhat;
        Block::tTick fTick;
    };
    constexpr Block::tTick kWrap = Block::kTimeStampWrap;
    const sLateCase cases[] = {
        {"at the clock's start", 0},
        {"2^24 frames on", kWrap},
        {"2^24 frames and five batches on", kWrap + 5 * 64},
        {"three times 2^24 frames less a batch on", 3 * kWrap - 64},
        {"three hours on at 384 kHz", Block::tTick{3} * 3600 * 384000},
    };
    for (const sLateCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        SetUp();
        if (c.fTick > 0)
            fDrive->tickAll(c.fTick - 64);
        fSource = source("src");
        auto fx = std::make_shared<BlockTest::cTestGain>(info("fx", "cTest", ""));
        fRoot->addBlock("fx", fx);
        make<cGainBlock>("gain", "cGain", "#2:TimeStamp");
        fRoot->connect("src.out", "fx.in");
        fRoot->connect("fx.out", "gain.in");
        fRoot->connect("gain.out", "outAudio");
        prepare();
        for (Block::tTick tick = c.fTick; tick < c.fTick + 3 * 64; tick += 64)
        {
            set("TimeStamp", static_cast<float>(Block::timeStampOf(tick)));
            runBatch(tick, fOut);
        }
        EXPECT_EQ(fSource->fPulls, 3) << "one pull a batch, of the batch's tick";
        EXPECT_EQ(fx->fResets, 1) << "the filter before its first batch only: no sleep to forget";
    }
}
