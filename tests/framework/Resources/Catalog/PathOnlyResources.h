#pragma once
// A resource instance that only maps domains to folders (or files): all that
// catalogs and scans use. Every other operation is refused through onUnused,
// which throws unless a test reports it its own way. Free of the test
// framework, so the pack fuzz target scans through it too.
#include "Resources/Domains/IOResourceInstance.h"
#include "StringUtils/StringUtils.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace PevrelTest {

class cPathOnlyResources : public iIOResourceInstance
{
public:
    /// iUtf8Path: the domain's folder with its trailing "/", or a file.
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

protected:
    /// Called by every operation other than the two above.
    virtual void onUnused() { throw std::logic_error("catalogs and scans use only getResourcePath"); }

private:
    bool unused()
    {
        onUnused();
        return false;
    }
    std::map<std::string, std::string> fRoots;
};

} // namespace PevrelTest
