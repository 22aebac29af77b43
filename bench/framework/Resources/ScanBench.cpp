// What a product that links far costs its scan, as one uncached scan of a
// product of 10 files:
// - with one link to a folder of ten links to itself (ten to the tenth
//   entries in ten levels), which the scan refuses at its bound of 100,000
//   files and folders; every path of the linked tree passes through links,
//   each resolved by the system on every look;
// - with 1, 10 or 100 links to one folder of 20,000 files (1,000 in a
//   smoke run, so that 100 links still pass the bound): the scan keeps the
//   links that fit in the bound and refuses the rest;
// - with 1, 10 or 100 links to one pack of 300,000 entries in 40 kB (600
//   nested packs over one shared table), past the packs' bound of 250,000:
//   the scan refuses each, and reads the pack no more than twice over;
// - with 100 or 1,000 links, each to a folder one level deeper in one chain
//   of folders beside the product (100 in a smoke run): whether each link
//   leaves the product is judged by climbing from the folder it leads to.
// The baseline is the same product without links. Times are wall times of
// the scan; "peak_MB" is the peak resident size of a child process that
// forks from the benchmark and runs the same scan once (getrusage of the
// child, so it includes what the benchmark itself holds: compare with the
// baseline's).
#include "../../../tests/framework/Resources/Catalog/PathOnlyResources.h"
#include "../../../tests/framework/Resources/Pack/PackBuilder.h"
#include "LogUtils/Trace.h"
#include "Resources/Catalog/ScanForResources.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class cNullAction : public iScanForResourcesAction
{
public:
    void OnResourceFound(const std::string&, const std::string&, const cResourceEntryRef&) override {}
};

/// What a product links to.
enum class eLinked
{
    kNothing,
    kLoopOfLinks,
    kBigFolder,
    kBigPack,
    kDeepChain,
};

class cScanTree
{
public:
    cScanTree(eLinked iLinked, int iLinks)
    {
        char pattern[] = "/tmp/pevrel-scan-bench-XXXXXX";
        fRoot = ::mkdtemp(pattern);
        std::filesystem::create_directories(fRoot + "/app");
        for (int i = 0; i < 10; ++i)
            std::ofstream(fRoot + "/app/file" + std::to_string(i) + ".txt") << "data";
        if (iLinked == eLinked::kLoopOfLinks)
        {
            std::filesystem::create_directories(fRoot + "/loop");
            for (int i = 0; i < 10; ++i)
                std::filesystem::create_directory_symlink(fRoot + "/loop", fRoot + "/loop/l" + std::to_string(i));
            std::filesystem::create_directory_symlink(fRoot + "/loop", fRoot + "/app/Loop");
        }
        if (iLinked == eLinked::kBigFolder)
        {
            const int files = std::getenv("PEVREL_BENCH_SMOKE") != nullptr ? 1000 : 20000;
            std::filesystem::create_directories(fRoot + "/big");
            for (int i = 0; i < files; ++i)
                std::ofstream(fRoot + "/big/f" + std::to_string(i) + ".wav");
            for (int i = 0; i < iLinks; ++i)
                std::filesystem::create_directory_symlink(fRoot + "/big", fRoot + "/app/Big" + std::to_string(i));
        }
        if (iLinked == eLinked::kBigPack)
        {
            std::filesystem::create_directories(fRoot + "/pack");
            std::ofstream(fRoot + "/pack/huge.plox", std::ios::binary) << PevrelTest::sharedTablePack(600, 500);
            for (int i = 0; i < iLinks; ++i)
                std::filesystem::create_symlink(fRoot + "/pack/huge.plox",
                                                fRoot + "/app/Pack" + std::to_string(i) + ".plox");
        }
        if (iLinked == eLinked::kDeepChain)
        {
            const int levels = std::getenv("PEVREL_BENCH_SMOKE") != nullptr ? std::min(iLinks, 100) : iLinks;
            std::string level = fRoot + "/deep";
            for (int i = 0; i < levels; ++i)
            {
                level += "/a";
                std::filesystem::create_directories(level);
                std::filesystem::create_directory_symlink(level, fRoot + "/app/Deep" + std::to_string(i));
            }
        }
        fResources.setRoot("app", fRoot + "/app/");
    }
    ~cScanTree() { std::filesystem::remove_all(fRoot); }

    void scan()
    {
        cNullAction action;
        std::shared_ptr<iScanForResources> scanner = createScanForResources();
        scanner->addAction(action, nullptr);
        scanner->scan(fResources, "app", false, true, true);
    }

    /// The peak resident size, in bytes, of a child process that runs one
    /// scan; 0 when no child could be made.
    double peakResidentBytesOfAScan()
    {
        const pid_t child = ::fork();
        if (child == 0)
        {
            scan();
            ::_exit(0);
        }
        int status = 0;
        struct rusage usage{};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status))
            return 0;
        return static_cast<double>(usage.ru_maxrss) * 1024.0;
    }

private:
    std::string fRoot;
    PevrelTest::cPathOnlyResources fResources;
};

void scanBench(benchmark::State& ioState, eLinked iLinked, int iLinks)
{
    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    cScanTree tree(iLinked, iLinks);
    for (auto _ : ioState)
        tree.scan();
    ioState.counters["peak_MB"] = tree.peakResidentBytesOfAScan() / (1024.0 * 1024.0);
    TraceDetail::setTraceConsole(nullptr);
}

void BM_ScanOfAProduct(benchmark::State& ioState) { scanBench(ioState, eLinked::kNothing, 0); }
void BM_ScanOfAProductLinkingToAHugeTree(benchmark::State& ioState) { scanBench(ioState, eLinked::kLoopOfLinks, 1); }
/// The argument: how many links lead to the one big folder.
void BM_ScanOfAProductWithLinksToOneBigFolder(benchmark::State& ioState)
{
    scanBench(ioState, eLinked::kBigFolder, static_cast<int>(ioState.range(0)));
}
/// The argument: how many links lead to the one big pack.
void BM_ScanOfAProductWithLinksToOneBigPack(benchmark::State& ioState)
{
    scanBench(ioState, eLinked::kBigPack, static_cast<int>(ioState.range(0)));
}
/// The argument: how many links lead into the chain, one to each level.
void BM_ScanOfAProductWithLinksIntoOneDeepChain(benchmark::State& ioState)
{
    scanBench(ioState, eLinked::kDeepChain, static_cast<int>(ioState.range(0)));
}
BENCHMARK(BM_ScanOfAProduct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanOfAProductLinkingToAHugeTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanOfAProductWithLinksToOneBigFolder)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanOfAProductWithLinksToOneBigPack)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanOfAProductWithLinksIntoOneDeepChain)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
