/*
 * Plays one of four reverb networks (ambience, room, hall, plate) in place on a stereo block. All
 * delay lines of a network lie end to end in one circular memory, and a table of taps holds where
 * each line is written and read; the set-up of an algorithm places the taps and clears the memory.
 * RestartReverb must have chosen the internal rate before a set-up, because lengths and
 * coefficients follow from it. Process handles bypass and sleep, then runs the network in slices
 * while settings glide; above 66.15 kHz the network runs on a decimated signal that is
 * interpolated back.
 */
#include "PlugChain/ReverbPlug.h"

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/StateBound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Memory taken with this alignment has to be released with the same one, so allocateFloats and
// freeFloats are used as a pair.
constexpr std::align_val_t kAlignment{16};

// The block comes back zeroed, since delay lines and filter states are read before anything was
// written to them.
float* allocateFloats(std::size_t iCount)
{
    auto* data = static_cast<float*>(::operator new(iCount * sizeof(float), kAlignment));
    std::fill(data, data + iCount, 0.0f);
    return data;
}

void freeFloats(float* iData)
{
    ::operator delete(static_cast<void*>(iData), kAlignment);
}

/// The alternating input offset: +-1e-12 by frame, every sign flipped at
/// each following step of four frames.
inline float inputOffset(int iFrame)
{
    // Frames 0 to 3 get +, -, +, - and frames 4 to 7 get -, +, -, +, so the offset sums to zero
    // over each four frames. It keeps the recirculating states from decaying into denormal numbers
    // when the input is digital silence.
    const bool negative = ((iFrame & 1) != 0) != (((iFrame >> 2) & 1) != 0);
    return negative ? -1e-12f : 1e-12f;
}

/// Aligned down to a multiple of 4 (also for negative positions).
inline int32_t alignDown(int32_t iPosition)
{
    // Masking rounds towards minus infinity where a division would round towards zero: -1301
    // becomes -1304, and 7 becomes 4. Line positions are laid out below zero, so a line gets
    // longer by the rounding, not shorter.
    return iPosition & -4;
}

// The host's list starts with Algorithm, so a host index is one more than the index the reverb's
// own parameter methods take: Decay is 1 here and 0 in the list below.
constexpr const char* kPlateParamNames[4] = {"Algorithm", "Decay", "Damp", "Diffusion"};
constexpr const char* kReverbParamNames[3] = {"Decay", "Damp", "Diffusion"};

// Room: comb and output-tap lengths and diffuser lengths in ms of the tables.
constexpr float kRoomA[16] = {31.795645f, 46.14467f,  33.68631f,  48.888573f, 35.689404f, 51.79564f,
                              37.811607f, 54.87557f,  31.74802f,  46.213993f, 33.635857f, 48.962017f,
                              35.635948f, 51.87345f,  37.754974f, 54.95801f};
// Entry i is an output tap inside comb line i and has to stay shorter than entry i of kRoomA, or
// the tap would read the next line.
constexpr float kRoomB[16] = {11.159383f, 10.410482f, 16.137794f, 16.757023f, 21.794815f, 27.905098f,
                              35.19907f,  38.3042f,   11.215886f, 10.385397f, 16.168128f, 16.651852f,
                              21.883652f, 27.791043f, 35.299255f, 38.3042f};
constexpr float kRoomN[8] = {9.5512495f, 3.578475f, 6.980625f, 2.696475f, 9.1762495f, 3.953475f, 7.130625f, 2.546475f};

// Hall: comb and output-tap frequencies in Hz, diffuser lengths in units of h.
constexpr float kHallA[20] = {160.12186f, 179.7307f,  195.99771f, 201.74089f, 213.73703f, 157.82503f, 167.2098f,
                              177.1526f,  187.68665f, 198.84708f, 162.45088f, 182.34496f, 198.84857f, 204.67528f,
                              216.8459f,  160.12065f, 169.64192f, 179.72934f, 190.41661f, 201.73936f};
// As frequencies these must lie above the matching kHallA entries: a higher frequency is a shorter
// delay, which keeps each output tap inside its own comb line.
constexpr float kHallB[20] = {192.5f,  236.50002f, 369.59998f, 367.4f,  409.2f, 169.6f,  210.6f,
                              424.5f,  405.19998f, 579.6f,     192.81f, 238.05f, 366.5f, 371.12f,
                              413.85f, 169.6f,     210.29001f, 423.57f, 403.34f, 576.5f};
constexpr float kHallDiffusers[6] = {12.235f, 4.7713f, 9.5075f, 12.735f, 4.1713f, 9.2075f};

// Ambience: the output gains' scale, after the set-up and after a Decay
// change alike: a change that took 0.3 where the set-up takes 0.2 made the
// first move of Decay after a prepare jump the level by half as much again.
constexpr float kAmbienceGainScale = 0.2f;

// Ambience: input taps of the two lines and lane all-pass lengths, seconds.
constexpr float kAmbienceTA[18] = {0.01931f, 0.00723f, 0.01571f, 0.03731f, 0.02793f, 0.0412f,
                                   0.05831f, 0.05314f, 0.05921f, 0.07231f, 0.06243f, 0.06853f,
                                   0.08531f, 0.07745f, 0.08543f, 0.09731f, 0.09269f, 0.1f};
constexpr float kAmbienceTB[18] = {0.02031f, 0.00731f, 0.01511f, 0.03931f, 0.02693f, 0.0422f,
                                   0.06031f, 0.05414f, 0.05821f, 0.07131f, 0.06143f, 0.06953f,
                                   0.08331f, 0.07845f, 0.08443f, 0.09831f, 0.09369f, 0.099f};
// Three lengths per lane, lanes in order: entries 0 to 2 belong to lane 0, entries 33 to 35 to
// lane 11.
constexpr float kAmbienceTC[36] = {
    0.0077044f, 0.00544782f, 0.0009156407f, 0.0076044f, 0.00537711f, 0.001025651f, 0.0087506f, 0.006187594f,
    0.0009295091f, 0.0083506f, 0.005904751f, 0.001126296f, 0.0104698f, 0.007403248f, 0.001244299f, 0.0100698f,
    0.007120407f, 0.001358174f, 0.0073044f, 0.005164978f, 0.0008681022f, 0.0072044f, 0.005094268f, 0.0009717007f,
    0.0077506f, 0.005480488f, 0.0008232867f, 0.0073506f, 0.005197647f, 0.0009914195f, 0.0114698f, 0.008110354f,
    0.001363145f, 0.0110698f, 0.007827512f, 0.00149305f};
// Frames added to a lane's three input reads, chosen by the lane number modulo 4. No offset may
// exceed 3, the margin refreshGuard allows for.
constexpr int kAmbienceOffsets[4][3] = {{0, 2, 3}, {1, 0, 2}, {0, 1, 0}, {3, 0, 3}};

// Plate: line lengths in units of u, and which taps scan / write back.
constexpr float kPlateLengths[81] = {
    0.0f,      3.364663f, 4.983749f, 8.120729f, 3.314067f, 5.009048f, 8.146028f,
    // lanes 0 to 11: long, short
    60.0f, 1.581139f, 61.75813f, 1.62747f, 63.56779f, 1.675158f, 65.43047f, 1.724244f, 67.34772f, 1.774768f,
    69.32116f, 1.826773f, 71.35242f, 1.880302f, 73.44321f, 1.935399f, 75.59526f, 1.99211f, 77.81037f, 2.050483f,
    80.09039f, 2.110567f, 82.43722f, 2.172411f,
    // lanes 12 to 23
    60.6f, 1.59695f, 61.15813f, 1.611658f, 64.16779f, 1.69097f, 64.83047f, 1.708433f, 67.94772f, 1.79058f,
    68.72116f, 1.810962f, 71.95242f, 1.86449f, 72.84322f, 1.95121f, 76.19527f, 2.007921f, 77.21037f, 2.034672f,
    80.69039f, 2.126379f, 81.83722f, 2.1566f,
    // early chains, then the two multi-tap lines
    1.965f, 2.175f, 3.315f, 3.855f, 1.95f, 2.19f, 3.345f, 3.825f, 21.4f, 6.525f, 2.325f, 8.4f, 2.04f, 0.255f, 0.45f,
    1.71f, 11.895f, 21.4f, 6.6f, 2.235f, 8.43f, 1.95f, 0.3f, 0.585f, 1.5f, 12.03f};
constexpr int kPlateLongOffsets[4] = {0, 2, 2, 3};
constexpr int kPlateShortOffsets[4] = {2, 0, 1, 1};
// The first two filter the input, the next four the left output and the last four the right one,
// in the order processPlate uses them.
constexpr float kPlateBiquadFreqs[10] = {1600.0f,    1603.0f,   7127.19f,  6381.352f,  5656.8545f,
                                         5064.883f,  7162.8257f, 6349.604f, 5685.1387f, 5039.684f};

/// Decay texts: seconds from the value, per algorithm.
double decaySeconds(int iAlgorithm, double iValue)
{
    // Value 0 to 1 covers 0.25 to 1 s for ambience, 0.5 to 10 s for room, 0.75 to 15 s for hall
    // and 0.5 to 30 s for plate. ParseReverbParam holds the inverses and clamps to the same ends,
    // so both must change together.
    switch (iAlgorithm)
    {
    case OrviVerbPlugIn::kAmbience:
        return std::pow(4.0, iValue) / 4.0;
    case OrviVerbPlugIn::kRoom:
        return 0.5 * std::pow(20.0, std::pow(iValue, 1.4285714));
    case OrviVerbPlugIn::kHall:
        return 0.75 * std::pow(20.0, std::pow(iValue, 1.5623989));
    default:
        return 0.5 * std::pow(60.0, std::pow(iValue, 1.5623989));
    }
}

} // namespace

// --- Biquad ------------------------------------------------------------------------

void designReverbBiquad(VerbBiquad& ioB)
{
    // Designing also wipes the filter's history, so calling this on a filter that is sounding
    // interrupts it. The coefficients start at 1 and stay there for a type the switch does not
    // know.
    ioB.fX0 = ioB.fX1 = ioB.fX2 = ioB.fY0 = ioB.fY1 = ioB.fY2 = 0.0f;
    ioB.fA0 = ioB.fA1 = ioB.fA2 = ioB.fB0 = ioB.fB1 = ioB.fB2 = 1.0f;
    const float w = static_cast<float>(2.0 * M_PI * ioB.fFrequency / ioB.fSampleRate);
    const float cw = std::cos(w);
    const float alpha = std::sin(w) / (2.0f * ioB.fQ);
    // The divisor is 40 and not 20 because the shelf and peak formulas apply this factor twice:
    // for the peak, 12 dB gives a = 1.995 and a centre gain of a * a = 3.98.
    const float a = static_cast<float>(std::pow(10.0, ioB.fGainDb / 40.0));
    const float shelfAlpha = 2.0f * std::sqrt(a) * alpha;
    // These are the denominator terms most types share; a case overwrites only what differs, and
    // the shelves replace all of them.
    float b0 = 1.0f, b1 = 1.0f, b2 = 1.0f, a0 = 1.0f + alpha, a1 = -2.0f * cw, a2 = 1.0f - alpha;
    switch (ioB.fType)
    {
    case 1:
        b0 = b2 = (1.0f + cw) * 0.5f;
        b1 = -(1.0f + cw);
        break;
    case 2:
        // The one-pole types leave here, before the division by a0: they use only the leading
        // fields, and the others keep their 1. The pole is 0.005 raised to frequency over rate, so
        // a higher frequency gives a smaller pole and a faster decay.
        ioB.fA0 = static_cast<float>(std::pow(0.005, ioB.fFrequency / ioB.fSampleRate));
        return;
    case 3:
        b0 = a * ((a + 1.0f) - (a - 1.0f) * cw + shelfAlpha);
        b1 = 2.0f * a * ((a - 1.0f) - (a + 1.0f) * cw);
        b2 = a * ((a + 1.0f) - (a - 1.0f) * cw - shelfAlpha);
        a0 = (a + 1.0f) + (a - 1.0f) * cw + shelfAlpha;
        a1 = -2.0f * ((a - 1.0f) + (a + 1.0f) * cw);
        a2 = (a + 1.0f) + (a - 1.0f) * cw - shelfAlpha;
        break;
    case 4:
        b0 = 1.0f + alpha * a;
        b2 = 1.0f - alpha * a;
        a0 = 1.0f + alpha / a;
        a2 = 1.0f - alpha / a;
        b1 = -2.0f * cw;
        break;
    case 5:
        b0 = alpha;
        b1 = 0.0f;
        b2 = -alpha;
        break;
    case 6:
        b0 = b2 = 1.0f;
        b1 = -2.0f * cw;
        break;
    case 7:
        b0 = a * ((a + 1.0f) + (a - 1.0f) * cw + shelfAlpha);
        b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * cw);
        b2 = a * ((a + 1.0f) + (a - 1.0f) * cw - shelfAlpha);
        a0 = (a + 1.0f) - (a - 1.0f) * cw + shelfAlpha;
        a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * cw);
        a2 = (a + 1.0f) - (a - 1.0f) * cw - shelfAlpha;
        break;
    case 8:
        b0 = b2 = (1.0f - cw) * 0.5f;
        b1 = 1.0f - cw;
        break;
    case 9:
    {
        const float pole = static_cast<float>(std::pow(0.005, ioB.fFrequency / ioB.fSampleRate));
        ioB.fA0 = pole;
        ioB.fA1 = (pole + 1.0f) * 0.5f;
        return;
    }
    case 10:
        // The numerator is the denominator in reverse order, which makes an all-pass: the level
        // stays the same at every frequency and only the phase turns.
        b0 = a2 = 1.0f - alpha;
        b1 = a1 = -2.0f * cw;
        b2 = a0 = 1.0f + alpha;
        break;
    default:
        return;
    }
    // The other five coefficients are divided by a0, while fA0 keeps a0 itself, undivided.
    ioB.fA0 = a0;
    ioB.fA1 = a1 / a0;
    ioB.fA2 = a2 / a0;
    ioB.fB0 = b0 / a0;
    ioB.fB1 = b1 / a0;
    ioB.fB2 = b2 / a0;
}

// --- Construction and parameters -------------------------------------------------------

OrviVerbPlugIn::OrviVerbPlugIn(int iAlgorithm) : fAlgorithm(iAlgorithm)
{
    // The sizes have to cover the largest user: 12 ambience lanes, 64 frames for a piece in
    // ProcessReverbNetwork, and 24 lowpass states for the plate. fMemory needs room beyond the
    // largest window of 65536 for the guard that refreshGuard fills.
    fLaneCoefs = allocateFloats(12);
    fDecimatedIn[0] = allocateFloats(64);
    fDecimatedIn[1] = allocateFloats(64);
    fDecimatedOut[0] = allocateFloats(64);
    fDecimatedOut[1] = allocateFloats(64);
    fLowpass = allocateFloats(100);
    fMemory = allocateFloats(kMemorySize);
    fBiquads = new VerbBiquad[10];
    for (int i = 0; i < 10; ++i)
    {
        // The two input filters get the sharper Q of 1.2, the eight output filters 0.5.
        // RestartReverb designs all ten again once the internal rate is known.
        fBiquads[i].fFrequency = kPlateBiquadFreqs[i];
        fBiquads[i].fQ = i < 2 ? 1.2f : 0.5f;
        designReverbBiquad(fBiquads[i]);
    }
}

// The object owns these buffers through plain pointers. The float arrays need the aligned release,
// the filters the array delete that matches their new[].
OrviVerbPlugIn::~OrviVerbPlugIn()
{
    for (float* data : {fLaneCoefs, fDecimatedIn[0], fDecimatedIn[1], fDecimatedOut[0], fDecimatedOut[1], fLowpass, fMemory})
        freeFloats(data);
    delete[] fBiquads;
}

int OrviVerbPlugIn::GetParamIndex(const char* iName)
{
    // Gives the host index, with Algorithm at 0; a null or unknown name gives -1. The comparison
    // is exact, upper and lower case included.
    if (iName == nullptr)
        return -1;
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(iName, kPlateParamNames[i]) == 0)
            return i;
    return -1;
}

bool OrviVerbPlugIn::GetParamText(int iIndex, float iValue, std::string& oText)
{
    // Index 0, the algorithm, becomes parameter -1, which the formatter does not write, so its
    // text is empty and the result is still true.
    char text[64] = "";
    FormatReverbParam(iIndex - 1, text, iValue);
    oText = text;
    return true;
}

void OrviVerbPlugIn::FormatReverbParam(int iParam, char* oText, float iValue)
{
    if (iParam == 0)
    {
        // The range test relies on the four algorithm numbers being consecutive from kAmbience to
        // kPlate. With any other algorithm oText is left as it came, so the caller has to hand in
        // a terminated buffer of at least 64 characters.
        if (fAlgorithm >= kAmbience && fAlgorithm <= kPlate)
            std::snprintf(oText, 64, "%.3f", decaySeconds(fAlgorithm, iValue));
    }
    else if (iParam == 1 || iParam == 2)
        std::snprintf(oText, 64, "%.0f", static_cast<double>(iValue) * 100.0);
}

float OrviVerbPlugIn::ParseReverbParam(int iParam, const char* iText)
{
    // A null text counts as -1, and text that holds no number reads as 0. Both lie below every
    // Decay range, so the clamps below turn them into the shortest decay.
    double number = -1.0;
    if (iText != nullptr)
    {
        char text[256];
        std::snprintf(text, sizeof(text), "%s", iText);
        number = std::strtod(text, nullptr);
    }
    // The text "nan" parses as a number that is none, and clamp would hand it through unchanged
    // into the result.
    if (std::isnan(number))
        number = -1.0;
    // Percent to share: "50" gives 0.5 and "250" is held at 1.
    if (iParam == 1 || iParam == 2)
        return static_cast<float>(std::clamp(number, 0.0, 100.0) / 100.0);
    if (iParam != 0)
        return 0.0f;
    switch (fAlgorithm)
    {
    case kAmbience:
        return static_cast<float>(std::log(4.0 * std::clamp(number, 0.25, 1.0)) / std::log(4.0));
    case kRoom:
        // The exponent 0.7 undoes the 1.4285714 of decaySeconds: 10 s gives log(20) / log(20) = 1,
        // and 0.5 s gives log(1) = 0. The lower clamp matters, because below 0.5 s the logarithm
        // is negative and a fractional power of it is not a number.
        return static_cast<float>(std::pow(std::log(2.0 * std::clamp(number, 0.5, 10.0)) / std::log(20.0), 0.7));
    case kHall:
        // The factor is a touch more than 4/3 so that the product at 0.75 s does not fall below 1,
        // where the logarithm would turn negative and the power fail.
        return static_cast<float>(
            std::pow(std::log(1.3333334 * std::clamp(number, 0.75, 15.0)) / std::log(20.0), 0.6400414));
    case kPlate:
        return static_cast<float>(std::pow(std::log(2.0 * std::clamp(number, 0.5, 30.0)) / std::log(60.0), 0.6400414));
    default:
        return 0.0f;
    }
}

float OrviVerbPlugIn::GetReverbParam(int iParam)
{
    // These are the values the network plays at now. During a glide they lag the target, and
    // takeGlides compares against them to see what has moved.
    switch (iParam)
    {
    case 0:
        return fDecay;
    case 1:
        return fDamp;
    case 2:
        return fDiffusion;
    default:
        return 0.0f;
    }
}

void OrviVerbPlugIn::GetReverbParamName(int iParam, char* oText)
{
    // An index outside 0 to 2 leaves oText untouched; otherwise the buffer must hold 64
    // characters.
    if (iParam >= 0 && iParam < 3)
        std::snprintf(oText, 64, "%s", kReverbParamNames[iParam]);
}

void OrviVerbPlugIn::SetParam(int iIndex, float iValue)
{
    if (iIndex == 0)
    {
        // Converting NaN to int is undefined, so it is dropped, and the clamp below keeps the
        // other values within int. The cast cuts off the fraction: 2.9 selects algorithm 2.
        if (std::isnan(iValue))
            return;
        const int algorithm = static_cast<int>(std::clamp(iValue, -1e9f, 1e9f));
        // Setting the same algorithm again must not reach the set-up, which clears the memory and
        // would cut off the tail.
        if (algorithm == fAlgorithm)
            return;
        fAlgorithm = algorithm;
        // In bypass only the number is kept; RestartReverb lays out the lines when bypass ends.
        if (!fBypassed)
            setupAlgorithm();
    }
    else if (iIndex >= 1 && iIndex <= 3)
    {
        // Anything not at least 0, NaN included, is 0.
        const float value = iValue >= 0.0f ? std::min(iValue, 1.0f) : 0.0f;
        // Host index 1 to 3 is glide 0 to 2. A true result means the value holds already and is
        // derived here; otherwise takeGlides picks it up slice by slice during Process.
        if (fGlides.set(iIndex - 1, value))
            SetReverbParam(iIndex - 1, value);
    }
}

void OrviVerbPlugIn::takeGlides()
{
    // A setting nobody has set keeps the plug's default, as its glide holds no meaningful value
    // yet. The comparison spares the power functions for settings that did not move, which counts
    // because this runs before every slice of a glide.
    for (int i = 0; i < 3; ++i)
    {
        const float value = fGlides.value(i);
        if (fGlides.has(i) && value != GetReverbParam(i))
            SetReverbParam(i, value);
    }
}

void OrviVerbPlugIn::SetReverbParam(int iParam, float iValue)
{
    // Anything not at least 0, NaN included, is 0.
    const float value = iValue >= 0.0f ? std::min(iValue, 1.0f) : 0.0f;
    // The value is stored before anything is derived, since the compute methods read the member.
    // It is stored for every algorithm, so a later change of algorithm starts from the current
    // settings.
    switch (iParam)
    {
    case 0:
        fDecay = value;
        if (fAlgorithm == kRoom)
            computeRoomFeedback();
        else if (fAlgorithm == kHall)
            computeHallFeedback(false);
        else if (fAlgorithm == kAmbience)
            computeAmbienceGains(kAmbienceGainScale);
        else if (fAlgorithm == kPlate)
            computePlateFeedback();
        break;
    case 1:
        fDamp = value;
        // Ambience has one damping coefficient per lane; the other networks share fDamping across
        // all their lines.
        if (fAlgorithm == kAmbience)
            computeAmbienceLanes();
        else
            computeDamping();
        break;
    case 2:
        fDiffusion = value;
        // The largest coefficients are 0.7 for room, 0.63 for hall and 0.42 for plate. Ambience
        // derives nothing here because its all-pass stages use a fixed 0.7. Each formula appears
        // again in the algorithm's set-up and has to match it.
        if (fAlgorithm == kRoom)
            fDiffusionCoef = 0.7f * fDiffusion;
        else if (fAlgorithm == kHall)
            fDiffusionCoef = fDiffusion * 0.9f * 0.7f;
        else if (fAlgorithm == kPlate)
            fDiffusionCoef = fDiffusion * 0.6f * 0.7f;
        break;
    default:
        break;
    }
}

// --- Lifecycle -----------------------------------------------------------------------

void OrviVerbPlugIn::Prepare(float iSampleRate, int iBlockSize, bool)
{
    // The order counts: the glides jump to their targets, takeGlides hands those to the members,
    // and the restart then derives everything again at the new rate. While bypassed the restart
    // waits until Process sees bypass end.
    SuspendReverb();
    fBlockSize = iBlockSize;
    fHostRate = iSampleRate;
    fGlides.prepare(iSampleRate);
    takeGlides();
    if (!fBypassed)
        RestartReverb();
}

void OrviVerbPlugIn::Reset()
{
    // Nothing has to be cleared in bypass, because leaving it restarts the reverb anyway.
    if (fBypassed)
        return;
    SuspendReverb();
    RestartReverb();
}

void OrviVerbPlugIn::RestartReverb()
{
    // The rings carry the last samples from one piece to the next, so old ones would leak into the
    // new start. Both indices stand at 63 so that the first step lands on slot 0.
    std::memset(fDecimatorRing, 0, sizeof(fDecimatorRing));
    std::memset(fInterpolatorRing, 0, sizeof(fInterpolatorRing));
    fDecimatorIndex = 63;
    fInterpolatorIndex = 63;

    // A rate the halving and doubling loops could never finish on counts as
    // 44.1 kHz, as does a Process before any Prepare.
    float rate = std::isfinite(fHostRate) && fHostRate > 0.0f ? fHostRate : 44100.0f;
    // 384 kHz is halved to 192 kHz; 8 kHz is doubled twice to 32 kHz. This changes only the rate
    // that the lengths and filters are computed for.
    while (rate > 192000.0f)
        rate *= 0.5f;
    while (rate < 19200.0f)
        rate *= 2.0f;
    // The mode is the power of two by which the signal is decimated: 48 kHz stays as it is, 96 kHz
    // is halved, 192 kHz is quartered. The rate left for the network lies between 19.2 and 66.15
    // kHz.
    fRateMode = rate > 132300.0f ? 2 : (rate > 66150.0f ? 1 : 0);
    if (fRateMode > 0)
    {
        rate /= fRateMode == 1 ? 2.0f : 4.0f;
        for (int ch = 0; ch < 2; ++ch)
        {
            std::fill(fDecimatedIn[ch], fDecimatedIn[ch] + 64, 0.0f);
            std::fill(fDecimatedOut[ch], fDecimatedOut[ch] + 64, 0.0f);
        }
    }
    fInternalRate = rate;
    // The filters run inside the network, so they are designed for its rate and not the host's;
    // their histories are cleared with it.
    for (int i = 0; i < 10; ++i)
    {
        fBiquads[i].fSampleRate = rate;
        designReverbBiquad(fBiquads[i]);
    }
    setupAlgorithm();
    // Starting at the limit means starting asleep: with empty lines there is no tail, and the
    // first block not flagged silent wakes the network by setting the count to 0.
    fQuietCount = quietLimit();
}

void OrviVerbPlugIn::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    // Bypass is acted on at its edges only. Coming back restarts with empty lines, so no tail from
    // before the bypass is heard.
    if (iBypass != fBypassed)
    {
        if (iBypass)
            SuspendReverb();
        else
            RestartReverb();
        fBypassed = iBypass;
    }
    const auto take = [this] { takeGlides(); };
    if (fBypassed)
    {
        fGlides.skip(iCount, take);
        return;
    }
    // Input that is flagged as sound restarts the count. Blocks flagged silent let it run on, so
    // the tail can ring out across many blocks before the network sleeps.
    if (!ioSilent)
        fQuietCount = 0;
    const int limit = quietLimit();
    // Asleep, the buffers and the silent flag stay as they came; only the glides move on, so the
    // settings are current when sound returns.
    if (fQuietCount >= limit)
    {
        fGlides.skip(iCount, take);
        return;
    }
    // The network's output replaces its input: a huge sample is held to the
    // bound before its lines keep it (BlockSystem/StateBound.h).
    Block::keepLevels(ioLeft, iCount);
    // In mono both pointers may name one buffer, which needs the bound only once.
    if (ioRight != ioLeft)
        Block::keepLevels(ioRight, iCount);
    // While a setting glides, a group of the network's frames at a time. The
    // chain hands it whole batches, which the largest group (16 frames, at
    // four times the rate) divides: no slice leaves a remainder to silence.
    static_assert(Block::kBatchFrames % (4 << 2) == 0, "a batch is a whole number of the reverb's frame groups");
    fGlides.run(iCount, 4 << fRateMode, take, [&](int iOffset, int iFrames) {
        float* channels[2] = {ioLeft + iOffset, ioRight + iOffset};
        ProcessReverbNetwork(channels, channels, iFrames);
    });
    // The buffers now hold the network's output, so this measures the tail and not the input. A
    // frame at or above 1e-7 in the sum of both magnitudes starts the count again, and the count
    // carries over into the next block.
    for (int n = 0; n < iCount && fQuietCount < limit; ++n)
    {
        if (std::fabs(ioLeft[n]) + std::fabs(ioRight[n]) >= 1e-7f)
            fQuietCount = 0;
        else
            ++fQuietCount;
    }
    // Even a silent input block may now hold tail, so the plugs that follow must not skip it.
    ioSilent = false;
}

// --- Set-ups ---------------------------------------------------------------------------

void OrviVerbPlugIn::setupAlgorithm()
{
    // The caller must have set fInternalRate. An unknown number changes no taps, and
    // ProcessReverbNetwork then plays silence.
    switch (fAlgorithm)
    {
    case kAmbience:
        setupAmbienceAlgorithm();
        break;
    case kRoom:
        setupRoomAlgorithm();
        break;
    case kHall:
        setupHallAlgorithm();
        break;
    case kPlate:
        setupPlateAlgorithm();
        break;
    default:
        break;
    }
}

void OrviVerbPlugIn::clearMemory(int iFloats, int iLowpassStates)
{
    // Old contents would sound at wrong delays once the taps have moved. The guard past the window
    // needs no clearing here, because it is copied from the window's start before it is read.
    std::fill(fMemory, fMemory + iFloats, 0.0f);
    std::fill(fLowpass, fLowpass + iLowpassStates, 0.0f);
}

void OrviVerbPlugIn::computeDamping()
{
    // This is the weight of the new sample in the one-pole lowpass: Damp 0 gives 1, no filtering,
    // and Damp 0.5 gives 0.6. The exponent is the internal rate over 44100, so the filter sounds
    // much the same at other rates.
    const double base = (1.0f - fDamp) * 0.8f + 0.2f;
    fDamping = static_cast<float>(std::pow(base, static_cast<double>(fInternalRate * 2.2675737e-5f)));
}

void OrviVerbPlugIn::computeRoomFeedback()
{
    // With the room's size, Decay 0 gives a feedback of about 0.55 and Decay 1 about 0.97. The
    // product stays just under 1 even at full Decay, and the lines need that to die away. fSize
    // has to be set before the call.
    const float product = static_cast<float>(0.9799118079372857 * std::pow(1.0195, std::sqrt(static_cast<double>(fDecay))));
    fFeedback = static_cast<float>(std::pow(static_cast<double>(product), static_cast<double>(32.0f * fSize)));
}

void OrviVerbPlugIn::computeHallFeedback(bool iFromSetup)
{
    // The set-up forms the factor in single precision, a later Decay change
    // in double: both as they always were.
    const double root = std::sqrt(static_cast<double>(fDecay));
    const float product = iFromSetup ? 0.97991186f * static_cast<float>(std::pow(1.0198, root))
                                     : static_cast<float>(0.9799118079372857 * std::pow(1.0198, root));
    // The hall's size makes the exponent about 31.3, so Decay moves the feedback from about 0.53
    // to 0.98, still below 1.
    fFeedback = static_cast<float>(std::pow(static_cast<double>(product), 1.0 / static_cast<double>(0.25f * fSize)));
}

void OrviVerbPlugIn::computeAmbienceLanes()
{
    // h runs from 1 at Damp 0 to 0.5 at Damp 1. Raising e to 1 through 6 makes the later lanes,
    // which hear later echoes, darker: at full Damp lane 0 gets about 0.77 and lane 5 about 0.22.
    // Lanes 6 to 11 repeat the same six values.
    const double h = ((1.0 - fDamp) + 1.0) * 0.5;
    const double e = std::pow(h, 0.2 * static_cast<double>(fSize));
    for (int lane = 0; lane < 12; ++lane)
        fLaneCoefs[lane] = static_cast<float>(std::pow(e, 1 + lane % 6));
}

void OrviVerbPlugIn::computeAmbienceGains(float iScale)
{
    // Ambience has no feedback loop around its lanes, so Decay tilts their levels instead. At
    // Decay 0 each gain is half the one before, 0.2, 0.1, 0.05 and on; at Decay 1 all six are 0.2.
    for (int j = 0; j < 6; ++j)
        fGains[j] = static_cast<float>(iScale * std::pow(std::pow(2.0, -j), 1.0 - fDecay));
}

void OrviVerbPlugIn::computePlateFeedback()
{
    // Decay 0 gives a feedback of about 0.80 and Decay 1 about 0.99. The product ends at 0.97,
    // below 1, so the loops still decay.
    const double product = 0.5882352941176471 * std::pow(1.65, std::sqrt(static_cast<double>(fDecay)));
    fFeedback = static_cast<float>(std::pow(product, 0.5 * static_cast<double>(fSize)));
}

void OrviVerbPlugIn::setupRoomAlgorithm()
{
    // The size comes first because the feedback and every line length below depend on it.
    fSize = static_cast<float>(std::pow(4.0, 0.445) * 0.5);
    computeRoomFeedback();
    fDiffusionCoef = 0.7f * fDiffusion;
    computeDamping();
    const float rate = fInternalRate;
    const float u = rate * fSize * 0.001f;
    // Positions run backwards from 0. Taps 0 to 16 bound the 16 combs, 17 to 24 end the diffuser
    // lines, and 25 to 40 are output taps inside the combs. Tap i + 1 is both the end of line i
    // and the place where the next line is written.
    int32_t p[41] = {};
    for (int i = 0; i < 16; ++i)
    {
        // At 44.1 kHz u is about 40.86 frames per ms, so the first comb takes 1299 frames; less 2
        // more that is -1301, aligned to -1304.
        p[i + 1] = alignDown(p[i] - static_cast<int32_t>(u * kRoomA[i]) - 2);
        p[25 + i] = alignDown(p[i] - static_cast<int32_t>(u * kRoomB[i]) - 1);
    }
    for (int j = 0; j < 8; ++j)
        p[17 + j] = alignDown(p[16 + j] - static_cast<int32_t>(u * kRoomN[j]));
    fWindow = 65536;
    fTapCount = 41;
    // The mask wraps a negative position into the window: -1304 becomes 64232. The output taps
    // from 25 on are only read, so nothing has to be copied back for them.
    for (int j = 0; j < fTapCount; ++j)
        fTaps[j] = VerbTap{1, static_cast<uint8_t>(j <= 24 ? 1 : 0), p[j] & 0xFFFF};
    clearMemory(65536, 16);
}

void OrviVerbPlugIn::setupHallAlgorithm()
{
    // The feedback and all comb lengths divide by this size, so it has to be set before them.
    fSize = static_cast<float>(std::pow(4.0, 0.515) * 0.0625);
    computeHallFeedback(true);
    fDiffusionCoef = fDiffusion * 0.9f * 0.7f;
    computeDamping();
    const float rate = fInternalRate;
    // The layout is the room's with other counts: taps 0 to 20 bound the 20 combs, 21 to 26 end
    // the six diffuser lines, and 27 to 46 are the output taps.
    int32_t p[47] = {};
    for (int i = 0; i < 20; ++i)
    {
        // A comb's length is the period of its frequency: 44100 / (160.12 * 0.1276) + 2 is cut to
        // 2159 frames and aligned to 2160.
        p[i + 1] = alignDown(p[i] - static_cast<int32_t>(rate / (kHallA[i] * fSize) + 2.0f));
        p[27 + i] = alignDown(p[i] - static_cast<int32_t>(rate / (kHallB[i] * fSize) + 1.0f));
    }
    // The unit grows in step with the rate and is about 58.5 frames at 44.1 kHz, which makes the
    // first diffuser 715 frames before alignment.
    const float h = static_cast<float>(static_cast<double>(rate) * 44.1 * 5.0 * 0.5 * 0.7071 * 6.920296933332697e-10) *
                    32767.0f * 0.75f;
    for (int j = 0; j < 6; ++j)
        p[21 + j] = alignDown(p[20 + j] - static_cast<int32_t>(kHallDiffusers[j] * h));
    fWindow = 65536;
    fTapCount = 47;
    for (int j = 0; j < fTapCount; ++j)
        fTaps[j] = VerbTap{1, static_cast<uint8_t>(j <= 26 ? 1 : 0), p[j] & 0xFFFF};
    clearMemory(65536, 20);
}

void OrviVerbPlugIn::setupAmbienceAlgorithm()
{
    // The size is about 1.84 and stretches the tap times, so the input line of 0.1 s in the table
    // really lasts about 0.18 s.
    fSize = static_cast<float>(std::pow(8.0, 0.52) * 0.5 * 1.25);
    computeAmbienceLanes();
    computeAmbienceGains(kAmbienceGainScale);
    const float rate = fInternalRate;
    const float rs = rate * fSize;
    // The second input line starts where the first one ends, and this is that point.
    const int32_t a = static_cast<int32_t>(-0.1f * rs);
    int32_t p[74] = {};
    uint8_t scan[74] = {};
    uint8_t writeBack[74] = {};
    writeBack[0] = 1;
    for (int i = 0; i < 6; ++i)
    {
        // A lane reads three consecutive taps. Lanes 0 to 5 take one from the second line and two
        // from the first, lanes 6 to 11 the other way round, which makes the two groups differ.
        p[1 + 3 * i] = static_cast<int32_t>(static_cast<float>(a) - rs * kAmbienceTB[3 * i]);
        p[2 + 3 * i] = static_cast<int32_t>(-rs * kAmbienceTA[3 * i + 1]);
        p[3 + 3 * i] = static_cast<int32_t>(-rs * kAmbienceTA[3 * i + 2]);
        p[19 + 3 * i] = static_cast<int32_t>(-rs * kAmbienceTA[3 * i]);
        p[20 + 3 * i] = static_cast<int32_t>(static_cast<float>(a) - rs * kAmbienceTB[3 * i + 1]);
        p[21 + 3 * i] = static_cast<int32_t>(static_cast<float>(a) - rs * kAmbienceTB[3 * i + 2]);
    }
    for (int j = 1; j <= 36; ++j)
        scan[j] = 1;
    // Tap 18 is the longest tap of the first line and at the same time the place where the second
    // line is written, so it is scanned and copied back.
    writeBack[18] = 1;
    // The all-pass lines begin 64 frames past the second line's longest tap, which lies 0.099 s
    // times the size behind its start.
    p[37] = static_cast<int32_t>(static_cast<float>(a) - rs * 0.099f - 64.0f);
    const float f = 2.0f * std::sqrt(0.5f * fSize);
    for (int j = 0; j < 36; ++j)
        p[38 + j] = static_cast<int32_t>(static_cast<float>(p[37 + j]) - f * rate * kAmbienceTC[j]);
    for (int j = 37; j < 74; ++j)
        scan[j] = writeBack[j] = 1;
    fWindow = 65536;
    fTapCount = 74;
    // These positions were not aligned when they were computed; this mask wraps them into the
    // window and rounds them down to a multiple of 4 in one step.
    for (int j = 0; j < fTapCount; ++j)
        fTaps[j] = VerbTap{scan[j], writeBack[j], p[j] & 0xFFFC};
    clearMemory(65536, 12);
}

void OrviVerbPlugIn::setupPlateAlgorithm()
{
    // Everything that follows scales with this size or, like the feedback, takes it as an
    // exponent.
    fSize = static_cast<float>(std::pow(4.0, 0.515) * 0.5 * 0.8 * 1.02);
    fDiffusionCoef = fDiffusion * 0.6f * 0.7f;
    computeDamping();
    computePlateFeedback();
    const float u = fInternalRate * fSize * 0.001f * 2.0f * 0.2f;
    int32_t q[81];
    int32_t total = 0;
    // The table holds one length per tap, each measured from the tap before it, so the running
    // total is the tap's position. At 44.1 kHz u is about 14.7, and the first diffuser line gets
    // 49 frames.
    for (int j = 0; j < 81; ++j)
    {
        total -= static_cast<int32_t>(u * kPlateLengths[j]);
        q[j] = total + j % 4;
    }
    // The lines need -total frames (plus the read offsets); at internal rates
    // above about 51.6 kHz that is more than 32768, and lines laid out in a
    // window too small would overwrite each other.
    const bool large = -total + 8 > 32768;
    fWindow = large ? 65536 : 32768;
    // The mask wraps to the chosen window and clears the two lowest bits. processPlate depends on
    // that alignment: a step of four frames from such a position cannot cross the window's end.
    const int32_t mask = large ? 0xFFFC : 0x7FFC;
    fTapCount = 81;
    for (int j = 0; j < fTapCount; ++j)
    {
        const bool scanOnly = (j >= 64 && j <= 71) || j >= 73;
        fTaps[j] = VerbTap{static_cast<uint8_t>(j == 0 ? 0 : 1), static_cast<uint8_t>(scanOnly ? 0 : 1), q[j] & mask};
    }
    clearMemory(fWindow, 24);
}

// --- Guard handling ---------------------------------------------------------------------

void OrviVerbPlugIn::refreshGuard(int iCount)
{
    // A run reads up to iCount frames from a tap plus an offset of at most 3. With a tap at 65532
    // and 64 frames, highest is 65599, so the first 63 floats are repeated behind the window and
    // the loops can read straight on without wrapping each index.
    int32_t highest = 0;
    for (int j = 0; j < fTapCount; ++j)
        if (fTaps[j].fScan != 0)
            highest = std::max(highest, fTaps[j].fPosition + iCount + 3);
    if (highest > fWindow - 1)
        std::copy(fMemory, fMemory + (highest - fWindow), fMemory + fWindow);
}

void OrviVerbPlugIn::advanceTaps(int iCount)
{
    // A writer that ran past the end has left its newest samples in the guard. They have to go
    // back to the window's start before the position wraps, or the next refreshGuard would
    // overwrite them with old ones.
    for (int j = 0; j < fTapCount; ++j)
    {
        int32_t& position = fTaps[j].fPosition;
        position += iCount;
        if (position > fWindow - 1)
        {
            if (fTaps[j].fWriteBack != 0)
                std::copy(fMemory + fWindow, fMemory + position, fMemory);
            position -= fWindow;
        }
    }
}

// --- Networks ---------------------------------------------------------------------------

void OrviVerbPlugIn::processRoomOrHall(const float* iLeft, const float* iRight, float* oLeft, float* oRight,
                                       int iCount, int iCombs)
{
    // Reads are moved by up to 3 frames to undo the uniform spacing that aligning every tap to 4
    // gives. An offset brings the read closer to the writer, so it shortens the delay.
    static constexpr int kCombOffsets[4] = {0, 3, 1, 2};
    static constexpr int kSumOffsets[10] = {0, 1, 3, 2, 0, 1, 2, 3, 0, 0};
    const bool hall = iCombs == 20;
    const int diffuser = iCombs;              // first diffuser tap
    const int sums = hall ? 27 : 25;          // first output-sum tap
    const int sumTaps = hall ? 10 : 8;        // taps per side
    const int stages = hall ? 3 : 4;          // all-pass stages per side
    const float sumScale = hall ? 0.1f : 0.16666667f;
    // The coefficients are held for the whole call; a glide reaches the sound because Process then
    // calls with short slices.
    const float g = fFeedback;
    const float c = fDamping;
    const float k = fDiffusionCoef;
    refreshGuard(iCount);
    for (int t = 0; t < iCount; ++t)
    {
        // Both channels feed one mono network. Input and output may be the same buffers, so both
        // input samples of a frame are read before its outputs are written.
        const float x = iLeft[t] + iRight[t] + inputOffset(t);
        // The combs have to run in ascending order. Comb i reads the slot at tap i + 1, and comb i
        // + 1 then writes at that same tap; the other way round the oldest sample would be lost
        // where the offset is 0.
        for (int i = 0; i < iCombs; ++i)
        {
            const float r = read(i + 1, kCombOffsets[i & 3], t);
            // The lowpass sits inside the loop, so highs lose more on each pass than lows and the
            // tail grows darker.
            fLowpass[i] = c * r + (1.0f - c) * fLowpass[i];
            write(i, t, g * fLowpass[i] + x);
        }
        float sum[2] = {0.0f, 0.0f};
        for (int side = 0; side < 2; ++side)
            for (int j = 0; j < sumTaps; ++j)
                sum[side] += read(sums + side * sumTaps + j, kSumOffsets[j], t);
        float out[2];
        // The left side has to come first: its last line ends at the tap where the right side's
        // first line is written.
        for (int side = 0; side < 2; ++side)
        {
            // The stages alternate +k, -k, +k and (room) +k again; every
            // line is read before any of this side's writes.
            const int first = diffuser + side * stages;
            float z[4];
            for (int s = 0; s < stages; ++s)
                z[s] = read(first + 1 + s, 0, t);
            float w = sum[side] * sumScale + k * z[0];
            write(first, t, w);
            // This joins two steps: the first stage's output z[0] - k * w and the second stage's
            // input, which subtracts k * z[1]. The next lines fold their stages in the same way.
            float w2 = z[0] - k * (w + z[1]);
            write(first + 1, t, w2);
            float w3 = z[1] + k * (z[2] + w2);
            write(first + 2, t, w3);
            if (stages == 4)
            {
                const float w4 = z[2] - k * (w3 - z[3]);
                write(first + 3, t, w4);
                out[side] = z[3] - k * w4;
            }
            else
                out[side] = z[2] - k * w3;
        }
        oLeft[t] = guardDenormal(out[0]);
        oRight[t] = guardDenormal(out[1]);
    }
    // Only now do the positions move; inside the loop each read and write adds the frame number
    // itself.
    advanceTaps(iCount);
}

void OrviVerbPlugIn::processAmbience(const float* iLeft, const float* iRight, float* oLeft, float* oRight, int iCount)
{
    refreshGuard(iCount);
    for (int t = 0; t < iCount; ++t)
    {
        const float x = iLeft[t] + iRight[t] + inputOffset(t);
        float lanes[12];
        for (int lane = 0; lane < 12; ++lane)
        {
            // The four offset triples repeat over the twelve lanes and keep neighbouring lanes
            // from reading on the same grid of four frames.
            const int* offsets = kAmbienceOffsets[lane & 3];
            const float sum = read(1 + 3 * lane, offsets[0], t) + read(2 + 3 * lane, offsets[1], t) +
                              read(3 + 3 * lane, offsets[2], t);
            float& state = fLowpass[lane];
            state = fLaneCoefs[lane] * sum + (1.0f - fLaneCoefs[lane]) * state;
            float y = state;
            // Three all-pass stages in series smear each echo without changing its spectrum. Stage
            // s writes at tap 37 + 3 * lane + s and reads one tap further on, so lane 1 starts at
            // tap 40, where lane 0 ends; its read comes before that write.
            for (int s = 0; s < 3; ++s)
            {
                const int writer = 37 + 3 * lane + s;
                const float z = read(writer + 1, 0, t);
                const float w = y + 0.7f * z;
                write(writer, t, w);
                y = z - 0.7f * w;
            }
            lanes[lane] = y;
        }
        // The same mono sample enters both lines, after the lanes have read, because tap 18 is
        // also an input tap of lane 5.
        write(0, t, x);
        write(18, t, x);
        const float* g = fGains;
        // Each side alternates between the two groups of lanes for width. The gain number is the
        // lane number modulo 6: lane 7 takes g[1] and lane 9 takes g[3], so later echoes get the
        // smaller gains.
        oLeft[t] = guardDenormal(g[0] * lanes[0] + g[1] * lanes[7] + g[2] * lanes[2] + g[3] * lanes[9] + g[4] * lanes[4] +
                         g[5] * lanes[11]);
        oRight[t] = guardDenormal(g[0] * lanes[6] + g[1] * lanes[1] + g[2] * lanes[8] + g[3] * lanes[3] + g[4] * lanes[10] +
                          g[5] * lanes[5]);
    }
    advanceTaps(iCount);
}

void OrviVerbPlugIn::processPlate(const float* iLeft, const float* iRight, float* oLeft, float* oRight, int iCount)
{
    const float g = fFeedback;
    const float c = fDamping;
    const float k = fDiffusionCoef;
    VerbBiquad* b = fBiquads;
    // The frame count has to be a multiple of 4, which ProcessReverbNetwork sees to; any other
    // count would run past the end of the buffers.
    for (int step = 0; step < iCount; step += 4)
    {
        // The guard is refreshed for each step of four frames: 7 is those four plus the largest
        // offset of 3. Some plate lines are very short, so a copy made once per call would miss
        // samples written during it.
        int32_t highest = 0;
        for (int j = 0; j < fTapCount; ++j)
            if (fTaps[j].fScan != 0)
                highest = std::max(highest, fTaps[j].fPosition + 7);
        if (highest > fWindow - 1)
            std::copy(fMemory, fMemory + (highest - fWindow), fMemory + fWindow);
        for (int f = 0; f < 4; ++f)
        {
            const int frame = step + f;
            const float x = iLeft[frame] + iRight[frame] + inputOffset(frame);
            // The mono input is split by two filters into the two paths that feed the diffusers,
            // the lanes and, undiffused, the multi-tap lines.
            const float a0 = b[0].filter(x);
            const float b0 = b[1].filter(x);

            // Input diffusers: three 0.5 all-pass stages per path.
            auto diffuse = [&](float iIn, int iFirstWriter, const int* iOffsets) {
                float y = iIn;
                for (int s = 0; s < 3; ++s)
                {
                    const float z = read(iFirstWriter + s + 1, iOffsets[s], f);
                    const float w = y + 0.5f * z;
                    write(iFirstWriter + s, f, w);
                    y = z - 0.5f * w;
                }
                return y;
            };
            static constexpr int kPathA[3] = {0, 3, 1};
            static constexpr int kPathB[3] = {0, 2, 1};
            // Path A uses taps 0 to 3 and path B taps 3 to 6: the end of one is the start of the
            // other.
            const float pathA = diffuse(a0, 0, kPathA);
            const float pathB = diffuse(b0, 3, kPathB);

            float o[24];
            // Each lane is a loop: the long line's end at tap 7 + 2n passes an all-pass over the
            // short line, then the lowpass, and returns with the feedback gain to the long line's
            // start at tap 6 + 2n. The lanes run in ascending order because the end of one short
            // line is where the next lane writes.
            for (int n = 0; n < 24; ++n)
            {
                const int m = n & 3;
                // Odd lanes use the coefficient with the opposite sign, so neighbouring lanes turn
                // the phase differently.
                const float sign = (n & 1) == 0 ? k : -k;
                const float r = read(7 + 2 * n, kPlateLongOffsets[m], f);
                const float z = read(8 + 2 * n, kPlateShortOffsets[m], f);
                const float w = r + sign * z;
                write(7 + 2 * n, f, w);
                o[n] = z - sign * w;
                float& y = fLowpass[n];
                y = c * o[n] + (1.0f - c) * y;
                // The choice swaps at lane 12: path A feeds lanes 0, 2, 4 and on in the first half
                // but 13, 15 and on in the second. The minus sign on the write inverts the signal
                // on each pass.
                const bool fromA = n < 12 ? (n & 1) == 0 : (n & 1) == 1;
                write(6 + 2 * n, f, -(g * y + (fromA ? pathA : pathB)));
            }

            static constexpr int kEarlyOffsets[9] = {0, 3, 0, 2, 0, 1, 0, 0, 0};
            static constexpr int kMultiOffsets[18] = {0, 1, 2, 0, 2, 1, 0, 1, 3, 0, 3, 1, 0, 3, 2, 0, 1, 3};
            float z[9];
            float tm[18];
            // All of these taps are read before the writes below, because several writes land on a
            // slot just read: tap 58 is read with offset 0 and then overwritten.
            for (int j = 0; j < 9; ++j)
                z[j] = read(54 + j, kEarlyOffsets[j], f);
            for (int j = 0; j < 18; ++j)
                tm[j] = read(63 + j, kMultiOffsets[j], f);
            // Lets the formulas below name taps by their number in fTaps instead of their place in
            // tm.
            auto t = [&](int iTap) { return tm[iTap - 63]; };
            // With Diffusion at 0, k is 0 and this is simply z[1] + z[2] + z[3] + z[4]; a higher k
            // shifts weight between the taps.
            const float eLeft = 1.4f * k * z[0] + (1.0f - 1.58f * k) * z[1] + (1.0f + 1.68f * k) * z[2] +
                                (1.0f - 1.84f * k) * z[3] + z[4];
            const float eRight = 1.4f * k * z[4] + (1.0f - 1.58f * k) * z[5] + (1.0f + 1.68f * k) * z[6] +
                                 (1.0f - 1.84f * k) * z[7] + z[8];
            // Both chains take taps from both multi-tap lines, which spreads the early echoes of
            // either input filter over left and right.
            write(54, f, 0.5f * t(73) + 0.5f * t(63) - 0.7f * k * z[1]);
            write(55, f, 0.4f * t(65) + 0.79f * k * z[2]);
            write(56, f, 0.2f * t(71) + 0.32f * t(68) + 0.35f * t(66) - 0.84f * k * z[3]);
            write(57, f, 0.28f * t(79) + 0.29f * t(78) + 0.31f * t(76) + 0.92f * k * z[4]);
            write(58, f, 0.5f * t(72) + 0.5f * t(64) - 0.7f * k * z[5]);
            write(59, f, 0.4f * t(74) + 0.79f * k * z[6]);
            write(60, f, 0.2f * t(80) + 0.32f * t(77) + 0.35f * t(75) - 0.84f * k * z[7]);
            write(61, f, 0.28f * t(70) + 0.29f * t(69) + 0.31f * t(67) + 0.92f * k * z[8]);
            // The two multi-tap lines lie end to end: the first is written at tap 62 and ends at
            // tap 71, where the second is written.
            write(62, f, a0);
            write(71, f, b0);

            // Each of the 24 lane outputs goes to exactly one side, twelve to the left and twelve
            // to the right, in groups of three per filter. A filter call advances that filter's
            // history, so each one must be called once per frame and no more.
            const float left = b[2].filter(o[0] + o[1] + o[14]) + b[3].filter(o[4] + o[5] + o[15]) +
                               b[4].filter(o[8] + o[18] + o[19]) + b[5].filter(o[9] + o[22] + o[23]) + eLeft;
            const float right = b[6].filter(o[2] + o[12] + o[13]) + b[7].filter(o[3] + o[16] + o[17]) +
                                b[8].filter(o[6] + o[7] + o[20]) + b[9].filter(o[10] + o[11] + o[21]) + eRight;
            oLeft[frame] = guardDenormal(0.1f * left);
            oRight[frame] = guardDenormal(0.1f * right);
        }
        // Nothing is copied back here. Positions are multiples of 4, as is the window, so the four
        // writes of a step end inside the window and a position wraps exactly to its start.
        for (int j = 0; j < fTapCount; ++j)
        {
            int32_t& position = fTaps[j].fPosition;
            position += 4;
            if (position > fWindow - 1)
                position -= fWindow;
        }
    }
}

void OrviVerbPlugIn::runNetwork(const float* iLeft, const float* iRight, float* oLeft, float* oRight, int iCount)
{
    // Callers pass a multiple of four frames, counted at the internal rate.
    switch (fAlgorithm)
    {
    case kAmbience:
        processAmbience(iLeft, iRight, oLeft, oRight, iCount);
        break;
    case kRoom:
        processRoomOrHall(iLeft, iRight, oLeft, oRight, iCount, 16);
        break;
    case kHall:
        processRoomOrHall(iLeft, iRight, oLeft, oRight, iCount, 20);
        break;
    case kPlate:
        processPlate(iLeft, iRight, oLeft, oRight, iCount);
        break;
    default:
        break;
    }
}

void OrviVerbPlugIn::ProcessReverbNetwork(float* const* iInputs, float* const* oOutputs, int iCount)
{
    // An unknown algorithm has no network: silence rather than the dry
    // input or stale buffers.
    if (fAlgorithm < kAmbience || fAlgorithm > kPlate)
    {
        std::fill(oOutputs[0], oOutputs[0] + std::max(iCount, 0), 0.0f);
        std::fill(oOutputs[1], oOutputs[1] + std::max(iCount, 0), 0.0f);
        return;
    }
    // One group of four network frames needs 4, 8 or 16 host frames, and only whole groups are
    // run.
    const int factor = 1 << fRateMode;
    const int step = 4 * factor;
    // The scratch buffers hold 64 frames, which sets the size of a piece. Because the network also
    // works in groups, a piece is cut to a multiple of step: 60 frames at a factor of 4 give 48
    // used and 12 left over.
    for (int start = 0; start < iCount; start += 64)
    {
        const int piece = std::min(64, iCount - start);
        const int usable = piece - piece % step;
        const float* inL = iInputs[0] + start;
        const float* inR = iInputs[1] + start;
        float* outL = oOutputs[0] + start;
        float* outR = oOutputs[1] + start;
        if (usable > 0)
        {
            if (fRateMode == 0)
                runNetwork(inL, inR, outL, outR, usable);
            else
            {
                const int frames = usable / factor;
                // Decimate both channels from the same saved ring index.
                int index = fDecimatorIndex;
                // Each channel has its own ring but they share one index, so the second channel
                // has to start from the saved value again; the index is stored only after both are
                // through.
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float* in = ch == 0 ? inL : inR;
                    float* ring = fDecimatorRing[ch];
                    index = fDecimatorIndex;
                    for (int n = 0; n < frames; ++n)
                    {
                        for (int s = 0; s < factor; ++s)
                        {
                            index = (index + 1) & 63;
                            ring[index] = in[n * factor + s];
                        }
                        // Age 0 is the newest sample; the mask wraps the index around the ring of
                        // 64, also when the difference is negative.
                        auto x = [&](int iAge) { return ring[(index - iAge) & 63]; };
                        // A symmetric lowpass removes what would alias before samples are dropped.
                        // At a factor of 2 it is centred on age 7, a delay of 7 host frames, and
                        // the other taps are at even ages only; its weights add up to about 1.
                        fDecimatedIn[ch][n] =
                            factor == 2
                                ? 0.5f * (x(7) + 0.61239f * (x(6) + x(8)) - 0.146707f * (x(4) + x(10)) +
                                          0.0392996f * (x(2) + x(12)) - 0.00346141f * (x(0) + x(14)))
                                : 0.25f * (x(6) + 0.855737f * (x(5) + x(7)) + 0.516773f * (x(4) + x(8)) +
                                           0.183443f * (x(3) + x(9)));
                    }
                }
                fDecimatorIndex = index;
                // Both channels are fully decimated by now, so it does no harm that the outputs
                // written below may be the input buffers.
                runNetwork(fDecimatedIn[0], fDecimatedIn[1], fDecimatedOut[0], fDecimatedOut[1], frames);
                for (int ch = 0; ch < 2; ++ch)
                {
                    float* out = ch == 0 ? outL : outR;
                    float* ring = fInterpolatorRing[ch];
                    index = fInterpolatorIndex;
                    for (int n = 0; n < frames; ++n)
                    {
                        index = (index + 1) & 63;
                        ring[index] = fDecimatedOut[ch][n];
                        auto x = [&](int iAge) { return ring[(index - iAge) & 63]; };
                        float* o = out + n * factor;
                        if (factor == 2)
                        {
                            // The network's own samples pass through unchanged as every second
                            // output. The one before is the midpoint between ages 4 and 3, built
                            // from four samples on either side with the decimator's weights,
                            // without its factor of 0.5.
                            o[0] = 0.61239f * (x(3) + x(4)) - 0.146707f * (x(2) + x(5)) + 0.0392996f * (x(1) + x(6)) -
                                   0.00346141f * (x(0) + x(7));
                            o[1] = x(3);
                        }
                        else
                        {
                            // The four outputs stand at ages 2.5, 2.25, 2 and 1.75: o[2] is a
                            // network sample itself and the others are interpolated around it. The
                            // weights of o[3] are those of o[1] mirrored.
                            o[0] = 0.5621f * (x(2) + x(3)) - 0.0531f * (x(1) + x(4));
                            o[1] = 0.8732f * x(2) + 0.2351f * x(3) - 0.0744f * x(1) - 0.015f * x(4);
                            o[2] = x(2);
                            o[3] = 0.8732f * x(2) + 0.2351f * x(1) - 0.0744f * x(3) - 0.015f * x(0);
                        }
                    }
                }
                fInterpolatorIndex = index;
            }
        }
        // A remainder the mode's step does not divide comes out silent.
        std::fill(outL + usable, outL + piece, 0.0f);
        std::fill(outR + usable, outR + piece, 0.0f);
    }
}
