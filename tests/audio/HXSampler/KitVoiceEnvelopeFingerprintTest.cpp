// The kit-piece voice's envelopes pinned bit for bit: for each case the slot
// rows are set through the model, a voice plays a tone through the pitch,
// amplitude and filter envelopes with their velocity rows, is released half
// way, and the FNV-1a hash of every output sample and of what the voice made
// of the rows at its start (attack increments, depths) must stay as it is.
// A reorganisation of the rows' storage must leave each case's hash alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Fingerprint.h"
#include "HXSampler/Voice.h"
#include "KitVoiceTestSupport.h"

namespace {

using namespace Block;
using PevrelTest::cRawSource;
using PevrelTest::cVoiceBench;

using tRows = std::vector<std::pair<const char*, float>>;

struct sEnvelopeCase
{
    const char* fName;
    float fVelocity;
    tRows fRows;
    uint64_t fExpected;
};

/// The envelopes on, with every velocity row in use.
const tRows kEnvelopesOn = {{"EnvFiltersEnable", 1.0f},     {"PitchEnv_Enable", 1.0f},   {"PitchEnv_Hold", 0.2f},
                            {"PitchEnv_Release", 0.4f},     {"PitchEnv_VelSens", 0.6f},  {"PitchEnv_Curve", 0.3f},
                            {"AmpEnv_Enable", 1.0f},        {"AmpEnv_Attack", 0.3f},     {"AmpEnv_Vel2Attack", 0.7f},
                            {"AmpEnv_Decay", 0.25f},        {"AmpEnv_DecayLevel", 0.6f}, {"AmpEnv_Release", 0.2f},
                            {"Filter_Enable", 1.0f},        {"Filter_Cutoff", 0.4f},     {"Filter_Resonance", 0.3f},
                            {"FilterEnv_Enable", 1.0f},     {"FilterEnv_Amount", 0.7f},  {"FilterEnv_Vel2Amount", 0.5f},
                            {"FilterEnv_Vel2Attack", 0.4f}, {"FilterEnv_Attack", 0.2f},  {"FilterEnv_StartLevel", 0.1f}};

std::vector<sEnvelopeCase> envelopeCases()
{
    auto with = [](tRows iMore) {
        tRows rows = kEnvelopesOn;
        rows.insert(rows.end(), iMore.begin(), iMore.end());
        return rows;
    };
    return {
        {"rising pitch, full velocity", 1.0f, with({{"PitchEnv_OffsetLevel", 0.8f}}), 3650794648794269658ull},
        {"rising pitch, soft", 0.3f, with({{"PitchEnv_OffsetLevel", 0.8f}}), 9425125899226813210ull},
        {"falling pitch, soft", 0.3f, with({{"PitchEnv_OffsetLevel", 0.2f}}), 8807250966067995837ull},
        {"falling pitch, medium", 0.65f, with({{"PitchEnv_OffsetLevel", 0.35f}}), 8591000531904718074ull},
        {"filter envelope off", 0.5f, with({{"FilterEnv_Enable", 0.0f}}), 1567938779612468665ull},
        {"note-off mode, fader levels", 0.9f,
         with({{"NoteOffMode", 1.0f}, {"AmpEnv_AttackLevel", 0.8f}, {"AmpEnv_SustainLevel", 0.4f},
               {"AmpEnv_ReleaseLevel", 0.1f}, {"FilterEnv_DecayLevel", 0.2f}, {"FilterEnv_ReleaseCurve", 0.8f}}),
         5950417690172392251ull},
    };
}

uint64_t play(const sEnvelopeCase& iCase)
{
    cVoiceBench bench(48000.0f);
    bench.fEngine.fFilterEnvUpdateRate = 16;
    for (const auto& [row, value] : iCase.fRows)
        bench.set(row, value);
    std::vector<float> left(40000);
    std::vector<float> right(40000);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.5f * std::sin(0.031f * float(i));
        right[i] = 0.4f * std::sin(0.047f * float(i));
    }
    cRawSource source(left, right, 48000.0f);
    iAESampleDataSupplier* sources[kKPVoiceStackChannels] = {&source};
    sAEKPVoiceStart start = bench.start(sources, 5);
    start.fVelocity = iCase.fVelocity;
    cAEKPVoice voice;
    voice.SetSampleRate(48000.0f);
    voice.StartVoice(start, bench.fEngine);

    PevrelTest::cFingerprint hash;
    hash.value(voice.fAmpAttackIncrement);
    hash.value(voice.fFilterAttackIncrement);
    hash.value(voice.fPitchEnvDepth);
    hash.value(voice.fFilterEnvAmount);
    for (int batch = 0; batch < 200; ++batch)
    {
        if (batch == 100)
            voice.Release();
        bench.render({&voice});
        for (int o = 0; o < cVoiceBench::kOutputs; ++o)
            for (float sample : bench.fOutputs[o].fData)
                hash.value(sample);
    }
    return hash.fValue;
}

TEST(KitVoiceEnvelopeFingerprint, EachCaseSoundsExactlyAsPinned)
{
    for (const sEnvelopeCase& c : envelopeCases())
    {
        SCOPED_TRACE(c.fName);
        EXPECT_EQ(play(c), c.fExpected);
    }
}

TEST(KitVoiceEnvelopeFingerprint, TheCasesDifferFromEachOther)
{
    std::vector<uint64_t> seen;
    for (const sEnvelopeCase& c : envelopeCases())
    {
        SCOPED_TRACE(c.fName);
        const uint64_t hash = play(c);
        for (uint64_t other : seen)
            EXPECT_NE(hash, other);
        seen.push_back(hash);
    }
}

} // namespace
