#pragma once
// Shared helpers of the catalog and scan tests: a resource instance that only
// knows domain folders, trace capture, and helpers for name buffers.
#include "Resources/Catalog/ResourceCatalog.h"
#include "Resources/Domains/IOResourceInstance.h"

#include "LogUtils/Trace.h"
#include "StringUtils/StringUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace PevrelTest {

/// Domains map to folders (or files) set by the test; everything else is
/// outside what catalogs and scans use.
class cFolderOnlyResources : public iIOResourceInstance
{
public:
    void setRoot(const std::string& iDomain, const std::string& iUtf8Path) { fRoots[iDomain] = iUtf8Path; }

    std::u16string getResourcePath(const char* iDomain, const char* iName) override
    {
        const auto found = fRoots.find(iDomain);
        if (found == fRoots.end())
            throw std::runtime_error("unknown domain");
        return utf8ToWideString((found->second + (iName != nullptr ? iName : "")).c_str());
    }
    void setDomainPath(const std::string&, const std::u16string&) override { unused(); }
    std::string getHostExecutableName() override { return {}; }
    bool exists(const char*, const char*) override { return unused(); }
    bool isLocked(const char*, const char*) override { return unused(); }
    std::shared_ptr<cResourceLock> tryLock(const char*, const char*) override { return unused(), nullptr; }
    uint64_t getSize(const char*, const char*) override { return unused(); }
    std::string getModifiedTime(const char*, const char*) override { return unused(), std::string(); }
    bool isFolder(const char*, const char*) override { return unused(); }
    void loadTextFile(const char*, const char*, std::vector<char>&) override { unused(); }
    void saveFile(const char*, const char*, const void*, int32_t, bool) override { unused(); }
    void setPermissionsRecursive(const char*, const char*) override { unused(); }
    void copyFile(const char*, const char*, const char*, const char*, bool) override { unused(); }
    bool moveRenameFile(const char*, const char*, const char*, const char*, bool) override { return unused(); }
    void extractFile(const char*, const char*, const char*, const char*) override { unused(); }
    bool execute(const char*, const char*, const char*, const char*, bool) override { return unused(); }
    void restartAsAdmin(const char*) override { unused(); }
    int64_t getFreeDiskSpace(const char*) override { return unused(); }
    void createFolder(const char*, const char*, bool) override { unused(); }
    bool isFolderEmpty(const char*, const char*) override { return unused(); }

private:
    static bool unused()
    {
        ADD_FAILURE() << "catalogs and scans use only getResourcePath";
        return false;
    }
    std::map<std::string, std::string> fRoots;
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
