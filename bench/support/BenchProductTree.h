#pragma once
// A product of the benchmark's own in a fresh temporary tree: the folder of
// domain "app" to write into, PEVREL_ROOT pointing at the tree once the files
// are written (start), everything removed when the tree goes. Tracing is
// silenced for the benchmark's life.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "LogUtils/Trace.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"

namespace PevrelBench {

class cProductTree
{
public:
    cProductTree()
    {
        TraceDetail::setTraceConsole(&fSilent);
        setTraceEnabled(false);
        char pattern[] = "/tmp/pevrel-bench-XXXXXX";
        fRoot = mkdtemp(pattern);
        std::filesystem::create_directories(app());
    }
    ~cProductTree()
    {
        // The silent console goes with the tree: later benchmarks must not
        // trace into it.
        TraceDetail::setTraceConsole(nullptr);
        resetPevrelGlobals();
        std::error_code ignored;
        std::filesystem::remove_all(fRoot, ignored);
    }
    cProductTree(const cProductTree&) = delete;
    cProductTree& operator=(const cProductTree&) = delete;

    std::filesystem::path app() const { return fRoot / "data/VYR Audio/QM-70 Tintora/App"; }
    /// Points the framework at the tree; globals built later read it.
    void start()
    {
        ::setenv("PEVREL_ROOT", (fRoot.string() + "/").c_str(), 1);
        clearScanCache();
        resetPevrelGlobals();
    }

private:
    TraceDetail::cSilentTraceConsole fSilent;
    std::filesystem::path fRoot;
};

} // namespace PevrelBench
