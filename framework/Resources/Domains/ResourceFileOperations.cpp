// File operations and named locks on resources.
#include "Resources/Domains/IOResourceInstanceImpl.h"

#include "LogUtils/Trace.h"
#include "Resources/Domains/ProductIdentity.h"
#include "Resources/Utils/ResourceUtils.h"
#include "StringUtils/StringUtils.h"

#include <juce_core/juce_core.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// Only a pointer is handed on, so the text ends at the first NUL in iWide.
std::string toUtf8(const std::u16string& iWide)
{
    return wideToUtf8String(iWide.c_str());
}

// An absent text becomes an empty one, so systemExecute treats parameters that are null and
// parameters that are empty alike.
std::u16string nullableToWide(const char* iUtf8)
{
    return iUtf8 != nullptr ? utf8ToWide(iUtf8) : std::u16string();
}

/// The path's text without a folder's trailing "/", so lstat looks at the
/// entry itself rather than through a link.
std::string entryText(const TakFiles::Path& iPath)
{
    std::string text = iPath.getUtf8Path();
    // "/data/x/" becomes "/data/x", but the size check keeps the root as "/", since an empty path
    // would make lstat fail.
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool isSymbolicLink(const TakFiles::Path& iPath)
{
    struct stat info{};
    // A failing lstat, as for a missing entry, counts as "not a link"; callers that care whether
    // the entry is there ask entryExists first.
    return ::lstat(entryText(iPath).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// lstat does not follow links, so a dangling link counts as an entry here while anythingAt, which
// uses stat, does not see it. removeRecursive and copyRecursive rely on this to find and remove
// such links.
bool entryExists(const TakFiles::Path& iPath)
{
    struct stat info{};
    return ::lstat(entryText(iPath).c_str(), &info) == 0;
}

/// Whether anything (a file as well) is at the path, its form as a folder
/// ("name/") notwithstanding.
bool anythingAt(const TakFiles::Path& iPath)
{
    struct stat info{};
    // stat follows links, so a link to a folder counts as a folder that is there. createDirPath
    // also needs plain files to count, so that its search stops at a file in the way and can
    // report it.
    return ::stat(entryText(iPath).c_str(), &info) == 0;
}

juce::File toJuceFile(const TakFiles::Path& iPath)
{
    return juce::File(juce::String::fromUTF8(entryText(iPath).c_str()));
}

/// Lower-case hexadecimal SHA-256 of a file; empty when it cannot be read.
std::string fileDigest(const TakFiles::Path& iPath)
{
    std::ifstream in(iPath.getUtf8Path(), std::ios::binary);
    if (!in)
        return {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr)
        return {};
    std::string result;
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1)
    {
        std::vector<char> buffer(65536);
        bool ok = true;
        // The last read normally comes up short, which sets both eof and fail and ends the loop,
        // yet gcount still gives the bytes to digest. A file of exactly 65536 bytes takes a second
        // read that gets 0 bytes and then sets eof.
        while (ok && in)
        {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = in.gcount();
            if (got > 0)
                ok = EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(got)) == 1;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Requiring eof tells a file read to its end from one whose reading broke off; without it
        // the digest of a part would pass for that of the whole file.
        if (ok && in.eof() && EVP_DigestFinal_ex(context, digest, &length) == 1)
        {
            char hex[3];
            for (unsigned int i = 0; i < length; ++i)
            {
                // Two digits and the NUL fill hex exactly; byte 10 gives "0a". The lower case
                // matters because isTrustedProgram compares the digest with list lines it has
                // lower-cased.
                std::snprintf(hex, sizeof hex, "%02x", digest[i]);
                result += hex;
            }
        }
    }
    EVP_MD_CTX_free(context);
    return result;
}

/// Whether iPath lies below the folder iRoot (the folder itself excluded).
bool liesBelow(const TakFiles::Path& iPath, const std::u16string& iRoot)
{
    // The comparison is on path text. The root must end with "/" so that "/x/app" does not take in
    // "/x/app2/tool": the prefix compared is "/x/app/".
    std::u16string root = TakFiles::Path(iRoot).getNativePath();
    if (root.empty() || root.back() != u'/')
        root += u'/';
    std::u16string target = iPath.getNativePath();
    // Without its final "/" the root folder itself is shorter than root and gives false, which
    // lets requireRemovable refuse a domain's own folder.
    if (!target.empty() && target.back() == u'/')
        target.pop_back();
    return target.size() > root.size() && target.compare(0, root.size(), root) == 0;
}

} // namespace

// ---- Locks ------------------------------------------------------------------

std::string escapeLockName(const std::string& iName)
{
    static const std::string kKept = "-+.()_ ";
    std::string out;
    for (const unsigned char c : iName)
    {
        // Explicit ranges instead of isalnum keep the result independent of the locale, so
        // processes with different locales agree on a lock's name.
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alphanumeric || kKept.find(static_cast<char>(c)) != std::string::npos)
            out += static_cast<char>(c);
        else
        {
            // Room for "%", two digits and the NUL. "/" is byte 0x2f, so "a/b" becomes "a%2fb";
            // "%" itself is not kept and becomes "%25", so two different names cannot end up with
            // the same escaped text.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02x", c);
            out += escaped;
        }
    }
    return out;
}

// The domain goes in unescaped: "user" and "a/b" give "VYR/user__a%2fb". A null name and an empty
// one share a lock name. No path is resolved, so one file reached through two domains has two
// separate locks.
std::string makeResourceLockName(const char* iDomain, const char* iName)
{
    return std::string("VYR/") + (iDomain != nullptr ? iDomain : "") + "__"
           + escapeLockName(iName != nullptr ? iName : "");
}

cResourceLock::cResourceLock(const std::string& iLockName, iNamedLocks* iLocks) : fLockName(iLockName)
{
    // Without a lock service, or when tryAcquire returns null, the object still comes into being
    // but with fTaken false; whoever constructs it directly has to ask isTaken.
    if (iLocks != nullptr)
        fLock = iLocks->tryAcquire(iLockName);
    fTaken = fLock != nullptr;
    if (isTraceEnabled())
        tracePrintf("cResourceLock(%p): %s (%s)", static_cast<void*>(this), fLockName.c_str(),
                    fTaken ? "taken" : "not taken");
}

// fLock is destroyed after this body has run, so the trace line appears before the lock is let go.
cResourceLock::~cResourceLock()
{
    if (isTraceEnabled())
        tracePrintf("cResourceLock(%p): killed: (%s)", static_cast<void*>(this), fTaken ? "taken" : "not taken");
}

std::shared_ptr<cResourceLock> cIOResourceInstance::tryLock(const char* iDomain, const char* iName)
{
    auto lock = std::make_shared<cResourceLock>(makeResourceLockName(iDomain, iName), fServices.fLocks.get());
    // A lock object that failed to take the lock is dropped here, so callers need only test the
    // returned pointer.
    if (!lock->isTaken())
        return {};
    return lock;
}

bool cIOResourceInstance::isLocked(const char* iDomain, const char* iName)
{
    // Finds out by taking the lock: on success the temporary pointer gives it back at the end of
    // this statement. The answer can be outdated at once, so code that goes on to use the resource
    // should call tryLock and keep the result. Without a lock service this returns true.
    return tryLock(iDomain, iName) == nullptr;
}

// ---- Queries ----------------------------------------------------------------

TakFiles::Path cIOResourceInstance::resolve(const char* iDomain, const char* iName)
{
    // The file operations get their paths here, so an exception from getResourcePath, such as for
    // a refused name, comes before they touch a file.
    return TakFiles::Path(getResourcePath(iDomain, iName));
}

bool cIOResourceInstance::exists(const char* iDomain, const char* iName)
{
    return resolve(iDomain, iName).exists();
}

uint64_t cIOResourceInstance::getSize(const char* iDomain, const char* iName)
{
    return resolve(iDomain, iName).getInfo().fSize.value();
}

// Calls formatLocalTime rather than formatTimeStamp, because the latter reads 0 as "now" and would
// show such a file as just modified.
std::string cIOResourceInstance::getModifiedTime(const char* iDomain, const char* iName)
{
    const TakFiles::FileInfo info = resolve(iDomain, iName).getInfo();
    // Times before 1970 come back as 0, which is shown as the epoch itself.
    return formatLocalTime(TakFiles::fileTimeToUnixSeconds(info.fLastWriteTime));
}

bool cIOResourceInstance::isFolder(const char* iDomain, const char* iName)
{
    return resolve(iDomain, iName).isDirectory();
}

bool cIOResourceInstance::isFolderEmpty(const char* iDomain, const char* iName)
{
    cTraceScope scope(true);
    scope.open("cIOResourceInstance::isFolderEmpty");
    std::vector<TakFiles::Path> entries;
    resolve(iDomain, iName).list(entries);
    return entries.empty();
}

int64_t cIOResourceInstance::getFreeDiskSpace(const char* iFolder)
{
    // A missing folder service gives the same -1 as a failed query, so callers cannot tell the two
    // apart.
    if (iFolder == nullptr || !fServices.fFolders)
        return -1;
    return fServices.fFolders->getFreeDiskSpace(iFolder);
}

// ---- Reading and writing ------------------------------------------------------

void cIOResourceInstance::loadTextFile(const char* iDomain, const char* iName, std::vector<char>& oBytes)
{
    cTraceScope scope(true);
    scope.open("cIOResourceInstance::loadTextFile");
    const TakFiles::ReadOnlyFile file(resolve(iDomain, iName));
    const uint64_t size = file.getSize().value();
    // The limit is checked before the buffer is allocated, so an oversized file costs no memory.
    // Exactly 1 GiB, 1073741824 bytes, is still accepted.
    if (size > kLargestTextFile)
        PEVREL_THROW(std::runtime_error("loadTextFile() file too large (" + std::to_string(size)
                                        + " bytes): " + resourceAsString(iDomain, iName)));
    // The extra byte holds the closing NUL that lets callers use the data as a C string; an empty
    // file gives a vector of one byte.
    std::vector<char> bytes(static_cast<size_t>(size) + 1);
    uint64_t offset = 0;
    while (offset < size)
    {
        // Reads at most 16 MiB at a time, which also keeps the chunk within 32 bits. A file of 40
        // MiB is read in chunks of 16, 16 and 8 MiB.
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(size - offset, uint64_t(1) << 24));
        file.readExactly(TakFiles::UInt64HiLo::from(offset), chunk, bytes.data() + offset);
        offset += chunk;
    }
    bytes[static_cast<size_t>(size)] = 0;
    // The swap comes last, after every read that can throw, which is what keeps oBytes unchanged
    // on failure.
    oBytes.swap(bytes);
}

void cIOResourceInstance::saveFile(const char* iDomain, const char* iName, const void* iData, int32_t iSize,
                                   bool iAppend)
{
    cTraceScope scope(true);
    scope.open("cIOResourceInstance::saveFile");
    // Null data is accepted with size 0, which saves an empty file. The sign has to be checked
    // before the cast below, which would turn -1 into 4294967295.
    if (iSize < 0 || (iData == nullptr && iSize > 0))
        PEVREL_THROW(std::runtime_error("saveFile() bad data: " + resourceAsString(iDomain, iName)));
    const TakFiles::Path path = resolve(iDomain, iName);
    const uint32_t size = static_cast<uint32_t>(iSize);
    // Appending to a file that is not there falls through to the replacing branch, which also
    // creates the missing folders.
    if (iAppend && path.exists())
    {
        // The present size is the offset of the first new byte: data added to a file of 100 bytes
        // starts at offset 100. This branch writes into the file in place, unlike the exchange
        // below.
        const TakFiles::UInt64HiLo offset = path.getInfo().fSize;
        TakFiles::ReadWriteFile file(path, true, true);
        file.write(offset, size, iData);
        return;
    }
    createDirPath(path.getParent());
    // A reader sees the old file or the new one, never a half-written one.
    TakFiles::ExchangingFile file(path);
    // The new content goes in at offset 0 and takes the place of the old file with commit; if
    // write throws, commit is not reached.
    file.write(TakFiles::UInt64HiLo(), size, iData);
    file.commit();
}

void cIOResourceInstance::setPermissionsRecursive(const char* iDomain, const char* iName)
{
    struct cWalker
    {
        static void grant(const TakFiles::Path& iPath)
        {
            if (!iPath.exists())
                return;
            // Links to folders are not descended into, so a cycle of links cannot make this
            // recurse without end, and the content of a linked folder is not visited through the
            // link.
            if (iPath.isDirectory() && !isSymbolicLink(iPath))
            {
                std::vector<TakFiles::Path> entries;
                iPath.list(entries);
                for (const TakFiles::Path& entry : entries)
                    grant(entry);
            }
            // Runs after the entries of a folder have been handled, so the folder itself comes
            // last.
            TakFiles::grantUsersAccess(iPath.getNativePath(), false);
        }
    };
    cWalker::grant(resolve(iDomain, iName));
}

// ---- Folders ----------------------------------------------------------------

void cIOResourceInstance::createDirPath(const TakFiles::Path& iPath)
{
    // Each round creates one folder, from the top down. For "/a/b/c" with only "/a" there, the
    // first round creates "/a/b" and the second "/a/b/c"; the loop ends when iPath exists.
    while (!iPath.exists())
    {
        // The highest missing folder: the nearest ancestor-or-self whose parent exists.
        TakFiles::Path missing = iPath;
        for (;;)
        {
            // The root has no parent to climb to, so without this check the search could go on
            // forever.
            if (missing.getNativePath() == u"/")
                PEVREL_THROW(std::runtime_error("createDirPath: no existing folder above " + iPath.getUtf8Path()));
            const TakFiles::Path parent = missing.getParent();
            if (anythingAt(parent))
                break;
            missing = parent;
        }
        std::string parentText = missing.getParent().getUtf8Path();
        // The final separator is cut off so that isFile looks at the name as a file. A file "/a/b"
        // in the way of "/a/b/c" is then reported by name, which tells the user what to remove.
        // The root's "/" becomes empty and is not tested.
        if (!parentText.empty() && (parentText.back() == '/' || parentText.back() == '\\'))
        {
            parentText.pop_back();
            if (isTraceEnabled())
                tracePrintf("createDirPath test file: %s", parentText.c_str());
            if (!parentText.empty() && TakFiles::Path::fromUtf8(parentText).isFile())
                PEVREL_THROW(std::runtime_error("createDirPath: A file exists which collides with the desired path: "
                                                + parentText + ". Please rename or remove this file and retry."));
        }
        missing.createFolder();
        if (isTraceEnabled())
            tracePrintf("createDirPath: created dir: %s", missing.getUtf8Path().c_str());
    }
}

void cIOResourceInstance::createFolder(const char* iDomain, const char* iName, bool iParentOnly)
{
    cTraceScope scope(true);
    scope.open("cIOResourceInstance::createFolder");
    const TakFiles::Path path = resolve(iDomain, iName);
    // With iParentOnly the last part of the name is taken as a file still to be written, so
    // "logs/x.txt" creates only the folder "logs".
    createDirPath(iParentOnly ? path.getParent() : path);
}

// ---- Copying, moving, removing ----------------------------------------------

void cIOResourceInstance::copyRecursive(const TakFiles::Path& iSource, const TakFiles::Path& iDestination,
                                        int iDepth)
{
    // Folder links may form a cycle; a real tree is never this deep.
    constexpr int kDeepestFolder = 128;
    if (!iSource.exists())
        PEVREL_THROW(
            std::runtime_error("copyRecursive() iSrcPath is not there : " + wideToNarrowBytes(iSource.getNativePath())));
    if (iSource.isDirectory())
    {
        // The top folder has depth 0, so folders down to depth 127 are copied and one at depth 128
        // throws. What was copied until then stays at the destination.
        if (iDepth >= kDeepestFolder)
            PEVREL_THROW(std::runtime_error("copyRecursive() folders nested too deep: "
                                            + wideToNarrowBytes(iSource.getNativePath())));
        createDirPath(iDestination);
        std::vector<TakFiles::Path> entries;
        iSource.list(entries);
        for (const TakFiles::Path& entry : entries)
            copyRecursive(entry, iDestination.getChildNamed(entry.getName()), iDepth + 1);
        return;
    }
    // A file never replaces a folder; this check must come before the removal below.
    if (iDestination.isDirectory())
        PEVREL_THROW(std::runtime_error("copyRecursive() mismatching file vs dirs? "
                                        + wideToNarrowBytes(iSource.getNativePath()) + "  "
                                        + wideToNarrowBytes(iDestination.getNativePath())));
    // entryExists also sees a dangling link, so a link at the destination is itself removed rather
    // than written through. If the entry is there its parent exists too, so the folders are
    // created only in the other case.
    if (entryExists(iDestination))
        iDestination.remove();
    else
        createDirPath(iDestination.getParent());
    iSource.copyTo(iDestination);
}

void cIOResourceInstance::copyFile(const char* iSourceDomain, const char* iSourceName, const char* iDestinationDomain,
                                   const char* iDestinationName, bool iRecursive)
{
    const TakFiles::Path source = resolve(iSourceDomain, iSourceName);
    const TakFiles::Path destination = resolve(iDestinationDomain, iDestinationName);
    std::string error;
    try
    {
        // The plain copy is tried first, and its failure is kept as text instead of being thrown,
        // so that the recursive copy can still have its turn.
        createDirPath(destination.getParent());
        source.copyTo(destination);
    }
    catch (const std::exception& e)
    {
        error = std::string("copyFile() exception: ") + e.what() + " | ";
    }
    catch (...)
    {
        error = "copyFile() unknown exception: ";
    }
    if (error.empty())
        return;
    if (iRecursive)
    {
        try
        {
            // The second try starts over from the source and can merge into a destination folder
            // that is already there. If it fails as well, its error replaces the first one in the
            // message.
            copyRecursive(source, destination);
            return;
        }
        catch (const std::exception& e)
        {
            error = std::string("copyFile() copyRecursive: exception: ") + e.what() + " | ";
        }
        catch (...)
        {
            error = "copyFile() copyRecursive: unknown exception: ";
        }
    }
    PEVREL_THROW(std::runtime_error(error + "source: " + resourceAsString(iSourceDomain, iSourceName)
                                    + " | destination: "
                                    + resourceAsString(iDestinationDomain, iDestinationName)));
}

void cIOResourceInstance::removeRecursive(const TakFiles::Path& iPath)
{
    // Nothing there counts as success, so removing twice does no harm. entryExists rather than
    // exists is needed here, so that dangling links are removed too.
    if (!entryExists(iPath))
        return;
    if (isSymbolicLink(iPath))
    {
        // The link goes, never what it points at.
        TakFiles::Path::fromUtf8(entryText(iPath)).remove();
        return;
    }
    if (iPath.isDirectory())
    {
        std::vector<TakFiles::Path> entries;
        iPath.list(entries);
        // The entries go before their folder, so it is empty when its own turn comes. Each entry
        // passes the link check above again, so links deeper in the tree are not followed either.
        for (const TakFiles::Path& entry : entries)
            removeRecursive(entry);
    }
    iPath.remove();
}

void cIOResourceInstance::requireRemovable(const char* iDomain, const char* iName, const TakFiles::Path& iPath)
{
    const std::string domain = iDomain != nullptr ? iDomain : "";
    bool inside = false;
    // "raw" has no folder to compare with, so only a missing or empty name and the root itself are
    // refused. An empty domain leaves inside false and is refused whatever the name.
    if (domain == "raw")
        inside = iName != nullptr && iName[0] != 0 && iPath.getNativePath() != u"/";
    else if (!domain.empty())
        inside = liesBelow(iPath, lookupDomainPath(domain));
    if (!inside)
        PEVREL_THROW(std::runtime_error("refusing to remove a domain folder or anything outside it: "
                                        + resourceAsString(iDomain, iName)));
}

bool cIOResourceInstance::moveRenameFile(const char* iSourceDomain, const char* iSourceName,
                                         const char* iDestinationDomain, const char* iDestinationName, bool iNoThrow)
{
    std::string error;
    // The names are resolved inside the try, so with iNoThrow a refused name gives false as well,
    // just like a failed move.
    try
    {
        const TakFiles::Path source = resolve(iSourceDomain, iSourceName);
        // Moving a domain folder away takes it from the domain as removing does.
        requireRemovable(iSourceDomain, iSourceName, source);
        // One of the two being non-null is enough to mean a move; the source is removed only when
        // both are null. A caller that means to move must not pass null for both.
        if (iDestinationDomain != nullptr || iDestinationName != nullptr)
        {
            const TakFiles::Path destination = resolve(iDestinationDomain, iDestinationName);
            createDirPath(destination.getParent());
            source.moveTo(destination);
        }
        else
            removeRecursive(source);
    }
    catch (const std::exception& e)
    {
        error = std::string("moveRenameFile() exception: ") + e.what() + " | ";
    }
    catch (...)
    {
        error = "moveRenameFile() unknown exception: ";
    }
    if (error.empty())
        return true;
    if (iNoThrow)
    {
        if (isTraceEnabled())
            tracePrintf("moveRenameFile() noThrow error: %s", error.c_str());
        return false;
    }
    PEVREL_THROW(std::runtime_error(error + "source: " + resourceAsString(iSourceDomain, iSourceName)
                                    + " | destination: "
                                    + resourceAsString(iDestinationDomain, iDestinationName)));
}

// ---- Archives ---------------------------------------------------------------

void cIOResourceInstance::extractFile(const char* iSourceDomain, const char* iSourceName,
                                      const char* iDestinationDomain, const char* iDestinationName)
{
    const TakFiles::Path source = resolve(iSourceDomain, iSourceName);
    const TakFiles::Path destination = resolve(iDestinationDomain, iDestinationName);
    const juce::File archiveFile = toJuceFile(source);
    const juce::File folder = toJuceFile(destination);

    // result carries the first failure through all steps: the loop stops on it and the throw at
    // the end reports it. Entries unpacked before the failure stay in the folder.
    juce::Result result = juce::Result::ok();
    if (!archiveFile.existsAsFile())
        result = juce::Result::fail("Failed to open the zip file for reading");
    else
        result = folder.createDirectory();
    if (result.wasOk())
    {
        juce::ZipFile archive(archiveFile);
        for (int i = 0; i < archive.getNumEntries() && result.wasOk(); ++i)
        {
            const juce::ZipFile::ZipEntry* entry = archive.getEntry(i);
            // A link unpacked here could point anywhere and be written
            // through by a later entry; archives of ours hold none.
            if (entry->isSymbolicLink)
            {
                result = juce::Result::fail("Entry " + entry->filename + " is a symbolic link");
                break;
            }
            // Refuses entries outside the folder and parents that are links.
            result = archive.uncompressEntry(i, folder, true);
            if (result.wasOk())
            {
                // Programs keep their execute permission, as the archive has it.
                const juce::uint32 mode = (entry->externalFileAttributes >> 16) & 0111;
                // The upper 16 bits of the attributes hold the Unix mode, of which only the
                // execute bits were kept. An entry of mode 0755 gives 0111, which turns an
                // unpacked file of mode 0644 into 0755.
                const juce::File unpacked = folder.getChildFile(entry->filename);
                if (mode != 0 && unpacked.existsAsFile())
                {
                    struct stat info{};
                    const std::string path = unpacked.getFullPathName().toStdString();
                    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                        ::chmod(path.c_str(), (info.st_mode & 07777) | (mode & 0755));
                }
            }
        }
    }
    if (result.failed())
        PEVREL_THROW(std::runtime_error("extractFile() failed: " + result.getErrorMessage().toStdString()
                                        + " | source: " + resourceAsString(iSourceDomain, iSourceName)
                                        + " | destination: "
                                        + resourceAsString(iDestinationDomain, iDestinationName)));
}

// ---- Starting programs ------------------------------------------------------

bool cIOResourceInstance::isTrustedProgram(const TakFiles::Path& iTarget)
{
    // What lies in the product's own folder came with the product. The
    // folder decides, not the domain's name: "Other/app" names another
    // product's folder, which anybody may have filled.
    if (liesBelow(iTarget, lookupDomainPath("app")))
        return true;
    // Without the list in "app", no program outside that folder can be started; the check also
    // spares reading the whole program for its digest.
    if (!exists("app", kTrustedProgramsFile))
        return false;
    const std::string digest = fileDigest(iTarget);
    // An unreadable program has an empty digest, which would match a blank line of the list if it
    // went on to the comparison.
    if (digest.empty())
        return false;
    std::vector<char> bytes;
    loadTextFile("app", kTrustedProgramsFile, bytes);
    // Relies on the NUL that loadTextFile appends; the list ends at the first NUL in the file.
    std::string list(bytes.data());
    size_t start = 0;
    while (start < list.size())
    {
        // Either line-end character ends a line, so "\r\n" yields an additional empty line, which
        // matches no digest.
        size_t end = list.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = list.size();
        std::string line = toLowerAscii(list.substr(start, end - start));
        // Text after the digest is cut off, so a line may hold the digest, a blank and a remark. A
        // line that starts with a blank or "#" becomes empty and is skipped in effect.
        const size_t blank = line.find_first_of(" \t#");
        if (blank != std::string::npos)
            line.resize(blank);
        if (line == digest)
            return true;
        start = end + 1;
    }
    return false;
}

bool cIOResourceInstance::execute(const char* iKind, const char* iDomain, const char* iName, const char* iParameters,
                                  bool iRunAsAdmin)
{
    const std::string kind = iKind != nullptr ? iKind : "";
    if (kind == "web")
    {
        const std::string address = iName != nullptr ? iName : "";
        const std::string scheme = toLowerAscii(address.substr(0, 8));
        if (scheme.compare(0, 7, "http://") != 0 && scheme.compare(0, 8, "https://") != 0)
        {
            tracePrintf("execute: refused web address that is not http or https: %s", address.c_str());
            return false;
        }
        return systemExecute(kind, nullableToWide(iName), nullableToWide(iParameters), iRunAsAdmin);
    }

    const std::string domain = iDomain != nullptr ? iDomain : "";
    // An address without a resource domain, or with a full path, is refused here even for native
    // callers; the refusal is a false result and a trace line, not an exception.
    if (domain.empty() || domain == "raw")
    {
        tracePrintf("execute: refused target outside the resource domains: %s",
                    resourceAsString(iDomain, iName).c_str());
        return false;
    }
    std::u16string target = getResourcePath(iDomain, iName);
    const std::string name = iName != nullptr ? iName : "";
    const size_t dot = name.rfind('.');
    // An archive is unpacked beside itself, and what gets started is the path without ".zip":
    // "tools/setup.zip" is unpacked into "tools" and the target becomes "tools/setup" in the same
    // domain. The archive therefore has to contain an entry of that name.
    if (dot != std::string::npos && toLowerAscii(name.substr(dot + 1)) == "zip")
    {
        const size_t slash = name.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
        extractFile(iDomain, iName, iDomain, folder.c_str());
        target.resize(target.size() >= 4 ? target.size() - 4 : 0);
    }

    const TakFiles::Path targetPath(target);
    // Has to come after the unpacking, since the target may not exist before. stat follows links,
    // so a link to a program counts as a program.
    struct stat info{};
    const bool executableFile = ::stat(targetPath.getUtf8Path().c_str(), &info) == 0 && S_ISREG(info.st_mode)
                                && (info.st_mode & 0111) != 0;
    // A "file" with execute permission is held to the same rule as "exe", so choosing the kind
    // "file" does not get a program past the check.
    const bool runsProgram = kind == "exe" || kind == "exe_bg" || (kind == "file" && executableFile);
    if (runsProgram && !isTrustedProgram(targetPath))
    {
        tracePrintf("execute: refused program the product did not ship: %s",
                    resourceAsString(iDomain, iName).c_str());
        return false;
    }
    return systemExecute(kind, target, nullableToWide(iParameters), iRunAsAdmin);
}

bool cIOResourceInstance::systemExecute(const std::string& iKind, const std::u16string& iTarget,
                                        const std::u16string& iParameters, bool iRunAsAdmin)
{
    const auto alert = [this](const std::string& iText) {
        if (fServices.fDesktop)
            fServices.fDesktop->showAlert(iText);
    };
    if (iKind == "exe" || iKind == "exe_bg")
    {
        if (iRunAsAdmin)
        {
            tracePrintf("systemExecute: running as administrator is not supported on this system");
            return false;
        }
        // The program is the first argument, and the parameters follow it as separate arguments.
        std::vector<std::string> arguments{toUtf8(iTarget)};
        for (std::string& argument : splitParameters(toUtf8(iParameters)))
            arguments.push_back(std::move(argument));
        // A missing launcher counts as ENOSYS, which for programs ends in the general alert and
        // exception below, and for "web" and "file" in a plain false.
        const int error = fServices.fLauncher ? fServices.fLauncher->start(arguments, false) : ENOSYS;
        if (error == 0)
            return true;
        // The cases up to EPERM are outcomes the user can act on, so they alert and return false;
        // ENOEXEC and the remaining codes alert and throw.
        if (error == ECANCELED)
        {
            alert(getAuthorizationNeededText());
            return false;
        }
        if (error == EACCES || error == EPERM)
        {
            alert("Access Denied! (If you are running Windows XP, you need to uncheck the 'Protect my computer and "
                  "data from unauthorized program activity' box in order to install. Please try again.)");
            return false;
        }
        if (error == ENOEXEC)
        {
            alert("Your system seem to have a broken exe association. Google it! Contact support if you need help.");
            PEVREL_THROW(std::runtime_error("ShellExecuteEx 1155, broken exe association"));
        }
        const std::string text = "Error: ShellExecuteEx failed: nr" + std::to_string(error) + "  " + toUtf8(iTarget);
        alert(text);
        PEVREL_THROW(std::runtime_error(text));
    }
    if (iKind == "web" || iKind == "file")
    {
        // The desktop's opener takes the target as one argument; it has no
        // place for parameters.
        if (!iParameters.empty() && isTraceEnabled())
            tracePrintf("systemExecute: parameters ignored for %s", iKind.c_str());
        const int error = fServices.fLauncher ? fServices.fLauncher->start({"xdg-open", toUtf8(iTarget)}, true) : ENOSYS;
        return error == 0;
    }
    // Reached for an unknown kind, an empty one included, because execute passes the kind on
    // without checking it.
    PEVREL_THROW(std::runtime_error("Error: systemExecute expected 'exe', 'web' or 'file'"));
}

void cIOResourceInstance::restartAsAdmin(const char* iArguments)
{
    // Elevating means quitting the host's message loop here, which would
    // close the whole host; this system has no such restart.
    tracePrintf("restartAsAdmin(%s): not supported on this system", iArguments != nullptr ? iArguments : "");
}
