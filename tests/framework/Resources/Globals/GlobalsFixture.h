#pragma once
// The framework globals over a temporary tree: PEVREL_ROOT points every
// system folder into it, the scan cache starts empty and the trace log has no
// file yet. Each test builds the globals through the real accessor.
#include "../Domains/DomainFixture.h"
#include "LogUtils/Trace.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobalsImpl.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

namespace GlobalsTest {

using PevrelTest::readFileBytes;

inline bool fileExists(const std::string& iPath)
{
    return std::ifstream(iPath).good();
}

class cGlobalsTree : public ::testing::Test
{
protected:
    cGlobalsTree()
    {
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fSilent);
        fRoot = fDir.path().string() + "/";
        ::setenv("PEVREL_ROOT", fRoot.c_str(), 1);
        clearScanCache();
        resetPevrelGlobals();
    }
    ~cGlobalsTree() override
    {
        resetPevrelGlobals();
        clearScanCache();
        setLogFilePath("");
        TraceDetail::resetForTests();
        ::unsetenv("PEVREL_ROOT");
    }

    std::shared_ptr<cPevrelGlobals> build()
    {
        return std::dynamic_pointer_cast<cPevrelGlobals>(getPevrelGlobals());
    }

    // The product's folders in the tree.
    std::string app() const { return fRoot + "data/VYR Audio/QM-70 Tintora/App/"; }
    std::string user() const { return fRoot + "Documents/QM-70 Tintora/-1/"; }
    std::string logs() const { return fRoot + "Documents/QM-70 Tintora Logs/"; }
    std::string locks() const { return fRoot + "locks/"; }

    void writeApp(const std::string& iRelative, const std::string& iBytes = "x")
    {
        fDir.write(relative(app()) + iRelative, iBytes);
    }
    void writeUser(const std::string& iRelative, const std::string& iBytes = "x")
    {
        fDir.write(relative(user()) + iRelative, iBytes);
    }

    std::string relative(const std::string& iFolder) const { return iFolder.substr(fRoot.size()); }

    TraceDetail::cSilentTraceConsole fSilent;
    PevrelTest::TempDir fDir;
    std::string fRoot;
};

using DomainTest::messageOf;

} // namespace GlobalsTest
