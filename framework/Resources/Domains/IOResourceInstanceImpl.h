#pragma once
// The one implementation of iIOResourceInstance. Its folder resolution is in
// IOResourceInstance.cpp, its file operations in ResourceFileOperations.cpp.
#include "Resources/Domains/IOResourceInstance.h"
#include "Resources/Platform/PlatformServices.h"
#include "TakFiles/TakFiles.h"

#include <map>
#include <mutex>

class cIOResourceInstance final : public iIOResourceInstance
{
public:
    explicit cIOResourceInstance(cPlatformServices iServices);
    ~cIOResourceInstance() override;

    std::u16string getResourcePath(const char* iDomain, const char* iName) override;
    void setDomainPath(const std::string& iDomainKey, const std::u16string& iFolder) override;
    std::string getHostExecutableName() override;

    bool exists(const char* iDomain, const char* iName) override;
    bool isLocked(const char* iDomain, const char* iName) override;
    std::shared_ptr<cResourceLock> tryLock(const char* iDomain, const char* iName) override;
    uint64_t getSize(const char* iDomain, const char* iName) override;
    std::string getModifiedTime(const char* iDomain, const char* iName) override;
    bool isFolder(const char* iDomain, const char* iName) override;
    void loadTextFile(const char* iDomain, const char* iName, std::vector<char>& oBytes) override;
    void saveFile(const char* iDomain, const char* iName, const void* iData, int32_t iSize, bool iAppend) override;
    void setPermissionsRecursive(const char* iDomain, const char* iName) override;
    void copyFile(const char* iSourceDomain, const char* iSourceName, const char* iDestinationDomain,
                  const char* iDestinationName, bool iRecursive) override;
    bool moveRenameFile(const char* iSourceDomain, const char* iSourceName, const char* iDestinationDomain,
                        const char* iDestinationName, bool iNoThrow) override;
    void extractFile(const char* iSourceDomain, const char* iSourceName, const char* iDestinationDomain,
                     const char* iDestinationName) override;
    bool execute(const char* iKind, const char* iDomain, const char* iName, const char* iParameters,
                 bool iRunAsAdmin) override;
    void restartAsAdmin(const char* iArguments) override;
    int64_t getFreeDiskSpace(const char* iFolder) override;
    void createFolder(const char* iDomain, const char* iName, bool iParentOnly) override;
    bool isFolderEmpty(const char* iDomain, const char* iName) override;

    // ---- Resolution steps (public for the tests) ---------------------------
    std::u16string lookupDomainPath(const std::string& iDomainKey);
    std::u16string getPath(const std::u16string& iSubFolder, const std::string& iDomain);
    std::u16string getSystemPath(const std::string& iDomain);
    std::u16string getUserIdSubPath(const std::u16string& iSubFolder);
    std::u16string readRegistryFolder(const std::string& iValueName, bool i32BitView);
    void writeRegistryValue(const std::string& iValueName, bool i32BitView, const std::u16string& iText);
    /// std::runtime_error: the message, then " : " + the system's text for a
    /// non-zero code, then " [" + code + "]".
    [[noreturn]] static void throwSystemError(const std::string& iMessage, int iErrorCode);
    /// Lets the developer choose which "*.config" file of the user key's
    /// domain becomes its "Settings/default.config".
    void runConfigChooser(const std::string& iUserKey);

    // ---- File-operation helpers -------------------------------------------
    bool systemExecute(const std::string& iKind, const std::u16string& iTarget, const std::u16string& iParameters,
                       bool iRunAsAdmin);
    static void createDirPath(const TakFiles::Path& iPath);
    static void copyRecursive(const TakFiles::Path& iSource, const TakFiles::Path& iDestination, int iDepth = 0);
    static void removeRecursive(const TakFiles::Path& iPath);

    /// Files larger than this are refused by loadTextFile.
    static constexpr uint64_t kLargestTextFile = uint64_t(1) << 30;
    /// The file in domain "app" that lists the SHA-256 digests (hexadecimal,
    /// one a line) of programs the product may start from other domains.
    static constexpr const char* kTrustedProgramsFile = "TrustedPrograms.txt";

private:
    TakFiles::Path resolve(const char* iDomain, const char* iName);
    std::u16string getSystemFolder(eSystemFolder iFolder, const std::string& iDomain);
    std::u16string getSystemPathTraced(const std::string& iDomain);
    void requireRemovable(const char* iDomain, const char* iName, const TakFiles::Path& iPath);
    bool isTrustedProgram(const TakFiles::Path& iTarget);

    cPlatformServices fServices;
    std::mutex fMutex; // guards the two caches below; never held while resolving
    std::map<std::string, std::u16string> fDomainPaths;
    std::u16string fUserIdSubPath;
};
