// Compressed samples. Units: DecodeCluster and the readers count stereo
// frames (items/s, "M frames/s") and output bytes (8 per frame, MB/s).
// - BM_ZVACDecode/<10 x kind A + kind B>/<0 in cache, 1 streaming>: whole
//   blocks decoded; in cache one block over and over, streaming through
//   64 MB of payload. Beside it the scalar reference decoder of the tests
//   (BM_ZVACDecodeReference) and, on the same audio as plain 16-bit stereo
//   WAV read to float, TakAudioFiles::WAVReader and JUCE's reader (not like
//   for like: a WAV is 4 bytes per frame against ZVAC's 0.5 to 1.1).
// - BM_ZVACReadStereo/<frames per call>: a loaded source read through.
// - BM_ZVACBulkLoad: open and load a whole 5 s file at priority 1 (bytes of
//   the file per second).
// - BM_ZVACPreemption: microseconds from pushing a priority-1 job for 4
//   blocks of an open source until they are loaded, while the loader runs a
//   long priority-4 job (8 MB of (9, 9) blocks, two per call).
// - BM_ZVACUnderruns: 64 streams read 64 frames per 1.45 ms batch, each
//   requesting 32768 frames ahead at priority 1; counters: underruns per
//   stream-second of audio.
#include "SamplePlayback/SampleManager.h"
#include "SamplePlayback/ZVACDecoder.h"
#include "SamplePlayback/ZVACSample.h"
#include "TakAudioFiles/TakAudioFiles.h"
#include "ZVACTestCodec.h"

#include "LogUtils/Trace.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <tuple>

namespace {

// A smoke run (the tests' brief pass) streams through 4 MB and plays a
// quarter second instead.
bool smokeRun()
{
    // The environment is read once, on the first call, and only the presence of the variable
    // counts: set to "0" it still asks for a smoke run.
    static const bool smoke = std::getenv("PEVREL_BENCH_SMOKE") != nullptr;
    return smoke;
}
int32_t streamingBytes()
{
    return smokeRun() ? 4 << 20 : 64 << 20;
}
constexpr int32_t kWavFrames = 44100 * 10;

// An in-memory stream that shares ownership of its bytes, so it stays valid after the catalog that
// opened it is gone. Each stream has its own position.
class cByteStream : public iKWResourceInputStream
{
public:
    explicit cByteStream(std::shared_ptr<const std::string> iBytes) : fBytes(std::move(iBytes)) {}
    int32_t getSize() override { return int32_t(fBytes->size()); }
    void seek(int32_t iPosition) override { fPosition = iPosition; }
    void read(int32_t iCount, void* oBuffer) override
    {
        readAt(fPosition, iCount, oBuffer);
        fPosition += iCount;
    }
    // Leaves fPosition alone, so it can be mixed with seek and read. The range must lie inside the
    // file, as memcpy checks nothing.
    void readAt(int32_t iPosition, int32_t iCount, void* oBuffer) override
    {
        std::memcpy(oBuffer, fBytes->data() + iPosition, size_t(iCount));
    }
    void getLocation(uint32_t& oHigh, uint32_t& oLow, int32_t, int*) override { oHigh = oLow = 0; }

private:
    std::shared_ptr<const std::string> fBytes;
    int32_t fPosition = 0;
};

/// A one-entry-per-file catalog over files held in memory.
class cFileCatalog : public iKWResourceCatalog
{
public:
    // Names and files grow together, so the returned index is valid for both and is what a
    // cResourceEntryRef to this entry needs.
    int32_t add(std::string iName, std::string iBytes)
    {
        fNames.push_back(std::move(iName));
        fFiles.push_back(std::make_shared<const std::string>(std::move(iBytes)));
        return int32_t(fFiles.size() - 1);
    }
    int32_t getCount() override { return int32_t(fFiles.size()); }
    void getName(int32_t iIndex, int* oName) override
    {
        const std::string& name = fNames[size_t(iIndex)];
        // Runs one step past the last character to write the closing 0, so oName needs room for
        // size + 1 ints: "s.zvac" writes 7.
        for (size_t i = 0; i <= name.size(); ++i)
            oName[i] = i < name.size() ? name[i] : 0;
    }
    uint32_t getModifiedTime(int32_t) override { return 0; }
    void getLocation(int32_t iIndex, uint32_t& oHigh, uint32_t& oLow, int32_t, int*) override
    {
        oHigh = 0;
        // Made-up locations that only need to differ between entries: entry 1 gives 1048576. They
        // say nothing of file sizes, and stay distinct for the first 4096 entries, after which the
        // shift wraps at 32 bits.
        oLow = uint32_t(iIndex) << 20;
    }
    int32_t find(const int*) override { return -1; }
    bool isCatalog(int32_t) override { return false; }
    std::unique_ptr<iKWResourceCatalog> openCatalog(int32_t) override { return nullptr; }
    std::unique_ptr<iKWResourceInputStream> openStream(int32_t iIndex) override
    {
        return std::make_unique<cByteStream>(fFiles[size_t(iIndex)]);
    }

private:
    std::vector<std::string> fNames;
    std::vector<std::shared_ptr<const std::string>> fFiles;
};

/// A file of one kind pair with random codes, iBlocks blocks.
std::string randomFile(int32_t iKindA, int32_t iKindB, int32_t iBlocks)
{
    // A block is 32 sub-blocks of 64 frames, 2048 frames in all. The size of a sub-block depends
    // only on the two kinds and is 0 when both channels are silent.
    const int32_t size = zvacSubBlockBytes(iKindA, iKindB);
    std::string payload(size_t(size) * 32 * size_t(iBlocks), '\0');
    // Seeded from the pair, (4, 1) giving 41, so a pair has the same bytes in every run and
    // timings stay comparable.
    std::mt19937 random(uint32_t(iKindA * 10 + iKindB));
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(random());
    // Overwrites one byte per channel of non-zero kind, at offsets 0 and 2 of each sub-block, with
    // a value from 40 to 239. With one such channel only offset 0 is set. The size > 0 test must
    // come first: it keeps the division from running with a zero size.
    for (size_t s = 0; size > 0 && s < payload.size() / size_t(size); ++s)
        for (size_t c = 0; c < size_t((iKindA != 0) + (iKindB != 0)); ++c)
            payload[s * size_t(size) + 2 * c] = char(40 + random() % 200);
    // The file is a 296-byte header, then one 16-byte table entry per block, then the payload.
    // With 2000 blocks the table takes 32000 bytes and the payload starts at 32296.
    std::string file(296, '\0');
    auto put = [&](size_t iAt, uint32_t iValue) { std::memcpy(&file[iAt], &iValue, 4); };
    const float rate = 44100.0f;
    put(0, kZVACMagicForm2);
    put(4, 2);
    put(8, uint32_t(iBlocks) * 2048);
    std::memcpy(&file[20], &rate, 4);
    put(24, 296);
    put(32, 296 + 16 * uint32_t(iBlocks));
    put(36, uint32_t(payload.size()));
    for (int32_t b = 0; b < iBlocks; ++b)
    {
        std::string entry(16, '\0');
        // Counted from the start of the payload, not of the file. Every block has the same kinds,
        // so block b simply starts b block sizes in.
        const uint32_t offset = uint32_t(b * size * 32);
        std::memcpy(&entry[8], &offset, 4);
        entry[12] = char(iKindA);
        entry[13] = char(iKindB);
        file += entry;
    }
    return file + payload;
}

/// randomFile, made once per pair and size for the kernel and the reference.
const std::string& cachedRandomFile(int32_t iKindA, int32_t iKindB, int32_t iBlocks)
{
    // Map nodes do not move, so a returned reference stays good while later pairs are added. A
    // finished file holds at least its header, so an empty string can only mean a new entry.
    static std::map<std::tuple<int32_t, int32_t, int32_t>, std::string> files;
    std::string& file = files[{iKindA, iKindB, iBlocks}];
    if (file.empty())
        file = randomFile(iKindA, iKindB, iBlocks);
    return file;
}

// Copies the file into a stream of its own and loads every block up front, so the decode loops
// that use the result time no loading.
std::unique_ptr<cAEZVACStreamData> loaded(const std::string& iFile)
{
    auto data = std::make_unique<cAEZVACStreamData>(
        std::make_shared<cByteStream>(std::make_shared<const std::string>(iFile)), nullptr);
    for (int32_t b = 0; b < data->blockCount(); ++b)
        data->LoadBlock(b);
    return data;
}

int32_t blocksFor(int32_t iKindA, int32_t iKindB, bool iStreaming)
{
    // The floor of 1 avoids dividing by zero for pair (0, 0). That pair then counts 32 bytes a
    // block: 64 MB would give 2097152 blocks, which the cap cuts to 524288, or 2^30 frames. Twice
    // that cap would be 2^31 frames, too many for an int32_t.
    const int32_t size = std::max(zvacSubBlockBytes(iKindA, iKindB), 1) * 32;
    // Two silent channels take no bytes: as many blocks as a frame count holds.
    return iStreaming ? std::min(streamingBytes() / size, 1 << 19) : 1;
}

void BM_ZVACDecode(benchmark::State& ioState)
{
    // The decimal digits of the argument are the kinds: 41 is kind 4 on the left and kind 1 on the
    // right.
    const int32_t kindA = int32_t(ioState.range(0) / 10), kindB = int32_t(ioState.range(0) % 10);
    const auto data = loaded(cachedRandomFile(kindA, kindB, blocksFor(kindA, kindB, ioState.range(1) != 0)));
    static float left[2048], right[2048];
    int32_t block = 0;
    for (auto _ : ioState)
    {
        cAEZVACSample::DecodeCluster(*data, block, 0, 32, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        // With a single block this wraps after every pass and stays on block 0, which is the
        // in-cache case. The streaming case walks the whole payload before it returns to a block.
        if (++block == data->blockCount())
            block = 0;
    }
    ioState.SetItemsProcessed(int64_t(ioState.iterations()) * 2048);
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * 2048 * 8);
}

void BM_ZVACDecodeReference(benchmark::State& ioState)
{
    const int32_t kindA = int32_t(ioState.range(0) / 10), kindB = int32_t(ioState.range(0) % 10);
    // Takes the same cached file as BM_ZVACDecode for equal arguments, so both decoders work on
    // identical bytes.
    const auto data = loaded(cachedRandomFile(kindA, kindB, blocksFor(kindA, kindB, ioState.range(1) != 0)));
    const int32_t size = zvacSubBlockBytes(kindA, kindB);
    static float left[2048], right[2048];
    int32_t block = 0;
    for (auto _ : ioState)
    {
        const uint8_t* bytes = data->payload() + data->block(block).fOffset;
        // Decodes one sub-block at a time, where the kernel takes 32 in one call: sub-block 31
        // fills frames 1984 to 2047. For pair (0, 0) the size is 0 and the byte pointer stays put.
        for (int32_t s = 0; s < 32; ++s)
            PevrelTest::referenceDecodeSubBlock(bytes + s * size, kindA, kindB, left + 64 * s, right + 64 * s);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        if (++block == data->blockCount())
            block = 0;
    }
    ioState.SetItemsProcessed(int64_t(ioState.iterations()) * 2048);
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * 2048 * 8);
}

/// The same audio as a 16-bit stereo WAV, written by JUCE.
const juce::MemoryBlock& zvacWavFile()
{
    // Written on the first call and kept for the whole run. Readers made over it without a copy
    // rely on the block staying alive and unchanged.
    static juce::MemoryBlock file;
    if (file.getSize() != 0)
        return file;
    juce::AudioBuffer<float> audio(2, kWavFrames);
    for (int i = 0; i < kWavFrames; ++i)
    {
        // The same two sines as in encodedFile. Change them together, or the WAV and the encoded
        // file no longer hold the same signal.
        audio.setSample(0, i, 0.5f * std::sin(float(i) * 0.01f));
        audio.setSample(1, i, 0.4f * std::sin(float(i) * 0.013f));
    }
    auto* stream = new juce::MemoryOutputStream(file, false);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream, 44100.0, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer(audio, 0, kWavFrames);
    // The writer owns the stream. Destroying it completes the header and brings the block to its
    // final size, so this has to happen before the file is handed out.
    writer.reset();
    return file;
}

void BM_WavToFloat_Pevrel(benchmark::State& ioState)
{
    const juce::MemoryBlock& file = zvacWavFile();
    TakAudioFiles::MemoryByteReader source(file.getData(), file.getSize());
    TakAudioFiles::WAVReader reader(source);
    static float interleaved[2048 * 2];
    int32_t at = 0;
    for (auto _ : ioState)
    {
        reader.readFloatFrames(at, 2048, interleaved);
        benchmark::DoNotOptimize(interleaved);
        // The starts run 0, 2048 and so on to 440320, then go back to 0. BM_WavToFloat_Juce steps
        // the same way, so both readers visit the same positions.
        at = at + 2048 >= kWavFrames ? 0 : at + 2048;
    }
    ioState.SetItemsProcessed(int64_t(ioState.iterations()) * 2048);
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * 2048 * 8);
}

void BM_WavToFloat_Juce(benchmark::State& ioState)
{
    juce::WavAudioFormat format;
    // The reader takes over the input stream, which refers to the static block and does not copy
    // it.
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::MemoryInputStream(zvacWavFile(), false), true));
    juce::AudioBuffer<float> block(2, 2048);
    int32_t at = 0;
    for (auto _ : ioState)
    {
        reader->read(&block, 0, 2048, at, true, true);
        benchmark::DoNotOptimize(block.getReadPointer(0));
        at = at + 2048 >= kWavFrames ? 0 : at + 2048;
    }
    ioState.SetItemsProcessed(int64_t(ioState.iterations()) * 2048);
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * 2048 * 8);
}

/// An encoded 5 s stereo file of the test signal.
const std::string& encodedFile()
{
    // Encoded once, on first use. The 220500 frames per channel are shared by the read, bulk load
    // and underrun benchmarks.
    static const std::string file = [] {
        std::vector<float> left(44100 * 5), right(left.size());
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = 0.5f * std::sin(float(i) * 0.01f);
            right[i] = 0.4f * std::sin(float(i) * 0.013f);
        }
        return PevrelTest::encodeZVAC(left, right, {}).fZvac;
    }();
    return file;
}

/// A manager that never starts: jobs pushed by sources are run by hand.
struct sHandLoaded
{
    sHandLoaded() : fSource(*fManager, makeFile())
    {
        fSource.AddUsers(1);
        // Called directly on this thread, as no loader is running: priority 1, from block 0, all
        // blocks, with progress starting at 0.
        fSource.RunLoadJob({1, 0, &fSource, 0, kAllBlocks}, 0);
    }
    cAESampleFileRef makeFile()
    {
        // The catalog is still empty here, so the file gets index 0, the index used for the main
        // entry below.
        fCatalog->add("s.zvac", encodedFile());
        cAESampleFileRef file;
        file.fName = "s";
        file.fMainEntry = cResourceEntryRef(fCatalog, 0);
        return file;
    }
    // The order of these members matters. They are built top to bottom, and building fSource uses
    // both the manager and, through makeFile, the catalog. They are destroyed in reverse, so the
    // source goes while its manager still exists.
    std::shared_ptr<cFileCatalog> fCatalog = std::make_shared<cFileCatalog>();
    std::shared_ptr<iAESampleManager> fManager = CreateSampleManager();
    cAEZVACSample fSource;
};

void BM_ZVACReadStereo(benchmark::State& ioState)
{
    sHandLoaded loaded;
    const int32_t count = int32_t(ioState.range(0));
    std::vector<float> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
    const int32_t length = loaded.fSource.GetLength();
    int32_t at = 0;
    int64_t frames = 0;
    for (auto _ : ioState)
    {
        const int32_t got = loaded.fSource.ReadStereo(at, count, left.data(), right.data());
        // Counts the frames actually returned, so a short read at the end of the sample does not
        // inflate the rate.
        frames += got;
        at = at + got >= length ? 0 : at + got;
        benchmark::DoNotOptimize(left.data());
    }
    ioState.SetItemsProcessed(frames);
    ioState.SetBytesProcessed(frames * 8);
}

void BM_ZVACBulkLoad(benchmark::State& ioState)
{
    for (auto _ : ioState)
    {
        // The fixture is built and destroyed inside the timed loop, so the figure includes making
        // the manager and copying the file into the catalog as well as opening and loading it.
        sHandLoaded loaded;
        benchmark::DoNotOptimize(loaded.fSource.GetOpenState());
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(encodedFile().size()));
}

/// A started manager over iSources copies of a 64 MB-class file.
struct sStarted
{
    explicit sStarted(int32_t iSources, const std::string& iFile)
    {
        // Installed before the first registration so that tracing from the scan and the loader
        // does not reach the output or the timings.
        TraceDetail::setTraceConsole(&fSilent);
        for (int32_t i = 0; i < iSources; ++i)
        {
            const std::string name = "s" + std::to_string(i);
            // Every source gets its own copy of the file under its own name, so the sources share
            // no bytes.
            const int32_t index = fCatalog->add(name + ".zvac", iFile);
            fManager->GetScanAction().OnResourceFound("Bench/", name + ".zvac", cResourceEntryRef(fCatalog, index));
            // The cast relies on a ".zvac" entry being registered as a cAEZVACSample under its
            // name without the extension. The pointers are not owned here and are good only as
            // long as fManager.
            fSources.push_back(static_cast<cAEZVACSample*>(fManager->FindSample(name)));
        }
        fManager->Start();
    }
    ~sStarted()
    {
        // The manager is stopped first, while the console, the catalog and the sources still
        // exist. The console pointer is then cleared because fSilent is about to be destroyed.
        fManager->Stop();
        TraceDetail::setTraceConsole(nullptr);
    }
    TraceDetail::cSilentTraceConsole fSilent;
    std::shared_ptr<cFileCatalog> fCatalog = std::make_shared<cFileCatalog>();
    std::shared_ptr<iAESampleManager> fManager = CreateSampleManager();
    std::vector<cAEZVACSample*> fSources;
};

void BM_ZVACPreemption(benchmark::State& ioState)
{
    static const std::string longFile = randomFile(9, 9, 2000);
    for (auto _ : ioState)
    {
        // A new fixture for each iteration, since the urgent blocks must not be loaded yet when
        // the timing starts.
        sStarted started(2, longFile);
        cAEZVACSample& slow = *started.fSources[0];
        cAEZVACSample& urgent = *started.fSources[1];
        slow.AddUsers(1);
        slow.RequestRange(4, 0, -1);
        // The urgent source is opened first (a job of no blocks), so only the
        // wait behind the long job is timed.
        urgent.AddUsers(1);
        urgent.RequestRange(1, 0, 0);
        // Waits until 8 of the 2000 slow blocks are in, which proves that the long job is under
        // way. The empty range asks only whether the urgent source is open.
        while (!slow.IsRangeLoaded(0, 8 * 2048) || !urgent.IsRangeLoaded(0, 0))
            std::this_thread::yield();
        const auto begin = std::chrono::steady_clock::now();
        urgent.RequestRange(1, 0, 4 * 2048);
        // Polls with yield, so the result includes the time this thread takes to be scheduled
        // again after the blocks arrive.
        while (!urgent.IsRangeLoaded(0, 4 * 2048))
            std::this_thread::yield();
        // Reports only the wait itself. Building the fixture and copying the files stay out of the
        // result because the benchmark is registered with UseManualTime.
        ioState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        slow.AddUsers(-1);
        urgent.AddUsers(-1);
    }
}

void BM_ZVACUnderruns(benchmark::State& ioState)
{
    constexpr int32_t kStreams = 64;
    int64_t underruns = 0, streamFrames = 0;
    for (auto _ : ioState)
    {
        sStarted started(kStreams, encodedFile());
        for (cAEZVACSample* source : started.fSources)
        {
            source->AddUsers(1);
            // Asks for the first 16 blocks (32768 / 2048) at priority 2, behind the priority-1
            // requests of the playing loop.
            source->RequestRange(2, 0, 32768);
        }
        // Waits only for the sources to be open, not for their first blocks, so a slow start can
        // show up as underruns.
        for (cAEZVACSample* source : started.fSources)
            while (!source->IsRangeLoaded(0, 0))
                std::this_thread::yield();
        float left[64], right[64];
        const int32_t length = smokeRun() ? 44100 / 4 : started.fSources[0]->GetLength();
        auto next = std::chrono::steady_clock::now();
        // Plays whole batches only. A smoke run of 11025 frames makes 172 batches and leaves out
        // the last 17 frames.
        for (int32_t at = 0; at + 64 <= length; at += 64)
        {
            for (cAEZVACSample* source : started.fSources)
            {
                // Renewed at every batch, so the 32768-frame window moves on with the play
                // position, 64 frames at a time.
                source->RequestRange(1, at, 32768);
                source->ReadStereo(at, 64, left, right);
            }
            streamFrames += int64_t(kStreams) * 64;
            // 64 frames at 44100 Hz last 1451.2 µs. The deadline advances from the previous
            // deadline, not from now, so a late batch does not shift the later ones: sleep_until
            // returns at once until the loop has caught up.
            next += std::chrono::microseconds(1451);
            std::this_thread::sleep_until(next);
        }
        for (cAEZVACSample* source : started.fSources)
        {
            underruns += source->GetUnderrunCount();
            source->AddUsers(-1);
        }
    }
    // streamFrames adds up all 64 streams, so 5 s of playing is about 320 stream-seconds, and 32
    // underruns would give 0.1.
    ioState.counters["underruns_per_stream_second"] = double(underruns) / (double(streamFrames) / 44100.0);
    ioState.counters["underruns"] = double(underruns);
}

void allPairs(benchmark::internal::Benchmark* ioBench)
{
    // Arguments 0 to 99 cover every pair of kinds from 0 to 9, on one block in cache.
    for (int pair = 0; pair < 100; ++pair)
        ioBench->Args({pair, 0});
}

} // namespace

BENCHMARK(BM_ZVACDecode)->ArgNames({"kinds", "streaming"})->ArgsProduct({{0, 11, 41, 99}, {0, 1}});
BENCHMARK(BM_ZVACDecodeReference)->ArgNames({"kinds", "streaming"})->ArgsProduct({{0, 11, 41, 99}, {0, 1}});
// Registers the same function again under another name, so the full sweep can be filtered apart
// from the four chosen pairs.
BENCHMARK(BM_ZVACDecode)->Name("BM_ZVACDecodeSweep")->ArgNames({"kinds", "streaming"})->Apply(allPairs);
BENCHMARK(BM_ZVACDecodeReference)->Name("BM_ZVACDecodeReferenceSweep")->ArgNames({"kinds", "streaming"})->Apply(allPairs);
BENCHMARK(BM_WavToFloat_Pevrel);
BENCHMARK(BM_WavToFloat_Juce);
BENCHMARK(BM_ZVACReadStereo)->ArgName("frames")->Arg(64)->Arg(1024);
BENCHMARK(BM_ZVACBulkLoad)->Unit(benchmark::kMillisecond);
// The count is fixed and small because each iteration copies the long file twice and starts a new
// manager.
BENCHMARK(BM_ZVACPreemption)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);
// One pass is enough, as the loop is paced by the clock. The time shown is therefore mostly the
// length of the audio, and the counters are the result.
BENCHMARK(BM_ZVACUnderruns)->Iterations(1)->Unit(benchmark::kSecond);
