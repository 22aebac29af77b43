// Reading one 10 MB pack entry through its stages, beside a plain positioned
// read of the same bytes from the same file (the limit on this machine).
#include "../../../tests/framework/Resources/Pack/PackBuilder.h"
#include "Resources/Pack/PloxCatalog.h"
#include "TakFiles/File.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times repeated reads of a single large entry from packs that differ only in their stage string.
// packFor builds each pack on first request and keeps it open on disk for the rest of the process,
// so repeated runs of a benchmark share one file. readEntry streams the entry through the catalog,
// while BM_PlainFileRead takes raw chunks from the pack built with no stages.
constexpr size_t kEntrySize = 10 * 1024 * 1024;
constexpr int32_t kChunk = 65536;

struct sPackOnDisk
{
    std::filesystem::path fFolder;
    std::filesystem::path fFile;
    std::unique_ptr<TakFiles::ReadOnlyFile> fOpen;
    // The handle is closed first because members outlive the destructor body, and some platforms
    // refuse to delete an open file. The error_code overload keeps a failed removal from throwing
    // out of a destructor.
    ~sPackOnDisk()
    {
        fOpen.reset();
        std::error_code ec;
        std::filesystem::remove_all(fFolder, ec);
    }
};

sPackOnDisk& packFor(const std::string& iStages)
{
    // Keyed by stage string; a null slot means the pack is not built yet. Static destruction at
    // exit removes the folders.
    static std::map<std::string, std::unique_ptr<sPackOnDisk>> packs;
    auto& slot = packs[iStages];
    if (!slot)
    {
        std::string content(kEntrySize, '\0');
        uint32_t x = 12345;
        // A fixed seed gives the same bytes on every run. The product wraps modulo 2^32 and the
        // top byte is kept, since the low bits of such a generator repeat quickly; the first byte
        // is 0xD3.
        for (char& c : content)
            c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        PevrelTest::cPackBuilder builder;
        builder.addFile("big.bin", content, iStages);
        std::string pattern = (std::filesystem::temp_directory_path() / "pevrel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        slot = std::make_unique<sPackOnDisk>();
        slot->fFolder = pattern;
        slot->fFile = slot->fFolder / "big.plox";
        // The temporary stream is flushed and closed at the end of this statement, before the next
        // line opens the file for reading.
        std::ofstream(slot->fFile, std::ios::binary) << builder.build();
        slot->fOpen = std::make_unique<TakFiles::ReadOnlyFile>(TakFiles::Path::fromUtf8(slot->fFile.string()));
    }
    return *slot;
}

void readEntry(benchmark::State& state, const std::string& iStages)
{
    sPackOnDisk& pack = packFor(iStages);
    cPloxFileInputStream file(*pack.fOpen);
    // The catalog is built once outside the loop, so its cost is not in the timings.
    cPloxCatalog catalog(file);
    std::vector<uint8_t> buffer(kChunk);
    for (auto _ : state)
    {
        auto stream = catalog.openEntryStream(0);
        const int64_t size = static_cast<int64_t>(stream->getSize().value());
        stream->seek(TakFiles::UInt64HiLo());
        for (int64_t done = 0; done < size;)
        {
            const auto n = static_cast<int32_t>(std::min<int64_t>(kChunk, size - done));
            stream->read(n, buffer.data());
            done += n;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kEntrySize));
}

void BM_PackEntryPlain(benchmark::State& state) { readEntry(state, ""); }
void BM_PackEntryCrc(benchmark::State& state) { readEntry(state, "C"); }
void BM_PackEntryCrcScrambled(benchmark::State& state) { readEntry(state, "Cx"); }

void BM_PlainFileRead(benchmark::State& state)
{
    sPackOnDisk& pack = packFor("");
    std::vector<uint8_t> buffer(kChunk);
    for (auto _ : state)
    {
        for (uint64_t done = 0; done < kEntrySize;)
        {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, kEntrySize - done));
            // Offsets run from 5 in 160 chunks; the last starts at 10420229 and ends at 10485765.
            pack.fOpen->readExactly(TakFiles::UInt64HiLo::from(5 + done), n, buffer.data());
            done += n;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kEntrySize));
}

} // namespace

BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackEntryPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackEntryCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackEntryCrcScrambled)->Unit(benchmark::kMillisecond);
