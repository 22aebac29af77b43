// The audio-file script functions through a headless window: WAV and AIFF
// fixtures of our own in domain "user", loaded into wave slots, compared,
// mixed, handed to a reader standing in for a sample player, spliced; the
// audio recorder's capture saved and drawn; every bad argument reported
// through proc.
#include "GUI/GUIAudioFiles.h"
#include "GUIWindowFixture.h"

#include "../../audio/BlockSystem/TestBlocks.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Container.h"
#include "Resources/Utils/ResourceUtils.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using Diluculum::LuaValueList;
using GUIWindowTest::WindowFixture;
using PevrelTest::makeAiff16;
using PevrelTest::makeWav16;

// Built from the range and not from a C string, so zero bytes inside the audio data are kept.
std::string bytesOf(const AudioFileTest::Bytes& iBytes)
{
    return std::string(iBytes.begin(), iBytes.end());
}

/// A WAV of 24-bit PCM or 32-bit float samples.
std::string makeWav(const std::vector<float>& iInterleaved, int iChannels, int iRate, int iBits)
{
    using namespace AudioFileTest;
    Writer data;
    for (const float sample : iInterleaved)
    {
        // For 24 bits the sample is scaled, rounded and cut to its low three bytes, which keeps
        // negative values in two's complement: 1.0 becomes 0x7FFFFF and -1.0 becomes 0x800001.
        // Samples must lie within -1 to 1, as a larger one would wrap around in the mask.
        if (iBits == 32)
            data.leFloat(sample);
        else
            data.le24(static_cast<uint32_t>(std::lround(sample * 8388607.0f)) & 0xFFFFFF);
    }
    // In a WAV header, format tag 3 stands for IEEE float and 1 for integer PCM. The tag has to
    // agree with how the samples were written above.
    return bytesOf(riff({wavChunk("fmt ", fmtBody(iBits == 32 ? 3 : 1, uint16_t(iChannels), uint32_t(iRate),
                                                  uint16_t(iBits))),
                         wavChunk("data", data)}));
}

std::vector<float> rampSamples(int iSamples, float iScale = 1.0f)
{
    std::vector<float> samples(static_cast<size_t>(iSamples));
    for (int i = 0; i < iSamples; ++i)
        samples[static_cast<size_t>(i)] = iScale * (static_cast<float>(i % 200) / 100.0f - 1.0f) * 0.9f;
    return samples;
}

/// A recorder stand-in that remembers what it was asked.
class cFakeScratchPad final : public Model::iAudioScratchPad
{
public:
    bool hasRecording() override { return true; }
    const void* lockWave(int32_t& oSize, float, int32_t, int32_t, bool) override
    {
        oSize = 0;
        return nullptr;
    }
    void unlockWave(const void*) override {}
    // One known length for turning fractions into frames: 0.25 of 44100 is 11025.
    int32_t getFrameCount() override { return 44100; }
    void getOverview(int32_t iFrom, int32_t iTo, bool, int32_t iPoints, std::vector<float>& ioOverview) override
    {
        fFrom = iFrom;
        fTo = iTo;
        ioOverview.assign(static_cast<size_t>(iPoints), 0.25f);
    }
    // -1 is a value no valid range contains, so a getOverview that was never called shows up in
    // the checks.
    int32_t fFrom = -1;
    int32_t fTo = -1;
};

class GUIAudioFiles : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // Written here so that the boot script is in place before files() makes the window.
        writeApp("GUIBoot.lua", "booted = true\n");
    }

    /// Writes the files (user domain), then makes the window.
    void files(const std::vector<std::pair<std::string, std::string>>& iFiles)
    {
        // The resources come first and the window after them. Texts presented while the window was
        // made are then dropped, so a test sees only what its own script calls report.
        for (const auto& [path, bytes] : iFiles)
            writeResource("user", path, bytes);
        makeWindow();
        fPresenter->fTexts.clear();
    }

    // Needs the window, so files() has to have run.
    cGUIAudioFiles& audio() { return fWindow->getAudioFiles(); }
    // at() throws when the slot does not exist, so a failed load ends the test here and not in a
    // read out of range.
    tWaveData slotData(size_t iSlot) { return tWaveData(audio().getSlots().at(iSlot).fResource, false); }

    /// What proc reports for a standard exception of the function.
    static std::string report(const std::string& iName, const std::string& iMessage)
    {
        // The texts are compared whole, so the two spaces after "proc" and after the function's
        // name are part of the format.
        return getFatalErrorText(false) + "cLuaGGUIWindow proc  caught exception: " + iName + "  " + iMessage;
    }

    std::string userFile(const std::string& iPath)
    {
        // Opened as binary because the result is parsed as a WAV. A file that cannot be opened
        // gives an empty string.
        std::ifstream in(getPevrelGlobals()->getFullPath("user", iPath, false), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

} // namespace

TEST_F(GUIAudioFiles, LoadsWavAndAiffFilesIntoSlotsWithTheirLengthAndRate)
{
    struct sFileCase
    {
        const char* fPath;
        std::string fBytes;
        int fFrames;
        int fRate;
    };
    // Lengths are expected in frames: 600 interleaved stereo samples are 300 frames, and 200 are
    // 100. The cases cover 16-bit, 24-bit and float WAV and one AIFF, each with its own rate
    // except the first, which keeps 44100.
    const sFileCase cases[] = {
        {"a/mono16.wav", makeWav16(rampSamples(300), 1, 44100), 300, 44100},
        {"a/stereo16.wav", makeWav16(rampSamples(600), 2, 48000), 300, 48000},
        {"a/mono24.wav", makeWav(rampSamples(100), 1, 96000, 24), 100, 96000},
        {"a/stereoFloat.wav", makeWav(rampSamples(200), 2, 22050, 32), 100, 22050},
        {"a/mono16.aif", makeAiff16(rampSamples(50), 1, 32000), 50, 32000},
    };
    std::vector<std::pair<std::string, std::string>> written;
    for (const sFileCase& c : cases)
        written.emplace_back(c.fPath, c.fBytes);
    files(written);
    // The slot list starts empty and each load takes the next slot, so the case's index is also
    // its slot number. The cases have to be loaded in order for this to hold.
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const sFileCase& c = cases[i];
        SCOPED_TRACE(c.fPath);
        const LuaValueList r = run(std::string("local s = cppProc.loadWavFile('user', '") + c.fPath +
                                   "', false) return s, cppProc.getWavLength(s), cppProc.getWavRate(s)");
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].asInteger(), static_cast<int32_t>(i));
        EXPECT_EQ(r[1].asInteger(), c.fFrames);
        EXPECT_EQ(r[2].asInteger(), c.fRate);
    }
    // The same file twice takes two consecutive slots; a missing one none.
    const LuaValueList again = run("return cppProc.loadWavFile('user', 'a/mono16.wav', false), "
                                   "cppProc.loadWavFile('user', 'a/mono16.wav', false), "
                                   "cppProc.loadWavFile('user', 'a/none.wav', false)");
    // The five cases hold slots 0 to 4, so the two further loads get 5 and 6. The missing file
    // gives -1, adds no slot and reports nothing, which leaves seven slots in all.
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].asInteger(), 5);
    EXPECT_EQ(again[1].asInteger(), 6);
    EXPECT_EQ(again[2].asInteger(), -1);
    EXPECT_EQ(audio().getSlots().size(), 7u);
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

TEST_F(GUIAudioFiles, ComparesTwoFilesSampleBySample)
{
    std::vector<float> changed = rampSamples(400);
    // One sample out of 400 differs by 0.25, and 0.25 is the expected result. With a single
    // changed sample, the largest difference and the sum of differences are the same, so this case
    // does not tell them apart.
    changed[123] += 0.25f;
    files({{"c/a.wav", makeWav(rampSamples(400), 1, 44100, 32)},
           {"c/same.wav", makeWav(rampSamples(400), 1, 44100, 32)},
           {"c/changed.wav", makeWav(changed, 1, 44100, 32)},
           {"c/stereo.wav", makeWav(rampSamples(800), 2, 44100, 32)},
           {"c/twice.wav", makeWav(rampSamples(800), 1, 44100, 32)},
           {"c/empty.wav", makeWav({}, 1, 44100, 32)}});
    struct sCompareCase
    {
        const char* fFirst;
        const char* fSecond;
        double fDifference;
    };
    // 1.0 is also the answer for files that cannot be compared. twice and stereo hold the same 800
    // samples but differ in channels, a and twice differ in length, and an empty file gives 1.0
    // even against itself.
    const sCompareCase cases[] = {
        {"c/a.wav", "c/a.wav", 0.0},         {"c/a.wav", "c/same.wav", 0.0},
        {"c/a.wav", "c/changed.wav", 0.25},  {"c/twice.wav", "c/stereo.wav", 1.0},
        {"c/a.wav", "c/twice.wav", 1.0},     {"c/empty.wav", "c/empty.wav", 1.0},
    };
    for (const sCompareCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.fFirst) + " " + c.fSecond);
        const LuaValueList r = run(std::string("return cppProc.compareWavFiles('user', '") + c.fFirst +
                                   "', false, 'user', '" + c.fSecond + "', false)");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NEAR(r[0].asNumber(), c.fDifference, 1e-6);
    }
}

TEST_F(GUIAudioFiles, AddSampleDataMixesIntoACopyWithItsFades)
{
    const std::vector<float> constant(2000, 0.5f);
    // The source is mono with 2000 frames. The target's 4000 samples are interleaved over two
    // channels, so it has 2000 frames as well, all silent.
    files({{"m/source.wav", makeWav(constant, 1, 44100, 32)},
           {"m/target.wav", makeWav(std::vector<float>(4000, 0.0f), 2, 44100, 32)}});
    run("src = cppProc.loadWavFile('user', 'm/source.wav', false) "
        "dst = cppProc.loadWavFile('user', 'm/target.wav', false)");
    // The weights below are measured against the sample as it was loaded, so the checks do not
    // rest on how the parser scales it.
    const float source = slotData(0)->getChannelBegin(0)[0];
    ASSERT_GT(source, 0.0f);
    struct sFadeCase
    {
        const char* fName;
        int fMode;
        float fGain;
        float fFirst; ///< weight of the first mixed sample
        float fLast;
    };
    // The fades are exponential over the 1000 frames. Fading in, frame i has the weight 0.001 *
    // 10^(3 * (i + 1) / 1000), so it begins near 0.001 and ends at exactly 1, both times the gain.
    // Fading out, the exponent runs from 3 * 999 / 1000 down to 0: the first frame has about 0.993
    // and the last 0.001.
    const sFadeCase cases[] = {
        {"plain", 0, 1.0f, 1.0f, 1.0f},
        {"gain", 0, 0.5f, 0.5f, 0.5f},
        {"fade in", 2, 0.8f, 0.001f * 0.8f * std::pow(10.0f, 0.003f), 0.8f},
        {"fade out", -1, 1.0f, 0.001f * std::pow(10.0f, 3.0f * 999.0f / 1000.0f), 0.001f},
    };
    for (const sFadeCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // Slot 1 carries over from case to case, so it already holds the earlier mixes. Each case
        // therefore compares with its own state before the call. This handle is also what the old
        // samples are read through once the slot has new data.
        const tWaveData before = slotData(1);
        const float* published = before->getChannelBegin(1);
        std::vector<float> kept(published, published + before->getNumFrames());
        fPresenter->fTexts.clear();
        // The arguments are the source slot, its first frame and channel, the frame count, then
        // the target slot, its first frame and channel, and last the fade mode and the gain.
        run("cppProc.addSampleData(src, 100, 0, 1000, dst, 50, 1, " + std::to_string(c.fMode) + ", " +
            std::to_string(c.fGain) + ")");
        EXPECT_EQ(fPresenter->fTexts, std::vector<std::string>{"DEPRECATED, is this used? addSampleData"});
        const tWaveData after = slotData(1);
        ASSERT_NE(after.get(), before.get()) << "the mix goes into new data";
        EXPECT_EQ(std::vector<float>(published, published + before->getNumFrames()), kept)
            << "data a reader may hold is never written";
        const float* mixed = after->getChannelBegin(1);
        // Within the rounding of adding to what the earlier cases mixed in.
        EXPECT_NEAR(mixed[50] - kept[50], c.fFirst * source, 1e-6f);
        EXPECT_NEAR(mixed[1049] - kept[1049], c.fLast * source, 1e-6f);
        // 1000 frames from frame 50 on end at frame 1049. Frames 49 and 1050 are the neighbours on
        // either side and must keep their values exactly, which would catch a range that is off by
        // one.
        EXPECT_EQ(mixed[49], kept[49]);
        EXPECT_EQ(mixed[1050], kept[1050]);
        EXPECT_EQ(after->getChannelBegin(0)[60], before->getChannelBegin(0)[60]) << "other channels as they were";
    }
    // The cached file itself is unchanged: a new load sees silence.
    run("again = cppProc.loadWavFile('user', 'm/target.wav', false)");
    // src and dst took slots 0 and 1, so the new load is slot 2.
    EXPECT_EQ(slotData(2)->getChannelBegin(1)[60], 0.0f);
}

TEST_F(GUIAudioFiles, SwapWavDataHandsTheSlotsDataToAReader)
{
    files({{"s/a.wav", makeWav(rampSamples(256), 2, 44100, 32)}, {"s/b.wav", makeWav(rampSamples(256, 0.5f), 2, 44100, 32)}});
    // swapWavData is given the first name and finds the second by adding "Count" to it, so the two
    // objects must be named as a pair.
    const int32_t pointer = fModel->create("Smp_Ptr", Model::kTypeString);
    const int32_t count = fModel->create("Smp_PtrCount", Model::kTypeFloat);
    // Registers a reader for the object. It is matched by unbindWaveReader at the end of the test.
    bindWaveReader(*fModel, pointer);
    // The string object holds binary data, not text. Its bytes are copied out as 64-bit words, so
    // the word count is the size divided by 8.
    auto published = [&] {
        std::vector<uint64_t> words(static_cast<size_t>(fModel->getStringSize(pointer)) / 8);
        fModel->copyString(pointer, words.data(), static_cast<int32_t>(words.size() * 8));
        return words;
    };
    // Plays the reader's part: it raises the counter by one, as a reader that took the table
    // would, and lets the window see that in flush.
    auto acknowledge = [&] {
        fModel->setFloat(count, fModel->getFloat(count) + 1.0f);
        fWindow->flush();
    };
    run("a = cppProc.loadWavFile('user', 's/a.wav', false) b = cppProc.loadWavFile('user', 's/b.wav', false) "
        "cppProc.swapWavData(a, 'Smp_Ptr')");
    std::vector<uint64_t> words = published();
    // The size is asserted before the words are read. The first word is the address of channel 0
    // in the slot's own data, so the reader gets the samples in place and not a copy.
    ASSERT_EQ(words.size(), 4u);
    EXPECT_TRUE(isPublishedWaveTable(words.data(), 4));
    EXPECT_EQ(words[0], reinterpret_cast<uint64_t>(slotData(0)->getChannelBegin(0)));
    acknowledge();
    // A mix into slot a, then the swap hands the mixed copy over.
    run("cppProc.addSampleData(b, 0, 0, 10, a, 0, 0) cppProc.swapWavData(a, 'Smp_Ptr', false)");
    // Mixing gave slot a new data, so the address must be that of the mixed copy. A table still
    // pointing to the data from before the mix would fail here.
    words = published();
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], reinterpret_cast<uint64_t>(slotData(0)->getChannelBegin(0)));
    EXPECT_TRUE(isPublishedWaveTable(words.data(), 4));
    acknowledge();
    // Ends the binding made above while the model is still there.
    unbindWaveReader(*fModel, pointer);
    // The single text comes from the mix, so neither swap reported anything.
    EXPECT_EQ(fPresenter->fTexts, std::vector<std::string>{"DEPRECATED, is this used? addSampleData"});
}

TEST_F(GUIAudioFiles, SpliceLoopWritesTheRecordsCurvesAndTableText)
{
    // Two bars of decaying bursts every 5512 frames, stereo.
    std::vector<float> loop(2 * 44100, 0.0f);
    // The last burst ends at frame 7 * 5512 + 200 + 1999 = 40783, inside the 44100 frames.
    // Changing the spacing, the offset or the burst length has to keep that sum below the length,
    // as the writes are not checked.
    for (int hit = 0; hit < 8; ++hit)
        for (int i = 0; i < 2000; ++i)
        {
            // The decay brings a burst down to about a thousandth of its start within its 2000
            // frames, so each hit stands apart from the next. The right channel gets half the
            // level.
            const float v = std::sin(static_cast<float>(i) * 0.7f) * std::exp(-static_cast<float>(i) / 300.0f) * 0.9f;
            const size_t frame = static_cast<size_t>(hit * 5512 + 200 + i);
            loop[frame * 2] = v;
            loop[frame * 2 + 1] = v * 0.5f;
        }
    files({{"l/loop.wav", makeWav16(loop, 2, 44100)}, {"l/silent.wav", makeWav16(std::vector<float>(2000), 1, 44100)}});
    // The three objects must exist beforehand, since spliceLoop reports a name it does not find in
    // the model.
    for (const char* name : {"Recs", "CurveA", "CurveB"})
        fModel->create(name, Model::kTypeString);
    const LuaValueList r = run("return cppProc.spliceLoop('user', 'l/loop.wav', false, 64, 'Recs', 'CurveA', "
                               "'CurveB', 0.5, 0.5, 0.5)");
    ASSERT_EQ(r.size(), 2u);
    // The second result is the length in frames. In this file it happens to equal the sample rate;
    // the silent file further down gives 2000 at the same rate and tells the two apart.
    EXPECT_EQ(r[1].asInteger(), 44100);
    const cTransientAnalysis& analysis = audio().getTransients();
    // Eight bursts went in, but the test asks for no more than four transients, which is enough
    // for the checks of the first and second record.
    ASSERT_GE(analysis.fTransients.size(), 4u);
    std::vector<char> records(static_cast<size_t>(fModel->getStringSize(id("Recs"))));
    // Recs holds the analysis records as raw memory, 72 bytes each, and the comparison below is
    // byte for byte. A change to the layout of cTransientInfo therefore changes what the model
    // object contains.
    ASSERT_EQ(records.size(), analysis.fTransients.size() * 72);
    fModel->copyString(id("Recs"), records.data(), static_cast<int32_t>(records.size()));
    EXPECT_EQ(std::memcmp(records.data(), analysis.fTransients.data(), records.size()), 0);
    // The curves are stored as 4-byte floats, one for each of the 64 segments asked for in the
    // call.
    EXPECT_EQ(static_cast<size_t>(fModel->getStringSize(id("CurveA"))), analysis.fPeakCurve.size() * 4);
    EXPECT_EQ(static_cast<size_t>(fModel->getStringSize(id("CurveB"))), analysis.fOnsetCurve.size() * 4);
    EXPECT_EQ(analysis.fPeakCurve.size(), 64u);
    // The table text, record by record in its format.
    const std::string text = r[0].asString();
    const cTransientInfo& first = analysis.fTransients[0];
    char head[256];
    // The beginning is built by hand here, so the number formats are checked on their own. The
    // comparison with transientTableText alone would pass even if both sides changed together.
    std::snprintf(head, sizeof(head), "{[1] = { peakVal=%.7f, transVal=%.7f, samplePos=%d, ", first.fPeakVal,
                  first.fTransVal, first.fSamplePos);
    EXPECT_EQ(text.rfind(head, 0), 0u) << text.substr(0, 200);
    EXPECT_EQ(text, transientTableText(analysis));
    // The last record closes its inner and outer braces and keeps its comma before the table ends:
    // six characters.
    EXPECT_EQ(text.substr(text.size() - 6), " } },}");
    EXPECT_NE(text.find("[2] = { peakVal="), std::string::npos);

    // A file without transients: "{}", and the records object emptied.
    const LuaValueList quiet = run("return cppProc.spliceLoop('user', 'l/silent.wav', false, 16, 'Recs', "
                                   "'CurveA', 'CurveB', 0.5, 0.5, 0.5)");
    ASSERT_EQ(quiet.size(), 2u);
    EXPECT_EQ(quiet[0].asString(), "{}");
    EXPECT_EQ(quiet[1].asInteger(), 2000);
    // The loop before left records in this object, so size 0 shows that they were cleared and not
    // just that nothing was written.
    EXPECT_EQ(fModel->getStringSize(id("Recs")), 0);
}

TEST_F(GUIAudioFiles, TheRecordersCaptureIsSavedAndDrawn)
{
    // No files are needed, but this call also makes the window that the script calls run in.
    files({});
    for (const char* name : {"Points"})
        fModel->create(name, Model::kTypeString);
    // Without a recorder: nothing happens and nothing is written.
    EXPECT_TRUE(run("return cppProc.saveWaveFileFromAudioRecorder('takes/none.wav')").empty());
    EXPECT_TRUE(run("return cppProc.getWavePointsFromAudioRecorder('Points', 10)").empty());
    EXPECT_FALSE(getPevrelGlobals()->resourceExists("user", "takes/none.wav", false));

    // A recorder that ran in a graph.
    auto first = fModel->createObserverHandle(nullptr, false);
    auto second = fModel->createObserverHandle(nullptr, false);
    // The blocks share the window's model and the two observer handles, so a recorder built from
    // this info registers with the same model that the script functions ask.
    auto info = [&](const std::string& iName, const std::string& iClass, const std::string& iArguments) {
        Block::cConstructInfo i = BlockTest::makeInfo("Root/" + iName, iClass, iArguments);
        i.fModel = fModel;
        i.fFirstObserverHandle = first;
        i.fSecondObserverHandle = second;
        i.fParamPrefix = "R_";
        return i;
    };
    {
        auto root = BlockTest::makeRoot();
        auto level = std::make_shared<BlockTest::cTestSource>(info("src", "cTest", ""), 0.5f);
        // The chain is the constant source, the recorder and then the output, so pulling the
        // output draws the audio through the recorder.
        root->addBlock("src", level);
        Block::cBlockFactory factory;
        root->addBlock("rec", factory.create(info("rec", "cAudioRecorderAndPlayback", "size,10,enablewaveexport,1")));
        root->connect("src.out", "rec.in");
        root->connect("rec.out", "outAudio");
        root->prepare(44100.0f);
        Block::cAudioBatchBuffer out;
        out.setChannelCount(2);
        auto ports = root->getPortManager();
        // The loop runs in whole batches until 448 frames are pulled. This is the length the saved
        // file is checked against.
        for (int tick = 0; tick < 448; tick += Block::kBatchFrames)
        {
            fModel->sendNotifications(second);
            fModel->sendNotifications(first);
            // The source is woken for the tick before the output is pulled for that same tick.
            level->wake(Block::kFirstOutputPortId, tick);
            BlockTest::pull(*ports->getPortProcessor(ports->findPort("outAudio")), out, tick);
        }
        // Running the recorder has made it the model's scratch pad. The script functions find it
        // there, which is why the calls before the graph was built did nothing.
        ASSERT_NE(fModel->getAudioScratchPad(), nullptr);
        // Success returns no value at all. A failure comes back as a text, as the refused paths
        // show.
        EXPECT_TRUE(run("return cppProc.saveWaveFileFromAudioRecorder('takes/one.wav')").empty());
        const std::string saved = userFile("takes/one.wav");
        std::vector<float> samples;
        int channels = 0;
        parseWav(saved.size(), saved.data(), samples, &channels, nullptr);
        EXPECT_EQ(channels, 2);
        // The parser returns interleaved samples: 448 frames in two channels are 896.
        EXPECT_EQ(samples.size(), 448u * 2);
        run("cppProc.getWavePointsFromAudioRecorder('Points', 7)");
        // Seven points are stored as 4-byte floats, 28 bytes.
        EXPECT_EQ(fModel->getStringSize(id("Points")), 7 * 4);

        // Paths out of the user folder are refused by the resource layer:
        // the failure is the function's result text.
        for (const char* path : {"../outside.wav", "/tmp/outside.wav", "takes/../../outside.wav"})
        {
            SCOPED_TRACE(path);
            const LuaValueList r =
                run(std::string("return cppProc.saveWaveFileFromAudioRecorder('") + path + "')");
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].asString().rfind("Error in saveWaveFileFromAudioRecorder:Invalid resource name", 0), 0u)
                << r[0].asString();
        }
    }
    // The range of the points: fractions of the captured length.
    cFakeScratchPad pad;
    fModel->setAudioScratchPad(&pad);
    // Without the last argument the range is given in fractions of the length: 0.25 * 44100 =
    // 11025 and 0.5 * 44100 = 22050.
    run("cppProc.getWavePointsFromAudioRecorder('Points', 5, 0.25, 0.5)");
    EXPECT_EQ(pad.fFrom, 11025);
    EXPECT_EQ(pad.fTo, 22050);
    // With true as the last argument the two numbers are frames and go through unchanged.
    run("cppProc.getWavePointsFromAudioRecorder('Points', 5, 100, 300, true)");
    EXPECT_EQ(pad.fFrom, 100);
    EXPECT_EQ(pad.fTo, 300);
    // The model was given the address of a local object, so it has to be cleared before pad goes
    // out of scope.
    fModel->setAudioScratchPad(nullptr);
}

// The scan makes the sample manager and the stacks of the kit pieces found
// in the named domains, once per globals.
TEST_F(GUIAudioFiles, ScanAndManageSamplesLoadsTheKitPieceStacksOnce)
{
    // The layer names the sample by its file name, so this text and the file written below have to
    // agree.
    const std::string stack = "Version 4\n\nProduct 1\n\nPitch 1\nLayers\n1\t10\n\n\n1\t10\n\n\n0\n"
                              " --- Layer 1 ---\n0\t\t\t\tabcdefghijkCL_rest.wav\n";
    // Sample names carry their fields at fixed places, hence the long one.
    writeApp("Samples/abcdefghijkCL_rest.wav", makeWav16(rampSamples(64), 1, 44100));
    writeApp("Kits/000100_info.kpinfo", "x");
    // The two numbers in the file name are what the stack is later looked up by: 000100 and 036
    // give getKitPieceStack(100, 36).
    writeApp("Kits/000100_036_a.stackv3", stack);
    files({});
    // Making the window alone creates no sample manager, so the one found below comes from the
    // scan.
    EXPECT_EQ(getPevrelGlobals()->getSampleManager(), nullptr);
    EXPECT_TRUE(run("return cppProc.scanAndManageSamples({'app'})").empty());
    const std::shared_ptr<iAESampleManager> manager = getPevrelGlobals()->getSampleManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_NE(getPevrelGlobals()->getKitPieceStack(100, 36), nullptr);
    // A second call returns at the manager already made, even though the list now names another
    // domain. Comparing the pointers shows that it was not replaced.
    run("cppProc.scanAndManageSamples({'app', 'user'})");
    EXPECT_EQ(getPevrelGlobals()->getSampleManager(), manager);
    EXPECT_TRUE(fPresenter->fTexts.empty()) << fPresenter->fTexts.front();
}

TEST_F(GUIAudioFiles, BadArgumentsAreReportedThroughProc)
{
    files({{"b/mono.wav", makeWav(rampSamples(100), 1, 44100, 32)}, {"b/junk.wav", "not a wave file at all"}});
    // m becomes slot 0, the one slot in this test, with 100 mono frames. The expected messages
    // rest on these numbers.
    run("m = cppProc.loadWavFile('user', 'b/mono.wav', false)");
    fModel->create("Recs", Model::kTypeString);
    fModel->create("Smp_Ptr", Model::kTypeString);
    const std::string mismatchNumberNil = "Type mismatch: 'number' was expected but 'nil' was found.";
    struct sBadCase
    {
        const char* fChunk;
        const char* fName;
        std::string fMessage;
    };
    // A slot that is a plausible number but not in use is "no wave slot"; 1e12 and infinity are
    // "bad". Ranges are first frame plus count, so 95 and 10 give 95 to 105, past the 100 frames.
    // Two billion segments need 8 bytes each, a 4-byte float in both curves, which makes the
    // 16000000000 bytes in the message; the size is refused by the limit.
    const sBadCase cases[] = {
        {"cppProc.getWavLength(1)", "getWavLength", "getWavLength: no wave slot 1"},
        {"cppProc.getWavRate(-1)", "getWavRate", "getWavRate: no wave slot -1"},
        {"cppProc.getWavLength(1e12)", "getWavLength", "getWavLength: bad wave slot 1e+12"},
        {"cppProc.getWavLength(math.huge)", "getWavLength", "getWavLength: bad wave slot inf"},
        {"cppProc.getWavRate()", "getWavRate", mismatchNumberNil},
        {"cppProc.loadWavFile('user', 'b/mono.wav')", "loadWavFile",
         "Type mismatch: 'boolean' was expected but 'nil' was found."},
        {"cppProc.swapWavData(3, 'Smp_Ptr')", "swapWavData", "swapWavData: no wave slot 3"},
        {"cppProc.swapWavData(m, 'NoSuch')", "swapWavData", "swapWavData: no NoSuch / NoSuchCount in the model"},
        {"cppProc.addSampleData(m, 0, 1, 10, m, 0, 0)", "addSampleData", "addSampleData: no source channel 1"},
        {"cppProc.addSampleData(m, 0, 0, 10, m, 0, -1)", "addSampleData", "addSampleData: no target channel -1"},
        {"cppProc.addSampleData(m, 95, 0, 10, m, 0, 0)", "addSampleData",
         "addSampleData: source frames 95 to 105 outside its 100 frames"},
        {"cppProc.addSampleData(m, 0, 0, 10, m, -5, 0)", "addSampleData",
         "addSampleData: target frames -5 to 5 outside its 100 frames"},
        {"cppProc.addSampleData(m, 0, 0, -1, m, 0, 0)", "addSampleData",
         "addSampleData: source frames 0 to -1 outside its 100 frames"},
        {"cppProc.addSampleData(m, 0, 0, 10, 9, 0, 0)", "addSampleData", "addSampleData: no wave slot 9"},
        {"cppProc.addSampleData(m, 0, 0, 10, m)", "addSampleData", mismatchNumberNil},
        {"cppProc.compareWavFiles('user', 'b/junk.wav', false, 'user', 'b/mono.wav', false)", "compareWavFiles",
         "parseWav UNKNOWN FORMAT"},
        {"cppProc.spliceLoop('user', 'b/mono.wav', false, 0, 'Recs', 'Recs', 'Recs', 0, 0, 0)", "spliceLoop",
         "spliceLoop: bad segment count 0"},
        {"cppProc.spliceLoop('user', 'b/mono.wav', false, 2000000000, 'Recs', 'Recs', 'Recs', 0, 0, 0)",
         "spliceLoop",
         "spliceLoop: the segment curves of 16000000000 bytes is past the resource cache's limit of 214748368 bytes"},
        {"cppProc.spliceLoop('user', 'b/mono.wav', false, 8, 'Nope', 'Recs', 'Recs', 0, 0, 0)", "spliceLoop",
         "spliceLoop: no model object Nope"},
        {"cppProc.getWavePointsFromAudioRecorder('Recs', -2)", "getWavePointsFromAudioRecorder",
         "getWavePointsFromAudioRecorder: bad point count -2"},
        {"cppProc.getWavePointsFromAudioRecorder('Nope', 2)", "getWavePointsFromAudioRecorder",
         "getWavePointsFromAudioRecorder: no model object Nope"},
        {"cppProc.saveWaveFileFromAudioRecorder()", "saveWaveFileFromAudioRecorder",
         "Type mismatch: 'string' was expected but 'nil' was found."},
        {"cppProc.scanAndManageSamples('app')", "scanAndManageSamples",
         "Type mismatch: 'table' was expected but 'string' was found."},
        {"cppProc.scanAndManageSamples({1})", "scanAndManageSamples",
         "Type mismatch: 'string' was expected but 'number' was found."},
    };
    for (const sBadCase& c : cases)
    {
        SCOPED_TRACE(c.fChunk);
        // Cleared for each case, so a text left by the case before cannot stand in for a missing
        // report.
        fPresenter->fTexts.clear();
        // The error stays inside proc: the script call itself goes on and returns nothing.
        EXPECT_TRUE(run(std::string("return ") + c.fChunk).empty());
        ASSERT_FALSE(fPresenter->fTexts.empty());
        // The last text is compared, since addSampleData may present its deprecation notice before
        // the error.
        EXPECT_EQ(fPresenter->fTexts.back(), report(c.fName, c.fMessage));
    }
    // Slot m is still the only one, so none of the failing calls left a slot behind.
    EXPECT_EQ(audio().getSlots().size(), 1u);
}
