// Every block the engine's factory makes that takes audio in, at a stop: a
// burst, then digital silence (the source's batches silent, so the graph may
// sleep) against the same burst then a -140 dBFS floor; and at the wake
// after it slept. The measures are those of the plug table
// (tests/audio/PlugChain/PlugStopTest.cpp), at the level of the graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../../audio/BlockSystem/Blocks/RoutingTestSupport.h"
#include "EngineTestSupport.h"
#include "SingleThreaded.h"
#include "StopTail.h"
#include "TempDir.h"

namespace {

using tSettings = std::vector<std::pair<const char*, float>>;

struct sBlockStopCase
{
    const char* fClass;
    const char* fArguments;
    tSettings fSettings; ///< keys after the prefix "Fx_"
    const char* fInput = "in";
    const char* fOutput = "out";
    /// An LFO that cannot be held still goes on through the sleep or
    /// restarts at the wake: burst B is then checked for a click only.
    bool fFreeLfo = false;
    /// The key that switches the block off (0) and on (its setting), if any.
    const char* fSwitch = nullptr;
    /// Settings another user would move in the tail or during the sleep.
    tSettings fChange = {};
    /// A tail of more than 1.4 s (at the moves' lazy gain): the moves table
    /// lets it sleep longer.
    bool fLongTail = false;
    /// Switched off, the block keeps what it holds (lines, stages, filter
    /// states), and switched on again it goes on from there (the delay from
    /// its cut filters' states: it clears its lines).
    bool fResumesSwitchedOn = false;
    /// A loop that truly holds the sound (a resonator at decay 1 without
    /// damping): it rings on over digital silence as over the floor, for
    /// ever, and never sleeps.
    bool fHoldsSound = false;
    /// Its LFO follows the host's transport, which every run plays: burst B
    /// is compared in full.
    bool fTempoSynced = false;
    /// The highest rate of the rates table; a case above it shows another
    /// unit's fault, named where the case stands.
    double fTopRate = 192000.0;
    /// The frames at 44.1 kHz the block waits, its output quiet, for what
    /// may still circulate in a loop before it sleeps (a resonator at decay
    /// 1: its longest path).
    std::size_t fQuietWait = 0;
    /// The fingerprint of the block's output for a sound that never falls
    /// silent, with its change and its switch moved (the sound table).
    uint64_t fSoundPrint = 0;
};

/// The tape saturation and the compressor of the demo's chain, and a
/// one-pole and a resonant filter, with constant settings.
const char* const kChainTable = "stereo,plug\tparam\tvalue\tmin\tmax\tscale\tcurve\n"
                                "tapeSat\tDrive\t0.35\n"
                                "-\tLowWarmth\t0.5\n"
                                "modernSoftComp\tThreshold\t-15\n"
                                "-\tRatio\t3\n"
                                "-\tAttack\t8\n"
                                "-\tRelease\t150\n"
                                "-\tMake-up\t1\n"
                                "lp6\tfreq\t3000\n"
                                "bpPeak\tfreq\t1000\n"
                                "-\tq\t2\n"
                                "-\tdb\t6\n";

// Each block set so that what it keeps of the burst (lines, filters,
// envelopes, resonators, reverberation) shows after it. The LFOs that pause
// while a block sleeps and go on from there (or restart) when it wakes are
// held still (depth 0): where an LFO stands at the wake is the block's
// choice, not something kept of the sound. So does the bit colour's hold
// clock, which the fastest hold rate without cross-fade takes out of the
// output.
const sBlockStopCase sBlockStopCases[] = {
    // The effect blocks.
    {.fClass = "cAudioWaveViz", .fArguments = "256", .fSettings = {}, .fSoundPrint = 5809668427776482639ull},
    {.fClass = "cBitColor",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Mix", 0.8f}, {"FilterLo", 0.2f}, {"FilterHi", 0.7f}, {"DegradeSR", 1},
                   {"BitDepth", 0.5f}, {"Feedback", 0.5f}, {"DegradeModDepth", 0}, {"AliasSmoothing", 0}},
     .fSwitch = "Enable",
     .fChange = {{"Mix", 0.4f}, {"Feedback", 0.7f}},
     .fResumesSwitchedOn = true,
     .fSoundPrint = 5667176110714976549ull},
    {.fClass = "cChorus",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Mix", 0.7f}, {"Depth", 0}},
     .fSwitch = "Enable",
     .fChange = {{"Mix", 0.3f}, {"StereoWidth", 0.9f}},
     .fSoundPrint = 18149511681508743370ull},
    {.fClass = "cDelay",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Time", 0.1f}, {"Level", 0.6f}, {"Filter_Hi", 0.7f}},
     .fSwitch = "Enable",
     .fLongTail = true,
     .fResumesSwitchedOn = true,
     .fSoundPrint = 17215285176186130406ull},
    // A shorter echo, whose period doubles in the tail (a change of
    // Time 0.2 rings past the next burst).
    {.fClass = "cDelay",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Time", 0.05f}, {"Level", 0.3f}, {"Filter_Hi", 0.7f}},
     .fChange = {{"Time", 0.1f}},
     .fSoundPrint = 12050834531817363247ull},
    // A held level, whose echoes only the cut filters take away.
    {.fClass = "cDelay",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Time", 0.05f}, {"Level", 1}, {"Filter_Hi", 0.4f}, {"Filter_Lo", 0.5f}},
     .fChange = {{"Level", 0.999f}},
     .fSoundPrint = 6765072079991837876ull},
    // Level 0: one echo, a whole swing delay after the sound.
    {.fClass = "cDelay",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Time", 0.1f}, {"Level", 0}, {"Swing", 1}},
     .fChange = {{"Level", 0.3f}},
     .fSoundPrint = 14412145774756731974ull},
    // A level just below the held one, whose echoes the cut filters take
    // away long before the level would.
    {.fClass = "cDelay",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Time", 0.05f}, {"Level", 0.998f}, {"Filter_Hi", 0.4f}, {"Filter_Lo", 0.5f}},
     .fChange = {{"Level", 0.5f}},
     .fSoundPrint = 7609349942679330551ull},
    {.fClass = "cFlutter",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Depth", 0}, {"WearDepth", 0.6f}},
     .fSwitch = "Enable",
     .fChange = {{"WearDepth", 0.2f}},
     .fSoundPrint = 9143644276191589580ull},
    {.fClass = "cLimiter",
     .fArguments = "",
     .fSettings = {{"Threshold", 0.6f}},
     .fChange = {{"Threshold", 0.3f}},
     .fSoundPrint = 6508016689967750859ull},
    {.fClass = "cPhaser",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Feedback", 0.8f}, {"ModDepth", 0}},
     .fSwitch = "Enable",
     .fChange = {{"Feedback", 0.9f}},
     .fResumesSwitchedOn = true,
     .fSoundPrint = 1763126719771328318ull},
    {.fClass = "cPitchShifter",
     .fArguments = "",
     .fSettings = {{"Type", 1}, {"Pitch", 1.5f}, {"Mix", 0.7f}},
     .fChange = {{"Mix", 0.4f}},
     .fSoundPrint = 13855370037194011889ull},
    {.fClass = "cPitchShifter",
     .fArguments = "",
     .fSettings = {{"Pitch", 0.5f}, {"Phase", 0.2f}},
     .fSoundPrint = 6922734665562129256ull},
    {.fClass = "cReso1",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Decay", 0.2f}, {"Level", 0.7f}},
     .fSwitch = "Enable",
     .fChange = {{"Decay", 0.3f}},
     .fLongTail = true,
     .fResumesSwitchedOn = true,
     .fSoundPrint = 12051438614139079656ull},
    {.fClass = "cReso12",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"HiddenEnable", 1}, {"Decay", 0.2f}, {"Level", 0.7f}},
     .fSwitch = "Enable",
     .fChange = {{"Decay", 0.3f}},
     .fLongTail = true,
     .fSoundPrint = 14825259845960427216ull},
    {.fClass = "cResoX",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Decay", 0.2f}, {"Level", 0.8f}, {"StereoMode", 1}, {"DualMono", 1}},
     .fSwitch = "Enable",
     .fChange = {{"Decay", 0.3f}},
     .fLongTail = true,
     .fSoundPrint = 11880323397782123536ull},
    {.fClass = "cSampleDegrader",
     .fArguments = "",
     .fSettings = {{"BitDepth", 0.4f}, {"SampleRate", 0.5f}},
     .fSwitch = "Enable",
     .fChange = {{"BitDepth", 0.6f}},
     .fSoundPrint = 11385897998685843716ull},
    {.fClass = "cShaperFXAutomation", .fArguments = "", .fSettings = {}, .fSoundPrint = 5809668427776482639ull},
    {.fClass = "cSimpleComp",
     .fArguments = "",
     .fSettings = {{"Threshold", 0.5f}, {"Ratio", 1}},
     .fChange = {{"Threshold", 0.2f}},
     .fSoundPrint = 7640490536707333321ull},
    {.fClass = "cSimpleReverb",
     .fArguments = "",
     .fSettings = {{"RoomSize", 0.45f}, {"Mix", 0.5f}},
     .fSwitch = "Enable",
     .fChange = {{"Mix", 0.8f}, {"RoomSize", 0.2f}},
     .fLongTail = true,
     .fResumesSwitchedOn = true,
     .fSoundPrint = 16598112428746926837ull},
    {.fClass = "cStereoWidth",
     .fArguments = "",
     .fSettings = {{"Width", 0.8f}},
     .fChange = {{"Width", 0.2f}},
     .fSoundPrint = 4429478715382948866ull},
    {.fClass = "cTransientShaper",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Attack", 0.8f}, {"Decay", 0.3f}},
     .fSwitch = "Enable",
     .fChange = {{"Attack", 0.2f}, {"Decay", 0.8f}},
     .fSoundPrint = 13719296407641210735ull},
    {.fClass = "cTransientShaperFX",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Attack", 0.8f}, {"Sustain", 0.3f}},
     .fSwitch = "Enable",
     .fChange = {{"Attack", 0.2f}, {"Sustain", 0.8f}},
     .fSoundPrint = 11287801071778049767ull},
    {.fClass = "cTransientShaperFX",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Natural", 1}, {"Attack", 0.7f}, {"Sustain", 0.2f}},
     .fSwitch = "Enable",
     .fChange = {{"Attack", 0.2f}, {"Sustain", 0.8f}},
     .fSoundPrint = 13081166302862116964ull},
    {.fClass = "cTransientTrig", .fArguments = "", .fSettings = {}, .fSoundPrint = 6673933578439832129ull},
    {.fClass = "cTremolo",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Depth", 0}, {"FilterEnable", 1}, {"FilterDepth", 0.5f}},
     .fSwitch = "Enable",
     .fChange = {{"FilterDepth", 0.2f}},
     .fResumesSwitchedOn = true,
     .fSoundPrint = 13596285482193429681ull},
    {.fClass = "cWobbler",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Depth", 0.6f}, {"Mix", 0.7f}},
     .fFreeLfo = true,
     .fSwitch = "Enable",
     .fChange = {{"Mix", 0.3f}},
     .fSoundPrint = 9487821733793275534ull},
    // Every effect at its extremes, its LFOs moving (free, or following the
    // host's transport), and its loops at decay 1.
    {.fClass = "cBitColor",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Mix", 1}, {"FilterLo", 0}, {"FilterHi", 1}, {"DegradeSR", 0}, {"BitDepth", 0},
                   {"Feedback", 1}, {"DegradeModDepth", 0}, {"AliasSmoothing", 1}},
     .fSwitch = "Enable",
     .fChange = {{"Feedback", 0.9f}},
     .fResumesSwitchedOn = true,
     .fSoundPrint = 4940526266619052394ull},
    {.fClass = "cBitColor",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Mix", 0.8f}, {"DegradeSR", 0.5f}, {"DegradeModDepth", 1}, {"DegradeModRate", 1},
                   {"Feedback", 0.5f}},
     .fFreeLfo = true,
     .fSwitch = "Enable",
     .fResumesSwitchedOn = true,
     .fSoundPrint = 11418117782068721837ull},
    {.fClass = "cChorus",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Voices", 8}, {"Rate", 1}, {"Depth", 1}, {"Mix", 1}, {"StereoWidth", 1}},
     .fFreeLfo = true,
     .fSwitch = "Enable",
     .fChange = {{"Depth", 0.3f}},
     .fSoundPrint = 11633805726863119723ull},
    {.fClass = "cDelay",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Time", 1}, {"Level", 0}, {"PingPong", 1}, {"Swing", 0}},
     .fSwitch = "Enable",
     .fChange = {{"Swing", 1}},
     .fLongTail = true,
     .fResumesSwitchedOn = true,
     .fSoundPrint = 16268077502773328829ull},
    {.fClass = "cFlutter",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Depth", 1}, {"Rate", 1}, {"WearDepth", 1}, {"DropOutsAmount", 1}},
     .fFreeLfo = true,
     .fSwitch = "Enable",
     .fChange = {{"Depth", 0.3f}},
     .fSoundPrint = 6334187810431526414ull},
    {.fClass = "cLimiter", .fArguments = "", .fSettings = {{"Threshold", 0}}, .fChange = {{"Threshold", 0.5f}},
     .fSoundPrint = 18167274536576525950ull},
    {.fClass = "cLimiter", .fArguments = "", .fSettings = {{"Threshold", 1}}, .fChange = {{"Threshold", 0.9f}},
     .fSoundPrint = 224413044173002887ull},
    {.fClass = "cPhaser",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Feedback", 1}, {"Phase", 1}, {"ModDepth", 0}, {"Level", 1}},
     .fSwitch = "Enable",
     .fChange = {{"Feedback", 0.5f}},
     .fLongTail = true,
     .fResumesSwitchedOn = true,
     .fSoundPrint = 15184556030522627817ull},
    {.fClass = "cPhaser",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Feedback", 0.9f}, {"ModDepth", 1}, {"ModRate", 1}, {"ModShape", 2}},
     .fFreeLfo = true,
     .fSwitch = "Enable",
     .fChange = {{"ModDepth", 0.4f}},
     .fResumesSwitchedOn = true,
     .fSoundPrint = 13360339524581429352ull},
    {.fClass = "cPhaser",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Feedback", 0.8f}, {"TempoSync", 1}, {"ModRate", 0.0625f}, {"ModDepth", 0.7f}},
     .fSwitch = "Enable",
     .fChange = {{"ModRate", 0.25f}},
     .fResumesSwitchedOn = true,
     .fTempoSynced = true,
     .fSoundPrint = 17853370119756128362ull},
    {.fClass = "cPitchShifter",
     .fArguments = "",
     .fSettings = {{"Pitch", 0}, {"Mix", 1}, {"LfoEnable", 1}, {"LfoDepth", 1}, {"LfoRate", 1}},
     .fFreeLfo = true,
     .fChange = {{"Mix", 0.5f}},
     .fSoundPrint = 17682749752711422262ull},
    {.fClass = "cReso1",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Decay", 1}, {"Dampen", 0}, {"Level", 0.7f}},
     .fSwitch = "Enable",
     .fResumesSwitchedOn = true,
     .fHoldsSound = true,
     .fSoundPrint = 5339102712945921014ull},
    {.fClass = "cReso12",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"HiddenEnable", 1}, {"Decay", 1}, {"Dampen", 0}, {"Level", 0.7f}},
     .fHoldsSound = true,
     .fSoundPrint = 3208407231095815858ull},
    {.fClass = "cResoX",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Decay", 1}, {"Level", 0.8f}, {"StereoMode", 1}, {"DualMono", 1}},
     .fSwitch = "Enable",
     .fChange = {{"Level", 0.4f}},
     .fLongTail = true,
     .fQuietWait = 8400,
     .fSoundPrint = 927265180655969659ull},
    {.fClass = "cResoX",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Decay", 1}, {"Level", 1}, {"ReverbMode", 0}, {"PreDelay", 1},
                   {"PreWobbleNoise", 1}, {"PreWobbleNoiseAmount", 1}},
     .fSwitch = "Enable",
     .fChange = {{"PreWobbleNoiseAmount", 0.3f}},
     .fLongTail = true,
     .fQuietWait = 8400,
     .fSoundPrint = 2779497428573726264ull},
    {.fClass = "cSampleDegrader",
     .fArguments = "",
     .fSettings = {{"BitDepth", 0}, {"SampleRate", 0.1f}},
     .fSwitch = "Enable",
     .fChange = {{"SampleRate", 0}},
     .fSoundPrint = 8873283058261143667ull},
    {.fClass = "cSampleDegrader",
     .fArguments = "",
     .fSettings = {{"BitDepth", 1}, {"SampleRate", 0.3f}, {"LfoDepth", 1}, {"LfoRate", 1}, {"LfoShape", 2},
                   {"AttackDepth", 1}, {"DecayDepth", 0}},
     .fFreeLfo = true,
     .fSwitch = "Enable",
     .fChange = {{"LfoDepth", 0.5f}},
     .fSoundPrint = 2163714480666651123ull},
    {.fClass = "cSampleDegrader",
     .fArguments = "",
     .fSettings = {{"BitDepth", 0.6f}, {"SampleRate", 0.4f}, {"LfoDepth", 0.5f}, {"LfoTempoSync", 1},
                   {"LfoRate", 0.0625f}},
     .fSwitch = "Enable",
     .fChange = {{"LfoRate", 0.25f}},
     .fTempoSynced = true,
     .fSoundPrint = 10785284827008660591ull},
    {.fClass = "cSimpleComp",
     .fArguments = "",
     .fSettings = {{"Threshold", 1}, {"Ratio", 1}, {"Averaging", 0}, {"GainComp", 1}, {"HiPassSidechain", 1}},
     .fChange = {{"Threshold", 0.5f}},
     .fSoundPrint = 6028190965231511553ull},
    {.fClass = "cSimpleReverb",
     .fArguments = "",
     .fSettings = {{"RoomSize", 0.35f}, {"Dampening", 0}, {"PreDelay", 1}, {"Mix", 1}},
     .fSwitch = "Enable",
     .fChange = {{"Dampening", 0.5f}},
     .fLongTail = true,
     .fResumesSwitchedOn = true,
     .fSoundPrint = 9106568119333351356ull},
    {.fClass = "cStereoWidth", .fArguments = "", .fSettings = {{"Width", 0}}, .fChange = {{"Width", 1}},
     .fSoundPrint = 12077969420714697098ull},
    {.fClass = "cStereoWidth", .fArguments = "", .fSettings = {{"Width", 1}}, .fChange = {{"Width", 0.5f}},
     .fSoundPrint = 5365024145582518644ull},
    {.fClass = "cTransientShaper",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Attack", 1}, {"Decay", 0}},
     .fSwitch = "Enable",
     .fChange = {{"Attack", 0}},
     .fSoundPrint = 10053676051539705364ull},
    {.fClass = "cTransientShaperFX",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Attack", 1}, {"Sustain", 0}},
     .fSwitch = "Enable",
     .fChange = {{"Sustain", 1}},
     .fSoundPrint = 614722963619628879ull},
    // The attack ratio held for AttackDecayEnvTime, the longest hold.
    {.fClass = "cTransientShaper",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Attack", 1}, {"Decay", 0}, {"AttackDecayEnvTime", 1}},
     .fSwitch = "Enable",
     .fChange = {{"AttackDecayEnvTime", 0.3f}},
     .fSoundPrint = 13518249341249023818ull},
    {.fClass = "cTransientShaperFX",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Attack", 1}, {"Sustain", 0}, {"AttackDecayEnvTime", 1}},
     .fSwitch = "Enable",
     .fChange = {{"AttackDecayEnvTime", 0.3f}},
     .fSoundPrint = 17271063805958791488ull},
    {.fClass = "cTremolo",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Depth", 1}, {"Rate", 1}, {"FilterEnable", 1}, {"FilterDepth", 1},
                   {"FilterCutoff", 0.3f}, {"PannerDepth", 1}},
     .fFreeLfo = true,
     .fSwitch = "Enable",
     .fChange = {{"FilterDepth", 0.7f}},
     .fResumesSwitchedOn = true,
     .fSoundPrint = 7741349265561040028ull},
    {.fClass = "cTremolo",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Depth", 1}, {"TempoSync", 1}, {"Rate", 0.0625f}, {"FilterEnable", 1},
                   {"FilterDepth", 0.9f}, {"PannerDepth", 0.5f}},
     .fSwitch = "Enable",
     .fChange = {{"Rate", 0.25f}},
     .fResumesSwitchedOn = true,
     .fTempoSynced = true,
     .fSoundPrint = 1772064325823426692ull},
    {.fClass = "cWobbler",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Depth", 1}, {"Rate", 1}, {"Mix", 1}, {"LfoNoise", 1}, {"LfoNoiseScaler", 1}},
     .fFreeLfo = true,
     .fSwitch = "Enable",
     .fChange = {{"Depth", 0.3f}},
     .fSoundPrint = 4411294487266957719ull},
    // The plug chain.
    // The compressor sleeps once its envelope has fallen to 1e-6, two
    // seconds after the sound.
    {.fClass = "cPlugChain",
     .fArguments = kChainTable,
     .fSettings = {},
     .fLongTail = true,
     .fSoundPrint = 15028186643283380834ull},
    // The routing, gain and meter blocks.
    {.fClass = "cGain",
     .fArguments = "",
     .fSettings = {{"Gain", 0.7f}},
     .fChange = {{"Gain", 0.3f}},
     .fSoundPrint = 5676702276882053663ull},
    {.fClass = "cMerge", .fArguments = "1,1", .fSettings = {}, .fInput = "i00", .fSoundPrint = 10354589809708015250ull},
    {.fClass = "cSelector",
     .fArguments = "in,2,ch,2",
     .fSettings = {{"Switch", 0}},
     .fInput = "i00",
     .fSoundPrint = 5809668427776482639ull},
    {.fClass = "cMonoToStereo",
     .fArguments = "",
     .fSettings = {},
     .fInput = "inMono",
     .fSoundPrint = 17998101705222306061ull},
    {.fClass = "cCrossover",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Steepness", 0.8f}},
     .fOutput = "lo",
     .fSwitch = "Enable",
     .fChange = {{"Freq", 0.3f}},
     .fSoundPrint = 8504988025989049257ull},
    {.fClass = "cCrossover",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Steepness", 0.8f}},
     .fOutput = "hi",
     .fSwitch = "Enable",
     .fChange = {{"Steepness", 0.4f}},
     .fSoundPrint = 6239146031400222242ull},
    // The Linkwitz-Riley pair at its lowest frequency, where its tail is
    // slowest to fall (and where single-precision states held a band above
    // the ring-out level).
    {.fClass = "cCrossover",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Steepness", 1}, {"Freq", 0}},
     .fOutput = "lo",
     .fSwitch = "Enable",
     .fChange = {{"Freq", 0.3f}},
     .fSoundPrint = 13976762037331786531ull},
    {.fClass = "cCrossover",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Steepness", 1}, {"Freq", 0}},
     .fOutput = "hi",
     .fSwitch = "Enable",
     .fChange = {{"Freq", 0.5f}},
     .fSoundPrint = 15956311149241828114ull},
    // The Linkwitz-Riley pair at its highest frequency.
    {.fClass = "cCrossover",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Steepness", 1}, {"Freq", 1}},
     .fOutput = "lo",
     .fSwitch = "Enable",
     .fChange = {{"Freq", 0.7f}},
     .fSoundPrint = 16816951613686804106ull},
    {.fClass = "cCrossover",
     .fArguments = "",
     .fSettings = {{"Enable", 1}, {"Steepness", 1}, {"Freq", 1}},
     .fOutput = "hi",
     .fSwitch = "Enable",
     .fChange = {{"Freq", 0.7f}},
     .fSoundPrint = 14212992747304961469ull},
    {.fClass = "cPeakMeasure", .fArguments = "", .fSettings = {}, .fSoundPrint = 5809668427776482639ull},
    {.fClass = "cClickFix", .fArguments = "", .fSettings = {}, .fSoundPrint = 5809668427776482639ull},
    {.fClass = "cAudioRecorder", .fArguments = "", .fSettings = {}, .fSoundPrint = 5809668427776482639ull},
    {.fClass = "cAudioRecorderAndPlayback",
     .fArguments = "size,1000",
     .fSettings = {},
     .fSoundPrint = 5360427862869828389ull},
    // The samplers that take audio in (no noise loaded: their input path).
    {.fClass = "cNoise", .fArguments = "", .fSettings = {{"Enable", 1}}, .fSoundPrint = 175381518486168917ull},
    {.fClass = "cNoiseFX", .fArguments = "", .fSettings = {}, .fSoundPrint = 5809668427776482639ull},
};

/// A synced LFO's clock took the batches slept through in one step, where
/// the run fed all along took them one by one: the last bit of its phase may
/// part the two, which a quantiser that follows the LFO (the sample
/// degrader's) turns into a few 1e-7 at the wake.
constexpr float kSyncedPhaseRounding = 1e-6f;

/// StopTail's measures of the case's runs, its wake given that leeway.
StopTail::sStopMeasures measureCase(const sBlockStopCase& iCase, const StopTail::tChannels (&iRuns)[5],
                                    const StopTail::sStopTiming& iTiming, bool iKeptOverTheSleep = false)
{
    StopTail::sStopMeasures m = StopTail::measureStop(iRuns, 2, iTiming, iKeptOverTheSleep);
    if (iCase.fTempoSynced)
        m.fWakeBound += kSyncedPhaseRounding;
    return m;
}

/// The case's settings as a trace shows them: ", Decay 1, Dampen 0".
std::string settingsOf(const sBlockStopCase& iCase)
{
    std::ostringstream text;
    for (const auto& [name, value] : iCase.fSettings)
        text << ", " << name << " " << value;
    return text.str();
}

/// Burst A: 20 cycles at 44.1 kHz, ending at a zero crossing inside a batch;
/// burst B 5 s later, long after every tail has run out.
constexpr StopTail::sStopTiming kTiming{44100.0, 4410, 3445 * 64};

/// Burst B 2 s after burst A (4.5 s for a long tail): every case sleeps
/// within 1.4 s (3.9 s), and the moves asleep come half a second before the
/// wake, long enough for a smoother or a fade of the floor-fed run to reach
/// its new setting.
constexpr StopTail::sStopTiming kMoveTiming{44100.0, 4410, 1400 * 64};
constexpr StopTail::sStopTiming kLongMoveTiming{44100.0, 4410, 3100 * 64};

/// What another user does around a stop: a setting (key after "Fx_") set at
/// a frame, a batch's first.
struct sBlockMove
{
    std::size_t fAt;
    std::string fKey;
    float fValue;
};

/// How a table's runs are played: the timing, the moves, and the lazy gain
/// the source hands its sound out with.
struct sBlockRunPlan
{
    StopTail::sStopTiming fTiming = kTiming;
    std::vector<sBlockMove> fMoves = {};
    float fSourceGain = 1.0f;
    /// The source's sound in place of the stop's (empty: the stop's).
    std::function<float(int, std::size_t)> fSound = {};
    /// The block's output reaches the root through a selector (its switch
    /// the key "SelSwitch" after "Fx_"), which moves may set to nothing.
    bool fSelected = false;
    /// The frame at which the graph must sleep already (0: none).
    std::size_t fAsleepBy = 0;
    /// What comes up to the stop, and where the run ends (by default with
    /// burst B: the measures look no further).
    StopTail::sLeadRun fLead;

    std::size_t end() const { return fLead.end(fTiming.fWakeAt + fTiming.fBurstFrames); }
};

class BlockStop : public RoutingTest::Graph
{
protected:
    void SetUp() override
    {
        RoutingTest::Graph::SetUp();
        if (!fEngine)
        {
            fEngine = AudioEngine_createInstance(std::make_shared<EngineTest::cFolderResources>(fDir.path()));
            fFactory = fEngine->getBlockFactory();
        }
    }

    /// The rates table at one rate (below).
    void expectEveryBlockAtRate(double iRate);

    std::shared_ptr<Block::iBlock> makeBlock(const std::string& iClass, const std::string& iArguments)
    {
        return fFactory->create(info("fx", iClass, iArguments, "Fx_"));
    }

    /// The block's output (gain applied) for a run. A batch of zeros is
    /// handed out silent, as the engine hands out the host's input (but in
    /// the run that never tells), and a batch of sound wakes the graph.
    /// oSlept: the root's output was silent in the batch before burst B, and
    /// in the one before the plan's fAsleepBy. fAsleepAt: the frame from
    /// which it stayed silent until burst B (or the end of a run that ends
    /// asleep).
    StopTail::tChannels play(const sBlockStopCase& iCase, StopTail::eStopRun iRun, bool& oSlept,
                             const sBlockRunPlan& iPlan = {})
    {
        SetUp();
        const StopTail::sStopTiming timing = iPlan.fTiming;
        const std::size_t end = iPlan.end();
        const sInput& input = inputOf(iRun, iPlan, end);
        auto source = std::make_shared<RoutingTest::cSignalSource>(
            info("src", "cSignal", ""), 2, static_cast<int>(input.fFrames), input.fSignal);
        fRoot->addBlock("src", source);
        if (iCase.fTempoSynced)
            tellTransport(0, timing.fRate);
        fRoot->addBlock("fx", makeBlock(iCase.fClass, iCase.fArguments));
        for (const auto& [name, value] : iCase.fSettings)
            set(std::string("Fx_") + name, value);
        fRoot->connect("src.out", std::string("fx.") + iCase.fInput);
        if (iPlan.fSelected)
        {
            fRoot->addBlock("sel", fFactory->create(info("sel", "cSelector", "in,1,ch,2", "Fx_Sel")));
            fRoot->connect(std::string("fx.") + iCase.fOutput, "sel.i00");
            fRoot->connect("sel.out", "outAudio");
        }
        else
            fRoot->connect(std::string("fx.") + iCase.fOutput, "outAudio");
        prepare(static_cast<float>(timing.fRate));
        StopTail::tChannels played = StopTail::silentChannels(2, (end + 63) / 64 * 64);
        oSlept = true;
        fAsleepAt = 0;
        std::size_t start = 0;
        for (; start < end; start += 64)
        {
            for (const sBlockMove& move : iPlan.fMoves)
                if (move.fAt == start)
                    set("Fx_" + move.fKey, move.fValue);
            if (iCase.fTempoSynced && (start + 64) % kHostBlock == 0)
                tellTransport(start + 64, timing.fRate);
            const auto tick = static_cast<Block::tTick>(start);
            const bool audible = iRun == StopTail::eStopRun::kZeros || input.fAudible[start / 64] != 0;
            source->fGain = audible ? iPlan.fSourceGain : 0.0f;
            if (audible)
                source->wake(Block::kFirstOutputPortId, tick);
            runBatch(tick, fOut);
            // Burst B may begin inside its batch: the batch before it.
            const std::size_t waking = timing.fWakeAt / 64 * 64;
            if (start + 64 == waking || start + 64 == iPlan.fAsleepBy)
                oSlept = oSlept && fOut.isSilent();
            if (!fOut.isSilent() && start < waking)
                fAsleepAt = start + 64;
            if (iPlan.fLead.endsAsleep(timing, fAsleepAt, start + 64))
                break;
            for (int c = 0; c < 2; ++c)
            {
                float* out = played[static_cast<std::size_t>(c)].data() + start;
                if (fOut.isSilent() || c >= fOut.getChannelCount())
                    std::fill_n(out, 64, 0.0f);
                else
                    for (int k = 0; k < 64; ++k)
                        out[k] = fOut.getGain() * fOut.channel(c)[k];
            }
        }
        for (std::vector<float>& channel : played)
            channel.resize(start);
        fRoot.reset();
        return played;
    }

    /// The host's transport as the engine hands it over: 120 BPM from 1.3
    /// bars, told at the first frame of every host block, whose batch before
    /// runs once that frame is in.
    static constexpr std::size_t kHostBlock = 512;
    void tellTransport(std::size_t iFrame, double iRate)
    {
        const double ppq = 5.2 + static_cast<double>(iFrame) / iRate * 2.0;
        const double beat = std::floor(ppq);
        set("HostTempo", 120.0f);
        set("HostPositionBeat", static_cast<float>(beat));
        set("HostPositionFrac", static_cast<float>(ppq - beat));
        set("HostPositionTimeStamp", static_cast<float>(Block::timeStampOf(static_cast<Block::tTick>(iFrame))));
    }

    /// A run's input: both channels one after the other, fFrames each
    /// (shared with the run's source, not copied), and per batch whether a
    /// sample of it is not 0.
    struct sInput
    {
        std::size_t fFrames = 0;
        std::shared_ptr<const std::vector<float>> fSignal;
        std::vector<char> fAudible;
    };

    /// The input of a run at least iFrames long. The stop's inputs are the
    /// same for every case of a table: each is made once.
    const sInput& inputOf(StopTail::eStopRun iRun, const sBlockRunPlan& iPlan, std::size_t iFrames)
    {
        const auto make = [&] {
            sInput input;
            input.fFrames = (iFrames + 63) / 64 * 64;
            auto signal = std::make_shared<std::vector<float>>(2 * input.fFrames);
            input.fAudible.assign(input.fFrames / 64, 0);
            for (int c = 0; c < 2; ++c)
                for (std::size_t n = 0; n < input.fFrames; ++n)
                {
                    const float value = iPlan.fSound
                                            ? iPlan.fSound(c, n)
                                            : StopTail::stopInput(iRun, iPlan.fTiming, c, n, iPlan.fLead.fLead);
                    (*signal)[static_cast<std::size_t>(c) * input.fFrames + n] = value;
                    input.fAudible[n / 64] = static_cast<char>(input.fAudible[n / 64] != 0 || value != 0.0f);
                }
            input.fSignal = std::move(signal);
            return input;
        };
        if (iPlan.fSound)
        {
            fOwnInput = make();
            return fOwnInput;
        }
        const StopTail::sStopTiming& t = iPlan.fTiming;
        sInput& input = sStopInputs[{static_cast<int>(iRun), t.fRate, t.fBurstFrames, t.fWakeAt,
                                     static_cast<int>(iPlan.fLead.fLead)}];
        if (input.fFrames < iFrames)
            input = make();
        return input;
    }

    /// The stop's inputs made so far, by run, timing and lead.
    using tInputKey = std::tuple<int, double, std::size_t, std::size_t, int>;
    inline static std::map<tInputKey, sInput> sStopInputs;
    sInput fOwnInput;

    PevrelTest::TempDir fDir;
    std::size_t fAsleepAt = 0;
    std::shared_ptr<iAudioEngine> fEngine;
    std::shared_ptr<Block::cBlockFactory> fFactory;
};

} // namespace

// The measures and their bounds are StopTail's (tests/support/StopTail.h),
// as for the plugs (tests/audio/PlugChain/PlugStopTest.cpp): no step at the
// stop beyond the burst's own or the floor-fed one's; over digital silence
// the tail played over the floor and over the zeros the graph runs on
// through, but for the floor's own effect (and never more than the absolute
// bound); a sleep before burst B, but for a loop that truly holds the sound,
// which rings on; and burst B played as by the block that ran on, or by one
// that never heard burst A (a block reset after a sleep), within the floor's
// effect there, its first frames without a click, and nothing before it.
void expectStopAndWakeHeld(const sBlockStopCase& iCase, const StopTail::sStopMeasures& iMeasures,
                           const bool (&iSlept)[5])
{
    const StopTail::sStopMeasures& m = iMeasures;
    EXPECT_LE(m.fStopStep, m.fBurstStep + 2.0f * m.fTailBound);
    EXPECT_LE(m.fTail, m.fTailBound);
    EXPECT_LE(m.fRanOn, m.fTailBound);
    EXPECT_NE(iSlept[static_cast<int>(StopTail::eStopRun::kSilence)], iCase.fHoldsSound)
        << (iCase.fHoldsSound ? "a loop that holds the sound rings on" : "the graph sleeps before burst B");
    EXPECT_LE(m.fWakeStep, m.fBurstStep + 2.0f * m.fWakeBound);
    EXPECT_LE(m.fBeforeSound, m.beforeSoundBound()) << "out before burst B";
    if (!iCase.fFreeLfo)
    {
        EXPECT_LE(m.fWake, m.fWakeBound);
    }
}

TEST_F(BlockStop, EveryBlockRingsOutAtAStopAsOverAFloorAndWakesWithNothingKeptOfTheSound)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    for (const sBlockStopCase& c : sBlockStopCases)
    {
        SCOPED_TRACE(testing::Message() << c.fClass << " " << c.fOutput << " "
                                        << std::string(c.fArguments).substr(0, 20) << settingsOf(c));
        StopTail::tChannels runs[5];
        bool slept[5] = {};
        for (int r = 0; r < 5; ++r)
            runs[r] = play(c, static_cast<StopTail::eStopRun>(r), slept[r]);
        expectStopAndWakeHeld(c, measureCase(c, runs, kTiming), slept);
    }
}

namespace {

/// How far into their batches the bursts of the rates table begin.
constexpr std::size_t kInsideBatch = 23;

} // namespace

// The first table again at every rate the product meets, each burst 20
// cycles of 200 Hz and both starting 23 frames into a batch, burst B at the
// moves table's distance (2 s, 4.5 s for a long tail): the same checks, and
// nothing out of the waking batch before burst B that the block fed zeros
// all along would not put out there.
void BlockStop::expectEveryBlockAtRate(double iRate)
{
    for (const sBlockStopCase& c : sBlockStopCases)
    {
        if (iRate > c.fTopRate)
            continue;
        const StopTail::sStopTiming timing =
            StopTail::timingAt(iRate, c.fLongTail ? kLongMoveTiming : kMoveTiming, kInsideBatch);
        SCOPED_TRACE(testing::Message() << iRate << " Hz, " << c.fClass << " " << c.fOutput << " "
                                        << std::string(c.fArguments).substr(0, 20) << settingsOf(c));
        sBlockRunPlan plan;
        plan.fTiming = timing;
        StopTail::tChannels runs[5];
        bool slept[5] = {};
        for (int r = 0; r < 5; ++r)
            runs[r] = play(c, static_cast<StopTail::eStopRun>(r), slept[r], plan);
        expectStopAndWakeHeld(c, measureCase(c, runs, timing), slept);
    }
    // A second and more of every run, at up to 192 kHz: made once per rate.
    sStopInputs.clear();
}

TEST_F(BlockStop, EveryBlockRingsOutAndWakesAsOverAFloorAt44kHzWithItsSoundsStartingInsideABatch)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    expectEveryBlockAtRate(44100.0);
}

TEST_F(BlockStop, EveryBlockRingsOutAndWakesAsOverAFloorAt48kHzWithItsSoundsStartingInsideABatch)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    expectEveryBlockAtRate(48000.0);
}

TEST_F(BlockStop, EveryBlockRingsOutAndWakesAsOverAFloorAt96kHzWithItsSoundsStartingInsideABatch)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    expectEveryBlockAtRate(96000.0);
}

TEST_F(BlockStop, EveryBlockRingsOutAndWakesAsOverAFloorAt192kHzWithItsSoundsStartingInsideABatch)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    expectEveryBlockAtRate(192000.0);
}

// What the lead table of StopTail says, for every block of the table: no
// longer tail for tiny values (1e-30, 1e-38) after the burst, nor for an
// impulse in its place. A loop that holds the sound rings on after each.
TEST_F(BlockStop, NoBlockRingsLongerForTinyValuesOrAnImpulseBeforeTheStop)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    for (const sBlockStopCase& c : sBlockStopCases)
    {
        if (c.fHoldsSound)
            continue;
        SCOPED_TRACE(testing::Message() << c.fClass << " " << c.fOutput << " "
                                        << std::string(c.fArguments).substr(0, 20) << settingsOf(c));
        StopTail::expectNoLongerTailForTheLeads(
            [&](const StopTail::sLeadRun& iLead, StopTail::eStopRun iRun, std::size_t& oAsleepAt) {
                bool slept = false;
                StopTail::tChannels played = play(c, iRun, slept, {.fLead = iLead});
                oAsleepAt = fAsleepAt;
                return played;
            },
            c.fLongTail ? 4 * 44100 : 22050, c.fQuietWait);
    }
}

// The table holds every class of the engine's factory that takes audio in,
// so a block added later cannot miss it.
TEST_F(BlockStop, TheTableHoldsEveryBlockThatTakesAudioIn)
{
    PEVREL_SINGLE_THREADED("the blocks are only made and their ports read, on the test's thread");
    std::set<std::string> listed;
    for (const sBlockStopCase& c : sBlockStopCases)
        listed.insert(c.fClass);
    // A container only runs the blocks inside it; the kit-piece sampler
    // plays from MIDI (and is not made without its kit configuration).
    const std::set<std::string> runsOthers = {"cContainer", "cHXSampler"};
    for (const auto& [name, create] : fFactory->getClasses())
    {
        if (listed.count(name) != 0 || runsOthers.count(name) != 0)
            continue;
        std::shared_ptr<Block::iBlock> block;
        try
        {
            block = makeBlock(name, "");
        }
        catch (const std::exception& iError)
        {
            ADD_FAILURE() << name << " cannot be made to check its ports: " << iError.what();
            continue;
        }
        auto ports = block->getPortManager();
        for (int id : ports->getPortIds())
            EXPECT_FALSE(id < Block::kFirstOutputPortId && ports->getChannelCount(id) > 0)
                << name << " takes audio in at " << ports->getPortName(id, false) << " and is not in the table";
    }
}


namespace {

/// What another user does around the stop in a run of the moves table.
enum class eBlockMoveKind
{
    kQuiet,             ///< nothing: only the lazy gain of the sound
    kSwitchedOffInTail, ///< switched off in the tail, on again while asleep
    kSwitchedOnAtStop,  ///< switched off in burst A, on again as it stops
    kChangedInTail,     ///< the case's change made in the tail
    kChangedAsleep,     ///< the same made while the graph sleeps
};

const char* nameOf(eBlockMoveKind iKind)
{
    switch (iKind)
    {
    case eBlockMoveKind::kQuiet:
        return "at a lazy gain";
    case eBlockMoveKind::kSwitchedOffInTail:
        return "switched off in the tail, on asleep";
    case eBlockMoveKind::kSwitchedOnAtStop:
        return "switched off in the burst, on at the stop";
    case eBlockMoveKind::kChangedInTail:
        return "changed in the tail";
    case eBlockMoveKind::kChangedAsleep:
        return "changed asleep";
    }
    return "";
}

constexpr std::size_t kInTail = (kMoveTiming.fBurstFrames / 64 + 2) * 64;
/// The first batch of burst A's second half, and the first wholly silent one.
constexpr std::size_t kInBurst = kMoveTiming.fBurstFrames / 128 * 64;
constexpr std::size_t kAtStop = (kMoveTiming.fBurstFrames / 64 + 1) * 64;

/// The value that switches the case's block on: its setting of the switch.
float switchedOn(const sBlockStopCase& iCase)
{
    for (const auto& [name, value] : iCase.fSettings)
        if (std::string(name) == iCase.fSwitch)
            return value;
    return 1.0f;
}

/// The plan of a move for a run, or false when the case has nothing to move.
bool planOf(const sBlockStopCase& iCase, eBlockMoveKind iKind, StopTail::eStopRun iRun, sBlockRunPlan& oPlan)
{
    // Every move comes around a sleep, which a loop that holds the sound
    // never has.
    if (iCase.fHoldsSound)
        return false;
    oPlan.fTiming = iCase.fLongTail ? kLongMoveTiming : kMoveTiming;
    const std::size_t asleep = oPlan.fTiming.fWakeAt - 350 * 64;
    // The sound comes at a lazy gain: a block that keeps its state in the
    // batch's raw samples must ring out at the sound's gain.
    oPlan.fSourceGain = 0.6f;
    switch (iKind)
    {
    case eBlockMoveKind::kQuiet:
        return true;
    case eBlockMoveKind::kSwitchedOffInTail: {
        if (iCase.fSwitch == nullptr)
            return false;
        const float on = switchedOn(iCase);
        // The engine pulls nothing behind a sleeping edge, and such a block
        // reads its switch in a batch it is pulled for: switched on while the
        // graph sleeps, it resumes what it kept at the wake, with burst B.
        // The other runs are switched on at the wake too, so that every run
        // resumes the same state at the same frame: a block that lost its
        // state over the sleep, or cleared it at the switch, plays burst B
        // apart from the run fed zeros.
        const bool atWake = iCase.fResumesSwitchedOn && iRun != StopTail::eStopRun::kSilence;
        oPlan.fMoves = {{kInTail, iCase.fSwitch, 0.0f}, {atWake ? oPlan.fTiming.fWakeAt : asleep, iCase.fSwitch, on}};
        oPlan.fAsleepBy = asleep;
        return true;
    }
    case eBlockMoveKind::kSwitchedOnAtStop:
        // Switched on in the batch in which digital silence begins, a block
        // that kept what it held is still pulled (the batch before was
        // audible) and rings it out over the silence, as over the floor.
        if (iCase.fSwitch == nullptr)
            return false;
        oPlan.fMoves = {{kInBurst, iCase.fSwitch, 0.0f}, {kAtStop, iCase.fSwitch, switchedOn(iCase)}};
        return true;
    case eBlockMoveKind::kChangedInTail:
    case eBlockMoveKind::kChangedAsleep:
        if (iCase.fChange.empty())
            return false;
        for (const auto& [name, value] : iCase.fChange)
            oPlan.fMoves.push_back({iKind == eBlockMoveKind::kChangedInTail ? kInTail : asleep, name, value});
        if (iKind == eBlockMoveKind::kChangedAsleep)
            oPlan.fAsleepBy = asleep;
        return true;
    }
    return false;
}

} // namespace

// Every block of the table again, its sound handed out at a lazy gain, with
// another user's moves around the stop: switched off in the tail and on
// again while the graph sleeps, switched off in the burst and on again as
// it stops, a setting changed in the tail, the same changed while it sleeps. The floor-fed, the zero-fed and the fresh runs
// see the same moves at the same frames, but for a switch on that the block
// sees only at the wake (planOf). The measures are the first table's; at the
// wake the bound on the step allows the step the zero-fed or the fresh block
// makes by itself with the setting it now has, since burst A's step was made
// with the old one. A block that resumes what it kept when switched on again
// has burst B compared with the run fed zeros alone.
TEST_F(BlockStop, EveryBlockRingsOutAndWakesAsOverAFloorWithItsSettingsAndSwitchMovedAroundTheStop)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    for (const sBlockStopCase& c : sBlockStopCases)
        for (const eBlockMoveKind kind :
             {eBlockMoveKind::kQuiet, eBlockMoveKind::kSwitchedOffInTail, eBlockMoveKind::kSwitchedOnAtStop,
              eBlockMoveKind::kChangedInTail, eBlockMoveKind::kChangedAsleep})
        {
            sBlockRunPlan plans[5];
            bool moved = true;
            for (int r = 0; r < 5 && moved; ++r)
                moved = planOf(c, kind, static_cast<StopTail::eStopRun>(r), plans[r]);
            if (!moved)
                continue;
            SCOPED_TRACE(testing::Message() << c.fClass << " " << c.fOutput << " "
                                            << std::string(c.fArguments).substr(0, 20) << settingsOf(c) << ", " << nameOf(kind));
            StopTail::tChannels runs[5];
            bool slept[5] = {};
            for (int r = 0; r < 5; ++r)
                runs[r] = play(c, static_cast<StopTail::eStopRun>(r), slept[r], plans[r]);
            const StopTail::sStopMeasures m =
                measureCase(c, runs, plans[0].fTiming, c.fResumesSwitchedOn && kind == eBlockMoveKind::kSwitchedOffInTail);
            EXPECT_TRUE(slept[static_cast<int>(StopTail::eStopRun::kSilence)])
                << "the graph sleeps before the moves asleep and before burst B";
            StopTail::expectMovedStopHeld(m, !c.fFreeLfo);
        }
}

// Every block of the table, played a sound that never falls silent at a lazy
// gain, through a selector: the selector set to nothing after 100 batches,
// so that the block is not pulled, the block's change made after 150, the
// block selected again after 200; switched off after 400 and on again after
// 800 (the twelve resonators' fades run their course between), to 1000.
// Nothing of it is a stop, nor a sleep: each block gives exactly the samples
// it gave before its tails rang out over silence, after a gap with sound
// and a switch during sound included (the reverb switched on again plays
// the tail it froze). The prints changed once, when the selector's choice
// and the blocks' switches during sound came to fade (Block::cSwitchFade),
// and for the delay's level moved with its cuts set, when its first echo's
// cuts came to hold what they were fed at the new input gain, and for the
// classic shaper FX's moved attack and sustain, when its followers' rates
// came to follow their ramps within each batch, and for the delay's when its
// swing path came to hold its echoes without its input gain (rounding, and
// the level moved up from 0 no longer reading level 0's echoes at the new
// weight), and for the classic shaper FX's moved attack, sustain and hold
// time when they came to glide over 10 ms (ramped over 5 and 20 ms, the
// hold time taken at once: 13972834760399064695, 13240367653869501661 and
// 7916313103440904648; the block is driven, so it plays the move the
// others, not pulled then, take at once when pulled again).
TEST_F(BlockStop, EveryBlockPlaysASoundThatNeverStopsAsItAlwaysDidThroughItsMovesAndSwitch)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    for (const sBlockStopCase& c : sBlockStopCases)
    {
        SCOPED_TRACE(testing::Message() << c.fClass << " " << c.fOutput << " "
                                        << std::string(c.fArguments).substr(0, 20) << settingsOf(c));
        sBlockRunPlan plan;
        plan.fSound = StopTail::endlessSound;
        plan.fSourceGain = 0.6f;
        plan.fLead.fEndAt = 1000 * 64;
        plan.fSelected = true;
        plan.fMoves = {{100 * 64, "SelSwitch", 1.0f}, {200 * 64, "SelSwitch", 0.0f}};
        for (const auto& [name, value] : c.fChange)
            plan.fMoves.push_back({150 * 64, name, value});
        if (c.fSwitch != nullptr)
        {
            plan.fMoves.push_back({400 * 64, c.fSwitch, 0.0f});
            plan.fMoves.push_back({800 * 64, c.fSwitch, switchedOn(c)});
        }
        bool slept = false;
        EXPECT_EQ(StopTail::fingerprintOf(play(c, StopTail::eStopRun::kFloor, slept, plan)), c.fSoundPrint);
    }
}

// Every block of the table with a sample that is no number (NaN, an
// infinity) late in burst A, where it reaches every memory. Whatever the
// block plays until the stop, a memory holding no number has nothing to
// ring out that a level could measure: the graph sleeps within the longest
// tail (the moves table's long timing) instead of running the block for
// ever, and burst B plays as by the block that never heard burst A, or as
// by the one that heard it clean, within the floor's effect there (the
// first table's fWakeBound): nothing that is no number comes back with it.
TEST_F(BlockStop, NoBlockKeepsAMemoryThatIsNoNumberAwakeOrIntoTheNextSound)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    const float poisons[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
    sBlockRunPlan plan;
    plan.fTiming = kLongMoveTiming;
    const StopTail::sStopTiming& timing = plan.fTiming;
    const std::size_t wake = timing.fWakeAt;
    const std::size_t end = wake + timing.fBurstFrames;
    for (const sBlockStopCase& c : sBlockStopCases)
    {
        bool slept = false;
        const StopTail::tChannels floor = play(c, StopTail::eStopRun::kFloor, slept, plan);
        const StopTail::tChannels louderFloor = play(c, StopTail::eStopRun::kLouderFloor, slept, plan);
        const StopTail::tChannels clean = play(c, StopTail::eStopRun::kSilence, slept, plan);
        const StopTail::tChannels fresh = play(c, StopTail::eStopRun::kFresh, slept, plan);
        for (const float poison : poisons)
        {
            SCOPED_TRACE(testing::Message() << c.fClass << " " << c.fOutput << " "
                                            << std::string(c.fArguments).substr(0, 20) << settingsOf(c) << ", " << poison);
            sBlockRunPlan poisoned = plan;
            poisoned.fSound = [&timing, poison](int iChannel, std::size_t iFrame) {
                return iFrame + 410 == timing.fBurstFrames
                           ? poison
                           : StopTail::stopInput(StopTail::eStopRun::kSilence, timing, iChannel, iFrame);
            };
            const StopTail::tChannels played = play(c, StopTail::eStopRun::kSilence, slept, poisoned);
            EXPECT_TRUE(slept) << "the graph sleeps before burst B";
            float fromFresh = 0.0f;
            float fromClean = 0.0f;
            float bound = 0.0f;
            std::size_t noNumbers = 0;
            for (std::size_t ch = 0; ch < played.size(); ++ch)
            {
                noNumbers += static_cast<std::size_t>(
                    std::count_if(played[ch].begin() + static_cast<std::ptrdiff_t>(wake), played[ch].end(),
                                  [](float iSample) { return !std::isfinite(iSample); }));
                fromFresh = std::max(fromFresh, StopTail::largestDifference(played[ch], fresh[ch], wake, end));
                fromClean = std::max(fromClean, StopTail::largestDifference(played[ch], clean[ch], wake, end));
                bound = std::max(bound, 2.0f * StopTail::largestDifference(louderFloor[ch], floor[ch], wake, end));
            }
            EXPECT_EQ(noNumbers, 0u) << "samples of burst B that are no number";
            if (!c.fFreeLfo)
            {
                EXPECT_TRUE(fromFresh <= bound || fromClean <= bound)
                    << "burst B " << fromFresh << " from the fresh block's, " << fromClean << " from the clean one's";
            }
        }
    }
}
