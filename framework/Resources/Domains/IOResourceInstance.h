#pragma once
// The resource instance: turns resource domains ("app", "user", "logs", ...)
// into folders and domain plus name into full paths, and performs the file
// operations and named locks on resources.
//
// Domain and name arguments are NUL-terminated UTF-8 texts; a name may be
// null (absent). Paths are UTF-16 with "/" as the separator. Every domain but
// "raw" refuses names that could leave the domain: absolute names, names
// with a ".." part. "raw" takes a full path and is for native callers only;
// code that passes on names from scripts or files must never offer it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct cPlatformServices;
class iNamedLock;
class iNamedLocks;

/// A named lock on one resource, shared by the user's processes, taken once
/// without waiting and held until the last shared pointer to it goes.
class cResourceLock
{
public:
    cResourceLock(const std::string& iLockName, iNamedLocks* iLocks);
    ~cResourceLock();
    cResourceLock(const cResourceLock&) = delete;
    cResourceLock& operator=(const cResourceLock&) = delete;

    bool isTaken() const { return fTaken; }
    const std::string& getLockName() const { return fLockName; }

private:
    std::string fLockName;
    std::unique_ptr<iNamedLock> fLock;
    bool fTaken = false;
};

class iIOResourceInstance
{
public:
    virtual ~iIOResourceInstance() = default;

    // ---- Domains and paths --------------------------------------------------
    /// The full path of a name in a domain; the domain's folder (ending with
    /// "/") when the name is null. The empty domain takes the name as it is.
    virtual std::u16string getResourcePath(const char* iDomain, const char* iName) = 0;
    /// Sets the folder of a domain key for the rest of the instance's life.
    virtual void setDomainPath(const std::string& iDomainKey, const std::u16string& iFolder) = 0;
    /// File name of the process's executable; empty when unknown.
    virtual std::string getHostExecutableName() = 0;

    // ---- File operations and locks ----------------------------------------
    virtual bool exists(const char* iDomain, const char* iName) = 0;
    /// Whether another holder has the resource's lock (works from the lock name only).
    virtual bool isLocked(const char* iDomain, const char* iName) = 0;
    /// The resource's lock, or empty when another holder has it.
    virtual std::shared_ptr<cResourceLock> tryLock(const char* iDomain, const char* iName) = 0;
    virtual uint64_t getSize(const char* iDomain, const char* iName) = 0;
    /// Last-write time as "%Y-%m-%d - %H-%M-%S" local time.
    virtual std::string getModifiedTime(const char* iDomain, const char* iName) = 0;
    virtual bool isFolder(const char* iDomain, const char* iName) = 0;
    /// The whole file followed by one NUL byte; oBytes is unchanged on failure.
    virtual void loadTextFile(const char* iDomain, const char* iName, std::vector<char>& oBytes) = 0;
    /// Replaces the file atomically, or with iAppend adds to an existing one.
    virtual void saveFile(const char* iDomain, const char* iName, const void* iData, int32_t iSize,
                          bool iAppend) = 0;
    virtual void setPermissionsRecursive(const char* iDomain, const char* iName) = 0;
    virtual void copyFile(const char* iSourceDomain, const char* iSourceName, const char* iDestinationDomain,
                          const char* iDestinationName, bool iRecursive) = 0;
    /// Without destination domain and name, removes the source.
    virtual bool moveRenameFile(const char* iSourceDomain, const char* iSourceName, const char* iDestinationDomain,
                                const char* iDestinationName, bool iNoThrow) = 0;
    virtual void extractFile(const char* iSourceDomain, const char* iSourceName, const char* iDestinationDomain,
                             const char* iDestinationName) = 0;
    /// iKind "web", "file", "exe" or "exe_bg".
    virtual bool execute(const char* iKind, const char* iDomain, const char* iName, const char* iParameters,
                         bool iRunAsAdmin) = 0;
    virtual void restartAsAdmin(const char* iArguments) = 0;
    /// Bytes available to the caller on the volume of a folder (a full path,
    /// not a resource); -1 on failure.
    virtual int64_t getFreeDiskSpace(const char* iFolder) = 0;
    virtual void createFolder(const char* iDomain, const char* iName, bool iParentOnly) = 0;
    virtual bool isFolderEmpty(const char* iDomain, const char* iName) = 0;
};

/// A resource instance on this machine's folders, registry, locks and launcher.
std::shared_ptr<iIOResourceInstance> makeResourceInstance();
/// A resource instance on the given services (tests, demo runs).
std::shared_ptr<iIOResourceInstance> makeResourceInstance(const cPlatformServices& iServices);

/// Refuses (std::runtime_error, by the throw convention) a name that could
/// leave its domain: a NUL inside it, an absolute name, or a ".." part.
/// getResourcePath applies it to every domain but "raw"; callers that hold a
/// name with its length call it first, so a NUL cannot cut the name short.
void checkResourceName(std::string_view iDomain, std::string_view iName);
/// Refuses (std::runtime_error "Invalid resource name (no domain): " or
/// "(raw domain): " + the address, by the throw convention) an address that a
/// script or a file gave for anything but a domain's own resources: an empty
/// or "raw" domain, then whatever checkResourceName refuses.
void checkScriptAddress(const std::string& iDomain, const std::string& iPath);

/// "VYR/" + domain + "__" + escaped name: the name of a resource's lock.
std::string makeResourceLockName(const char* iDomain, const char* iName);
/// Letters, digits and "-+.()_ " stay; every other byte becomes "%" and two
/// lower-case hexadecimal digits.
std::string escapeLockName(const std::string& iName);
