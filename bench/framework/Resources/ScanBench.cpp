// What a product that links to a huge tree costs its scan: the wall time of
// one uncached scan of a product of 10 files whose one link leads to a folder
// of ten links to itself (ten to the tenth entries in ten levels), which the
// scan refuses at its bound of 100,000 files and folders. The baseline is
// the same product without the link. Every path of the linked tree passes
// through links, each resolved by the system on every look.
#include "../../../tests/framework/Resources/Catalog/PathOnlyResources.h"
#include "LogUtils/Trace.h"
#include "Resources/Catalog/ScanForResources.h"

#include <benchmark/benchmark.h>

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

class cScanTree
{
public:
    explicit cScanTree(bool iLinked)
    {
        char pattern[] = "/tmp/pevrel-scan-bench-XXXXXX";
        fRoot = ::mkdtemp(pattern);
        std::filesystem::create_directories(fRoot + "/app");
        for (int i = 0; i < 10; ++i)
            std::ofstream(fRoot + "/app/file" + std::to_string(i) + ".txt") << "data";
        std::filesystem::create_directories(fRoot + "/loop");
        for (int i = 0; i < 10; ++i)
            std::filesystem::create_directory_symlink(fRoot + "/loop", fRoot + "/loop/l" + std::to_string(i));
        if (iLinked)
            std::filesystem::create_directory_symlink(fRoot + "/loop", fRoot + "/app/Loop");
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

private:
    std::string fRoot;
    PevrelTest::cPathOnlyResources fResources;
};

void scanBench(benchmark::State& ioState, bool iLinked)
{
    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    cScanTree tree(iLinked);
    for (auto _ : ioState)
        tree.scan();
    TraceDetail::setTraceConsole(nullptr);
}

void BM_ScanOfAProduct(benchmark::State& ioState) { scanBench(ioState, false); }
void BM_ScanOfAProductLinkingToAHugeTree(benchmark::State& ioState) { scanBench(ioState, true); }
BENCHMARK(BM_ScanOfAProduct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanOfAProductLinkingToAHugeTree)->Unit(benchmark::kMillisecond);

} // namespace
