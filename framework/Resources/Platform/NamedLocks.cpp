#include "Resources/Platform/NamedLocks.h"

#include "TakFiles/Descriptor.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

class cFlockLock final : public iNamedLock
{
public:
    explicit cFlockLock(TakFiles::Descriptor iDescriptor) : fDescriptor(std::move(iDescriptor)) {}

private:
    // Closing drops the flock.
    TakFiles::Descriptor fDescriptor;
};

// Names longer than this are cut and given a hash, well below NAME_MAX.
constexpr size_t kLongestFileName = 200;

uint64_t hashName(const std::string& iName)
{
    uint64_t hash = 1469598103934665603ULL; // FNV-1a
    for (const unsigned char c : iName)
    {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

} // namespace

cFlockNamedLocks::cFlockNamedLocks(std::string iFolder) : fFolder(std::move(iFolder))
{
    if (fFolder.empty() || fFolder.back() != '/')
        fFolder += '/';
}

std::string cFlockNamedLocks::fileNameFor(const std::string& iName)
{
    std::string out;
    for (const unsigned char c : iName)
    {
        if (c > 0x20 && c < 0x7f && c != '%' && c != '/')
            out += static_cast<char>(c);
        else
        {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02x", c);
            out += escaped;
        }
    }
    if (out.size() > kLongestFileName)
    {
        char hash[24];
        std::snprintf(hash, sizeof hash, "#%016llx", static_cast<unsigned long long>(hashName(iName)));
        out = out.substr(0, kLongestFileName) + hash;
    }
    return out;
}

bool cFlockNamedLocks::ensureFolder()
{
    // Parents are created with the usual mode; only the lock folder itself is private.
    for (size_t slash = fFolder.find('/', 1); slash != std::string::npos; slash = fFolder.find('/', slash + 1))
    {
        const std::string part = fFolder.substr(0, slash);
        const bool last = slash + 1 == fFolder.size();
        if (::mkdir(part.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST)
            return false;
    }
    // The folder must be a real folder of this user that nobody else may
    // change; a folder planted by someone else in a shared place is refused.
    struct stat info{};
    const std::string folder = fFolder.substr(0, fFolder.size() - 1);
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return false;
    return true;
}

std::unique_ptr<iNamedLock> cFlockNamedLocks::tryAcquire(const std::string& iName)
{
    if (!ensureFolder())
        return nullptr;
    const std::string path = fFolder + fileNameFor(iName);
    TakFiles::Descriptor descriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (descriptor.get() < 0 || ::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0)
        return nullptr;
    return std::make_unique<cFlockLock>(std::move(descriptor));
}
