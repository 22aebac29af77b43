// Pack reader over arbitrary bytes: build the catalog, then open and read
// every entry and every nested pack. Any failure must be an exception. The
// same bytes as a pack file in a scanned domain must give a scan that ends,
// with no more entries than a scan's budget allows, however the nested packs
// share their areas.
#include "../tests/framework/Resources/Catalog/PathOnlyResources.h"
#include "LogUtils/Trace.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Pack/PloxCatalog.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void readEverything(cPloxCatalog& iCatalog, int iDepth)
{
    std::vector<uint8_t> buffer(4096);
    for (int i = 0; i < iCatalog.getCount(); ++i)
    {
        try
        {
            const cPloxEntry entry = iCatalog.getEntry(i);
            iCatalog.findEntry(entry.fName);
            if (entry.isSubPack() && iDepth < 4)
            {
                auto nested = iCatalog.openSubCatalog(i);
                readEverything(*nested, iDepth + 1);
            }
            auto stream = iCatalog.openEntryStream(i);
            const uint64_t size = stream->getSize().value();
            stream->seek(TakFiles::UInt64HiLo());
            for (uint64_t done = 0; done < size;)
            {
                const auto n = static_cast<int32_t>(size - done < buffer.size() ? size - done : buffer.size());
                stream->read(n, buffer.data());
                done += static_cast<uint64_t>(n);
            }
            // Back to a point in the middle and read once more.
            stream->seek(TakFiles::UInt64HiLo::from(size / 2));
            stream->read(static_cast<int32_t>(size - size / 2 < 16 ? size - size / 2 : 16), buffer.data());
        }
        catch (const std::exception&)
        {
        }
    }
}

/// One domain, "fuzz", at a folder of its own.
class cFuzzDomain : public PevrelTest::cPathOnlyResources
{
public:
    cFuzzDomain()
        : fFolder(std::filesystem::temp_directory_path() / ("pevrel-fuzz-pack-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(fFolder);
        setRoot("fuzz", fFolder.string() + "/");
    }
    ~cFuzzDomain() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(fFolder, ignored);
    }
    void writePack(const uint8_t* iData, size_t iSize)
    {
        std::ofstream(fFolder / "in.plox", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(iData), static_cast<std::streamsize>(iSize));
    }

private:
    std::filesystem::path fFolder;
};

class cCounter : public iScanForResourcesAction
{
public:
    void OnResourceFound(const std::string&, const std::string&, const cResourceEntryRef&) override { ++fCount; }
    size_t fCount = 0;
};

void scanAsPackFile(const uint8_t* iData, size_t iSize)
{
    static cFuzzDomain domain;
    domain.writePack(iData, iSize);
    cCounter counter;
    auto scanner = createScanForResources();
    scanner->addAction(counter, nullptr);
    scanner->scan(domain, "fuzz", false, true, true);
    // The pack file, its folder and at most the budget of entries inside.
    if (counter.fCount > 250000 + 2)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every refused input traces its exception with a back-trace: silenced,
    // or the fuzzer spends its time printing.
    static TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);

    static const uint8_t kNothing = 0;
    cPloxMemoryInputStream stream(data != nullptr ? data : &kNothing, size);
    try
    {
        cPloxCatalog catalog(stream);
        readEverything(catalog, 0);
    }
    catch (const std::exception&)
    {
    }
    scanAsPackFile(data != nullptr ? data : &kNothing, size);
    return 0;
}
