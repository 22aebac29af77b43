// The built plug-ins in Ardour 7 as Debian ships it, driven headless: the
// Lua session (ardour7-lua, "None (Dummy)" backend) makes a session with a
// stereo track playing the demo input, puts the plug-in on it (LV2 by URI,
// VST3 by class id after Ardour's own VST3 scanner indexed the bundle), sets
// parameters by name through Ardour's controls and saves; a second session
// load reads the controls back; ardour7-export renders the session offline
// in 32-bit float; the export must equal pevrel-render on the same input and
// parameters sample for sample (both compensate the plug-in's latency, both
// run the same 64-frame batches whatever the host's block size).
#include "RealHostFixture.h"

#include "RenderHost/AudioFiles.h"
#include "RenderHost/DemoInput.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>

using namespace HostsTest;
using namespace RenderHost;

namespace {

struct sArdourFormatCase
{
    const char* fFormat;
    const char* fPluginId;
    /// Whether the controls of a loaded session show the plug-in's values.
    /// Ardour 7's headless session shows an LV2 parameter's control only as
    /// set through it: once loaded, those controls read 0 whatever the
    /// plug-in holds. The export proves the values reached the plug-in.
    bool fReloadedControlsShowValues;
};

// JUCE names a VST3 class {ABCDEF01, 9182FAEB, manufacturer code, plug-in
// code}: "Vyra" and "Qm70".
const sArdourFormatCase sArdourFormatCases[] = {
    {"LV2", PEVREL_LV2_URI, false},
    {"VST3", "ABCDEF019182FAEB56797261516D3730", true},
};

// Host values (0..1) the session sets by name, each a binary fraction so
// that Ardour's control range maps it back without rounding.
const std::vector<std::pair<std::string, double>> kSettings = {
    {"Shaper_Attack", 0.25}, {"TapeDrive", 0.75}, {"Verb_Mix", 0.5}, {"Width_Width", 0.375}, {"OutGain", 0.875},
};

/// One control as the session printed it.
struct sArdourControl
{
    std::string fName;
    double fLower = 0.0;
    double fUpper = 0.0;
    double fNormal = 0.0;
    double fValue = 0.0;
    /// Ardour draws and automates it as a switch.
    bool fToggled = false;
};

void PrintTo(const sArdourFormatCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fFormat;
}

std::vector<sArdourControl> controlsIn(const std::string& iOutput)
{
    std::vector<sArdourControl> controls;
    std::istringstream lines(iOutput);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("PARAM\t", 0) != 0)
            continue;
        std::istringstream cells(line.substr(6));
        sArdourControl control;
        std::string number;
        std::getline(cells, control.fName, '\t');
        for (double* field : {&control.fLower, &control.fUpper, &control.fNormal, &control.fValue})
        {
            std::getline(cells, number, '\t');
            *field = std::strtod(number.c_str(), nullptr);
        }
        std::getline(cells, number, '\t');
        control.fToggled = number == "1";
        controls.push_back(control);
    }
    return controls;
}

std::vector<std::string> sourcesIn(const std::string& iOutput)
{
    std::vector<std::string> sources;
    std::istringstream lines(iOutput);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("SOURCE\t", 0) == 0)
            sources.push_back(line.substr(7));
    return sources;
}

const sArdourControl* findControl(const std::vector<sArdourControl>& iControls, const std::string& iName)
{
    for (const sArdourControl& control : iControls)
        if (control.fName == iName)
            return &control;
    return nullptr;
}

/// Where iHost first differs from iReference read from frame iOffset on.
struct sAudioComparison
{
    int64_t fFirstDifference = -1;
    double fLargest = 0.0;
};

/// Frames of iHost whose counterpart lies outside iReference are not compared:
/// an export shifted early runs past the reference's end by the shift.
sAudioComparison compareAfter(const sAudio& iHost, const sAudio& iReference, int64_t iOffset)
{
    sAudioComparison comparison;
    const int64_t begin = std::max<int64_t>(0, -iOffset);
    const int64_t end = std::min(iHost.frameCount(), iReference.frameCount() - iOffset);
    for (std::size_t channel = 0; channel < iHost.fChannels.size(); ++channel)
        for (int64_t i = begin; i < end; ++i)
        {
            const float a = iHost.fChannels[channel][static_cast<std::size_t>(i)];
            const float b = iReference.fChannels[channel][static_cast<std::size_t>(iOffset + i)];
            if (a != b && (comparison.fFirstDifference < 0 || i < comparison.fFirstDifference))
                comparison.fFirstDifference = i;
            comparison.fLargest = std::max(comparison.fLargest, std::fabs(static_cast<double>(a) - b));
        }
    return comparison;
}

/// The shift of iHost against iReference (read from iOffset on) within
/// +-kMaxLag frames whose largest difference over the first frames is least:
/// an export that fails tells whether it came early or late, and by how much.
struct sBestLag
{
    int64_t fLag = 0;
    double fLargest = 0.0;
};

sBestLag bestLag(const sAudio& iHost, const sAudio& iReference, int64_t iOffset)
{
    constexpr int64_t kMaxLag = 2048;
    constexpr int64_t kWindow = 8192;
    sBestLag best{0, std::numeric_limits<double>::infinity()};
    for (int64_t lag = -kMaxLag; lag <= kMaxLag; ++lag)
    {
        double largest = 0.0;
        for (std::size_t channel = 0; channel < iHost.fChannels.size() && largest < best.fLargest; ++channel)
            for (int64_t i = std::max<int64_t>(0, lag); i < std::min(kWindow, iHost.frameCount()); ++i)
            {
                const int64_t j = iOffset + i - lag;
                if (j < 0 || j >= iReference.frameCount())
                    continue;
                largest = std::max(largest, std::fabs(static_cast<double>(iHost.fChannels[channel][i]) -
                                                      iReference.fChannels[channel][j]));
            }
        if (largest < best.fLargest)
            best = {lag, largest};
    }
    return best;
}

/// How an export compares with the reference after the 64 lead-ins.
struct sExportMatch
{
    /// The lead-in phase after which the export equals the reference; -1: none.
    int64_t fPhase = -1;
    /// The comparison after the lead-in of whole batches, and its nearest shift.
    sAudioComparison fAtWholeBatches;
    sBestLag fLag;
    /// The phase after which the export equals the reference shifted by
    /// fLag.fLag frames, bit for bit; -1: none.
    int64_t fShiftedPhase = -1;
};

/// Ardour's headless tools on sessions of the built plug-ins.
class ArdourSessionFixture : public RealHostFixture
{
protected:
    /// ardour7-lua on the session script.
    sHostRun session(std::vector<std::string> iArguments)
    {
        // Line-buffered, so a crash keeps what the script printed before it.
        iArguments.insert(iArguments.begin(), {"stdbuf", "-oL", "ardour7-lua", kSessionScript});
        // Offline: the script exports or saves, and never waits for a clock.
        return runHost(iArguments, 90, {}, "", 0, true);
    }

    /// The demo input, two bars at 48 kHz.
    static sAudio input() { return makeDemoLoop(48000.0, 2); }

    /// The plug-in's 0..1 host value iValue in the control's own range.
    static double inControlRange(const sArdourControl& iControl, double iValue)
    {
        return iControl.fLower + iValue * (iControl.fUpper - iControl.fLower);
    }

    /// The session exported to "ardour.wav" in 32-bit float: by
    /// ardour7-export (cycles of 1,024 frames), or with iCycle by the session
    /// script, the engine running cycles of iCycle frames.
    sHostRun exportSession(const std::string& iDir, int iCycle = 0)
    {
        // Now and then Debian's ardour7-export never starts its export: its
        // main thread waits for the butler, which waits in its transport work,
        // while the process threads idle (no plug-in code on any stack). Such
        // an export uses no CPU time, or spins; a working one takes a few
        // seconds of CPU time however long a busy machine makes it wait. A
        // hung one is stopped and the export run again; the samples are
        // compared whatever the attempt. On two busy cores three hung in a
        // row once, so five are allowed.
        sHostRun exported;
        for (int attempt = 1; attempt <= 5; ++attempt)
        {
            std::filesystem::remove(fDir.file("ardour.wav"));
            const std::vector<std::string> command =
                iCycle == 0 ? std::vector<std::string>{"ardour7-export", "-b", "float", "-o", fDir.file("ardour.wav"),
                                                       iDir, "tintora"}
                            : std::vector<std::string>{"ardour7-lua",           kSessionScript, "export", iDir,
                                                       "tintora",               fDir.file("ardour.wav"),
                                                       std::to_string(iCycle)};
            exported = runHost(command, kExportStallSeconds, {}, "", kExportCpuSeconds, true);
            if (!exported.hung())
                break;
            std::printf("ardour7-export hung (attempt %d): %s\n", attempt,
                        exported.fStalled ? "seldom or never at work for a while" : "past its CPU time limit");
        }
        return exported;
    }

    /// Seconds without CPU time, and CPU seconds, after which an export
    /// counts as hung: a working one never idles that long nor takes that
    /// much (a few CPU seconds).
    static constexpr int kExportStallSeconds = 30;
    static constexpr int kExportCpuSeconds = 120;

    /// pevrel-render of iInput after a lead-in of iLead frames of silence
    /// with iSettings: what an export of the session must equal from iLead on.
    void renderReference(const sAudio& iInput, int64_t iLead,
                         const std::vector<std::pair<std::string, double>>& iSettings, sAudio& oReference)
    {
        sAudio leadIn = iInput;
        for (auto& channel : leadIn.fChannels)
            channel.insert(channel.begin(), static_cast<std::size_t>(iLead), 0.0f);
        writeWavFile(fDir.file("input.wav"), leadIn, eOutputFormat::Float32);
        std::vector<std::string> render = {PEVREL_RENDER_TOOL, "--quiet", "--float", "--tail", "0"};
        for (const auto& [name, value] : iSettings)
            render.insert(render.end(), {"--param", nameEqualsValue(name, value)});
        render.insert(render.end(), {fDir.file("input.wav"), fDir.file("reference.wav")});
        const sHostRun rendered = runHost(render, 60);
        ASSERT_EQ(rendered.fExit, 0) << rendered.describe();
        oReference = readAudioFile(fDir.file("reference.wav"));
        ASSERT_EQ(oReference.frameCount(), iLead + iInput.frameCount());
    }

    /// Why an export Ardour made under load is no use ("" when it is): a file
    /// cut short or of another shape, or none.
    static std::string spoiledShape(const sHostRun& iExported, const std::string& iPath, int64_t iFrames,
                                    sAudio& oAudio)
    {
        if (iExported.fExit != 0)
        {
            const std::string what = iExported.describe();
            return "the export failed: " + what.substr(0, what.find('\n'));
        }
        try
        {
            oAudio = readAudioFile(iPath);
        }
        catch (const std::exception& error)
        {
            return std::string("the file is no audio file: ") + error.what();
        }
        if (oAudio.channelCount() != 2 || oAudio.frameCount() != iFrames)
            return "the file holds " + std::to_string(oAudio.channelCount()) + " channels of " +
                   std::to_string(oAudio.frameCount()) + " frames, not 2 of " + std::to_string(iFrames);
        return {};
    }

    /// Exports made of one session before it fails: Ardour spoils some on a
    /// loaded machine (with eight busy loops on its cores the session
    /// script's export aborted at its end in four runs of one session in a
    /// row, its file complete), each of which is made again.
    static constexpr int kSpoiledExports = 8;

    /// The second of silence pevrel-render plays before the input, as
    /// Ardour's instance has played silence before the region.
    static constexpr int64_t kLeadIn = 48000;

    /// Empty when Ardour's headless tools are there; else why not.
    static std::string whyNoArdour()
    {
        return whyMissing({{"ardour7-lua", "ardour"}, {"ardour7-export", "ardour"}});
    }

    /// The headless tools read Ardour's plug-in index but never scan: the
    /// scanner Ardour runs on start-up indexes the bundle first.
    void scanVst3()
    {
        const sHostRun scan = runHost({"env", "LD_LIBRARY_PATH=" PEVREL_ARDOUR_LIBRARY_DIR,
                                       PEVREL_ARDOUR_LIBRARY_DIR "/ardour-vst3-scanner", "-q", "-f", vst3Bundle()},
                                      60);
        ASSERT_EQ(scan.fExit, 0) << scan.describe();
    }

    /// Makes session iName in the plug-in's iFormat with iSettings (set
    /// values and automation, TintoraSession.lua's), its track playing
    /// iAudio; oMade is what the script printed.
    void makeSession(const sArdourFormatCase& iFormat, const std::string& iName, const sAudio& iAudio,
                     const std::vector<std::string>& iSettings, sHostRun& oMade)
    {
        std::vector<std::string> create = {"create", fDir.file(iName), "tintora", iFormat.fPluginId, iFormat.fFormat,
                                           std::to_string(iAudio.frameCount())};
        create.insert(create.end(), iSettings.begin(), iSettings.end());
        oMade = session(create);
        ASSERT_EQ(oMade.fExit, 0) << "Ardour could not make a session with the plug-in: " << oMade.describe();
        ASSERT_NE(oMade.fOut.find("DONE"), std::string::npos) << oMade.describe();
        // The track's region plays iAudio: Ardour made its two mono files,
        // the test fills them.
        const std::vector<std::string> sources = sourcesIn(oMade.fOut);
        ASSERT_EQ(sources.size(), 2u);
        for (int channel = 0; channel < 2; ++channel)
        {
            sAudio mono;
            mono.fSampleRate = iAudio.fSampleRate;
            mono.fChannels = {iAudio.fChannels[static_cast<std::size_t>(channel)]};
            writeWavFile(sources[static_cast<std::size_t>(channel)], mono, eOutputFormat::Float32);
        }
    }


    static constexpr const char* kSessionScript = PEVREL_HOSTS_SOURCE_DIR "/ardour/TintoraSession.lua";
};

class ArdourHostTest : public ArdourSessionFixture, public ::testing::WithParamInterface<sArdourFormatCase>
{
protected:
    /// Compares iHost with pevrel-render of iInput after each lead-in
    /// kLeadIn + k, k = 0..63, until one equals it.
    void matchReference(const sAudio& iHost, const sAudio& iInput, sExportMatch& oMatch)
    {
        for (int64_t phase = 0; phase < 64; ++phase)
        {
            const int64_t lead = kLeadIn + phase;
            sAudio reference;
            ASSERT_NO_FATAL_FAILURE(renderReference(iInput, lead, kSettings, reference));
            const sAudioComparison comparison = compareAfter(iHost, reference, lead);
            if (comparison.fFirstDifference < 0)
            {
                oMatch.fPhase = phase;
                return;
            }
            if (phase == 0)
            {
                oMatch.fAtWholeBatches = comparison;
                oMatch.fLag = bestLag(iHost, reference, lead);
            }
            if (oMatch.fShiftedPhase < 0 && oMatch.fLag.fLag != 0 &&
                compareAfter(iHost, reference, lead - oMatch.fLag.fLag).fFirstDifference < 0)
                oMatch.fShiftedPhase = phase;
        }
    }
};

} // namespace

TEST_P(ArdourHostTest, LoadsTheBuiltPlugInSetsSavesReloadsAndExportsWhatPevrelRenderRenders)
{
    if (const std::string why = whyNoArdour(); !why.empty())
        GTEST_SKIP() << why;
    const sArdourFormatCase& format = GetParam();
    if (std::string(format.fFormat) == "VST3")
    {
        ASSERT_NO_FATAL_FAILURE(scanVst3());
    }

    const sAudio audio = input();
    const std::string dir = fDir.file("session");
    std::vector<std::string> settings;
    for (const auto& [name, value] : kSettings)
        settings.push_back(nameEqualsValue(name, value));
    sHostRun made;
    ASSERT_NO_FATAL_FAILURE(makeSession(format, "session", audio, settings, made));

    // The 11 host parameters by name, 0..1, with the product's defaults.
    const std::vector<sArdourControl> controls = controlsIn(made.fOut);
    for (const sDemoParam& param : demoHostParams())
    {
        SCOPED_TRACE(param.fName);
        const sArdourControl* control = findControl(controls, param.fName);
        ASSERT_NE(control, nullptr) << "Ardour shows no control named " << param.fName << "\n" << made.fOut;
        EXPECT_EQ(control->fLower, 0.0);
        EXPECT_EQ(control->fUpper, 1.0);
        EXPECT_NEAR(control->fNormal, param.fDefault, 1e-6);
        // The readout "swi" makes a switch, which Ardour draws and automates
        // as one: it never ramps it through values the sound reads as off.
        EXPECT_EQ(control->fToggled, param.fName == "BypassSwitch");
    }

    // Saved and loaded again, the controls keep the values set by name.
    const sHostRun reloaded = session({"read", dir, "tintora"});
    ASSERT_EQ(reloaded.fExit, 0) << "Ardour could not load the saved session: " << reloaded.describe();
    const std::vector<sArdourControl> restored = controlsIn(reloaded.fOut);
    // Ardour aligns the track, and its export, by the latency it was told:
    // one 64-frame batch, as the product's look-ahead is 0.
    const std::size_t latencyLine = reloaded.fOut.find("LATENCY\t");
    ASSERT_NE(latencyLine, std::string::npos) << reloaded.fOut;
    int pluginLatency = -1;
    int worstLatency = -1;
    std::sscanf(reloaded.fOut.c_str() + latencyLine, "LATENCY\t%d\t%d", &pluginLatency, &worstLatency);
    std::printf("%s: Ardour holds the plug-in's latency as %d frames, the session's worst as %d\n", format.fFormat,
                pluginLatency, worstLatency);
    EXPECT_EQ(pluginLatency, 64);
    for (const auto& [name, value] : kSettings)
    {
        SCOPED_TRACE(name);
        const sArdourControl* control = findControl(restored, name);
        ASSERT_NE(control, nullptr) << reloaded.fOut;
        if (format.fReloadedControlsShowValues)
        {
            EXPECT_EQ(control->fValue, inControlRange(*control, value));
        }
    }

    // Offline export against pevrel-render on the same input and values.
    // Ardour runs its plug-ins while the transport stands and through the
    // export's pre-roll, so the instance has played silence before the
    // region starts; the reference instance plays a second of it too. (From
    // a fresh instance only the first 64-frame batch differs: the graph
    // wakes from its sleep in silence.) How much silence Ardour ran is up to
    // its cycles: mostly whole 64-frame batches, but on a loaded machine the
    // export can start mid-batch, and batches that meet the audio at another
    // phase smooth and modulate it with other last bits (about 1e-5). So the
    // export must equal, bit for bit, the reference after one of the 64
    // lead-ins kLeadIn + k; k = 0 is tried first and is the usual one. The k
    // that matched is printed (and kept as the test's property
    // "lead_in_phase"), so a drift away from 0 shows in the log.
    //
    // On a loaded machine Ardour now and then also feeds the region 16
    // frames early (the plug-in meets the audio at phase 48) without moving
    // the start of its capture along: the file then holds the plug-in's
    // output from 80 frames after the audio's start instead of 64, the
    // latency it reports, bit for bit the reference shifted 16 frames early.
    // The plug-in's own output is the same as in an export that matches. A
    // file that equals the reference bit for bit at a shift is therefore
    // exported again, a few times; one that never matches unshifted fails.
    // A file cut short or of another shape is spoiled as well, and made
    // again in the same way.
    constexpr int kShiftedExports = 3;
    for (int run = 1, spoiled = 0;; ++run)
    {
        const sHostRun exported = exportSession(dir);
        sAudio host;
        if (const std::string why = spoiledShape(exported, fDir.file("ardour.wav"), audio.frameCount(), host);
            !why.empty())
        {
            ASSERT_LT(++spoiled, kSpoiledExports) << "Ardour spoiled every export; the last: " << why;
            std::printf("%s: export %d is spoiled (%s): exporting again\n", format.fFormat, run, why.c_str());
            continue;
        }
        sExportMatch match;
        ASSERT_NO_FATAL_FAILURE(matchReference(host, audio, match));
        if (match.fPhase >= 0)
        {
            std::printf("%s: the export equals the reference after a lead-in of %lld frames (phase %lld)\n",
                        format.fFormat, static_cast<long long>(kLeadIn + match.fPhase),
                        static_cast<long long>(match.fPhase));
            RecordProperty("lead_in_phase", static_cast<int>(match.fPhase));
            return;
        }
        if (match.fShiftedPhase < 0 || run - spoiled == kShiftedExports)
        {
            ADD_FAILURE() << "the export equals the reference after no lead-in of " << kLeadIn << " to "
                          << kLeadIn + 63 << " frames; after " << kLeadIn << " the first difference is at frame "
                          << match.fAtWholeBatches.fFirstDifference << ", the largest "
                          << match.fAtWholeBatches.fLargest << "; the nearest shift is " << match.fLag.fLag
                          << " frames (positive: late), the largest difference there " << match.fLag.fLargest
                          << (match.fShiftedPhase < 0 ? "" : ", bit for bit in every export");
            return;
        }
        std::printf("%s: export %d equals the reference shifted by %lld frames (positive: late) after a lead-in of "
                    "%lld frames: Ardour captured off its own alignment; exporting again\n",
                    format.fFormat, run, static_cast<long long>(match.fLag.fLag),
                    static_cast<long long>(kLeadIn + match.fShiftedPhase));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ArdourHostTest, ::testing::ValuesIn(sArdourFormatCases),
                         [](const ::testing::TestParamInfo<sArdourFormatCase>& iInfo) { return iInfo.param.fFormat; });

namespace {

/// A session's automation and where it must sound in the export.
struct sAutomationCase
{
    const char* fName;
    /// TintoraSession.lua's "Name@F=v,..."
    const char* fAutomation;
    /// The automated step that changes the sound first.
    int64_t fPoint;
    /// The step after which the sound resumes (the bypass going off); -1
    /// where there is none.
    int64_t fResume;
};

// OutGain halves at a frame inside a 1,024-frame cycle of Ardour's, off a
// batch's boundary and on one; the bypass goes on and off again.
const sAutomationCase sAutomationCases[] = {
    {"outgain", "OutGain@0=1,30001=0.5", 30001, -1},
    {"outgain-on-grid", "OutGain@0=1,30016=0.5", 30016, -1},
    {"bypass", "BypassSwitch@0=0,20000=1,40000=0", 20000, 40000},
};

/// Where two exports first differ: -1 where they never do.
int64_t firstDifference(const sAudio& iA, const sAudio& iB)
{
    for (std::size_t i = 0; i < iA.fChannels[0].size(); ++i)
        if (iA.fChannels[0][i] != iB.fChannels[0][i] || iA.fChannels[1][i] != iB.fChannels[1][i])
            return static_cast<int64_t>(i);
    return -1;
}

class ArdourAutomationTest : public ArdourSessionFixture
{
protected:
    /// Session iName exported with cycles of iCycle frames, equal to
    /// iReference before iNotBefore. On a loaded machine Ardour now and then
    /// spoils an export: a file cut short or of another shape, or sound fed
    /// to the plug-in off its own alignment (as the export test above
    /// tells), which differs from the reference before the automation, often
    /// from frame 0. Such an export is named and made again; one that is
    /// never right fails.
    void exportChecked(const std::string& iName, int iCycle, const sAudio& iReference, int64_t iNotBefore,
                       sAudio& oAudio)
    {
        std::string why;
        for (int run = 1; run <= kSpoiledExports; ++run)
        {
            why = spoiledShape(exportSession(fDir.file(iName), iCycle), fDir.file("ardour.wav"),
                               iReference.frameCount(), oAudio);
            const int64_t first = why.empty() ? firstDifference(iReference, oAudio) : -1;
            if (why.empty() && (first < 0 || first >= iNotBefore))
                return;
            if (why.empty())
                why = "it differs from the reference at frame " + std::to_string(first) + ", before the automation";
            std::printf("%s, cycles of %d: export %d is spoiled (%s): exporting again\n", iName.c_str(), iCycle, run,
                        why.c_str());
        }
        FAIL() << "Ardour spoiled every export of " << iName << " in cycles of " << iCycle << "; the last: " << why;
    }

    /// Session "reference" (no automation) exported with cycles of iCycle
    /// frames: an export equal to iRendered (pevrel-render of the same input
    /// after the usual lead-in) bit for bit; a spoiled one is named and made
    /// again.
    void referenceExport(int iCycle, const sAudio& iRendered, sAudio& oAudio)
    {
        std::string why;
        for (int run = 1; run <= kSpoiledExports; ++run)
        {
            why = spoiledShape(exportSession(fDir.file("reference"), iCycle), fDir.file("ardour.wav"),
                               iRendered.frameCount() - kLeadIn, oAudio);
            const int64_t first = why.empty() ? compareAfter(oAudio, iRendered, kLeadIn).fFirstDifference : -1;
            if (why.empty() && first < 0)
                return;
            if (why.empty())
                why = "it differs from pevrel-render's at frame " + std::to_string(first);
            std::printf("reference, cycles of %d: export %d is spoiled (%s): exporting again\n", iCycle, run,
                        why.c_str());
        }
        FAIL() << "Ardour spoiled every export of the reference in cycles of " << iCycle << "; the last: " << why;
    }
};

/// Ardour's cycles: one batch, its default, and four thousand frames.
constexpr int kAutomationCycles[] = {64, 1024, 4096};

} // namespace

// A step of a parameter that Ardour's automation places at a known frame:
// both formats are told it where Ardour's own plug-ins are (neither takes
// MIDI, so Ardour splits its cycle at the point; the VST3 reads the point's
// offset in the cycle), Ardour handing it with the cycle whose output is due
// at the point; both play it from the first of the plug-in's batches heard
// at or after the point, within 64 frames after it in the export (a point
// on a batch boundary at once), and the two formats export the same session
// bit for bit: OutGain's step and the bypass going on and off again (the
// two resume alike after it).
TEST_F(ArdourAutomationTest, AnAutomatedStepLandsWithinABatchOfItsPointAndBothFormatsExportAlike)
{
    if (const std::string why = whyNoArdour(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(scanVst3());
    // Each session is made once and exported in each cycle size.
    const sAudio audio = input();
    sAudio rendered;
    ASSERT_NO_FATAL_FAILURE(renderReference(audio, kLeadIn, {}, rendered));
    sHostRun made;
    ASSERT_NO_FATAL_FAILURE(makeSession(sArdourFormatCases[1], "reference", audio, {}, made));
    for (const sAutomationCase& c : sAutomationCases)
        for (const sArdourFormatCase& format : sArdourFormatCases)
        {
            ASSERT_NO_FATAL_FAILURE(
                makeSession(format, std::string(c.fName) + "-" + format.fFormat, audio, {c.fAutomation}, made));
        }
    for (const int cycle : kAutomationCycles)
    {
        SCOPED_TRACE("cycles of " + std::to_string(cycle));
        sAudio reference;
        ASSERT_NO_FATAL_FAILURE(referenceExport(cycle, rendered, reference));
        for (const sAutomationCase& c : sAutomationCases)
        {
            SCOPED_TRACE(c.fName);
            sAudio exports[2];
            for (int f = 0; f < 2; ++f)
            {
                const sArdourFormatCase& format = sArdourFormatCases[f];
                SCOPED_TRACE(format.fFormat);
                ASSERT_NO_FATAL_FAILURE(exportChecked(std::string(c.fName) + "-" + format.fFormat, cycle, reference,
                                                      c.fPoint - 64, exports[f]));
                const int64_t landed = firstDifference(reference, exports[f]);
                std::printf("%s %s, cycles of %d: the step at frame %lld sounds from frame %lld (%+lld)\n",
                            format.fFormat, c.fName, cycle, static_cast<long long>(c.fPoint),
                            static_cast<long long>(landed), static_cast<long long>(landed - c.fPoint));
                EXPECT_GE(landed, c.fPoint);
                EXPECT_LT(landed, c.fPoint + 64);
                if (c.fResume >= 0)
                {
                    // The effect resumes from where it rested, in both formats
                    // alike: how far that is from a run never bypassed.
                    double largest = 0.0;
                    for (std::size_t ch = 0; ch < 2; ++ch)
                        for (int64_t i = c.fResume + 64; i < c.fResume + 64 + 2400; ++i)
                            largest = std::max(largest, std::fabs(static_cast<double>(
                                                            exports[f].fChannels[ch][static_cast<std::size_t>(i)] -
                                                            reference.fChannels[ch][static_cast<std::size_t>(i)])));
                    std::printf("%s %s: the 2,400 frames after the resume differ from a run never bypassed by up to "
                                "%g\n",
                                format.fFormat, c.fName, largest);
                }
            }
            EXPECT_EQ(firstDifference(exports[0], exports[1]), -1) << "the LV2's export against the VST3's";
        }
    }
}
