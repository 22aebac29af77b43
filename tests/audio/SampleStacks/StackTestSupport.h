#pragma once
// Test doubles for stacks: a sample manager that knows a set of named sources
// (recording fakes by default) and builds the real spliced and looped sources
// over them, and a builder of stack file texts.
#include "SamplePlayback/SampleManager.h"
#include "SamplePlayback/SampleSources.h"

#include "../SamplePlayback/FakeSources.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace StackTest {

/// Finds sources by exact name; splices and loops are real sources, reused
/// for the same parts and numbers as the real manager does.
class cNamedSampleManager : public iAESampleManager
{
public:
    /// Registers a recording fake of that name (length 1000 frames).
    SampleTest::cFakeSource& add(const std::string& iName, int32_t iLength = 1000)
    {
        auto source = std::make_unique<SampleTest::cFakeSource>(iName, iLength, float(fSources.size()) * 1000.0f);
        SampleTest::cFakeSource& made = *source;
        fNames[iName] = source.get();
        fSources.push_back(std::move(source));
        return made;
    }
    /// Registers another source under the name.
    void add(const std::string& iName, std::unique_ptr<iAESampleDataSupplier> iSource)
    {
        fNames[iName] = iSource.get();
        fSources.push_back(std::move(iSource));
    }

    iScanForResourcesAction& GetScanAction() override { throw std::logic_error("no scans here"); }
    iAESampleDataSupplier* FindSample(const std::string& iName) const override
    {
        fLookups.push_back(iName);
        const auto found = fNames.find(iName);
        return found == fNames.end() ? nullptr : found->second;
    }
    iAESampleDataSupplier* CreateSplicedSample(iAESampleDataSupplier& iA, int32_t iSplice, iAESampleDataSupplier& iB,
                                               int32_t iOffset) override
    {
        ++fSplicesMade;
        fSources.push_back(std::make_unique<cAESplicedSample>(iA, iSplice, iB, iOffset));
        return fSources.back().get();
    }
    iAESampleDataSupplier* CreateLoopedSample(iAESampleDataSupplier& iSource, int32_t iStart, int32_t iEnd) override
    {
        ++fLoopsMade;
        fSources.push_back(std::make_unique<cAELoopedSample>(iSource, iStart, iEnd));
        return fSources.back().get();
    }
    bool PushJobs(int32_t, const cAESampleLoadJob*, ePushWait) override { return true; }
    bool PushRequest(iAESampleDataSupplier&, std::atomic<uint32_t>&) override { return false; }
    void RequestYield() override {}
    void Start() override {}
    void Stop() override {}
    bool IsIdle() const override { return true; }

    mutable std::vector<std::string> fLookups;
    int fSplicesMade = 0;
    int fLoopsMade = 0;

private:
    std::vector<std::unique_ptr<iAESampleDataSupplier>> fSources;
    std::map<std::string, iAESampleDataSupplier*> fNames;
};

/// A version 6 stack file, one line per call, cells joined by tabs.
class cStackText
{
public:
    cStackText& line(const std::vector<std::string>& iCells)
    {
        for (size_t i = 0; i < iCells.size(); ++i)
            fText += (i == 0 ? "" : "\t") + iCells[i];
        fText += "\n";
        return *this;
    }
    const std::string& text() const { return fText; }

private:
    std::string fText;
};

/// A sample name of the form whose channel code sits at position 24: iStem
/// padded with "x" to 24 characters, the code, then "_end".
inline std::string longName(const std::string& iStem, const std::string& iCode)
{
    std::string name = iStem;
    name.resize(24, 'x');
    return name + iCode + "_end";
}

} // namespace StackTest
