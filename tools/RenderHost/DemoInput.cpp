#include "RenderHost/DemoInput.h"

#include <cmath>
#include <cstdint>

namespace RenderHost {

namespace {

constexpr double kPi = 3.14159265358979323846;

/// A small linear congruential noise source: the same loop on every machine.
class cNoise
{
public:
    float next()
    {
        fState = fState * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(fState)) * (1.0f / 2147483648.0f);
    }

private:
    uint32_t fState = 0x5eed1234u;
};

} // namespace

sAudio makeDemoLoop(double iSampleRate, int iBars)
{
    const double beat = 0.5; // seconds at 120 BPM
    const auto sixteenth = static_cast<int64_t>(std::llround(beat / 4.0 * iSampleRate));
    const int64_t frames = sixteenth * 16 * iBars;
    sAudio audio;
    audio.fSampleRate = iSampleRate;
    audio.fChannels.assign(2, std::vector<float>(static_cast<std::size_t>(frames)));
    cNoise noise;
    float hatState = 0.0f;
    float snareState = 0.0f;
    // Chord roots per bar (A minor, F, C, G), with a fifth above.
    const double roots[4] = {110.0, 87.31, 130.81, 98.0};
    for (int64_t i = 0; i < frames; ++i)
    {
        const int64_t step = i / sixteenth;
        const double t = static_cast<double>(i % sixteenth) / iSampleRate;     // since this 16th
        const double beatTime = static_cast<double>(i % (sixteenth * 4)) / iSampleRate; // since this beat
        const int stepInBar = static_cast<int>(step % 16);
        const float white = noise.next();

        // Kick on beats 1 and 3 (and the "and" of 4): a falling sine.
        double kick = 0.0;
        if (stepInBar == 0 || stepInBar == 8 || stepInBar == 14)
        {
            const double phase = 2.0 * kPi * (50.0 * t + 60.0 * (1.0 - std::exp(-t * 30.0)) / 30.0);
            kick = 0.8 * std::sin(phase) * std::exp(-t * 9.0);
        }
        // Snare on beats 2 and 4: band-limited noise and a short body tone.
        double snare = 0.0;
        snareState += 0.5f * (white - snareState);
        if (stepInBar == 4 || stepInBar == 12)
            snare = (0.35 * (white - snareState) + 0.25 * std::sin(2.0 * kPi * 190.0 * t)) * std::exp(-t * 18.0);
        // Closed hi-hat on every 8th: high-passed noise, very short.
        hatState += 0.2f * (white - hatState);
        double hat = 0.0;
        if (stepInBar % 2 == 0)
            hat = 0.18 * (white - hatState) * std::exp(-t * 60.0);
        // The chord swells over each beat.
        const double root = roots[(step / 16) % 4];
        const double time = static_cast<double>(i) / iSampleRate;
        const double swell = 0.5 - 0.5 * std::cos(2.0 * kPi * beatTime / beat);
        const double toneLeft = 0.09 * swell * (std::sin(2.0 * kPi * root * 2.0 * time) + 0.6 * std::sin(2.0 * kPi * root * 3.0 * time));
        const double toneRight = 0.09 * swell * (std::sin(2.0 * kPi * root * 2.0 * time + 0.7) + 0.6 * std::sin(2.0 * kPi * root * 3.01 * time));

        const double centre = kick + snare;
        audio.fChannels[0][static_cast<std::size_t>(i)] = static_cast<float>(0.6 * (centre + 0.8 * hat + toneLeft));
        audio.fChannels[1][static_cast<std::size_t>(i)] = static_cast<float>(0.6 * (centre + 1.2 * hat + toneRight));
    }
    return audio;
}

} // namespace RenderHost
