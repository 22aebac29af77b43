// The resource operations of the framework globals: flat names, lookups,
// reads, writes, locks, hashes and scans.
#include "Resources/Globals/PevrelGlobalsImpl.h"

#include "LogUtils/Trace.h"
#include "Resources/Cache/CacheKeys.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "Resources/Domains/ProductIdentity.h"
#include "StringUtils/StringUtils.h"

#include <openssl/evp.h>

#include <climits>
#include <stdexcept>

namespace {

// Every operation's trace: a scope named after it, and with verbose tracing
// the address.
class cResourceCallTrace
{
public:
    // Callers keep the trace object as a named local, so fScope stays open until the operation
    // returns and covers the calls it makes in turn.
    cResourceCallTrace(const char* iOperation, const std::string& iDomain, const std::string& iPath, bool iFlat)
        : fScope(isTraceEnabled())
    {
        fScope.open("%s", iOperation);
        if (isTraceEnabled())
            tracePrintf("RESOURCETRACE: %s(%s, %s, %s)", iOperation, iDomain.c_str(), iPath.c_str(),
                        iFlat ? "flat" : "non-flat");
    }

private:
    cTraceScope fScope;
};

// A NUL inside a domain or path would cut the address short where it is
// handed on as C text; "raw" addresses are full paths and pass unchecked
// otherwise.
void checkAddress(const std::string& iDomain, const std::string& iPath)
{
    // A "raw" path that does hold a NUL is not let through here: it falls to checkResourceName
    // like the address of any other domain.
    if (iDomain == "raw" && iPath.find('\0') == std::string::npos)
        return;
    checkResourceName(iDomain, iPath);
}

bool endsWith(const std::string& iText, const char* iTail)
{
    const size_t length = std::char_traits<char>::length(iTail);
    // The length test must come first: for a text shorter than the tail, iText.size() - length
    // would wrap around to a huge position.
    return iText.size() >= length && iText.compare(iText.size() - length, length, iTail) == 0;
}

// Packs are recognised whatever the case of their extension, as the scan does.
bool liesInPack(const std::string& iFolder)
{
    // Only the folder's characters are folded before the comparison, so the mark itself has to be
    // spelled in the case that foldCaseUnit yields.
    static const std::string kPackMark = ".plox";
    if (iFolder.size() < kPackMark.size())
        return false;
    // Tries the mark at each start position, because the pack may stand anywhere in the path: in
    // "data/Maps.PLOX/units/" it matches at index 9. The cast to unsigned char keeps bytes above
    // 127 from turning negative before they are folded.
    for (size_t start = 0; start + kPackMark.size() <= iFolder.size(); ++start)
    {
        size_t i = 0;
        while (i < kPackMark.size() && foldCaseUnit(static_cast<unsigned char>(iFolder[start + i])) == kPackMark[i])
            ++i;
        if (i == kPackMark.size())
            return true;
    }
    return false;
}

} // namespace

// ---- Flat names and lookup ------------------------------------------------------------

void cFileScanner::OnResourceFound(const std::string& iFolder, const std::string& iName, const cResourceEntryRef&)
{
    if (iName.empty())
        return;
    // The folder is put in front of the name without a separator, so it has to bring its own:
    // "maps/" and "a.txt" give "maps/a.txt". Equal flat names from different folders are all kept,
    // since nothing here removes duplicates.
    fNames.push_back(fFlat ? iName : iFolder + iName);
}

void cPevrelGlobals::OnResourceFound(const std::string& iFolder, const std::string& iName,
                                     const cResourceEntryRef& iEntry)
{
    // Packs get no flat name of their own; the entries found inside them are registered one by
    // one.
    if (iName.empty() || endsWith(iName, ".plox"))
        return;
    // registerFlatNames already holds fFlatLock while its scan runs, so the mutex has to allow a
    // second lock by the same thread.
    TakThreads::MutexLock hold(fFlatLock);
    // The domain comes from fScanDomain because the callback is not told it. The key must have the
    // same form as makeResourceLookupKey gives for a flat name, or the lookups would miss what is
    // registered here.
    const std::string key = "F" + fScanDomain + ":" + iName;
    if (isTraceEnabled())
        tracePrintf("%s", key.c_str());
    // An entry inside a pack goes into both maps: fFlatPackEntries is what opens it, fFlatFolders
    // is what resolvePath answers from. Within a map, a later find of the same name replaces the
    // earlier one.
    if (liesInPack(iFolder))
        fFlatPackEntries[key] = iEntry;
    fFlatFolders[key] = iFolder;
}

std::string cPevrelGlobals::resolvePath(const std::string& iDomain, const std::string& iPath, bool iFlat)
{
    // Turns a flat name into a path by putting its registered folder in front: "a.txt" registered
    // under "maps/" becomes "maps/a.txt". A name that is not registered comes back unchanged and
    // then serves as the path itself, which lets a resource that no scan has seen be addressed
    // too.
    if (!iFlat)
        return iPath;
    TakThreads::MutexLock hold(fFlatLock);
    const auto found = fFlatFolders.find(makeResourceLookupKey(iDomain, iPath, true));
    return found == fFlatFolders.end() ? iPath : found->second + iPath;
}

bool cPevrelGlobals::findPackEntry(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                   cResourceEntryRef& oEntry)
{
    // Only flat names are registered, so a full path can never have a pack entry in this map.
    if (!iFlat)
        return false;
    TakThreads::MutexLock hold(fFlatLock);
    const auto found = fFlatPackEntries.find(makeResourceLookupKey(iDomain, iPath, true));
    if (found == fFlatPackEntries.end())
        return false;
    // The entry is copied out under the lock, so the caller can use it after the lock is released,
    // even if a scan then replaces the one in the map.
    oEntry = found->second;
    return true;
}

std::shared_ptr<iKWResourceInputStream> cPevrelGlobals::getResourceSpec(const std::string& iDomain,
                                                                        const std::string& iPath, bool iFlat,
                                                                        bool iQuiet)
{
    // Looks in the packs first and then among the files, so a flat name registered from a pack is
    // served from there even if a file could also be reached by that name. Returns null when
    // neither has it.
    const std::string key = makeResourceLookupKey(iDomain, iPath, iFlat);
    // Held over both lookups, so a scan cannot change the registry between them. resolvePath takes
    // the same lock again, as openForReading does around this whole method, which works only with
    // a recursive mutex.
    TakThreads::MutexLock hold(fFlatLock);
    const auto pack = fFlatPackEntries.find(key);
    if (pack != fFlatPackEntries.end())
        return pack->second.openInputStream();
    const std::string resolved = resolvePath(iDomain, iPath, iFlat);
    // The check is made on the resolved path, since that is the text handed on as a C string. A
    // pack hit has returned before this point and hands no address to fResourceInstance.
    checkAddress(iDomain, resolved);
    if (fResourceInstance->exists(iDomain.c_str(), resolved.c_str())
        && !fResourceInstance->isFolder(iDomain.c_str(), resolved.c_str()))
        return openFileStream(fResourceInstance->getResourcePath(iDomain.c_str(), resolved.c_str()));
    if (!iQuiet && isTraceEnabled())
        tracePrintf("getResourceSpec() Resource missing %s", key.c_str());
    return nullptr;
}

std::shared_ptr<iKWResourceInputStream> cPevrelGlobals::openResource(const std::string& iDomain,
                                                                     const std::string& iPath, bool iFlat)
{
    // Adds the trace to getResourceSpec and reports a miss there. A missing resource gives null,
    // not an exception, though a bad address can still throw.
    cResourceCallTrace trace("cPevrelGlobals::openResource", iDomain, iPath, iFlat);
    return getResourceSpec(iDomain, iPath, iFlat, false);
}

bool cPevrelGlobals::resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat)
{
    cResourceCallTrace trace("cPevrelGlobals::resourceExists", iDomain, iPath, iFlat);
    // Existence is tested by opening the resource and dropping the stream at once, so this costs
    // as much as an open. The quiet flag keeps an expected miss out of the trace.
    return getResourceSpec(iDomain, iPath, iFlat, true) != nullptr;
}

// ---- Reading ----------------------------------------------------------------------------

std::shared_ptr<iKWResourceInputStream> cPevrelGlobals::openForReading(const std::string& iDomain,
                                                                       const std::string& iPath, bool iFlat,
                                                                       std::unique_lock<TakThreads::Mutex>& ioHold)
{
    // The lock is taken before the lookup and, for a pack entry, still held on return, so that
    // finding, opening and reading happen in one hold. The caller must pass a lock that is not yet
    // owned, because locking an owned unique_lock throws. If openResource throws, the caller's
    // lock object releases the mutex.
    ioHold.lock();
    std::shared_ptr<iKWResourceInputStream> stream = openResource(iDomain, iPath, iFlat);
    // A file of a folder has a file position of its own and is read unlocked.
    if (fFlatPackEntries.count(makeResourceLookupKey(iDomain, iPath, iFlat)) == 0)
        ioHold.unlock();
    // May be null, in which case the caller must test it before reading; whether the lock is held
    // is told by ioHold and not by the stream.
    return stream;
}

void cPevrelGlobals::readWholeResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                       std::vector<char>& oBytes)
{
    // Declared before the stream on purpose of order: locals are destroyed in reverse, so the
    // stream goes first, while a pack's lock is still held. Swapping the two lines would release
    // the stream after the unlock.
    std::unique_lock<TakThreads::Mutex> hold(fFlatLock, std::defer_lock);
    std::shared_ptr<iKWResourceInputStream> stream = openForReading(iDomain, iPath, iFlat, hold);
    // A missing resource is an exception here, whereas readResourceBytes returns false and
    // getResourceHash returns an empty string.
    if (stream == nullptr)
        PEVREL_THROW(std::runtime_error("no such file " + iDomain + "," + iPath + " (note CASE SENSITIVE!)"));
    readStreamToBuffer(*stream, oBytes);
    // The extra zero lets the bytes be used as C text. It counts in oBytes.size(), so callers that
    // need the real length must subtract one.
    oBytes.push_back(0);
}

void cPevrelGlobals::getRawResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                    std::vector<char>& oBytes)
{
    cResourceCallTrace trace("cPevrelGlobals::getRawResource", iDomain, iPath, iFlat);
    // The caller gets the terminating zero as part of oBytes; readResourceBytes is the variant
    // without it.
    readWholeResource(iDomain, iPath, iFlat, oBytes);
}

std::string& cPevrelGlobals::getTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                             std::string& oText)
{
    cResourceCallTrace trace("cPevrelGlobals::getTextResource", iDomain, iPath, iFlat);
    std::vector<char> bytes;
    readWholeResource(iDomain, iPath, iFlat, bytes);
    // Drops the zero that readWholeResource appended. The subtraction cannot wrap, because that
    // zero is there even for an empty resource. Zeros within the text are kept, as the length is
    // given explicitly.
    oText.assign(bytes.data(), bytes.size() - 1);
    return oText;
}

bool cPevrelGlobals::readResourceBytes(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                       std::vector<uint8_t>& oBytes)
{
    // Same order of lock and stream as in readWholeResource, for the same reason.
    std::unique_lock<TakThreads::Mutex> hold(fFlatLock, std::defer_lock);
    std::shared_ptr<iKWResourceInputStream> stream = openForReading(iDomain, iPath, iFlat, hold);
    if (stream == nullptr)
        return false;
    // No zero is appended here, so binary data keeps its exact size.
    readStreamToBuffer(*stream, oBytes);
    return true;
}

std::string cPevrelGlobals::getResourceHash(const std::string& iDomain, const std::string& iPath, bool iFlat)
{
    cResourceCallTrace trace("cPevrelGlobals::getResourceHash", iDomain, iPath, iFlat);
    // For a pack entry the lock is held until the hash is complete, since the data is read piece
    // by piece below and another user of the pack could move its position in between.
    std::unique_lock<TakThreads::Mutex> hold(fFlatLock, std::defer_lock);
    std::shared_ptr<iKWResourceInputStream> stream = openForReading(iDomain, iPath, iFlat, hold);
    if (stream == nullptr)
        return std::string();

    // The smart pointer frees the context on each way out, including an exception from a read
    // halfway through.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // OpenSSL can refuse MD5 at run time, for example under a restricted provider setup, so the
    // failure is reported and not passed off as a missing resource's empty string.
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        PEVREL_THROW(std::runtime_error("getResourceHash: MD5 not available"));
    const int32_t size = stream->getSize();
    // The buffer is no larger than the resource, up to 64 KiB. An empty resource gets an empty
    // buffer, skips the loop and yields the MD5 of no data, which differs from the empty string
    // returned for a missing one.
    std::vector<char> chunk(static_cast<size_t>(std::min<int32_t>(size, 65536)));
    // Read front to back: the checking and unscrambling stages of a pack
    // entry decode in order and offer no random access.
    if (size != 0)
        stream->seek(0);
    // A resource of 100000 bytes is taken in two rounds, 65536 and then 34464. The position
    // advances by the amount asked for, so read has to deliver all of it or throw.
    for (int32_t position = 0; position < size;)
    {
        const int32_t count = std::min<int32_t>(size - position, static_cast<int32_t>(chunk.size()));
        stream->read(count, chunk.data());
        EVP_DigestUpdate(context.get(), chunk.data(), static_cast<size_t>(count));
        position += count;
    }
    // EVP_MAX_MD_SIZE has room for the digests OpenSSL supports; digestLength then tells how many
    // bytes were filled, 16 for MD5, which makes 32 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(context.get(), digest, &digestLength);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < digestLength; ++i)
    {
        // High half first: the byte 0x3F becomes "3f".
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0xF];
    }
    return hex;
}

// ---- Writing and file operations ---------------------------------------------------------

std::string cPevrelGlobals::getFullPath(const std::string& iDomain, const std::string& iPath, bool iFlat)
{
    cResourceCallTrace trace("cPevrelGlobals::getFullPath", iDomain, iPath, iFlat);
    // Resolves without asking whether the resource exists, so a path for a file still to be
    // created can be had as well.
    const std::string resolved = resolvePath(iDomain, iPath, iFlat);
    checkAddress(iDomain, resolved);
    return wideToUtf8(fResourceInstance->getResourcePath(iDomain.c_str(), resolved.c_str()));
}

void cPevrelGlobals::saveTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                      const std::string& iText, bool iAppend)
{
    cResourceCallTrace trace("cPevrelGlobals::saveTextResource", iDomain, iPath, iFlat);
    // saveFile takes a signed 32-bit size, and a text of 2147483648 bytes would turn negative in
    // the cast below. The test comes before anything is resolved or written.
    if (iText.size() > static_cast<size_t>(INT32_MAX))
        PEVREL_THROW(std::runtime_error("saveTextResource: text too large for " + iDomain + ":" + iPath));
    const std::string resolved = resolvePath(iDomain, iPath, iFlat);
    checkAddress(iDomain, resolved);
    fResourceInstance->saveFile(iDomain.c_str(), resolved.c_str(), iText.data(), static_cast<int32_t>(iText.size()),
                                iAppend);
}

void cPevrelGlobals::saveRawResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                     const void* iData, int32_t iSize)
{
    cResourceCallTrace trace("cPevrelGlobals::saveRawResource", iDomain, iPath, iFlat);
    // Null data is accepted only together with size 0, which stands for an empty resource.
    if (iSize < 0 || (iData == nullptr && iSize > 0))
        PEVREL_THROW(std::runtime_error("saveRawResource: bad data for " + iDomain + ":" + iPath));
    const std::string resolved = resolvePath(iDomain, iPath, iFlat);
    checkAddress(iDomain, resolved);
    // The final false means no appending; only saveTextResource offers that choice.
    fResourceInstance->saveFile(iDomain.c_str(), resolved.c_str(), iData, iSize, false);
}

void cPevrelGlobals::removeResource(const std::string& iDomain, const std::string& iPath, bool iFlat)
{
    cResourceCallTrace trace("cPevrelGlobals::removeResource", iDomain, iPath, iFlat);
    const std::string resolved = resolvePath(iDomain, iPath, iFlat);
    checkAddress(iDomain, resolved);
    // Removal is expressed as a move without a destination: both target arguments are null.
    fResourceInstance->moveRenameFile(iDomain.c_str(), resolved.c_str(), nullptr, nullptr, false);
}

void cPevrelGlobals::setPermissionsRecursive(const std::string& iDomain, const std::string& iPath, bool iFlat)
{
    cResourceCallTrace trace("cPevrelGlobals::setPermissionsRecursive", iDomain, iPath, iFlat);
    const std::string resolved = resolvePath(iDomain, iPath, iFlat);
    // Checked after resolving, as in the other operations, because the registered folder has
    // become part of the address.
    checkAddress(iDomain, resolved);
    fResourceInstance->setPermissionsRecursive(iDomain.c_str(), resolved.c_str());
}

bool cPevrelGlobals::execute(const std::string& iKind, const std::string& iDomain, const std::string& iPath,
                             bool iFlat, const std::string& iParameters, bool iRunAsAdmin)
{
    // Opens its scope by hand because cResourceCallTrace has no room for iKind. The parameters are
    // not written to the trace.
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelGlobals::execute");
    if (isTraceEnabled())
        tracePrintf("RESOURCETRACE: %s(%s, %s, %s, %s)", "cPevrelGlobals::execute", iKind.c_str(), iDomain.c_str(),
                    iPath.c_str(), iFlat ? "flat" : "non-flat");
    const std::string resolved = resolvePath(iDomain, iPath, iFlat);
    checkAddress(iDomain, resolved);
    return fResourceInstance->execute(iKind.c_str(), iDomain.c_str(), resolved.c_str(), iParameters.c_str(),
                                      iRunAsAdmin);
}

// ---- Locks, sizes and times --------------------------------------------------------------
//
// A flat name resolves through the registry here as everywhere else, so that
// what resourceExists finds is also what these measure and lock.

std::shared_ptr<cResourceLock> cPevrelGlobals::lockResource(const std::string& iDomain, const std::string& iPath,
                                                            bool iFlat)
{
    cResourceCallTrace trace("cPevrelGlobals::lockResource", iDomain, iPath, iFlat);
    const std::string resolved = resolvePath(iDomain, iPath, iFlat);
    checkAddress(iDomain, resolved);
    // No reference to the lock is kept here, so the caller must hold on to the returned pointer
    // for as long as it needs the lock.
    return fResourceInstance->tryLock(iDomain.c_str(), resolved.c_str());
}

bool cPevrelGlobals::isResourceLocked(const std::string& iDomain, const std::string& iPath, bool iFlat)
{
    cResourceCallTrace trace("cPevrelGlobals::isResourceLocked", iDomain, iPath, iFlat);
    // Has to resolve in the same way as lockResource, or the question would be asked about a
    // different path from the one locked.
    const std::string resolved = resolvePath(iDomain, iPath, iFlat);
    checkAddress(iDomain, resolved);
    return fResourceInstance->isLocked(iDomain.c_str(), resolved.c_str());
}

uint64_t cPevrelGlobals::getResourceSize(const std::string& iDomain, const std::string& iPath, bool iFlat)
{
    cResourceCallTrace trace("cPevrelGlobals::getResourceSize", iDomain, iPath, iFlat);
    cResourceEntryRef entry;
    // findPackEntry has released fFlatLock again by the time it returns, which is why it is
    // retaken below for opening the entry.
    if (findPackEntry(iDomain, iPath, iFlat, entry))
    {
        TakThreads::MutexLock hold(fFlatLock); // one user of a pack at a time
        // The temporary stream pointer is dropped before hold unlocks, so opening and measuring
        // both fall under the lock.
        return static_cast<uint64_t>(entry.openInputStream()->getSize());
    }
    const std::string resolved = resolvePath(iDomain, iPath, iFlat);
    checkAddress(iDomain, resolved);
    return fResourceInstance->getSize(iDomain.c_str(), resolved.c_str());
}

std::string cPevrelGlobals::getResourceModifiedTime(const std::string& iDomain, const std::string& iPath,
                                                    bool iFlat)
{
    cResourceCallTrace trace("cPevrelGlobals::getResourceModifiedTime", iDomain, iPath, iFlat);
    cResourceEntryRef entry;
    // A pack entry's time before 1970 (or none) reads 0: the epoch, never "now".
    if (findPackEntry(iDomain, iPath, iFlat, entry))
        return formatLocalTime(entry.entryCatalog()->getModifiedTime(entry.entryIndex()));
    const std::string resolved = resolvePath(iDomain, iPath, iFlat);
    checkAddress(iDomain, resolved);
    return fResourceInstance->getModifiedTime(iDomain.c_str(), resolved.c_str());
}

// ---- Scans ---------------------------------------------------------------------------------

void cPevrelGlobals::scanDomain(const std::string& iDomain, bool iForceRescan, bool iDoNotCache)
{
    cResourceCallTrace trace("cPevrelGlobals::scanDomain", iDomain, "", false);
    // Passes no second action: the scan only fills the flat name registry.
    registerFlatNames(iDomain, nullptr, nullptr, iForceRescan, iDoNotCache);
}

void cPevrelGlobals::scanDomainWith(const std::string& iDomain, iScanForResourcesAction& iAction,
                                    const char* iExtensions)
{
    cResourceCallTrace trace("cPevrelGlobals::scanDomainWith", iDomain, "", false);
    // The domain's flat names are registered along with running the caller's action, and a cached
    // scan will do. fFlatLock is held for the whole scan, so an action that waits for another
    // thread needing that lock would hang.
    registerFlatNames(iDomain, &iAction, iExtensions, false, false);
}

void cPevrelGlobals::scanDomainFiles(const std::string& iDomain, const std::vector<sScanAction>& iActions)
{
    // Runs several actions in one pass over the domain. The globals object does not add itself as
    // an action, so the flat name registry stays as it was. Each fAction must point to a live
    // action until the scan ends.
    std::shared_ptr<iScanForResources> scan = createScanForResources();
    for (const sScanAction& action : iActions)
        scan->addAction(*action.fAction, action.fExtensions);
    scan->scan(*fResourceInstance, iDomain.c_str(), false, false, false);
}

void cPevrelGlobals::registerFlatNames(const std::string& iDomain, iScanForResourcesAction* iAction,
                                       const char* iExtensions, bool iForceRescan, bool iDoNotCache)
{
    checkAddress(iDomain, "");
    // Held until the scan is over: fScanDomain is shared state, and a second scan starting
    // meanwhile would file the first one's names under the wrong domain.
    TakThreads::MutexLock hold(fFlatLock);
    // Must be set before the scan starts, since OnResourceFound builds its keys from it.
    fScanDomain = iDomain;
    std::shared_ptr<iScanForResources> scan = createScanForResources();
    // The registry's own action is added first and with no extension list, so the extensions given
    // for the caller's action do not limit which names are registered.
    scan->addAction(*this, nullptr);
    if (iAction != nullptr)
        scan->addAction(*iAction, iExtensions);
    scan->scan(*fResourceInstance, iDomain.c_str(), false, iForceRescan, iDoNotCache);
}

void cPevrelGlobals::getFlatFileList(const std::string& iDomain, const std::string& iFilter, bool iFlat,
                                     bool iForceRescan, bool iDoNotCache, std::vector<std::string>& oNames)
{
    cResourceCallTrace trace("cPevrelGlobals::getFlatFileList", iDomain, iFilter, iFlat);
    if (isTraceEnabled())
        tracePrintf("iForceRescan: %s", iForceRescan ? "true" : "false");
    checkAddress(iDomain, "");
    // The filter is handed on as C text, so a NUL would silently cut it short.
    if (iFilter.find('\0') != std::string::npos)
        PEVREL_THROW(std::runtime_error("getFlatFileList: NUL in filter"));
    // The scanner is a separate object that writes straight to oNames: listing files leaves the
    // flat name registry untouched and needs no fFlatLock. iFlat chooses between bare names and
    // names with their folder.
    cFileScanner scanner(oNames, iFlat);
    std::shared_ptr<iScanForResources> scan = createScanForResources();
    scan->addAction(scanner, iFilter.c_str());
    scan->scan(*fResourceInstance, iDomain.c_str(), false, iForceRescan, iDoNotCache);
}
