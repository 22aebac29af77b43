// A state chunk of arbitrary bytes loaded into the demo instance as a host
// loads a project: whatever the bytes, every output sample stays a finite
// number of sane size (no NaN, no infinity, no runaway gain on a DAW's bus),
// and the engine never has to silence a sample that was not finite (its
// last line of defence, which would otherwise hide a block that ran away).
// The instance boots once (the product's scripts take far longer than an
// input); each input is loaded over what the last one left, then, when the
// load changed a value, four seconds of a tone with noise on top are
// processed in host blocks of 512 frames, long enough for a reverb or a
// follower that grows by a few percent per pass to run away, and every
// sample of the output is checked. A chunk refused, or one that leaves every
// value as it was (the defaults at the start), gives the output nothing the
// input that set those values did not play already: it plays no audio, so
// that the many such inputs a fuzzer makes cost a load each, not seconds.
#include "BootedDemo.h"
#include "LogUtils/AudioThreadTrace.h"
#include "LogUtils/Trace.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kBlock = 512;
constexpr int kRate = 48000;
/// A reverb comb that gains 2 dB a pass (a dampening of -1) needs about 3.5
/// seconds from the noise below to infinity.
constexpr int kBlocks = 4 * kRate / kBlock;

/// Sixteen hex digits of thread id and two blanks before every trace text.
constexpr size_t kTracePrefix = 18;
constexpr char kSilencedOutput[] = "Audio output: ";

/// Traps when the engine tells that it silenced output samples: its line
/// starts with those words. Lines that merely hold them are the product's
/// own, such as the warning of a state value refused, which repeats the
/// value ("State value refused: Mix = \"Audio output: ...\" ..."): taken
/// for the engine's, any value of that text was reported as a crash.
void trapOnSilencedOutput(const char* iLine, uint64_t)
{
    if (std::strlen(iLine) < kTracePrefix)
        return;
    const char* text = iLine + kTracePrefix;
    text += std::strspn(text, " ");
    if (std::strncmp(text, kSilencedOutput, sizeof kSilencedOutput - 1) == 0)
        __builtin_trap();
}

class cStateLoads
{
public:
    cStateLoads()
    {
        fDemo.host().prepare(static_cast<double>(kRate), kBlock);
        fDemo.host().fPlayHead.set(120.0, 4, 4, 0.0, true);
    }

    void loadAndProcess(const uint8_t* iData, size_t iSize)
    {
        PlugWrap::cAaxHostStandIn& host = fDemo.host();
        const juce::MemoryBlock before = host.saveState();
        host.loadState(juce::MemoryBlock(iData, iSize));
        if (host.saveState() == before)
        {
            flushAudioThreadTrace();
            return;
        }
        juce::AudioBuffer<float> buffer(2, kBlock);
        for (int block = 0; block < kBlocks; ++block)
        {
            for (int c = 0; c < 2; ++c)
            {
                float* samples = buffer.getWritePointer(c);
                for (int i = 0; i < kBlock; ++i)
                {
                    fNoise = fNoise * 1664525u + 1013904223u;
                    const double white = static_cast<double>(fNoise >> 8) / 8388608.0 - 1.0;
                    samples[i] = static_cast<float>(0.8 * std::sin(0.0575 * double(fFrame + i) + c) + 0.2 * white);
                }
            }
            fFrame += kBlock;
            fDemo.processAndCheck(buffer);
        }
        // The audio thread's trace lines wait for the instance's idle.
        flushAudioThreadTrace();
    }

private:
    FuzzDemo::cBootedDemo fDemo{&trapOnSilencedOutput};
    int64_t fFrame = 0;
    uint32_t fNoise = 1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static cStateLoads loads;
    loads.loadAndProcess(data, size);
    return 0;
}
