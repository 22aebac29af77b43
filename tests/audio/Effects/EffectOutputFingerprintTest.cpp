#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "EffectTestSupport.h"

using EffectTest::EffectGraph;

namespace {

using tSettings = std::vector<std::pair<const char*, float>>;

struct sFingerprintCase
{
    const char* fClass;
    tSettings fFirst;  ///< set before prepare
    tSettings fSecond; ///< set after 60 batches: the smoothing and ramps move
    uint64_t fExpected;
};

// Every value is the FNV-1a hash of the output's float bits (both channels,
// then the batch gains) of the run below: a refactoring of these blocks must
// leave each one exactly as it is. (The values changed once, when a switch
// off during sound came to fade as every block's does, the run's last 20
// batches.)
const sFingerprintCase sFingerprintCases[] = {
    {"cWobbler",
     {{"Depth", 0.6f}, {"Depth2", 0.3f}, {"Rate", 0.4f}, {"Rate2", 0.7f}, {"LfoNoise", 0.3f},
      {"LfoNoiseScaler", 0.8f}, {"StereoPhase", 0.25f}, {"Mix", 0.7f}},
     {{"Depth", 0.2f}, {"Rate", 0.9f}, {"StereoPhase", 0.0f}, {"Mix", 0.4f}, {"LfoNoiseScaler", 0.0f}},
     6003547541847180336ull},
    {"cBitColor",
     {{"Mix", 0.8f}, {"FilterLo", 0.2f}, {"FilterHi", 0.7f}, {"DegradeSR", 0.4f}, {"BitDepth", 0.5f},
      {"RoundError", 0.3f}, {"Stereo", 0.6f}, {"Focus", 0.0f}, {"DegradeModRate", 0.5f}, {"DegradeModDepth", 0.4f},
      {"AliasSmoothing", 0.6f}, {"AA2", 0.5f}, {"AA3", 0.5f}, {"Feedback", 0.3f}},
     {{"DegradeSR", 0.8f}, {"BitDepth", 0.2f}, {"Focus", 0.7f}, {"FilterHi", 0.3f}, {"Mix", 0.5f}},
     // The moved high edge glides, its low-pass's corner following it a
     // part of a batch at a time (taken at once: 15003996585376542416).
     2549482092617637947ull},
    {"cResoX",
     {{"Decay", 0.6f}, {"Dampen", 0.4f}, {"Soften", 0.3f}, {"Level", 0.8f}, {"StereoDetune", 0.5f},
      {"EnableFeedBacks", 1.0f}, {"PreDelay", 0.2f}, {"PreWobbleNoise", 0.4f}, {"PreWobbleNoiseAmount", 0.5f}},
     {{"Decay", 0.9f}, {"Dampen", 0.1f}, {"DoAllPass", 1.0f}, {"StereoMode", 1.0f}, {"ReverbMode", 1.0f}},
     // The stereo mode spreads the lines' lengths during sound: each keeps
     // its ring and glides to its new length (restarted empty:
     // 7271460819787029497). Held, the lines play as they did.
     14644518869101999330ull},
    {"cFlutter",
     {{"Depth", 0.6f}, {"Rate", 0.4f}, {"StereoPhase", 0.3f}, {"WearGain", 0.5f}, {"WearPan", 0.3f},
      {"WearPanEnable", 1.0f}, {"WearDepth", 0.6f}, {"DropOutsMax", 0.7f}, {"DropOutsMin", 0.2f},
      {"DropOutsAmount", 0.6f}},
     {{"Depth", 0.2f}, {"Rate", 0.9f}, {"WearDepth", 0.1f}, {"DropOutsAmount", 0.0f}},
     // The depth and wear moved during sound glide there (they were taken
     // in the batch they landed in: 8274021213304539489).
     14290063179854583194ull},
    {"cSampleDegrader",
     {{"BitDepthEnable", 1.0f}, {"SampleRateEnable", 1.0f}, {"BitDepth", 0.4f}, {"SampleRate", 0.5f},
      {"LfoRate", 0.5f}, {"LfoShape", 0.3f}, {"LfoDepth", 0.6f}, {"AttackDepth", 0.4f}, {"DecayDepth", 0.5f}},
     {{"BitDepth", 0.8f}, {"SampleRate", 0.2f}, {"LfoShapeInvert", 1.0f}, {"LfoDepth", 0.1f}},
     // Into the silence, the last sample held stands for the rest of its
     // hold (it was dropped: 4143576968480124083; with the switch's fade
     // alone, 11062192229870877456).
     8911496400441465909ull},
    {"cTransientShaper",
     {{"Attack", 0.8f}, {"Decay", 0.3f}, {"AttackDecayEnvTime", 0.0f}},
     {{"Attack", 0.2f}, {"Decay", 0.9f}, {"AttackDecayEnvTime", 0.4f}},
     // The moved attack and decay glide, the followers' rates following
     // them within each batch (taken at once: 2187772614432781170); the
     // attack crosses its centre, where the gain's rule fades from the cut
     // side's into the boosting side's and the compensation follows the
     // glide frame by frame (the rule taken in one frame, the compensation
     // ramped a batch at a time: 16483859193808145621). The hold time
     // glides too, the compensation following it frame by frame (taken at
     // once: 2088501088012433622); moved from 0, the hold comes on from the
     // unheld rule's bound and fades in from it (its rule taken where the
     // hold time left 0: 16917714619490946598).
     7339078732410363134ull},
    {"cTransientShaperFX",
     {{"Natural", 0.0f}, {"Attack", 0.8f}, {"Sustain", 0.3f}, {"AttackTime", 0.5f}, {"SustainTime", 0.5f},
      {"AttackDecayEnvTime", 0.3f}},
     {{"Attack", 0.2f}, {"Sustain", 0.9f}, {"AttackDecayEnvTime", 0.0f}},
     // The ramps' coefficients follow them within each batch (once a
     // batch: 4762536645746694968); the attack crosses its centre, where
     // the gain's rule fades from one side's into the other's and the
     // attack's scale follows the ramp frame by frame (the rule taken in one
     // frame, the scale a part of a batch at a time: 12299272017528499843).
     // The attack and sustain glide over 10 ms, the hold time too (5 and
     // 20 ms ramps, the hold time taken at once: 3550572151207835994).
     // Moved to 0, the hold fades out from the move on at its last hold time
     // (it let go within the glide's last frames, its rule taken where the
     // hold time reached 0: 11929372936960179386).
     2666199878411790058ull},
    {"cTransientShaperFX",
     {{"Natural", 1.0f}, {"Attack", 0.7f}, {"Sustain", 0.2f}, {"Nat_F1", 0.4f}, {"Nat_F2", 0.5f},
      {"Nat_F3", 0.6f}, {"Nat_D1", 0.3f}, {"Nat_Sm", 0.5f}},
     {{"Attack", 0.3f}, {"Sustain", 0.8f}, {"Nat_D1", 0.7f}},
     // As above (once a batch: 10147595572545895094; 5 and 20 ms ramps:
     // 748234059013588223).
     4359109300458257671ull},
};

class EffectOutputFingerprint : public EffectGraph
{
protected:
    void apply(const tSettings& iSettings)
    {
        for (const auto& [name, value] : iSettings)
            set(std::string("Fx_") + name, value);
    }

    static void hash(uint64_t& ioHash, float iValue)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &iValue, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            ioHash ^= (bits >> (8 * b)) & 0xffu;
            ioHash *= 1099511628211ull;
        }
    }
};

} // namespace

TEST_F(EffectOutputFingerprint, EveryLongEffectGivesTheSameSamplesAsBefore)
{
    for (const sFingerprintCase& c : sFingerprintCases)
    {
        SCOPED_TRACE(c.fClass);
        restart();
        chain<Block::iBlock>(c.fClass, "", EffectTest::noise(0.5), 2, 4096);
        set("Fx_Enable", 1.0f);
        apply(c.fFirst);
        prepare(44100.0f);
        std::vector<float> gains = run(60);
        apply(c.fSecond);
        for (float g : run(60))
            gains.push_back(g);
        sound(0.0f); // silence: the tails ring out
        for (float g : run(40))
            gains.push_back(g);
        sound(1.0f);
        for (float g : run(20))
            gains.push_back(g);
        set("Fx_Enable", 0.0f); // switched off during sound: the switch's fade
        for (float g : run(20))
            gains.push_back(g);

        uint64_t h = 14695981039346656037ull;
        for (const std::vector<float>& channel : fOutput)
            for (float v : channel)
                hash(h, v);
        for (float g : gains)
            hash(h, g);
        EXPECT_EQ(h, c.fExpected);
    }
}
