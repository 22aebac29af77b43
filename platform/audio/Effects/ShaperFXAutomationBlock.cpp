/*
 * Maps a handful of macro keys onto the keys that set up a multi-band transient shaper, and
 * touches no audio itself. Construction creates the macro keys and listens to them; prepare
 * creates the target keys, opens the gate that objectChanged checks and forces one mapping. After
 * that, outside bypass, a macro change recomputes the full set of targets from the macro values
 * then in the store, so no mapping result is kept between calls. The two name tables are indexed
 * by the enums beside them, which ties names, ids and writes together.
 */
#include "Effects/ShaperFXAutomationBlock.h"

#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"

namespace Block {

namespace {

struct sKey
{
    const char* fName;
    float fDefault;
};

// The values index kMacros and fMacroIds, so a new macro needs the same position here and in the
// table, and a higher kMacroCount.
enum eMacro
{
    kAlgo,
    kMode,
    kAttack,
    kSustain,
    kKickTightness,
    kSnareBody,
    kBusPresence,
    kOutLevel,
    kLimiter,
    kBypass
};

constexpr sKey kMacros[cShaperFXAutomationBlock::kMacroCount] = {
    {"sfx_Algo", 0.5f},          {"sfx_Mode", 1.0f},      {"sfx_Attack", 0.5f},    {"sfx_Sustain", 0.5f},
    {"sfx_KickTightness", 0.5f}, {"sfx_SnareBody", 0.5f}, {"sfx_BusPresence", 0.5f}, {"sfx_OutLevel", 0.5f},
    {"sfx_Limiter", 0.0f},       {"sfx_Bypass", 0.0f}};

// Indexes kTargets and fTargetIds in the same way; an entry out of step would send a value to a
// neighbouring key without any error.
enum eTarget
{
    kMaAttack,
    kMaSustain,
    kMaAttackTime,
    kMaSustainTime,
    kMaNatural,
    kMaNatD1,
    kCrossoverEnable,
    kCrossoverFreq,
    kLoAttack,
    kLoSustain,
    kLoAttackTime,
    kLoSustainTime,
    kLoNatD1,
    kHiAttack,
    kHiSustain,
    kHiAttackTime,
    kHiSustainTime,
    kHiNatD1,
    kLoGain,
    kOutGain,
    kLimiterEnable
};

constexpr sKey kTargets[cShaperFXAutomationBlock::kTargetCount] = {
    {"MaShaper_Attack", 0.5f},      {"MaShaper_Sustain", 0.5f},     {"MaShaper_AttackTime", 0.5f},
    {"MaShaper_SustainTime", 0.5f}, {"MaShaper_Natural", 0.0f},     {"MaShaper_Nat_D1", 0.5f},
    {"Crossover_Enable", 1.0f},     {"Crossover_Freq", 0.7f},       {"LoShaper_Attack", 0.5f},
    {"LoShaper_Sustain", 0.5f},     {"LoShaper_AttackTime", 0.5f},  {"LoShaper_SustainTime", 0.5f},
    {"LoShaper_Nat_D1", 0.5f},      {"HiShaper_Attack", 0.5f},      {"HiShaper_Sustain", 0.5f},
    {"HiShaper_AttackTime", 0.5f},  {"HiShaper_SustainTime", 0.5f}, {"HiShaper_Nat_D1", 0.5f},
    {"LoShaperGain", 1.0f},         {"OutGain", 1.0f},              {"Limiter_Enable", 0.0f}};

/// The main shaper's follower times of one recipe: [classic, natural] x
/// [amount >= 0.5, amount < 0.5].
struct sTimes
{
    float fAttack[2][2];
    float fSustain[2][2];
};

// Rows follow the recipe index chosen in objectChanged: 0 kick, 1 snare, 2 bus. With natural on,
// the bus row gives an attack time of 0.65 for an attack of 0.5 and 0.75 for an attack of 0.3.
constexpr sTimes kRecipeTimes[3] = {
    {{{0.56f, 0.67f}, {0.65f, 0.65f}}, {{0.48f, 0.41f}, {0.63f, 0.45f}}},
    {{{0.6f, 0.7f}, {0.65f, 0.71f}}, {{0.59f, 0.48f}, {0.6f, 0.52f}}},
    {{{0.55f, 0.8f}, {0.65f, 0.75f}}, {{0.51f, 0.49f}, {0.69f, 0.41f}}}};

/// The band settings a recipe derives from its amount.
struct sBands
{
    float fCrossoverFreq;
    float fLoSustain;
    // The band times go to the low and the high shaper alike; the main shaper takes its own from
    // kRecipeTimes.
    float fBandAttackTime;
    float fBandSustainTime;
    float fLoNatD1;
    float fHiAttack;
    float fHiSustain;
    float fHiNatD1;
    float fLoGain;
};

sBands kickBands(float iTightness)
{
    // Turns the amount round its middle: tightness 0 gives m = 1, 0.5 gives 0 and 1 gives -1. The
    // middle itself belongs to the first branch. At tightness 0 the band sustain time is 0.5, the
    // high attack 0.43 and the low gain 0.8.
    const float m = (0.5f - iTightness) * 2.0f;
    if (m >= 0.0f)
        return {0.37f, 0.9f, 0.82f, 0.5f * m, 0.36f, 0.5f - 0.06999999f * m, 0.54f, 0.5f, 1.0f - 0.2f * m};
    return {0.37f, m + 0.5f, 0.7f, 0.81f, 0.36f, 0.5f - 0.07999998f * m, 0.5f, 0.5f, 1.0f - 0.45f * m};
}

sBands snareBands(float iBody)
{
    // Body 0 to 1 becomes -1 to 1. Full body gives a low sustain of 0.96 and a low gain of 0.85;
    // body 0 gives 0.04 and 1.2, so the gain always moves against the sustain.
    const float f = (iBody - 0.5f) * 2.0f;
    const float gain = f >= 0.0f ? 1.0f - 0.15f * f : 1.0f - 0.2f * f;
    return {0.68f, 0.45999998f * f + 0.5f, 0.4f, 0.35f, 0.34f, 0.5f, 0.5f, 0.5f, gain};
}

sBands busBands(float iPresence)
{
    // The high attack works out as the presence itself, for example 0.75 for 0.75; the other band
    // values are fixed.
    return {0.66f, 0.5f, 0.68f, 0.33f, 0.5f, ((iPresence - 0.5f) * 2.0f + 1.0f) * 0.5f, 0.5f, 0.29f, 1.0f};
}

} // namespace

cShaperFXAutomationBlock::cShaperFXAutomationBlock(const cConstructInfo& iInfo)
    : abcFilter(iInfo), fModel(iInfo.fModel)
{
    Model::iStore& store = requireModel(iInfo);
    fTargetIds.fill(-1);
    for (int i = 0; i < kMacroCount; ++i)
        fMacroIds[static_cast<std::size_t>(i)] = findOrCreateKey(store, kMacros[i].fName, kMacros[i].fDefault, false);
    // Registered only once the ids of all macros are known, because one notification reads several
    // of them.
    for (int i = 0; i < kMacroCount; ++i)
        listenToModel(fMacroIds[static_cast<std::size_t>(i)], 0, this);
}

void cShaperFXAutomationBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    for (int i = 0; i < kTargetCount; ++i)
        fTargetIds[static_cast<std::size_t>(i)] =
            findOrCreateKey(*fModel, kTargets[i].fName, kTargets[i].fDefault, false);
    // Must follow the ids and precede the call below: objectChanged returns at once while this is
    // false, and write needs valid ids. The negative user id forces the mapping whatever macro is
    // named.
    fTargetsReady = true;
    objectChanged(fMacroIds[kAlgo], -1);
}

float cShaperFXAutomationBlock::macro(int iIndex) const
{
    return fModel->getFloat(fMacroIds[static_cast<std::size_t>(iIndex)]);
}

void cShaperFXAutomationBlock::write(int iTarget, float iValue)
{
    fModel->setFloat(fTargetIds[static_cast<std::size_t>(iTarget)], iValue);
}

void cShaperFXAutomationBlock::objectChanged(int32_t iObjectId, int32_t iUserId)
{
    if (!fTargetsReady)
        return; // a macro set before the first prepare is mapped by prepare
    const bool bypassed = macro(kBypass) > 0.5f;
    // Turning bypass off also enters here, finds bypassed false and falls through to the full
    // mapping, which replaces the neutral values.
    if (iObjectId == fMacroIds[kBypass] || iUserId < 0)
    {
        if (bypassed)
        {
            // The amounts go to their middle and the gains to 1. Times and crossover frequency
            // stay as they are, since leaving bypass with a listed mode rewrites them.
            write(kMaAttack, 0.5f);
            write(kMaSustain, 0.5f);
            write(kLoAttack, 0.5f);
            write(kLoSustain, 0.5f);
            write(kHiAttack, 0.5f);
            write(kHiSustain, 0.5f);
            write(kCrossoverEnable, 0.0f);
            write(kLoGain, 1.0f);
            write(kOutGain, 1.0f);
            write(kLimiterEnable, 0.0f);
            return;
        }
    }
    else if (bypassed)
        return;

    const float algo = macro(kAlgo);
    const float attack = macro(kAttack);
    const float sustain = macro(kSustain);
    const float mode = macro(kMode);
    // Any algo but 0 is natural, and exactly 1 also shortens the D1 value from 0.5 to 0.23; the
    // default 0.5 is natural without that.
    const bool natural = algo != 0.0f;
    const bool fast = algo == 1.0f;
    int recipe;
    sBands bands;
    if (mode == 0.0f)
    {
        recipe = 0;
        bands = kickBands(macro(kKickTightness));
    }
    else if (mode == 0.5f)
    {
        recipe = 1;
        bands = snareBands(macro(kSnareBody));
    }
    else if (mode == 1.0f)
    {
        recipe = 2;
        bands = busBands(macro(kBusPresence));
    }
    else
        return;
    // The level spans -12 to +12 dB: 0 gives a gain of about 0.25, 0.5 gives 1 and 1 gives about
    // 3.98.
    const float out = static_cast<float>(std::pow(10.0, ((macro(kOutLevel) - 0.5f) * 24.0f) * 0.05));
    const bool limiter = macro(kLimiter) > 0.5f;
    const sTimes& times = kRecipeTimes[recipe];
    const int algoColumn = natural ? 1 : 0;

    write(kMaNatural, natural ? 1.0f : 0.0f);
    write(kMaNatD1, fast ? 0.23f : 0.5f);
    write(kMaAttack, attack);
    write(kMaSustain, sustain);
    write(kMaAttackTime, times.fAttack[algoColumn][attack >= 0.5f ? 0 : 1]);
    write(kMaSustainTime, times.fSustain[algoColumn][sustain >= 0.5f ? 0 : 1]);
    // Bypass clears this switch, so each full mapping has to set it again.
    write(kCrossoverEnable, 1.0f);
    write(kCrossoverFreq, bands.fCrossoverFreq);
    write(kLoAttack, 0.5f);
    write(kLoSustain, bands.fLoSustain);
    write(kLoAttackTime, bands.fBandAttackTime);
    write(kLoSustainTime, bands.fBandSustainTime);
    write(kLoNatD1, bands.fLoNatD1);
    write(kHiAttack, bands.fHiAttack);
    write(kHiSustain, bands.fHiSustain);
    write(kHiAttackTime, bands.fBandAttackTime);
    write(kHiSustainTime, bands.fBandSustainTime);
    write(kHiNatD1, bands.fHiNatD1);
    write(kLoGain, bands.fLoGain);
    write(kOutGain, out);
    write(kLimiterEnable, limiter ? 1.0f : 0.0f);
}

std::shared_ptr<iBlock> createShaperFXAutomationBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cShaperFXAutomationBlock>("Block::createShaperFXAutomationBlock", iInfo);
}

} // namespace Block
