// Kit-piece slot parameters: making the objects of a 16-slot kit (message
// thread, per kit), converting one delivered row (audio thread, ns per
// notification), and a kit-piece switch over 1,000 compressed samples read
// from the page cache by the sample manager's loader: time from the
// KPSelection change to a complete loading walk, with the idle passes it
// took and the stack queries per pass as counters. Passes are spaced by the
// editor's idle tick (60 a second), so the time is what a user waits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../support/BenchProductTree.h"
#include "BlockSystem/BlockInterfaces.h"
#include "HXSampler/KPSlotParams.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "SampleStacks/KitPieceScan.h"
#include "ZVACTestCodec.h"

namespace {

using namespace Block;

class cBenchOwner final : public iOwnerCallbacks
{
public:
    void SoloChanged() override {}
    int32_t GetFilterEnvUpdateRate() override { return 2; }
    void StacksChanged(int32_t) override {}
};

std::shared_ptr<cAEKPSlot> makeSlot(int iIndex, std::vector<int> iStrokeKeys)
{
    auto slot = std::make_shared<cAEKPSlot>();
    slot->fIndex = iIndex;
    slot->fName = "Slot" + std::to_string(iIndex);
    slot->fStrokeKeys = std::move(iStrokeKeys);
    slot->fStrokeCount = int(slot->fStrokeKeys.size());
    for (int j = 0; j < kKPSlotChannels; ++j)
        slot->fChannelMap[j] = j;
    return slot;
}

cConstructInfo makeInfo(const std::shared_ptr<Model::iStore>& iStore)
{
    cConstructInfo info;
    info.fModel = iStore;
    info.fFirstObserverHandle = iStore->createObserverHandle(nullptr, false);
    info.fParamPrefix = "HS_";
    info.fInSet = true;
    info.fInState = true;
    return info;
}

const std::vector<std::string> kEightNames = {"CL", "OH", "RM", "C3", "C4", "C5", "C6", "C7"};

void BM_KPSlotParams_Make16Slots(benchmark::State& ioState)
{
    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    cBenchOwner owner;
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        std::shared_ptr<Model::iStore> store = Model::createStore(8000);
        store->setFloat(store->create("SampleRate", Model::kTypeFloat), 44100.0f);
        const cConstructInfo info = makeInfo(store);
        std::vector<std::unique_ptr<cAEKPSlotParams>> slots;
        ioState.ResumeTiming();
        for (int s = 0; s < 16; ++s)
            slots.push_back(std::make_unique<cAEKPSlotParams>(makeSlot(s, {1, 2, 3}), info, owner, kEightNames));
        benchmark::DoNotOptimize(slots.back()->fLevel);
        ioState.PauseTiming();
        slots.clear();
        ioState.ResumeTiming();
    }
    TraceDetail::setTraceConsole(nullptr);
}
BENCHMARK(BM_KPSlotParams_Make16Slots)->Unit(benchmark::kMillisecond);

/// One delivered row: a time row recomputes all 14 phase steps, a mixer row
/// its matrix, a plain row only stores.
void BM_KPSlotParams_UpdateParameter(benchmark::State& ioState)
{
    const int32_t index = int32_t(ioState.range(0));
    std::shared_ptr<Model::iStore> store = Model::createStore(4000);
    store->setFloat(store->create("SampleRate", Model::kTypeFloat), 48000.0f);
    const cConstructInfo info = makeInfo(store);
    cBenchOwner owner;
    cAEKPSlotParams slot(makeSlot(0, {1}), info, owner, kEightNames);
    float value = 0.0f;
    for (auto _ : ioState)
    {
        value = value > 0.99f ? 0.0f : value + 0.01f;
        slot.UpdateParameter(48000.0f, index, value);
        benchmark::DoNotOptimize(slot.fAmpEnv.fSteps[0]);
    }
}
BENCHMARK(BM_KPSlotParams_UpdateParameter)
    ->Arg(kKPRowFilter_Cutoff)
    ->Arg(kKPRowAmpEnv_Attack)
    ->Arg(kKPRowAmpEnv_AttackLevel)
    ->Arg(kKPSlotParamCount + 1);

/// 1,000 one-sample stacks of kit piece 100001 (strokes "a00" .. "j99"),
/// each sample a compressed file of 8192 frames, in a temporary tree.
class cThousandSampleKit
{
public:
    cThousandSampleKit()
    {
        const std::string app = fTree.app().string() + "/";
        std::filesystem::create_directories(app + "Samples");
        std::filesystem::create_directories(app + "Kits");
        std::vector<float> left(8192);
        std::vector<float> right(8192);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = 0.001f * float(i % 400);
            right[i] = -left[i];
        }
        const std::string zvac = PevrelTest::encodeZVAC(left, right, {}).fZvac;
        write(app + "Kits/100001_kit.kpinfo", "x");
        for (int n = 0; n < 1000; ++n)
        {
            // Room for any int, though the names only reach "j99".
            char stroke[16];
            std::snprintf(stroke, sizeof stroke, "%c%02d", 'a' + n / 100, n % 100);
            char sample[32];
            std::snprintf(sample, sizeof sample, "k%010dCL_rest", n);
            write(app + "Samples/" + sample + ".zvac", zvac);
            write(app + "Kits/100001_" + stroke + "_x.stackv3",
                  std::string("Version 1\n1\t10\n\n\n0\n --- Layer 1 ---\n0\t8192\t0\t0\t") + sample + ".zvac\n");
            fStrokes.push_back(stroke);
        }
        fTree.start();
        fGlobals = getPevrelGlobals();
        loadKitPieceStacks(*fGlobals, {"app"});
    }
    ~cThousandSampleKit() { fGlobals.reset(); }

    PevrelBench::cProductTree fTree;
    std::vector<std::string> fStrokes;
    std::shared_ptr<iPevrelGlobals> fGlobals;

private:
    static void write(const std::string& iPath, const std::string& iBytes)
    {
        std::ofstream(iPath, std::ios::binary) << iBytes;
    }
};

/// The editor's idle tick.
constexpr std::chrono::microseconds kIdleTick(16667);

void BM_KPSlotParams_KitSwitch1000Samples(benchmark::State& ioState)
{
    {
        cThousandSampleKit kit;
        std::shared_ptr<Model::iStore> store = Model::createStore(4000);
        store->setFloat(store->create("SampleRate", Model::kTypeFloat), 44100.0f);
        cConstructInfo info = makeInfo(store);
        info.fGlobals = kit.fGlobals;
        std::vector<int> keys;
        for (const std::string& stroke : kit.fStrokes)
            keys.push_back(kit.fGlobals->strokeTypeNameToId(stroke));
        cBenchOwner owner;
        cAEKPSlotParams slot(makeSlot(0, keys), info, owner, kEightNames);
        double passes = 0;
        double runs = 0;
        double entries = 0;
        double queries = 0;
        for (auto _ : ioState)
        {
            slot.UpdateKitPieceId(kKPKindMain, 100001.0f);
            for (int32_t kind = 0; kind < kKPKinds; ++kind)
                slot.UpdateStacksPointer(kind);
            slot.StartLoadingWalk();
            int32_t loaded = 0;
            int32_t total = 1;
            while (loaded < total)
            {
                const int32_t open = total - loaded;
                slot.AdvanceLoadingWalk(kKPWalkStepsPerIdle, loaded, total);
                queries += std::min(open, kKPWalkStepsPerIdle);
                ++passes;
                if (loaded < total)
                    std::this_thread::sleep_for(kIdleTick);
            }
            entries += total;
            ++runs;
            // Released again, so the next run loads from the page cache anew.
            ioState.PauseTiming();
            slot.UpdateKitPieceId(kKPKindMain, 0.0f);
            slot.UpdateStacksPointer(kKPKindMain);
            ioState.ResumeTiming();
        }
        ioState.counters["walk_entries"] = entries / runs;
        ioState.counters["idle_passes"] = passes / runs;
        ioState.counters["queries_per_pass"] = queries / passes;
    }
}
BENCHMARK(BM_KPSlotParams_KitSwitch1000Samples)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
