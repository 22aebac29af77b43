// The instance's audio side: processing with and without a graph, transport,
// latency and the size and channel queries, the process-time measurement,
// failures handed to idle instead of shown on the audio thread, and no
// allocation per process call.
#include "InstanceAudioSupport.h"

#include "AllocCounter.h"
#include "BlockSystem/ParamBinding.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace InstanceTest;

namespace {

// One row of the latency table: the values written into "Params.csv", the rate the host asks with,
// and the sample count that must come back.
struct sLatencyCase
{
    const char* name;
    // Written as "PluginLatency". A positive value counts seconds, so 0.01 at 48000 gives 480
    // samples; a negative one counts batches of 64 samples, so -2 gives 128 at whatever rate.
    float latency;
    /// "PluginLatency2" .. "PluginLatency4"; NaN: the key is missing.
    float extra[3];
    float rate;
    // The expected total, with the engine's own batch of 64 included: 480 + 64 = 544 for the first
    // row.
    int samples;
};

// NaN compares unequal even to itself, so a row's gap has to be found with std::isnan, not with
// ==.
constexpr float kMissing = std::numeric_limits<float>::quiet_NaN();

} // namespace

// The engine works in batches of 64 frames while the host here sends 37, so host blocks straddle
// batch borders. Whatever the block size, the output must be the input 64 frames late, times the
// gain.
TEST_F(InstanceFixture, ProcessRunsTheGraphOneBatchBehindTheInput)
{
    cPevrelInstance& instance = boot();
    const std::unique_ptr<cPublishedRoot> root = publishGainRoot(instance);
    set("G_Gain", 0.5f);
    instance.prepare(2, 2, 48000.0f, 37);
    // The ramp holds no zero, so a 0 in the output can't be mistaken for input that came through.
    const std::vector<float> in = ramp(700, 0);
    const tChannels out = processInBlocks(instance, {in, in}, 37);
    for (std::size_t i = 0; i < 64; ++i)
        ASSERT_EQ(out[0][i], 0.0f) << i;
    // Frame 64 is the first with sound: it must hold in[0] * 0.5, and frame 699 holds in[635] *
    // 0.5. The last 64 input frames are still inside the engine when the run ends.
    for (std::size_t i = 64; i < in.size(); ++i)
        ASSERT_FLOAT_EQ(out[1][i], in[i - 64] * 0.5f) << i;
}

TEST_F(InstanceFixture, WithoutAGraphProcessGivesSilenceAndAPartlyBootedInstanceLeavesTheBuffers)
{
    {
        // The boot script's root gets no input: silence.
        cPevrelInstance& instance = boot();
        instance.prepare(2, 2, 48000.0f, 64);
        const tChannels out = processInBlocks(instance, {ramp(300, 0), ramp(300, 1)}, 64);
        for (const auto& channel : out)
            for (float sample : channel)
                ASSERT_EQ(sample, 0.0f);
    }
    // A boot that fails before the engine: no graph to run, nothing thrown.
    writeApp("Boot.lua", "error('no boot today')");
    cPevrelInstance& partly = boot();
    ASSERT_EQ(partly.getAudioEngine(), nullptr);
    partly.prepare(2, 2, 48000.0f, 64);
    // Processing is in place, so without an engine the host's buffers must come back bit for bit
    // as they went in, not silenced as in the case above.
    const tChannels in = {ramp(100, 0), ramp(100, 1)};
    EXPECT_EQ(processInBlocks(partly, in, 64), in);
    // Nothing is compared here: the two transport calls pass if they return without an engine
    // behind them.
    partly.updateTransport(120.0f, 4, 4, true, 1.0, true);
    partly.stopTransport();
}

TEST_F(InstanceFixture, TransportReachesTheEngineInOrderAndStopEndsPlaying)
{
    cPevrelInstance& instance = boot();
    instance.prepare(2, 2, 48000.0f, 64);
    instance.updateTransport(96.0f, 3, 8, true, 2.5, true);
    EXPECT_EQ(number("HostTempo"), 96.0f);
    EXPECT_EQ(text("HostTimeSign"), "3/8");
    EXPECT_EQ(number("HostIsPlaying"), 1.0f);
    // The model holds the position at 1920 units per beat, so beat 2.5 is stored as 4800, while
    // the resync position below stays in beats.
    EXPECT_EQ(number("HostPosition"), 2.5f * 1920.0f);
    EXPECT_EQ(number("HostResyncBeatPosition"), 2.5f);
    instance.updateTransport(96.0f, 3, 8, true, 3.0, false);
    EXPECT_EQ(number("HostPosition"), 3.0f * 1920.0f);
    EXPECT_EQ(number("HostResyncBeatPosition"), 2.5f); // no resync asked
    instance.stopTransport();
    EXPECT_EQ(number("HostIsPlaying"), 0.0f);
}

// Each row boots anew with its own parameter file. The sum starts at "PluginLatency", goes on
// through "PluginLatency2" and up, and ends at the first missing key, so in "gap at 3" the -4
// under "PluginLatency4" adds nothing: 0 + 64 + 64 = 128. The "short negative seconds" row shows
// that a negative value smaller than one batch still costs a whole one: 64 + 64 = 128.
TEST_F(InstanceFixture, LatencyAddsTheKeysUpToTheFirstMissingOneAndOneBatch)
{
    const sLatencyCase cases[] = {
        {"seconds", 0.01f, {kMissing, kMissing, kMissing}, 48000.0f, 544},
        {"batches", -2.0f, {kMissing, kMissing, kMissing}, 96000.0f, 192},
        {"short negative seconds", -0.001f, {kMissing, kMissing, kMissing}, 44100.0f, 128},
        {"gap at 3", 0.0f, {-1.0f, kMissing, -4.0f}, 48000.0f, 128},
        {"2 and 3", 0.0f, {-1.0f, -2.0f, kMissing}, 48000.0f, 256},
        {"none", 0.0f, {kMissing, kMissing, kMissing}, 48000.0f, 64},
    };
    for (const sLatencyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string params = kParams;
        params += "PluginLatency," + std::to_string(c.latency) + ",float,,,\n";
        for (int k = 0; k < 3; ++k)
            if (!std::isnan(c.extra[k]))
                params += "PluginLatency" + std::to_string(k + 2) + "," + std::to_string(c.extra[k]) + ",float,,,\n";
        writeApp("Params.csv", params);
        cPevrelInstance& instance = boot();
        EXPECT_EQ(instance.getLatencySamples(c.rate), c.samples);
        // The query also leaves its result in the model, so the key has to agree with the returned
        // value.
        EXPECT_EQ(number("PluginLatencySamples"), static_cast<float>(c.samples));
    }
}

// The blocks delay at the rate the engine runs: a rate a host gives that the
// engine refuses (it keeps its previous one, or 44100 before any) counts the
// latency at that rate too, as a host told the product's 10 ms would hear it.
TEST_F(InstanceFixture, TheLatencyIsCountedAtTheRateTheEngineRuns)
{
    writeApp("Params.csv", std::string(kParams) + "PluginLatency,0.01,float,,,\n");
    cPevrelInstance& instance = boot();
    // Too high, zero, not a number and too low: four rates the engine doesn't take.
    const float refused[] = {1e6f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 100.0f};
    // No prepare has run yet, so 10 ms is counted at 44100: 441 samples plus the batch.
    for (const float rate : refused)
        EXPECT_EQ(instance.getLatencySamples(rate), 441 + 64) << rate;
    instance.prepare(2, 2, 48000.0f, 64);
    // The engine now runs at 48000, and the same refused rates count 480 samples.
    for (const float rate : refused)
        EXPECT_EQ(instance.getLatencySamples(rate), 480 + 64) << rate;
    // A rate the engine does take is used for the count as given, though the last prepare ran at
    // 48000.
    EXPECT_EQ(instance.getLatencySamples(96000.0f), 960 + 64);
}

// A product whose shaper looks half a second ahead and says so in
// "PluginLatency": the host is told the delay the output has, when the
// prepare finds memory for the shaper's lines and when it does not (the
// second line here). Without memory the host hears its input undelayed and
// is told 0, and idle shows the out-of-memory alert naming the block; the
// next prepare that finds memory brings the shaper and its latency back.
TEST_F(InstanceFixture, TheReportedLatencyIsTheOutputsWithAndWithoutMemoryForTheGraph)
{
    writeApp("Params.csv", std::string(kParams) + "S_Enable,1,float,,,\nS_Natural,1,float,,,\n"
                                                  "S_Nat_Latency,0.5,float,,,\nPluginLatency,0.5,float,,,\n");
    cPevrelInstance& instance = boot();
    // The shaper joins the drive manager that the engine ticks; with the default argument it would
    // land in a registry nobody ticks.
    const std::unique_ptr<cPublishedRoot> root = publishRoot(instance, "shaper", "cTransientShaperFX", "S_", fSeen->fDriveManager);
    // Long enough for the delayed impulse: it enters at frame 5 and leaves at 5 + 24064 = 24069,
    // below 24300.
    std::vector<float> impulse(24300, 0.0f);
    impulse[5] = 0.5f;
    // The delay in frames: the index of the first nonzero sample less the 5 at which the impulse
    // went in. A silent buffer gives 24300 - 5 = 24295, which matches none of the expected values.
    auto firstSound = [](const std::vector<float>& iSamples) {
        const auto at = std::find_if(iSamples.begin(), iSamples.end(), [](float iSample) { return iSample != 0.0f; });
        return static_cast<int>(at - iSamples.begin()) - 5;
    };

    instance.prepare(2, 2, 48000.0f, 256);
    // Half a second at 48000 is 24000 samples, plus the batch of 64.
    EXPECT_EQ(instance.getLatencySamples(48000.0f), 24064);
    EXPECT_EQ(firstSound(processInBlocks(instance, {impulse, impulse}, 256)[1]), 24064);

    {
        // The size is that of one line of 24000 floats, half a second at 48000. The scope ends
        // right after the prepare, so later allocations go through again.
        PevrelTest::FailingAllocationScope failing(sizeof(float) * 24000, 1);
        instance.prepare(2, 2, 48000.0f, 256);
        EXPECT_EQ(failing.failed(), 1);
    }
    // Even the engine's batch of 64 is gone from the count, because the input now reaches the
    // output undelayed.
    EXPECT_EQ(instance.getLatencySamples(48000.0f), 0);
    EXPECT_EQ(number("PluginLatencySamples"), 0.0f);
    const tChannels in = {ramp(1000, 0), ramp(1000, 1)};
    EXPECT_EQ(processInBlocks(instance, in, 256), in);
    EXPECT_EQ(firstSound(processInBlocks(instance, {impulse, impulse}, 256)[0]), 0);
    EXPECT_TRUE(fPresenter->fTexts.empty()) << "not from the audio side";
    instance.idle();
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_EQ(fPresenter->fTexts[0], getFatalErrorText(true) + "cPevrelAudioEngine::prepare exception: Root/shaper: "
                                                               "not enough memory to prepare at 48000 Hz");

    // The same prepare call as before is enough to recover: neither a new boot nor a new publish
    // is needed.
    instance.prepare(2, 2, 48000.0f, 256);
    EXPECT_EQ(instance.getLatencySamples(48000.0f), 24064);
    EXPECT_EQ(firstSound(processInBlocks(instance, {impulse, impulse}, 256)[0]), 24064);
}

TEST_F(InstanceFixture, SizeChannelAndEditorQueriesReadTheModel)
{
    writeApp("Params.csv", std::string(kParams) + "PlugWidth,800,float,,,\nPlugHeight,500,float,,,\n"
                                                  "BigDebugExtraWidth,200,float,,,\nBigDebugMinWidth,1200,float,,,\n"
                                                  "BigDebugExtraHeight,100,float,,,\nBigDebugMinHeight,0,float,,,\n"
                                                  "OutChannelName1,Right,string,,,\n");
    cPevrelInstance& instance = boot();
    EXPECT_EQ(instance.getName(), "testPlug??");
    EXPECT_TRUE(instance.hasEditor());
    EXPECT_EQ(instance.getWidth(), 800);
    EXPECT_EQ(instance.getHeight(), 500);
    EXPECT_EQ(instance.getInChannelName(1), "InChannel1");
    EXPECT_EQ(instance.getOutChannelName(1), "Right");
    EXPECT_EQ(instance.getOutChannelName(0), "OutChannel0");
    EXPECT_EQ(instance.getZoom(), 1.0f);

    set("big_debug", 1.0f);
    // 800 + 200 = 1000 is below the minimum of 1200, so the minimum wins; the height of 500 + 100
    // = 600 is above its minimum of 0 and stands.
    EXPECT_EQ(instance.getWidth(), 1200);
    EXPECT_EQ(instance.getHeight(), 600);
    set("PevrelZoom", 1.5f);
    EXPECT_EQ(instance.getZoom(), 1.5f);
    // The key is made after the boot, and the next query already follows it.
    Block::findOrCreateKey(model(), "HasEditor", 0.0f, false);
    EXPECT_FALSE(instance.hasEditor());
    set("NumInChannels", 1.0f);
    set("NumOutChannels", 1.0f);
    EXPECT_EQ(instance.getNumInputs(), 1);
    EXPECT_EQ(instance.getNumOutputs(), 1);
}

TEST_F(InstanceFixture, TheEditorIsNeverLargerThanAScreenShows)
{
    // Values far beyond the range of int: converting such a float to int is undefined in C++, so
    // the limit has to be applied while the side is still a float.
    writeApp("Params.csv", std::string(kParams) + "PlugWidth,1e9,float,,,\nPlugHeight,20000,float,,,\n"
                                                  "BigDebugMinHeight,3e38,float,,,\n");
    cPevrelInstance& instance = boot();
    EXPECT_EQ(instance.getWidth(), cPevrelInstance::kMaxEditorSide);
    EXPECT_EQ(instance.getHeight(), cPevrelInstance::kMaxEditorSide);
    set("PlugWidth", 8192.0f);
    set("PlugHeight", 8193.0f);
    // The limit itself is allowed: 8192 passes unchanged and 8193 is cut to 8192.
    EXPECT_EQ(instance.getWidth(), 8192);
    EXPECT_EQ(instance.getHeight(), 8192);
    set("big_debug", 1.0f);
    // The big-debug minimum of 3e38 is applied before the limit, so it can't lift the height past
    // 8192.
    EXPECT_EQ(instance.getHeight(), 8192);
    set("PlugWidth", std::numeric_limits<float>::quiet_NaN());
    set("big_debug", 0.0f);
    // NaN fails every ordered comparison and would slip through a plain min or max; the query must
    // turn it into 0.
    EXPECT_EQ(instance.getWidth(), 0);
    set("PlugWidth", -1e30f);
    EXPECT_LT(instance.getWidth(), 0); // editors take a negative side as none
}

TEST_F(InstanceFixture, MissingKeysGiveTheFallbacks)
{
    // The engine would create the channel keys: a boot that stops before it.
    writeApp("Boot.lua", "error('no boot today')");
    cPevrelInstance& instance = boot();
    EXPECT_EQ(instance.getNumInputs(), 0);
    EXPECT_EQ(instance.getNumOutputs(), 2);
    EXPECT_EQ(instance.getWidth(), 0);
    set("big_debug", 1.0f);
    // With the size keys missing, big debug has nothing to add and the sides stay 0.
    EXPECT_EQ(instance.getWidth(), 0);
    EXPECT_EQ(instance.getHeight(), 0);
}

TEST(ProcessMeasurement, ReportsOncePerThirtyThreeMeasuredSections)
{
    cProcessMeasurement measurement;
    float report = -1.0f;
    int64_t clock = 0;
    // Opens a section with another nested in it, on a made-up clock. Closing the inner one at
    // clock + 2 must not count; the outer one counts with its full iLength. The clock then stands
    // at the section's end, ready for the next call.
    auto section = [&](int64_t iLength) {
        measurement.beginSection(clock);
        measurement.beginSection(clock + 1); // nested: counts once
        measurement.endSection(clock + 2);
        clock += iLength;
        measurement.endSection(clock);
    };
    section(5);
    EXPECT_EQ(measurement.getCount(), 0); // off: nothing measured
    measurement.setEnabled(true);
    for (int i = 1; i <= 33; ++i)
    {
        // Asked before each section, so the last refusal comes with 32 sections counted. The 33rd
        // makes the report ready.
        EXPECT_FALSE(measurement.takeReport(report)) << i;
        // One long section among short ones tells the maximum from the average: the report must be
        // 3000000 clock units, read as nanoseconds, hence 3 ms.
        section(i == 7 ? 3000000 : 1000);
    }
    EXPECT_EQ(measurement.getTotal(), 32 * 1000 + 3000000);
    ASSERT_TRUE(measurement.takeReport(report));
    EXPECT_FLOAT_EQ(report, 3.0f); // the longest, in milliseconds
    // Taking the report clears the sums, so the next one needs 33 new sections.
    EXPECT_EQ(measurement.getCount(), 0);
    EXPECT_EQ(measurement.getMax(), 0);

    // Switching mid-section forgets the open section but keeps the sums.
    section(10);
    measurement.beginSection(clock);
    // Enabling again while a section is open sets the depth back to 0. The endSection that follows
    // then has no partner and must neither count nor push the depth below 0.
    measurement.setEnabled(true);
    measurement.endSection(clock + 50);
    EXPECT_EQ(measurement.getCount(), 1);
    EXPECT_EQ(measurement.getDepth(), 0);
    measurement.setEnabled(false);
    EXPECT_FALSE(measurement.takeReport(report));
}

TEST_F(InstanceFixture, MeasuringPushesOneValuePerThirtyThreeMeasuredCallsFromTheThirtyFourth)
{
    cPevrelInstance& instance = boot();
    instance.prepare(2, 2, 48000.0f, 64);
    const Block::cAudioVizHistory& history = instance.getMeasuredProcessTimeHistory();
    const int32_t position = history.getPositionId();
    const float start = model().getFloat(position);
    // Counts the values pushed since the start by how far the history's write position has moved.
    // The position wraps at the history's size, so a negative difference gets one full size added;
    // more than one lap would be miscounted.
    auto pushes = [&] {
        const float moved = model().getFloat(position) - start;
        return static_cast<int>(moved < 0 ? moved + history.getSize() : moved);
    };
    std::vector<float> left(64), right(64);
    float* channels[] = {left.data(), right.data()};

    set("MeasurePerformance", 1.0f);
    EXPECT_FALSE(instance.getProcessMeasurement().isEnabled()); // until process drains the queue
    instance.process(64, channels, 2, 2, 0, nullptr);
    EXPECT_TRUE(instance.getProcessMeasurement().isEnabled());
    EXPECT_EQ(instance.getProcessMeasurement().getCount(), 0); // switched inside: not measured
    for (int call = 1; call <= 100; ++call)
    {
        instance.process(64, channels, 2, 2, 0, nullptr);
        SCOPED_TRACE(call);
        // Calls 1 to 33 fill the first report and call 34 pushes it. Call 34 is itself measured
        // and starts the next 33, so the following pushes come at calls 67 and 100.
        ASSERT_EQ(pushes(), call < 34 ? 0 : call < 67 ? 1 : call < 100 ? 2 : 3);
    }
    EXPECT_TRUE(instance.getProcessMeasurement().isEnabled());
    EXPECT_GE(model().getFloat(history.getSlotIds()[0]), 0.0f);

    set("MeasurePerformance", 0.0f);
    for (int call = 0; call < 40; ++call)
        instance.process(64, channels, 2, 2, 0, nullptr);
    // Call 100 had begun a new count, but with measuring switched off no further push may come
    // from it.
    EXPECT_EQ(pushes(), 3);
    EXPECT_EQ(instance.getProcessMeasurement().getDepth(), 0);
}

TEST_F(InstanceFixture, AFailingProcessIsShownByIdleOnTheMessageThreadNotOnTheAudioThread)
{
    writeApp("Params.csv", std::string(kParams) + "Trip,0,float,,,\n");
    // The handler runs when process drains the model's changes, so the script error is raised
    // inside the process call.
    writeApp("Boot.lua", "onChange('Trip', function() error('tripped') end)");
    auto presenter = std::make_shared<cThreadNotingPresenter>();
    setAlertPresenter(presenter);
    cPevrelInstance& instance = boot();
    instance.prepare(2, 2, 48000.0f, 64);
    set("MeasurePerformance", 1.0f);

    std::thread audio([&] {
        std::vector<float> left(64), right(64);
        float* channels[] = {left.data(), right.data()};
        instance.process(64, channels, 2, 2, 0, nullptr); // measuring on
        // A different value each time, so that each call sees a change and fails anew.
        for (int i = 1; i <= 3; ++i)
        {
            set("Trip", static_cast<float>(i));
            instance.process(64, channels, 2, 2, 0, nullptr);
        }
    });
    audio.join();
    // Reading after the join shows that three failures on the audio thread put up no alert there;
    // the first one waits for idle.
    EXPECT_TRUE(presenter->texts().empty());
    EXPECT_TRUE(instance.hasPendingAlert());
    // The failing calls still closed their measured sections.
    EXPECT_EQ(instance.getProcessMeasurement().getDepth(), 0);
    // Three failing calls, three closed sections. The call that switched measuring on isn't among
    // them.
    EXPECT_EQ(instance.getProcessMeasurement().getCount(), 3);

    instance.idle();
    const std::vector<std::string> texts = presenter->texts();
    ASSERT_EQ(texts.size(), 1u); // the first failure only
    // rfind with position 0 can match at the start alone, so this checks that the text begins with
    // the fatal-error heading.
    EXPECT_EQ(texts[0].rfind(getFatalErrorText(false), 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("cPevrelInstance::process exception: "), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("tripped"), std::string::npos) << texts[0];
    EXPECT_EQ(presenter->threads()[0], std::this_thread::get_id());
    EXPECT_FALSE(instance.hasPendingAlert());
    // The alert was handed over by the first idle, so a second one has nothing to show.
    instance.idle();
    EXPECT_EQ(presenter->texts().size(), 1u);
}

// Failures are stored on one thread while idle fetches them on another. How many alerts appear
// depends on timing, as failures that arrive while one is pending are not shown, so the test
// checks their text and thread and that there is at least one.
TEST_F(InstanceFixture, AudioFailuresAndIdleRunSideBySide)
{
    writeApp("Params.csv", std::string(kParams) + "Trip,0,float,,,\n");
    writeApp("Boot.lua", "onChange('Trip', function() error('tripped') end)");
    auto presenter = std::make_shared<cThreadNotingPresenter>();
    setAlertPresenter(presenter);
    cPevrelInstance& instance = boot();
    instance.prepare(2, 2, 48000.0f, 64);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<float> left(64), right(64);
        float* channels[] = {left.data(), right.data()};
        for (int i = 1; i <= 100; ++i)
        {
            set("Trip", static_cast<float>(i));
            instance.process(64, channels, 2, 2, 0, nullptr);
        }
        done = true;
    });
    while (!done)
        instance.idle();
    audio.join();
    // The last failure may have been stored after the loop's final idle had looked, so one more
    // idle after the join fetches it.
    instance.idle();
    EXPECT_FALSE(instance.hasPendingAlert());
    const std::vector<std::string> texts = presenter->texts();
    ASSERT_FALSE(texts.empty());
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        EXPECT_NE(texts[i].find("tripped"), std::string::npos) << texts[i];
        EXPECT_EQ(presenter->threads()[i], std::this_thread::get_id());
    }
}

TEST_F(InstanceFixture, TheEnginesFailuresAreShownByTheInstancesIdle)
{
    // The error is raised in the engine's own script, not in the instance's, so the alert names
    // the engine's process; it still travels through the instance's idle.
    writeApp("AudioBoot.lua", std::string(kAudioBoot) + "function process() error('no batches today') end\n");
    auto presenter = std::make_shared<cThreadNotingPresenter>();
    setAlertPresenter(presenter);
    cPevrelInstance& instance = boot();
    instance.prepare(2, 2, 48000.0f, 64);
    runOnAudioThread(instance, 2);
    EXPECT_TRUE(presenter->texts().empty());
    instance.idle();
    ASSERT_EQ(presenter->texts().size(), 1u);
    EXPECT_NE(presenter->texts()[0].find("cPevrelAudioEngine::process exception: "), std::string::npos);
    EXPECT_EQ(presenter->threads()[0], std::this_thread::get_id());
}

TEST_F(InstanceFixture, ProcessAllocatesNothingOnceWarm)
{
    cPevrelInstance& instance = boot();
    const std::unique_ptr<cPublishedRoot> root = publishGainRoot(instance);
    instance.prepare(2, 2, 48000.0f, 512);
    set("MeasurePerformance", 1.0f);
    std::vector<float> left = ramp(512, 0), right = ramp(512, 1);
    float* channels[] = {left.data(), right.data()};
    // Warm-up at the largest block, with measuring on: the first call drains the switch, and call
    // 34 pushes a report, so that path has run once too.
    for (int i = 0; i < 50; ++i)
        instance.process(512, channels, 2, 2, 0, nullptr);
    // Blocks smaller than a batch, uneven to it, equal to it and eight batches long.
    for (const int frames : {1, 37, 64, 512})
    {
        SCOPED_TRACE(frames);
        // Opened after SCOPED_TRACE, which may allocate for its message, so that the count covers
        // the transport and process calls alone.
        PevrelTest::AllocationScope scope;
        for (int i = 0; i < 80; ++i) // two measurement reports
        {
            instance.updateTransport(120.0f, 4, 4, true, 0.25 * i, i == 0);
            instance.process(frames, channels, 2, 2, 0, nullptr);
        }
        EXPECT_EQ(scope.count(), 0u);
    }
}
