// Stack building and picking:
// - BM_CreateStack: µs to build one stack of 10 layers x 8 alternatives x 9
//   channels (720 samples, every fourth slot looped) whose samples are found
//   by name in the real sample manager among 10,000 registered names (".zvac"
//   entries, nothing read). Half the channels use "CL"/"OH"/"RM", half
//   "00".."08", so the lookups include misses.
// - BM_Pick*: ns of one pick on that 10-layer stack (by velocity: arg 0;
//   blended with random round robin: arg 1; by level) and of one envelope lookup moving forward.
#include "SampleStacks/StackImpl.h"

#include "../../../tests/audio/SamplePlayback/ManagerTestSupport.h"

#include "LogUtils/Trace.h"
#include "SamplePlayback/SampleManager.h"
#include "StringUtils/StringUtils.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kLayers = 10;
constexpr int kAlternatives = 8;
constexpr const char* kCodes[kStackChannelCount] = {"CL", "OH", "RM", "03", "04", "05", "06", "07", "08"};

std::string sampleName(int iSlot, const char* iCode)
{
    char name[64];
    std::snprintf(name, sizeof name, "benchpiece0%s_%04d", iCode, iSlot);
    return name;
}

/// The tests' memory catalog without its linear search: it holds no ".pre"
/// file, which is all the manager looks for.
class cNoPrefixCatalog : public SampleTest::cMemoryCatalog
{
public:
    int32_t find(const int*) override { return -1; }
};

/// A manager with the stack's 720 samples among 10,000 names.
std::shared_ptr<iAESampleManager> benchManager()
{
    auto catalog = std::make_shared<cNoPrefixCatalog>();
    const auto add = [&catalog](const std::string& iName) {
        catalog->add({iName, uint64_t(catalog->fEntries.size()) << 16, {}});
    };
    for (int slot = 0; slot < kLayers * kAlternatives; ++slot)
        for (int c = 0; c < kStackChannelCount; ++c)
        {
            const char numbered[3] = {char('0' + c / 10), char('0' + c % 10), 0};
            add(sampleName(slot, slot % 2 == 0 ? kCodes[c] : numbered) + ".zvac");
        }
    for (int other = int(catalog->fEntries.size()); other < 10000; ++other)
        add("otherpiece0_" + std::to_string(other) + ".zvac");
    std::shared_ptr<iAESampleManager> manager = CreateSampleManager();
    for (int32_t i = 0; i < catalog->getCount(); ++i)
        manager->GetScanAction().OnResourceFound("Kits/", catalog->fEntries[size_t(i)].fName,
                                                 cResourceEntryRef(catalog, i));
    return manager;
}

std::string benchStackText()
{
    std::string text = "Version 6\n\nProduct 1\n\nPitch 1\nLayers\n10\t60\n\n\n";
    for (int layer = kLayers; layer >= 1; --layer)
        text += std::to_string(layer) + "\t6\t2\t0.01\t900\t0.3\t0.5\t600\t0.7\n";
    text += "\n\n0\t0\t0\n";
    int slot = 0;
    for (int layer = 1; layer <= kLayers; ++layer)
    {
        text += " --- Layer " + std::to_string(layer) + " ---\n";
        for (int a = 0; a < kAlternatives; ++a, ++slot)
        {
            const std::string loop = slot % 4 == 0 ? std::to_string(slot) : "";
            text += std::to_string(slot) + (loop.empty() ? "\t\t\t" : "\t5000\t" + loop + "\t1000") + "\t" +
                    sampleName(slot, "CL") + ".wav\n";
        }
    }
    return text;
}

struct sQuietTrace
{
    sQuietTrace() { TraceDetail::setTraceConsole(&fSilent); }
    TraceDetail::cSilentTraceConsole fSilent;
};

void BM_CreateStack(benchmark::State& ioState)
{
    sQuietTrace quiet;
    const std::shared_ptr<iAESampleManager> manager = benchManager();
    const std::string text = benchStackText();
    for (auto _ : ioState)
        benchmark::DoNotOptimize(CreateStack("bench", text, 1, 16.0f, 0, manager));
}
BENCHMARK(BM_CreateStack)->Unit(benchmark::kMicrosecond);

/// The 10-layer stack for the pick benchmarks.
std::shared_ptr<iMultiSample> pickStack()
{
    static sQuietTrace quiet;
    static const std::shared_ptr<iMultiSample> made =
        CreateStack("bench", benchStackText(), 1, 16.0f, 0, benchManager());
    return made;
}

/// Arg 0: by velocity; arg 1: blended, random round robin.
void BM_PickByVelocity(benchmark::State& ioState)
{
    const std::shared_ptr<iMultiSample> stack = pickStack();
    const bool blend = ioState.range(0) != 0;
    int32_t velocity = 0;
    for (auto _ : ioState)
    {
        float gain = 0.0f;
        iSampleDataLayer* layer = nullptr;
        benchmark::DoNotOptimize(blend ? stack->PickLayerBlend(velocity, 127 - velocity, true, 0.3f, gain, layer)
                                       : stack->PickLayerByVelocity(velocity, false, gain, layer));
        benchmark::DoNotOptimize(gain);
        velocity = (velocity + 37) & 127;
    }
}
BENCHMARK(BM_PickByVelocity)->Arg(0)->Arg(1);

void BM_PickByLevel(benchmark::State& ioState)
{
    const std::shared_ptr<iMultiSample> stack = pickStack();
    float level = 0.0f;
    for (auto _ : ioState)
    {
        iSampleDataLayer* layer = nullptr;
        float top = 0.0f;
        float offset = 0.0f;
        benchmark::DoNotOptimize(stack->PickLayerByLevel(level, layer, &top, &offset));
        level = level >= 1.0f ? 0.0f : level + 0.013f;
    }
}
BENCHMARK(BM_PickByLevel);

void BM_EnvelopeForward(benchmark::State& ioState)
{
    iSampleDataLayer* layer = pickStack()->GetLayer(5);
    float time = 0.0f;
    for (auto _ : ioState)
    {
        benchmark::DoNotOptimize(layer->GetEnvelopeLevelAt(time));
        time = time >= 1.5f ? 0.0f : time + 0.00145f;
    }
}
BENCHMARK(BM_EnvelopeForward);

} // namespace

BENCHMARK_MAIN();
