// Stack building and picking:
// - BM_CreateStack: µs to build one stack of 10 layers x 8 alternatives x 9
//   channels (720 samples, every fourth slot looped) whose samples are found
//   by name in the real sample manager among 10,000 registered names (".zvac"
//   entries, nothing read). Half the channels use "CL"/"OH"/"RM", half
//   "00".."08", so the lookups include misses.
// - BM_LoadKitPieceStacks: ms for the whole scan of a generated kit: 8 kit
//   pieces, each with 6 recorded notes and 2 named strokes, one small WAV
//   shared by all (about 700 stacks with the ranged copies). Building the
//   globals around it is not timed.
// - BM_Pick*: ns of one pick on that 10-layer stack (velocity, blend with
//   random round robin, level) and of one envelope lookup moving forward.
#include "SampleStacks/KitPieceScan.h"
#include "SampleStacks/StackImpl.h"

#include "LogUtils/Trace.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "SamplePlayback/SampleManager.h"
#include "StringUtils/StringUtils.h"
#include "System/Alert.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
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

/// Names only: registering a ".zvac" entry reads nothing of it.
class cNameCatalog : public iKWResourceCatalog
{
public:
    void add(const std::string& iName)
    {
        fIndex[iName] = int32_t(fNames.size());
        fNames.push_back(iName);
    }
    int32_t getCount() override { return int32_t(fNames.size()); }
    void getName(int32_t iIndex, int* oName) override
    {
        const std::u16string name = narrowToWideBytes(fNames[size_t(iIndex)]);
        wideToIntArray(name, int(name.size()), oName);
    }
    uint32_t getModifiedTime(int32_t) override { return 0; }
    void getLocation(int32_t iIndex, uint32_t& oHigh, uint32_t& oLow, int32_t, int*) override
    {
        oHigh = 0;
        oLow = uint32_t(iIndex) * 65536u;
    }
    int32_t find(const int* iName) override
    {
        const auto found = fIndex.find(wideToNarrowBytes(intArrayToWide(iName)));
        return found == fIndex.end() ? -1 : found->second;
    }
    bool isCatalog(int32_t) override { return false; }
    std::unique_ptr<iKWResourceCatalog> openCatalog(int32_t) override { return nullptr; }
    std::unique_ptr<iKWResourceInputStream> openStream(int32_t) override { return nullptr; }

    std::vector<std::string> fNames;

private:
    std::map<std::string, int32_t> fIndex;
};

/// A manager with the stack's 720 samples among 10,000 names.
std::shared_ptr<iAESampleManager> benchManager()
{
    auto catalog = std::make_shared<cNameCatalog>();
    for (int slot = 0; slot < kLayers * kAlternatives; ++slot)
        for (int c = 0; c < kStackChannelCount; ++c)
        {
            const char numbered[3] = {char('0' + c / 10), char('0' + c % 10), 0};
            catalog->add(sampleName(slot, slot % 2 == 0 ? kCodes[c] : numbered) + ".zvac");
        }
    for (int other = int(catalog->fNames.size()); other < 10000; ++other)
        catalog->add("otherpiece0_" + std::to_string(other) + ".zvac");
    std::shared_ptr<iAESampleManager> manager = CreateSampleManager();
    for (int32_t i = 0; i < catalog->getCount(); ++i)
        manager->GetScanAction().OnResourceFound("Kits/", catalog->fNames[size_t(i)], cResourceEntryRef(catalog, i));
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

void BM_LoadKitPieceStacks(benchmark::State& ioState)
{
    sQuietTrace quiet;
    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("pevrel_stack_bench_" + std::to_string(::getpid()));
    const std::filesystem::path kits = root / "data/VYR Audio/QM-70 Tintora/App/Kits";
    std::filesystem::create_directories(kits);
    {
        std::ofstream wav(kits / "abcdefghijkCL_rest.wav", std::ios::binary);
        const unsigned char header[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                          16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0,
                                          'd', 'a', 't', 'a', 0, 0, 0, 0};
        wav.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    const std::string stack = "Version 1\n1\t10\n\n\n0\n --- Layer 1 ---\n0\t\t\t\tabcdefghijkCL_rest.wav\n";
    for (int piece = 0; piece < 8; ++piece)
    {
        char id[16];
        std::snprintf(id, sizeof id, "%06d", 1000 + piece);
        std::ofstream(kits / (std::string(id) + "_info.kpinfo")) << "x";
        const int notes[] = {24, 36, 38, 42, 49, 57};
        for (int note : notes)
        {
            char name[64];
            std::snprintf(name, sizeof name, "%s_%03d_a.stackv3", id, note);
            std::ofstream(kits / name) << stack;
        }
        std::ofstream(kits / (std::string(id) + "_snr_a.stackv3")) << stack;
        std::ofstream(kits / (std::string(id) + "_rim_a.stackdata")) << stack;
    }
    ::setenv("PEVREL_ROOT", (root.string() + "/").c_str(), 1);
    setStackAlertsEnabled(false);
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        resetPevrelGlobals();
        std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
        ioState.ResumeTiming();
        loadKitPieceStacks(*globals, {"app"});
        ioState.PauseTiming();
        globals.reset();
        ioState.ResumeTiming();
    }
    resetPevrelGlobals();
    ::unsetenv("PEVREL_ROOT");
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LoadKitPieceStacks)->Unit(benchmark::kMillisecond)->Iterations(5);

/// The 10-layer stack for the pick benchmarks.
std::shared_ptr<iMultiSample> pickStack()
{
    static sQuietTrace quiet;
    static const std::shared_ptr<iMultiSample> made = CreateStack("bench", benchStackText(), 1, 16.0f, 0, benchManager());
    return made;
}

void BM_PickByVelocity(benchmark::State& ioState)
{
    const std::shared_ptr<iMultiSample> stack = pickStack();
    int32_t velocity = 0;
    for (auto _ : ioState)
    {
        float gain = 0.0f;
        iSampleDataLayer* layer = nullptr;
        benchmark::DoNotOptimize(stack->PickLayerByVelocity(velocity, false, gain, layer));
        benchmark::DoNotOptimize(gain);
        velocity = (velocity + 37) & 127;
    }
}
BENCHMARK(BM_PickByVelocity);

void BM_PickBlendRandom(benchmark::State& ioState)
{
    const std::shared_ptr<iMultiSample> stack = pickStack();
    int32_t velocity = 0;
    for (auto _ : ioState)
    {
        float gain = 0.0f;
        iSampleDataLayer* layer = nullptr;
        benchmark::DoNotOptimize(stack->PickLayerBlend(velocity, 127 - velocity, true, 0.3f, gain, layer));
        benchmark::DoNotOptimize(gain);
        velocity = (velocity + 37) & 127;
    }
}
BENCHMARK(BM_PickBlendRandom);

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
