/*
 * Serves resources from folders and pack files through one catalog interface, and their contents
 * as streams. A folder catalog opens its entries as folders, packs or raw files; a pack catalog
 * opens nested packs and entry streams by index. Streams and pack catalogs carry a chain of
 * holders that leads back to the open file, so a catalog may go before what was opened from it.
 * Pack files already open are shared through one locked table. An index out of range gives an
 * empty answer and a failed catalog open gives null after a trace, while openFileStream and
 * cResourceEntryRef throw.
 */
#include "Resources/Catalog/ResourceCatalogs.h"

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "StringUtils/StringUtils.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

using TakFiles::UInt64HiLo;

namespace {

/// The framework's own exceptions traced themselves when they were made; the
/// file library's did not, so the catalog traces those before it drops them.
void traceDropped(const char* iOperation, const std::exception& iError)
{
    if (dynamic_cast<const xKWException*>(&iError) == nullptr)
        tracePrintf("%s: %s", iOperation, iError.what());
}

/// Runs iOpen; any failure gives null. The open operations of a catalog
/// answer "does not open" rather than throw.
template <typename Result, typename Open>
std::unique_ptr<Result> nullOnError(const char* iOperation, Open&& iOpen)
{
    try
    {
        // The call stays inside the try, and a pointer to a derived catalog or stream converts to
        // Result's pointer here, so the lambdas may return the concrete type.
        return iOpen();
    }
    catch (const std::exception& e)
    {
        traceDropped(iOperation, e);
    }
    catch (...)
    {
        tracePrintf("%s: unknown exception", iOperation);
    }
    return nullptr;
}

// oName must have room for kResourceNameBufferLength integers. One is kept back for the
// terminating 0, so a longer name is cut.
void writeName(const std::u16string& iName, int* oName)
{
    if (oName != nullptr)
        wideToIntArray(iName, kResourceNameBufferLength - 1, oName);
}

/// At most iBufferLength integers, the terminating 0 included.
void writePath(const std::u16string& iPath, int32_t iBufferLength, int* oPath)
{
    if (oPath != nullptr && iBufferLength > 0)
        wideToIntArray(iPath, iBufferLength - 1, oPath);
}

// Times outside the 32-bit range stick to its ends instead of wrapping: -5 seconds (before 1970)
// gives 0, and 4294967296 gives 4294967295.
uint32_t toUnixSeconds32(UInt64HiLo iFileTime)
{
    const int64_t seconds = TakFiles::fileTimeToUnixSeconds(iFileTime);
    return static_cast<uint32_t>(std::clamp<int64_t>(seconds, 0, std::numeric_limits<uint32_t>::max()));
}

// A negative position is sign-extended, so -1 becomes 2^64 - 1 with both halves 0xFFFFFFFF; it
// never turns into a small valid offset.
UInt64HiLo widen(int32_t iPosition)
{
    return UInt64HiLo::from(static_cast<uint64_t>(static_cast<int64_t>(iPosition)));
}

/// A file's raw bytes as a stream, holding the open file.
std::unique_ptr<cKWPloxResourceFile> openRawFile(const TakFiles::Path& iPath)
{
    auto file = std::make_shared<TakFiles::ReadOnlyFile>(iPath, false);
    auto holder = std::make_shared<scKWResourceInputStreamFileParent>(file);
    // The stream is built on a reference into the holder, so the two must travel together into the
    // result.
    auto stream = std::make_shared<cPloxFileInputStream>(holder->getFile());
    return std::make_unique<cKWPloxResourceFile>(holder, stream);
}

} // namespace

// ---- cKWPloxResourceFile --------------------------------------------------------

cKWPloxResourceFile::cKWPloxResourceFile(std::shared_ptr<scKWResourceInputStreamParent> iHolder,
                                         std::shared_ptr<iPloxInputStream> iStream)
    : fHolder(std::move(iHolder)), fStream(std::move(iStream))
{
}

// Sizes are int32_t in this interface: 2147483647 bytes is the largest answer, and one byte more
// throws. The size is therefore never negative, which readWhole needs when it casts it to size_t.
int32_t cKWPloxResourceFile::getSize()
{
    const uint64_t size = fStream->getSize().value();
    // Reporting 0 here would make a reader take a large file for an empty one.
    if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        PEVREL_THROW(xKWException("Stream too large (" + std::to_string(size) + " bytes)"));
    return static_cast<int32_t>(size);
}

void cKWPloxResourceFile::seek(int32_t iPosition) { fStream->seek(widen(iPosition)); }

void cKWPloxResourceFile::read(int32_t iCount, void* oBuffer) { fStream->read(iCount, oBuffer); }

// The position comes with the call, so unlike read this does not depend on an earlier seek.
void cKWPloxResourceFile::readAt(int32_t iPosition, int32_t iCount, void* oBuffer)
{
    fStream->readAt(widen(iPosition), iCount, oBuffer);
}

// The offset is always given, in two 32-bit halves; the path is optional, and a null oPath or a
// buffer length of 0 skips it. A stream without a file path writes an empty string.
void cKWPloxResourceFile::getLocation(uint32_t& oHigh, uint32_t& oLow, int32_t iBufferLength, int* oPath)
{
    const UInt64HiLo position = fStream->getParentPosition();
    oHigh = position.hi;
    oLow = position.lo;
    const TakFiles::Path path = fStream->getFilePath();
    writePath(path.isEmpty() ? std::u16string() : path.getNativePath(), iBufferLength, oPath);
}

// ---- cKWExternalResourceCatalog -------------------------------------------------

bool cKWExternalResourceCatalog::sNoCaseLess::operator()(const std::u16string& a, const std::u16string& b) const
{
    // Names that differ only in case are not less than each other either way round, so the map
    // takes them for one key.
    return compareNoCaseW(a, b) < 0;
}

cKWExternalResourceCatalog::cKWExternalResourceCatalog(const TakFiles::Path& iFolder)
{
    std::vector<TakFiles::Path> children;
    iFolder.list(children);
    addChildren(children);
}

std::unique_ptr<cKWExternalResourceCatalog> cKWExternalResourceCatalog::listWithin(const TakFiles::Path& iFolder,
                                                                                   TakFiles::ListBudget& ioBudget)
{
    std::vector<TakFiles::Path> children;
    if (!iFolder.listWithin(children, ioBudget))
        return nullptr;
    // The default constructor is private, out of std::make_unique's reach, hence the plain new.
    std::unique_ptr<cKWExternalResourceCatalog> catalog(new cKWExternalResourceCatalog());
    catalog->addChildren(children);
    return catalog;
}

void cKWExternalResourceCatalog::addChildren(const std::vector<TakFiles::Path>& iChildren)
{
    fPaths.reserve(iChildren.size());
    fFolders.reserve(iChildren.size());
    fNames.reserve(iChildren.size());
    // The listing gives a folder's path its trailing "/": the one look at
    // the file system each entry takes.
    for (const TakFiles::Path& child : iChildren)
        addEntry(child, child.getName(), child.getNativePath().back() == u'/');
}

std::unique_ptr<cKWExternalResourceCatalog> cKWExternalResourceCatalog::makeSingleEntry(const TakFiles::Path& iPath,
                                                                                          const std::u16string& iName)
{
    std::unique_ptr<cKWExternalResourceCatalog> catalog(new cKWExternalResourceCatalog());
    // The folder flag is asked of the file system here, as iPath comes from the caller and not
    // from a listing, so its text need not end in "/".
    catalog->addEntry(iPath, iName, iPath.isDirectory());
    return catalog;
}

// The three vectors grow together, so one index means the same entry in each; valid() relies on
// this, as it checks only the length of fPaths.
void cKWExternalResourceCatalog::addEntry(const TakFiles::Path& iPath, const std::u16string& iName, bool iIsFolder)
{
    fPaths.push_back(iPath);
    fFolders.push_back(iIsFolder);
    fNames.push_back(iName);
    // Assigning through [] replaces the index of an equal name: with "Logo.png" at 0 and
    // "logo.png" at 3, the map keeps one key, now 3, and find returns 3 for both spellings. Both
    // entries stay reachable by index.
    fIndexByName[iName] = static_cast<int32_t>(fPaths.size() - 1);
}

int32_t cKWExternalResourceCatalog::getCount() { return static_cast<int32_t>(fPaths.size()); }

void cKWExternalResourceCatalog::getName(int32_t iIndex, int* oName)
{
    writeName(valid(iIndex) ? fNames[static_cast<size_t>(iIndex)] : std::u16string(), oName);
}

// The time is read from the file system at each call, not remembered from the listing. A result of
// 0 can mean a bad index, a file that cannot be read any more, or a time at or before 1970.
uint32_t cKWExternalResourceCatalog::getModifiedTime(int32_t iIndex)
{
    if (!valid(iIndex))
        return 0;
    try
    {
        return toUnixSeconds32(fPaths[static_cast<size_t>(iIndex)].getInfo().fLastWriteTime);
    }
    catch (const std::exception& e)
    {
        // The file went away after the listing.
        traceDropped("getModifiedTime", e);
        return 0;
    }
}

void cKWExternalResourceCatalog::getLocation(int32_t iIndex, uint32_t& oHigh, uint32_t& oLow, int32_t iBufferLength,
                                             int* oPath)
{
    // An entry of a folder is a whole file or folder, so its offset is 0 and the path alone tells
    // where it is.
    oHigh = 0;
    oLow = 0;
    writePath(valid(iIndex) ? fPaths[static_cast<size_t>(iIndex)].getNativePath() : std::u16string(), iBufferLength,
              oPath);
}

int32_t cKWExternalResourceCatalog::find(const int* iName)
{
    if (iName == nullptr)
        return -1;
    const auto found = fIndexByName.find(intArrayToWide(iName));
    return found == fIndexByName.end() ? -1 : found->second;
}

// A pack is recognised by its extension without being opened, so true does not promise that
// openCatalog succeeds: a file with that extension but other contents still gives null there.
bool cKWExternalResourceCatalog::isCatalog(int32_t iIndex)
{
    if (!valid(iIndex))
        return false;
    const size_t index = static_cast<size_t>(iIndex);
    return fFolders[index] || compareNoCaseW(fPaths[index].getExtension(), u"plox") == 0;
}

std::unique_ptr<iKWResourceCatalog> cKWExternalResourceCatalog::openCatalog(int32_t iIndex)
{
    return openFolderOrPack(iIndex, nullptr);
}

std::unique_ptr<iKWResourceCatalog> cKWExternalResourceCatalog::openCatalogWithin(int32_t iIndex,
                                                                                 TakFiles::ListBudget& ioBudget)
{
    return openFolderOrPack(iIndex, &ioBudget);
}

// Null can mean a failure or a folder too big for the budget. Callers that pass a budget tell the
// two apart by its fSpent, as the scan does.
std::unique_ptr<iKWResourceCatalog> cKWExternalResourceCatalog::openFolderOrPack(int32_t iIndex,
                                                                                TakFiles::ListBudget* ioBudget)
{
    if (!valid(iIndex))
        return nullptr;
    const TakFiles::Path& path = fPaths[static_cast<size_t>(iIndex)];
    // The branches return pointers to different catalog classes, so the lambda has to name the
    // common return type.
    return nullOnError<iKWResourceCatalog>("openCatalog", [&]() -> std::unique_ptr<iKWResourceCatalog> {
        // Asked anew rather than taken from fFolders, so the entry opens as what it is now.
        // Anything that is not a folder is tried as a pack, whatever its extension.
        if (!path.isDirectory())
            return cKWPloxResourceCatalog::openPackFile(path);
        if (ioBudget != nullptr)
            return listWithin(path, *ioBudget);
        return std::make_unique<cKWExternalResourceCatalog>(path);
    });
}

// Gives the file's bytes as they lie on disk. A pack file can thus be read as a stream here as
// well as opened by openCatalog.
std::unique_ptr<iKWResourceInputStream> cKWExternalResourceCatalog::openStream(int32_t iIndex)
{
    if (!valid(iIndex))
        return nullptr;
    return nullOnError<iKWResourceInputStream>("openStream",
                                               [&] { return openRawFile(fPaths[static_cast<size_t>(iIndex)]); });
}

// ---- cKWPloxResourceCatalog -----------------------------------------------------

cKWPloxResourceCatalog::cKWPloxResourceCatalog(std::shared_ptr<scKWResourceInputStreamParent> iHolder,
                                               UInt64HiLo iBaseOffset, std::shared_ptr<cPloxCatalog> iCatalog)
    : fHolder(std::move(iHolder)), fBaseOffset(iBaseOffset), fCatalog(std::move(iCatalog))
{
}

namespace {

/// The pack files open in the process, by device and inode. A scan's result
/// keeps every pack it found open, so a pack reached again (through a link,
/// a hard link, a scan of another domain) shares the open file: a product
/// of a thousand links to one pack would otherwise hold a thousand
/// descriptors for as long as the plug-in runs, more than many hosts may
/// have in all.
class cOpenPackFiles
{
public:
    /// Never destroyed: results may release their packs after static
    /// destructors have run.
    static cOpenPackFiles& instance()
    {
        // Initialisation of a local static runs once even when several threads arrive together, so
        // there is one table per process.
        static cOpenPackFiles* files = new cOpenPackFiles();
        return *files;
    }

    /// The open file iPath names.
    std::shared_ptr<scKWResourceInputStreamFileParent> open(const TakFiles::Path& iPath)
    {
        // Opened before it is looked up: the identity is the opened file's,
        // never that of what the path named a moment before. A file found
        // open already is closed again at once, after the lock (its holder
        // forgets itself under the lock).
        auto file = std::make_shared<TakFiles::ReadOnlyFile>(iPath, false);
        const tIdentity identity = file->getIdentity();
        std::shared_ptr<scKWResourceInputStreamFileParent> holder(
            new scKWResourceInputStreamFileParent(std::move(file)),
            [this, identity](scKWResourceInputStreamFileParent* iHolder) {
                // This runs when the last owner has let go, so the table's weak_ptr to this holder
                // has already expired; that is how forget tells a dead slot from one filled again.
                delete iHolder;
                forget(identity);
            });
        // Declared after holder on purpose: locals are destroyed in reverse order, so the lock is
        // released before an unused holder runs its deleter. The other way round, forget would
        // lock fLock a second time on the same thread and hang.
        std::lock_guard<std::mutex> hold(fLock);
        // A new identity gets an empty weak_ptr here. Empty and expired slots both give null from
        // lock(), so both fall through to the assignment below.
        std::weak_ptr<scKWResourceInputStreamFileParent>& slot = fOpen[identity];
        if (std::shared_ptr<scKWResourceInputStreamFileParent> shared = slot.lock())
            return shared;
        slot = holder;
        return holder;
    }

private:
    using tIdentity = std::pair<uint64_t, uint64_t>;

    // Between the last release and this lock another thread may open the same file and store its
    // own holder; that slot is not expired and stays. The slot may also be gone already, if
    // another holder of the same identity was forgotten first.
    void forget(const tIdentity& iIdentity)
    {
        std::lock_guard<std::mutex> hold(fLock);
        const auto found = fOpen.find(iIdentity);
        // The file may have been opened anew since.
        if (found != fOpen.end() && found->second.expired())
            fOpen.erase(found);
    }

    // Guards fOpen. It is not recursive, so no holder may be released while it is held.
    std::mutex fLock;
    // Weak pointers, so the table itself keeps no file open; a file closes once its last catalog
    // or stream is gone.
    std::map<tIdentity, std::weak_ptr<scKWResourceInputStreamFileParent>> fOpen;
};

} // namespace

// Builds the chain from the bottom up: file holder, stream over the file, holder of that stream,
// catalog reading through it. Only the file is shared between calls; each call makes its own
// stream and catalog.
std::unique_ptr<cKWPloxResourceCatalog> cKWPloxResourceCatalog::openPackFile(const TakFiles::Path& iPath)
{
    std::shared_ptr<scKWResourceInputStreamFileParent> fileHolder = cOpenPackFiles::instance().open(iPath);
    auto stream = std::make_shared<cPloxFileInputStream>(fileHolder->getFile(), iPath);
    auto streamHolder = std::make_shared<scKWResourceInputStreamStreamParent>(fileHolder, stream);
    auto catalog = std::make_shared<cPloxCatalog>(streamHolder->getStream());
    return std::make_unique<cKWPloxResourceCatalog>(streamHolder, UInt64HiLo(), catalog);
}

int32_t cKWPloxResourceCatalog::getCount() { return fCatalog->getCount(); }

void cKWPloxResourceCatalog::getName(int32_t iIndex, int* oName)
{
    writeName(valid(iIndex) ? fCatalog->getEntry(iIndex).fName : std::u16string(), oName);
}

uint32_t cKWPloxResourceCatalog::getModifiedTime(int32_t iIndex)
{
    return valid(iIndex) ? toUnixSeconds32(fCatalog->getEntry(iIndex).fTime2) : 0;
}

// The offset counts from the start of the outermost file: with a base of 4096 and an entry at 512
// it is 4608, so oHigh is 0 and oLow 4608. The path arguments are ignored and oPath is left as it
// was, so a caller must not expect a path from a pack entry.
void cKWPloxResourceCatalog::getLocation(int32_t iIndex, uint32_t& oHigh, uint32_t& oLow, int32_t, int*)
{
    const uint64_t offset = valid(iIndex) ? fBaseOffset.value() + fCatalog->getEntry(iIndex).fOffset : 0;
    const UInt64HiLo location = UInt64HiLo::from(offset);
    oHigh = location.hi;
    oLow = location.lo;
}

// Gives -1 for a null name, a name that is not there, and a lookup that throws; only the last
// leaves a trace.
int32_t cKWPloxResourceCatalog::find(const int* iName)
{
    if (iName == nullptr)
        return -1;
    try
    {
        return fCatalog->findEntry(intArrayToWide(iName));
    }
    catch (const std::exception& e)
    {
        traceDropped("find", e);
        return -1;
    }
}

bool cKWPloxResourceCatalog::isCatalog(int32_t iIndex)
{
    return valid(iIndex) && fCatalog->getEntry(iIndex).isSubPack();
}

std::unique_ptr<iKWResourceCatalog> cKWPloxResourceCatalog::openCatalog(int32_t iIndex)
{
    if (!valid(iIndex))
        return nullptr;
    return nullOnError<iKWResourceCatalog>("openCatalog", [&] {
        // The nested catalog reads through this catalog's stream, so its holder keeps both
        // fCatalog and the chain above it; this object itself may be destroyed first.
        auto holder = std::make_shared<scKWResourceInputStreamPloxCatalogParent>(fHolder, fCatalog);
        // Example for the base computed next: a sub-pack at 1000 in an outermost pack gets base
        // 1000, and a sub-pack at 200 inside that one gets 1200.
        std::shared_ptr<cPloxCatalog> subCatalog = fCatalog->openSubCatalog(iIndex);
        // Offsets add up, so a catalog nested at any depth reports positions
        // from the first byte of the file.
        const UInt64HiLo base = UInt64HiLo::from(fBaseOffset.value() + fCatalog->getEntry(iIndex).fOffset);
        return std::make_unique<cKWPloxResourceCatalog>(holder, base, subCatalog);
    });
}

std::unique_ptr<iKWResourceInputStream> cKWPloxResourceCatalog::openStream(int32_t iIndex)
{
    if (!valid(iIndex))
        return nullptr;
    return nullOnError<iKWResourceInputStream>("openStream", [&] {
        // The same kind of holder as for a nested catalog, so an entry's stream outlives the
        // catalog it was opened from.
        auto holder = std::make_shared<scKWResourceInputStreamPloxCatalogParent>(fHolder, fCatalog);
        std::shared_ptr<iPloxInputStream> stream = fCatalog->openEntryStream(iIndex);
        return std::make_unique<cKWPloxResourceFile>(holder, stream);
    });
}

// ---- Entry references and stream utilities ---------------------------------------

cResourceEntryRef::cResourceEntryRef(std::shared_ptr<iKWResourceCatalog> iCatalog, int32_t iIndex)
    : fCatalog(std::move(iCatalog)), fIndex(iIndex)
{
}

std::u16string cResourceEntryRef::entryName() const
{
    if (fCatalog == nullptr)
        return {};
    // Zeroed, so that the conversion below meets a terminating 0 even if getName writes nothing.
    int name[kResourceNameBufferLength] = {};
    fCatalog->getName(fIndex, name);
    return intArrayToWide(name);
}

std::shared_ptr<iKWResourceInputStream> cResourceEntryRef::openInputStream() const
{
    std::shared_ptr<iKWResourceInputStream> stream;
    if (fCatalog != nullptr)
        stream = fCatalog->openStream(fIndex);
    // One check covers both a missing catalog and an entry that does not open, so callers never
    // get null. The catalogs above trace the cause before they answer null; the exception names
    // only the entry.
    if (stream == nullptr)
        PEVREL_THROW(xKWException("Could not open file (" + wideToUtf8(entryName()) + ")"));
    return stream;
}

// Nothing is caught here: a file that cannot be opened reaches the caller as the file library's
// own exception, not as null.
std::shared_ptr<iKWResourceInputStream> openFileStream(const std::u16string& iPath)
{
    return openRawFile(TakFiles::Path(iPath));
}

namespace {
template <typename Byte>
void readWhole(iKWResourceInputStream& iStream, std::vector<Byte>& oBytes)
{
    const int32_t size = iStream.getSize();
    // One element of spare capacity lets a caller append a single byte, such as a terminating 0,
    // without reallocation. The cast comes before the addition, as 2147483647 + 1 would overflow
    // in int32_t.
    oBytes.reserve(static_cast<size_t>(size) + 1);
    // Whatever the vector held before is replaced; for an empty stream it ends up empty, with no
    // seek or read made.
    oBytes.resize(static_cast<size_t>(size));
    if (size != 0)
    {
        // Another stream of the same pack may have moved the shared position.
        iStream.seek(0);
        iStream.read(size, oBytes.data());
    }
}
} // namespace

void readStreamToBuffer(iKWResourceInputStream& iStream, std::vector<char>& oBytes) { readWhole(iStream, oBytes); }

void readStreamToBuffer(iKWResourceInputStream& iStream, std::vector<uint8_t>& oBytes) { readWhole(iStream, oBytes); }

std::string readStreamToString(iKWResourceInputStream& iStream)
{
    std::vector<char> bytes;
    readWhole(iStream, bytes);
    // Built from the range and not from a C string, so bytes of value 0 inside the stream are
    // kept.
    return std::string(bytes.begin(), bytes.end());
}
