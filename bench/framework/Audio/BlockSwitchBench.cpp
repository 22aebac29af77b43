// ns per 64-frame stereo batch (counters "mean_ns" and "p99_ns") of every
// block whose "Enable" (a selector: its choice) a product may hand to the
// host, pulled the way the engine pulls it, a tone at -6 dBFS at 48 kHz
// into it, switched on, switched off from its start and switched off after
// it ran on (/offAfterOn), steady (no switch fading). What a block with a
// switch does on top of its own work in every batch is a look at its input
// and at its output for sound (whether a switch made now would fade);
// switched off it passes its input, but for the pitch shifter, which plays
// its delayed dry (its kernels rest), and the transient trigger, whose line
// goes on taking it so that a switch on fades to the delayed input. The
// look on its own is the last row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../support/BatchTimes.h"
#include "Audio/AudioEngine.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/Container.h"
#include "BlockSystem/DriveManager.h"
#include "Model/Store.h"
#if __has_include("BlockSystem/SwitchFade.h")
#include "BlockSystem/SwitchFade.h"
#endif

namespace {

constexpr float kRate = 48000.0f;
constexpr int kWarmUpBatches = 2000;

/// No resources: the graph is built here.
class cNoResources : public iAudioEngineResources
{
public:
    bool resourceExists(const std::string&, const std::string&, bool) override { return false; }
    void getTextResource(const std::string&, const std::string&, bool, std::string& oText) override { oText.clear(); }
    std::string getFullPath(const std::string&, const std::string& iPath, bool) override { return iPath; }
    std::shared_ptr<iPevrelGlobals> getGlobals() override { return nullptr; }
};

/// 200 Hz at -6 dBFS, the right channel a quarter cycle behind: whole
/// periods at 48 kHz, made once, so that the source costs a copy.
class cToneSource : public Block::abcBlock
{
public:
    static constexpr int kPeriod = 240;
    static constexpr int kLength = kPeriod * Block::kBatchFrames;

    explicit cToneSource(const Block::cConstructInfo& iInfo) : abcBlock(iInfo), fTone(2 * kLength)
    {
        fPortManager->registerPort(&fOutputSlot, "out", Block::kFirstOutputPortId, 2);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < kLength; ++n)
                fTone[static_cast<std::size_t>(c * kLength + n)] =
                    static_cast<float>(0.5 * std::sin(6.283185307179586 * (n - c * kPeriod / 4) / kPeriod));
    }
    ~cToneSource() override { disconnectFromGraph(); }
    void prepare(float) override {}
    void process(int, Block::cAudioBatchBuffer& ioBatch) override
    {
        const auto at = static_cast<std::size_t>(ioBatch.getTick() % kLength);
        for (int c = 0; c < ioBatch.getChannelCount(); ++c)
            std::copy_n(fTone.data() + static_cast<std::size_t>(c * kLength) + at, Block::kBatchFrames,
                        ioBatch.channel(c));
        ioBatch.setGain(1.0f);
    }
    void processMidi(int, Block::cMidiEventBatch&) override {}
    void tick(Block::tTick) override {}
    void wake(int, Block::tTick iTick) override { Block::wakeOutput(fOutputSlot, iTick); }

private:
    std::vector<float> fTone;
    Block::cPortConnection* fOutputSlot = nullptr;
};

struct sSwitchBenchCase
{
    const char* fClass;
    std::vector<std::pair<const char*, float>> fSettings; ///< after the prefix "Fx_", the switch on
    const char* fSwitch = "Enable";
    float fOff = 0.0f;
    const char* fOutput = "out";
    const char* fArguments = "";
};

// The switch tables' blocks, each set so that its two sides differ.
const sSwitchBenchCase kSwitchBenchCases[] = {
    {"cBitColor", {{"Enable", 1}, {"Mix", 0.8f}, {"DegradeSR", 1}, {"BitDepth", 0.5f}, {"Feedback", 0.5f}}},
    {"cChorus", {{"Enable", 1}, {"Mix", 0.7f}}},
    {"cDelay", {{"Enable", 1}, {"Time", 0.1f}, {"Level", 0.6f}}},
    {"cFlutter", {{"Enable", 1}, {"Depth", 0.5f}, {"WearDepth", 0.6f}}},
    {"cLimiter", {{"Enable", 1}, {"Threshold", 0.3f}}},
    {"cPhaser", {{"Enable", 1}, {"Feedback", 0.8f}}},
    {"cPitchShifter", {{"Enable", 1}, {"Type", 1}, {"Pitch", 1.5f}, {"Mix", 0.7f}}},
    {"cPitchShifter", {{"Enable", 1}, {"Type", 0}, {"Pitch", 1.5f}, {"Mix", 0.7f}}},
    {"cReso1", {{"Enable", 1}, {"Decay", 0.2f}, {"Level", 0.7f}}},
    {"cResoX", {{"Enable", 1}, {"Decay", 0.2f}, {"Level", 0.8f}}},
    {"cSampleDegrader", {{"Enable", 1}, {"BitDepth", 0.4f}, {"SampleRate", 0.5f}}},
    {"cSimpleComp", {{"Enable", 1}, {"Threshold", 0.2f}, {"Ratio", 1}}},
    {"cSimpleReverb", {{"Enable", 1}, {"RoomSize", 0.45f}, {"Mix", 0.5f}}},
    {"cStereoWidth", {{"Enable", 1}, {"Width", 0.9f}}},
    {"cTransientShaper", {{"Enable", 1}, {"Attack", 0.8f}, {"Decay", 0.3f}}},
    {"cTransientShaperFX", {{"Enable", 1}, {"Attack", 0.8f}, {"Sustain", 0.2f}}},
    {"cTremolo", {{"Enable", 1}, {"Depth", 0.8f}}},
    {"cWobbler", {{"Enable", 1}, {"Depth", 0.6f}, {"Mix", 0.7f}}},
    {"cCrossover", {{"Enable", 1}, {"Steepness", 0.5f}}, "Enable", 0.0f, "lo"},
    {"cTransientTrig", {{"Enable", 1}, {"Latency", -0.0337f}}},
    {"cSelector", {{"Switch", 0}}, "Switch", 1.0f, "out", "in,2,ch,2"},
};

/// How a block is switched when it is timed.
enum class eSwitched
{
    kOn,
    kOff,
    kOffAfterOn,
};

void switchBench(benchmark::State& ioState, const sSwitchBenchCase* iCase, eSwitched iSwitched)
{
    Model::tStorePtr model = Model::createStore(4000);
    Model::tObserverHandlePtr first = model->createObserverHandle(nullptr, false);
    Model::tObserverHandlePtr second = model->createObserverHandle(nullptr, false);
    auto drive = std::make_shared<Block::cDriveManager>();
    auto engine = AudioEngine_createInstance(std::make_shared<cNoResources>());
    const auto info = [&](const char* iName, const char* iClass, const char* iArguments) {
        Block::cConstructInfo i;
        i.fPath = *iName == 0 ? std::string("Root") : std::string("Root/") + iName;
        i.fClassName = iClass;
        i.fArguments = iArguments;
        i.fModel = model;
        i.fFirstObserverHandle = first;
        i.fSecondObserverHandle = second;
        i.fParamPrefix = "Fx_";
        i.fDriveManager = drive;
        return i;
    };
    auto root = std::make_shared<Block::cContainer>(info("", "cContainer", "in,2,out,2"));
    root->addBlock("src", std::make_shared<cToneSource>(info("src", "cTone", "")));
    std::shared_ptr<Block::iBlock> fx = engine->getBlockFactory()->create(info("fx", iCase->fClass, iCase->fArguments));
    root->addBlock("fx", fx);
    const auto set = [&](const std::string& iKey, float iValue) {
        int32_t id = model->nameToId(iKey.c_str());
        if (id == -1)
            id = model->create(iKey.c_str(), Model::kTypeFloat);
        model->setFloat(id, iValue);
    };
    for (const auto& [key, value] : iCase->fSettings)
        set(std::string("Fx_") + key, value);
    if (iSwitched == eSwitched::kOff)
        set(std::string("Fx_") + iCase->fSwitch, iCase->fOff);
    const bool selector = std::string(iCase->fClass) == "cSelector";
    root->connect("src.out", selector ? "fx.i00" : "fx.in");
    if (selector)
        root->connect("src.out", "fx.i01");
    root->connect(std::string("fx.") + iCase->fOutput, "outAudio");
    root->prepare(kRate);
    auto ports = root->getPortManager();
    Block::iProcessor& out = *ports->getPortProcessor(ports->findPort("outAudio"));
    Block::cAudioBatchBuffer batch;
    batch.setChannelCount(2);
    Block::tTick tick = 0;
    const auto pull = [&] {
        model->sendNotifications(second);
        model->sendNotifications(first);
        // A driven block (the transient shaper) makes its batch when ticked.
        fx->tick(tick);
        batch.setTick(tick);
        batch.setGain(0.0f);
        out.process(Block::kFirstOutputPortId, batch);
        tick += Block::kBatchFrames;
    };
    for (int b = 0; b < kWarmUpBatches; ++b)
        pull();
    if (iSwitched == eSwitched::kOffAfterOn)
    {
        set(std::string("Fx_") + iCase->fSwitch, iCase->fOff);
        for (int b = 0; b < kWarmUpBatches; ++b)
            pull();
    }
    PevrelBench::cBatchTimes times;
    for (auto _ : ioState)
    {
        times.time(ioState, pull);
        benchmark::DoNotOptimize(batch.channel(1)[63]);
    }
    times.report(ioState);
    root.reset();
}

#if __has_include("BlockSystem/SwitchFade.h")
/// The look a block with a switch takes at a stereo batch of sound, which
/// passes the ring-out level at its last frame only (the whole batch read).
void BM_SwitchLookAtABatch(benchmark::State& ioState)
{
    Block::cAudioBatchBuffer batch;
    batch.setChannelCount(2);
    batch.clear();
    batch.channel(1)[Block::kBatchFrames - 1] = 0.5f;
    batch.setGain(1.0f);
    for (auto _ : ioState)
    {
        benchmark::DoNotOptimize(batch.channel(0));
        benchmark::DoNotOptimize(Block::cSwitchFade::sounds(batch, 2));
    }
}
BENCHMARK(BM_SwitchLookAtABatch);
#endif

const bool kRegistered = [] {
    for (const sSwitchBenchCase& c : kSwitchBenchCases)
        for (const auto& [switched, label] : {std::pair{eSwitched::kOn, "/on"}, std::pair{eSwitched::kOff, "/off"},
                                              std::pair{eSwitched::kOffAfterOn, "/offAfterOn"}})
        {
            std::string name = std::string("BM_BlockSwitch/") + c.fClass;
            for (const auto& [key, value] : c.fSettings)
                if (std::string(key) == "Type")
                    name += value != 0.0f ? "/vocoder" : "/simple";
            name += label;
            benchmark::RegisterBenchmark(name.c_str(), switchBench, &c, switched)->UseManualTime();
        }
    return true;
}();

} // namespace
