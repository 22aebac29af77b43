// Queries and mutating operations on paths. The mutating ones retry a fixed
// number of times with a fixed pause, because other processes (scanners,
// indexers, other instances) may hold the same files for a moment.
#include "TakFiles/Descriptor.h"
#include "TakFiles/Detail.h"
#include "TakFiles/Exception.h"
#include "TakFiles/FileSystemCalls.h"
#include "TakFiles/Path.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace TakFiles {

namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

bool statPath(const Path& iPath, struct stat& oInfo)
{
    return ::stat(iPath.getUtf8Path().c_str(), &oInfo) == 0;
}

/// Runs iAttempt under the retry rule; iRetry decides which errors are worth
/// another attempt. Returns 0 or the last error.
template <typename Attempt, typename Retry>
int withRetries(Attempt iAttempt, Retry iRetry)
{
    int error = 0;
    for (int attempt = 0; attempt < kRetryAttempts; ++attempt)
    {
        error = iAttempt();
        if (error == 0 || !iRetry(error))
            return error;
        fileSystemCalls().pause(kRetryPauseMs);
    }
    return error;
}

/// A move across file systems: copy beside the target, sync, rename over the
/// target, then drop the source. The target is never left half written.
int moveAcrossDevices(const Path& iFrom, const Path& iTo)
{
    struct stat info;
    if (::lstat(iFrom.getUtf8Path().c_str(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EXDEV; // folders and special files do not cross devices
    static std::atomic<unsigned> counter{0};
    const std::string staging = iTo.getParent().getUtf8Path() + ".~" + std::to_string(::getpid()) + "-"
                                + std::to_string(counter.fetch_add(1)) + ".TMP";
    iFileSystemCalls& calls = fileSystemCalls();
    int error = calls.copyFileExclusive(iFrom.getUtf8Path().c_str(), staging.c_str());
    if (error != 0)
        return error;
    error = calls.renameEntry(staging.c_str(), iTo.getUtf8Path().c_str());
    if (error != 0)
    {
        calls.removeFile(staging.c_str());
        return error;
    }
    // The target holds the content now; a source that cannot be removed
    // leaves a copy behind, as a copy would.
    calls.removeFile(iFrom.getUtf8Path().c_str());
    return 0;
}

} // namespace

UInt64HiLo Detail::fileTimeFromUnix(int64_t iSeconds, uint32_t iNanoseconds)
{
    const __int128 units = static_cast<__int128>(iSeconds) * 10000000 + iNanoseconds / 100
                           + static_cast<__int128>(kUnixEpochAsFileTime);
    if (units < 0)
        return UInt64HiLo();
    if (units > static_cast<__int128>(UINT64_MAX))
        return UInt64HiLo::from(UINT64_MAX);
    return UInt64HiLo::from(static_cast<uint64_t>(units));
}

int64_t fileTimeToUnixSeconds(UInt64HiLo iTime)
{
    const uint64_t t = iTime.value();
    if (t < kUnixEpochAsFileTime)
        return 0;
    return static_cast<int64_t>((t - (kUnixEpochAsFileTime - 5000000)) / 10000000);
}

bool grantUsersAccess(const std::u16string&, bool)
{
    return true;
}

bool Path::exists() const
{
    struct stat info;
    return statPath(*this, info);
}

bool Path::isDirectory() const
{
    struct stat info;
    return statPath(*this, info) && S_ISDIR(info.st_mode);
}

bool Path::isFile() const
{
    struct stat info;
    return statPath(*this, info) && !S_ISDIR(info.st_mode);
}

FileInfo Path::getInfo() const
{
    struct statx info;
    if (::statx(AT_FDCWD, getUtf8Path().c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        throw Exception("Error obtaining file or directory info", static_cast<uint32_t>(errno), *this);
    FileInfo result;
    result.fIsDirectory = S_ISDIR(info.stx_mode);
    const auto toFileTime = [](const struct statx_timestamp& t) {
        return Detail::fileTimeFromUnix(t.tv_sec, t.tv_nsec);
    };
    // Not every file system keeps a birth time; the last write stands in.
    result.fCreationTime = toFileTime((info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime);
    result.fLastWriteTime = toFileTime(info.stx_mtime);
    result.fLastAccessTime = toFileTime(info.stx_atime);
    result.fReadOnly = (info.stx_mode & S_IWUSR) == 0;
    const std::u16string name = getName();
    result.fHidden = !name.empty() && name[0] == u'.';
    uint32_t attributes = 0;
    if (result.fReadOnly)
        attributes |= kAttributeReadOnly;
    if (result.fHidden)
        attributes |= kAttributeHidden;
    if (result.fIsDirectory)
        attributes |= kAttributeDirectory;
    result.fAttributes = attributes != 0 ? attributes : kAttributeNormal;
    result.fSize = UInt64HiLo::from(result.fIsDirectory ? 0 : info.stx_size);
    return result;
}

void Path::copyTo(const Path& iTarget) const
{
    const std::string& from = getUtf8Path();
    const std::string& to = iTarget.getUtf8Path();
    const int error = withRetries([&] { return fileSystemCalls().copyFileExclusive(from.c_str(), to.c_str()); },
                                  isSharingViolation);
    struct stat info{};
    if (error == ESPIPE && ::stat(from.c_str(), &info) == 0)
        throw Exception("Error copying directory", ESPIPE, *this, Detail::notRegularText(info.st_mode).c_str());
    if (error != 0)
        throw Exception("Error copying directory", static_cast<uint32_t>(error), *this);
}

void Path::moveTo(const Path& iTarget) const
{
    const std::string& from = getUtf8Path();
    const std::string& to = iTarget.getUtf8Path();
    const int error = withRetries(
        [&] {
            const int e = fileSystemCalls().renameEntry(from.c_str(), to.c_str());
            return e == EXDEV ? moveAcrossDevices(*this, iTarget) : e;
        },
        isSharingViolation);
    if (error != 0)
        throw Exception("Error renaming or moving file or directory", static_cast<uint32_t>(error), *this);
}

void Path::createFolder() const
{
    const std::string& path = getUtf8Path();
    const int error = withRetries(
        [&] {
            const int e = fileSystemCalls().makeFolder(path.c_str());
            // An existing folder is success; an existing file of that name is not.
            return e == EEXIST && isDirectory() ? 0 : e;
        },
        [](int e) { return e != EEXIST; });
    if (error != 0)
        throw Exception("Error creating directory", static_cast<uint32_t>(error), *this);
    grantUsersAccess(getNativePath(), false);
}

namespace {
int removeWithRetries(const Path& iPath)
{
    grantUsersAccess(iPath.getNativePath(), true);
    const std::string& path = iPath.getUtf8Path();
    return withRetries(
        [&] {
            // lstat: a link to a folder is removed as a link, never followed.
            struct stat info;
            const bool folder = ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            return folder ? fileSystemCalls().removeFolder(path.c_str()) : fileSystemCalls().removeFile(path.c_str());
        },
        [](int) { return true; });
}
} // namespace

bool Path::tryRemove() const
{
    return removeWithRetries(*this) == 0;
}

void Path::remove() const
{
    const int error = removeWithRetries(*this);
    if (error != 0)
        throw Exception("Error deleting file or directory", static_cast<uint32_t>(error), *this);
}

Path Path::createTempFile() const
{
    Path created;
    // Made to be named, not written: closed at once.
    const Descriptor made(isDirectory() ? Detail::createTempFileIn(*this, u"", created)
                                        : Detail::createTempFileIn(getParent(), getBaseName(), created));
    return created;
}

namespace {

/// The enumeration behind every listing; with ioBudget, false when the
/// folder holds more than the budget has left (oPaths untouched).
bool listFolder(std::vector<Path>& oPaths, const std::u16string& iPattern, const ListOptions& iOptions,
                ListBudget* ioBudget)
{
    const size_t slash = iPattern.rfind(u'/');
    const Path folder(slash == std::u16string::npos ? std::u16string(u".") : iPattern.substr(0, slash + 1));
    std::u16string namePattern = slash == std::u16string::npos ? iPattern : iPattern.substr(slash + 1);
    if (namePattern == u"*.*")
        namePattern = u"*";
    if (ioBudget != nullptr && ioBudget->fSpent)
        return false;

    DIR* dir = ::opendir(folder.getUtf8Path().c_str());
    if (dir == nullptr)
        throw Exception("Error listing file directory", static_cast<uint32_t>(errno), folder);
    struct cCloser
    {
        DIR* fDir;
        ~cCloser() { ::closedir(fDir); }
    } closer{dir};

    struct sFound
    {
        std::u16string fName;
        bool fIsDirectory;
    };
    std::vector<sFound> found;
    for (;;)
    {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr)
        {
            if (errno != 0)
                throw Exception("Error listing file directory", static_cast<uint32_t>(errno), folder);
            break;
        }
        const std::string rawName(entry->d_name);
        if (rawName == "." || rawName == "..")
            continue;
        // Counted before anything else is done with it: reading is the cost.
        if (ioBudget != nullptr)
        {
            if (ioBudget->fLeft == 0)
            {
                ioBudget->fSpent = true;
                return false;
            }
            --ioBudget->fLeft;
        }
        std::u16string name = Detail::utf8ToUtf16(rawName);
        std::string roundTrip;
        if (!Detail::utf16ToUtf8(name, roundTrip) || roundTrip != rawName)
            continue; // a name that is not UTF-8 cannot be named by a path
        if (!Detail::matchesPattern(name, namePattern))
            continue;
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
        {
            struct stat info;
            isDirectory = ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        if (iOptions.fDirectoriesOnly && !isDirectory)
            continue;
        if (iOptions.fFilesOnly && isDirectory)
            continue;
        if (iOptions.fSkipHidden && name[0] == u'.')
            continue;
        if (!iOptions.fExtension.empty())
        {
            const size_t dot = name.rfind(u'.');
            const std::u16string_view extension = dot == std::u16string::npos
                                                      ? std::u16string_view(name)
                                                      : std::u16string_view(name).substr(dot + 1);
            if (!Detail::equalNoCase(extension, iOptions.fExtension))
                continue;
        }
        found.push_back({std::move(name), isDirectory});
    }
    // The system's order depends on the file system; a fixed order keeps
    // catalogs and scans the same on every machine.
    std::sort(found.begin(), found.end(), [](const sFound& a, const sFound& b) { return a.fName < b.fName; });
    oPaths.reserve(oPaths.size() + found.size());
    for (const sFound& entry : found)
        oPaths.push_back(folder.getChildNamed(entry.fIsDirectory ? entry.fName + u"/" : entry.fName));
    return true;
}

} // namespace

void Path::list(std::vector<Path>& oPaths, const ListOptions& iOptions) const
{
    const std::u16string pattern = getFolderPrefix() + (iOptions.fExtension.empty() ? u"*" : u"*." + iOptions.fExtension);
    listFolder(oPaths, pattern, iOptions, nullptr);
}

bool Path::listWithin(std::vector<Path>& oPaths, ListBudget& ioBudget) const
{
    return listFolder(oPaths, getFolderPrefix() + u"*", {}, &ioBudget);
}

void Path::listMatching(std::vector<Path>& oPaths, const std::u16string& iPattern, const ListOptions& iOptions)
{
    listFolder(oPaths, iPattern, iOptions, nullptr);
}

} // namespace TakFiles
