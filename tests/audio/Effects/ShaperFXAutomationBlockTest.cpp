/*
 * Checks how one block turns a handful of sfx_ macros into values for the parameters of a
 * multiband shaper chain. The tests write macros into the parameter store, create the block, call
 * prepare(), after which the first mapping has been done, and read the target keys back. Later
 * macro changes reach the block through deliver(). sfx_Mode picks the recipe: 0 is kick, 0.5 snare
 * and the default bus, while values between them, such as 0.25, write nothing. The last test puts
 * real shaper, crossover, gain and limiter blocks on the same keys and runs audio through them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "EffectChainSupport.h"
#include "Effects/ShaperFXAutomationBlock.h"
#include "Effects/TransientShaperFXBlock.h"

namespace {

class ShaperFXAutomation : public EffectTest::EffectChainGraph
{
protected:
    std::shared_ptr<Block::cShaperFXAutomationBlock> build()
    {
        // No key prefix is passed, unlike for the shapers further down: the block works on full
        // key names of several other blocks.
        auto block = effect<Block::cShaperFXAutomationBlock>("auto", "cShaperFXAutomation");
        return block;
    }
    /// A fresh model and graph for the next case of a table.
    void restartStore() { SetUp(); }
    /// Delivers the macro changes the way the engine does at a batch start.
    void deliver() { startBatch(0); }
};

// A macro left out of a row keeps its default, and a target left out is not checked, so a row
// names just what sets its recipe apart.
struct sRecipeCase
{
    const char* fName;
    std::vector<std::pair<const char*, float>> fMacros;
    std::vector<std::pair<const char*, float>> fExpected;
};

const sRecipeCase kRecipeCases[] = {
    {"defaults: bus recipe, natural",
     {},
     {{"MaShaper_Natural", 1}, {"MaShaper_Nat_D1", 0.5f}, {"MaShaper_AttackTime", 0.65f},
      {"MaShaper_SustainTime", 0.69f}, {"Crossover_Enable", 1}, {"Crossover_Freq", 0.66f}, {"LoShaper_Attack", 0.5f},
      {"LoShaper_Sustain", 0.5f}, {"LoShaper_AttackTime", 0.68f}, {"HiShaper_AttackTime", 0.68f},
      {"LoShaper_SustainTime", 0.33f}, {"HiShaper_SustainTime", 0.33f}, {"HiShaper_Attack", 0.5f},
      {"HiShaper_Nat_D1", 0.29f}, {"LoShaperGain", 1}, {"OutGain", 1}, {"Limiter_Enable", 0}}},
    {"kick recipe, tightness 0 (m = 1), classic, attack up",
     {{"sfx_Mode", 0}, {"sfx_KickTightness", 0}, {"sfx_Algo", 0}, {"sfx_Attack", 0.8f}, {"sfx_Sustain", 0.2f}},
     {{"MaShaper_Natural", 0}, {"MaShaper_Attack", 0.8f}, {"MaShaper_Sustain", 0.2f},
      {"MaShaper_AttackTime", 0.56f}, {"MaShaper_SustainTime", 0.41f}, {"Crossover_Freq", 0.37f},
      {"LoShaper_Sustain", 0.9f}, {"HiShaper_Attack", 0.43000001f}, {"LoShaper_SustainTime", 0.5f},
      {"LoShaper_AttackTime", 0.82f}, {"HiShaper_Sustain", 0.54f}, {"LoShaperGain", 0.8f}}},
    {"kick recipe, tightness 1 (m = -1), natural fast",
     {{"sfx_Mode", 0}, {"sfx_KickTightness", 1}, {"sfx_Algo", 1}, {"sfx_Attack", 0.2f}},
     {{"MaShaper_Natural", 1}, {"MaShaper_Nat_D1", 0.23f}, {"MaShaper_AttackTime", 0.65f},
      {"LoShaper_Sustain", -0.5f}, {"LoShaper_AttackTime", 0.7f}, {"LoShaper_SustainTime", 0.81f},
      {"HiShaper_Attack", 0.5f + 0.07999998f}, {"HiShaper_Sustain", 0.5f}, {"LoShaperGain", 1.45f}}},
    {"snare recipe, body 1",
     {{"sfx_Mode", 0.5f}, {"sfx_SnareBody", 1}, {"sfx_Sustain", 0.7f}},
     {{"MaShaper_AttackTime", 0.65f}, {"MaShaper_SustainTime", 0.6f}, {"Crossover_Freq", 0.68f},
      {"LoShaper_Sustain", 0.45999998f + 0.5f}, {"LoShaper_AttackTime", 0.4f}, {"LoShaper_SustainTime", 0.35f},
      {"LoShaper_Nat_D1", 0.34f}, {"LoShaperGain", 0.85f}}},
    {"snare recipe, body 0, classic",
     {{"sfx_Mode", 0.5f}, {"sfx_SnareBody", 0}, {"sfx_Algo", 0}, {"sfx_Attack", 0.1f}},
     {{"MaShaper_AttackTime", 0.7f}, {"MaShaper_SustainTime", 0.59f}, {"LoShaperGain", 1.2f}}},
    {"bus recipe, presence 1, limiter, loud out",
     {{"sfx_BusPresence", 1}, {"sfx_Limiter", 1}, {"sfx_OutLevel", 1}},
     {{"HiShaper_Attack", 1.0f}, {"Limiter_Enable", 1}, {"OutGain", 3.9810717f}}},
    {"quiet out", {{"sfx_OutLevel", 0}}, {{"OutGain", 0.25118864f}}},
};

} // namespace

TEST_F(ShaperFXAutomation, RecipesWriteTheirTargetTables)
{
    for (const sRecipeCase& c : kRecipeCases)
    {
        SCOPED_TRACE(c.fName);
        // Without a new store the macros of the previous row would leak in: the quiet row sets
        // just sfx_OutLevel and relies on defaults for the rest.
        restartStore();
        // The macros go in before the block exists, so the first mapping already sees them and no
        // deliver() is needed.
        for (const auto& macro : c.fMacros)
            set(macro.first, macro.second);
        build();
        prepare(48000.0f);
        for (const auto& expected : c.fExpected)
            EXPECT_NEAR(get(expected.first), expected.second, 1e-6) << expected.first;
    }
}

TEST_F(ShaperFXAutomation, AMacroChangeRemapsAndAnUnknownModeWritesNothing)
{
    build();
    prepare(48000.0f);
    set("sfx_Attack", 0.3f);
    // In the bus recipe the attack macro also moves the attack time: 0.3 gives 0.75, where the
    // default attack gives 0.65.
    deliver();
    EXPECT_FLOAT_EQ(get("MaShaper_Attack"), 0.3f);
    EXPECT_FLOAT_EQ(get("MaShaper_AttackTime"), 0.75f);

    set("LoShaper_Sustain", 0.123f);
    set("sfx_Mode", 0.25f);
    set("sfx_Sustain", 0.9f);
    // The bus recipe would put 0.5 into LoShaper_Sustain, so the odd value 0.123 shows whether
    // anything was written. The new sustain of 0.9 must not reach MaShaper_Sustain either, as mode
    // 0.25 matches no recipe.
    deliver();
    EXPECT_FLOAT_EQ(get("LoShaper_Sustain"), 0.123f);
    EXPECT_FLOAT_EQ(get("MaShaper_Sustain"), 0.5f);
}

TEST_F(ShaperFXAutomation, BypassWritesNeutralValuesAndHoldsThemUntilSwitchedOff)
{
    build();
    prepare(48000.0f);
    set("sfx_Attack", 0.9f);
    set("sfx_BusPresence", 0.9f);
    set("sfx_Limiter", 1.0f);
    deliver();
    // Proves that the targets have left their neutral values; otherwise the bypass checks below
    // could pass without any write.
    ASSERT_FLOAT_EQ(get("MaShaper_Attack"), 0.9f);

    set("sfx_Bypass", 1.0f);
    deliver();
    for (const char* key : {"MaShaper_Attack", "MaShaper_Sustain", "LoShaper_Attack", "LoShaper_Sustain",
                            "HiShaper_Attack", "HiShaper_Sustain"})
        EXPECT_FLOAT_EQ(get(key), 0.5f) << key;
    EXPECT_FLOAT_EQ(get("Crossover_Enable"), 0.0f);
    EXPECT_FLOAT_EQ(get("LoShaperGain"), 1.0f);
    EXPECT_FLOAT_EQ(get("OutGain"), 1.0f);
    EXPECT_FLOAT_EQ(get("Limiter_Enable"), 0.0f);

    set("sfx_Attack", 0.1f);
    // A macro change during bypass must not bring the recipe back, so the attack target stays at
    // the neutral 0.5.
    deliver();
    EXPECT_FLOAT_EQ(get("MaShaper_Attack"), 0.5f);

    set("sfx_Bypass", 0.0f);
    // Leaving bypass maps the macros as they are now: the attack is 0.1, set during bypass, not
    // the earlier 0.9, and the limiter comes back on because its macro was still 1.
    deliver();
    EXPECT_FLOAT_EQ(get("MaShaper_Attack"), 0.1f);
    EXPECT_FLOAT_EQ(get("Limiter_Enable"), 1.0f);
    EXPECT_FLOAT_EQ(get("Crossover_Enable"), 1.0f);
}

// Values already in the store, for instance from a loaded preset, must survive the creation of the
// block. Mode 0.7 matches no recipe, which separates the creation of missing keys from the
// mapping.
TEST_F(ShaperFXAutomation, ExistingTargetsKeepTheirValuesUntilTheFirstMapping)
{
    set("Crossover_Freq", 0.2f);
    set("sfx_Mode", 0.7f); // the first mapping writes nothing
    build();
    prepare(48000.0f);
    EXPECT_FLOAT_EQ(get("Crossover_Freq"), 0.2f);
    EXPECT_FLOAT_EQ(get("MaShaper_Nat_D1"), 0.5f); // created with its default
}

TEST_F(ShaperFXAutomation, DrivesAThreeBandShaperEndToEnd)
{
    // src -> MaShaper -> crossover; lo -> LoShaper -> gain "LoShaper", hi ->
    // HiShaper, both into gain "Out" -> limiter -> outAudio.
    auto src = signal("src", [](int, int iFrame) {
        // The decaying burst restarts every 4410 frames, ten times a second at 44.1 kHz, so the
        // shapers keep getting new transients.
        const int n = iFrame % 4410;
        return static_cast<float>(0.6 * std::exp(-n / 300.0) * std::sin(0.07 * n) + 0.1 * std::sin(0.9 * n));
    });
    build();
    auto ma = effect<Block::cTransientShaperFXBlock>("ma", "cTransientShaperFX", "", "MaShaper_");
    effect<Block::iBlock>("xo", "cCrossover", "", "Crossover_");
    auto lo = effect<Block::cTransientShaperFXBlock>("lo", "cTransientShaperFX", "", "LoShaper_");
    auto hi = effect<Block::cTransientShaperFXBlock>("hi", "cTransientShaperFX", "", "HiShaper_");
    // The prefix has no underscore here, so that it fits the key LoShaperGain that the automation
    // writes; the same holds for Out and OutGain.
    effect<Block::iBlock>("lg", "cGain", "", "LoShaper");
    effect<Block::iBlock>("og", "cGain", "", "Out");
    effect<Block::iBlock>("li", "cLimiter", "", "Limiter_");
    fRoot->connect("src.out", "auto.in");
    fRoot->connect("auto.out", "ma.in");
    fRoot->connect("ma.out", "xo.in");
    fRoot->connect("xo.lo", "lo.in");
    fRoot->connect("xo.hi", "hi.in");
    fRoot->connect("lo.out", "lg.in");
    fRoot->connect("lg.out", "og.in");
    fRoot->connect("hi.out", "og.in");
    fRoot->connect("og.out", "li.in");
    fRoot->connect("li.out", "outAudio");
    for (const char* enable : {"MaShaper_Enable", "LoShaper_Enable", "HiShaper_Enable"})
        set(enable, 1.0f);
    set("sfx_Mode", 0.0f);
    set("sfx_KickTightness", 0.0f);
    set("sfx_Attack", 0.9f);
    set("sfx_OutLevel", 0.25f);
    prepare(44100.0f);
    // 400 batches of 64 frames are 25600 frames, nearly six bursts.
    const EffectTest::tFrames out = run(400);
    EXPECT_FLOAT_EQ(get("LoShaperGain"), 0.8f);
    // Level 0.25 is 24 x 0.25 - 12 = -6 dB, a gain of 0.5012.
    EXPECT_NEAR(get("OutGain"), 0.5011872f, 1e-6);
    EXPECT_FLOAT_EQ(get("MaShaper_Attack"), 0.9f);
    EXPECT_FALSE(ma->isIdle());
    EXPECT_FALSE(lo->isIdle());
    EXPECT_FALSE(hi->isIdle());
    // Summed over channel 0, the energy shows that sound really passes the whole chain; a single
    // NaN or infinity ends the test at once.
    double energy = 0.0;
    for (float v : out[0])
    {
        ASSERT_TRUE(std::isfinite(v));
        energy += static_cast<double>(v) * v;
    }
    EXPECT_GT(energy, 1.0);
}
