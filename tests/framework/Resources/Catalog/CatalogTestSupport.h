#pragma once
// Shared helpers of the catalog and scan tests: a resource instance that only
// knows domain folders, trace capture, and helpers for name buffers.
#include "Resources/Catalog/ResourceCatalog.h"
#include "PathOnlyResources.h"

#include "LogUtils/Trace.h"
#include "StringUtils/StringUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace PevrelTest {

/// Reports any operation beyond getResourcePath as a test failure.
class cFolderOnlyResources : public cPathOnlyResources
{
protected:
    void onUnused() override { ADD_FAILURE() << "catalogs and scans use only getResourcePath"; }
};

/// Collects trace lines (without their thread prefix) and keeps them off the console.
class cTraceCapture
{
public:
    explicit cTraceCapture(bool iVerbose)
    {
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fSilent);
        setTraceCallback(&collect, reinterpret_cast<uint64_t>(this));
        setTraceEnabled(iVerbose);
    }
    ~cTraceCapture() { TraceDetail::resetForTests(); }
    cTraceCapture(const cTraceCapture&) = delete;
    cTraceCapture& operator=(const cTraceCapture&) = delete;

    bool contains(const std::string& iText) const
    {
        std::lock_guard<std::mutex> lock(fMutex);
        for (const std::string& line : fLines)
            if (line.find(iText) != std::string::npos)
                return true;
        return false;
    }
    /// Lines that are exactly iText after the prefix and indentation.
    int countExact(const std::string& iText) const
    {
        std::lock_guard<std::mutex> lock(fMutex);
        int count = 0;
        for (const std::string& line : fLines)
        {
            std::string text = line.substr(line.find("  ") + 2);
            text.erase(0, text.find_first_not_of(' '));
            if (text == iText + "\r\n")
                ++count;
        }
        return count;
    }

    /// The texts of the lines that start with iStart (after the prefix and
    /// indentation), without their line ends, in order.
    std::vector<std::string> linesStartingWith(const std::string& iStart) const
    {
        std::lock_guard<std::mutex> lock(fMutex);
        std::vector<std::string> texts;
        for (const std::string& line : fLines)
        {
            std::string text = line.substr(line.find("  ") + 2);
            text.erase(0, text.find_first_not_of(' '));
            text.erase(text.find_last_not_of("\r\n") + 1);
            if (text.compare(0, iStart.size(), iStart) == 0)
                texts.push_back(text);
        }
        return texts;
    }

private:
    static void collect(const char* iLine, uint64_t iContext)
    {
        auto* self = reinterpret_cast<cTraceCapture*>(iContext);
        std::lock_guard<std::mutex> lock(self->fMutex);
        self->fLines.emplace_back(iLine);
    }
    TraceDetail::cSilentTraceConsole fSilent;
    mutable std::mutex fMutex;
    std::vector<std::string> fLines;
};

inline std::vector<int> nameBuffer(const std::u16string& iName)
{
    std::vector<int> buffer(iName.size() + 1, 0);
    wideToIntArray(iName, static_cast<int>(iName.size()), buffer.data());
    return buffer;
}

inline std::u16string nameAt(iKWResourceCatalog& iCatalog, int32_t iIndex)
{
    std::vector<int> buffer(kResourceNameBufferLength + 8, 0x7777);
    iCatalog.getName(iIndex, buffer.data());
    // Nothing written beyond the 512 integers of a name buffer.
    for (size_t i = kResourceNameBufferLength; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0x7777);
    return intArrayToWide(buffer.data());
}

inline int32_t findName(iKWResourceCatalog& iCatalog, const std::u16string& iName)
{
    return iCatalog.find(nameBuffer(iName).data());
}

inline std::string readAll(iKWResourceInputStream& iStream)
{
    return readStreamToString(iStream);
}

} // namespace PevrelTest
