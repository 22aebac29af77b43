/*
 * Maps a named shared-memory object into this process and treats its bytes as one NUL-terminated
 * text. Nothing is opened until the first access, and the view is then kept for later ones. Plain
 * reading opens an existing object read-only, while creating and writing go through mapWritable,
 * which replaces a read-only view and sizes a missing or empty object.
 */
#include "Scripting/SharedProc/SharedMemoryRegion.h"

#include "LogUtils/Trace.h"
#include "Resources/Domains/IOResourceInstance.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <cstring>
#include <stdexcept>

namespace bip = boost::interprocess;

namespace {

/// Regions this process makes are the user's own.
constexpr unsigned kRegionPermissions = 0600;

} // namespace

struct cSharedMemoryData::sMapping
{
    bip::shared_memory_object fObject;
    bip::mapped_region fView;
    bool fWritable = false;
};

// fName is declared before fObjectName, so it is already filled when it is escaped here; iName has
// been moved from by then.
cSharedMemoryData::cSharedMemoryData(std::string iName)
    : fName(std::move(iName)), fObjectName(escapeLockName(fName))
{
    if (isTraceEnabled())
        tracePrintf("new %s, %s", fName.c_str(), fObjectName.c_str());
}

// Defined here because the unique_ptr needs the complete sMapping to delete it.
cSharedMemoryData::~cSharedMemoryData() = default;

void cSharedMemoryData::removeObject(const std::string& iRegionName)
{
    bip::shared_memory_object::remove(escapeLockName(iRegionName).c_str());
}

bool cSharedMemoryData::mapExisting(bool iWritable)
{
    const bip::mode_t mode = iWritable ? bip::read_write : bip::read_only;
    try
    {
        auto mapping = std::make_unique<sMapping>();
        mapping->fObject = bip::shared_memory_object(bip::open_only, fObjectName.c_str(), mode);
        bip::offset_t size = 0;
        // An object of size 0 cannot be mapped, so it counts as absent: read returns none, and
        // mapWritable gives it a size.
        if (!mapping->fObject.get_size(size) || size <= 0)
            return false;
        mapping->fView = bip::mapped_region(mapping->fObject, mode);
        mapping->fWritable = iWritable;
        // Assigned last, so a failure above leaves the former view in place.
        fMapping = std::move(mapping);
        return true;
    }
    catch (const bip::interprocess_exception& error)
    {
        if (error.get_error_code() == bip::not_found_error)
            return false;
        PEVREL_THROW(std::runtime_error("shared memory " + fName + ": " + error.what()));
    }
}

void cSharedMemoryData::mapWritable()
{
    if (fMapping != nullptr && fMapping->fWritable)
        return;
    if (mapExisting(true))
        return;
    try
    {
        // A region that is missing or empty gets this framework's layout;
        // one that another program sized is used at its own size.
        auto mapping = std::make_unique<sMapping>();
        mapping->fObject = bip::shared_memory_object(bip::open_or_create, fObjectName.c_str(), bip::read_write,
                                                     bip::permissions(kRegionPermissions));
        bip::offset_t size = 0;
        const bool empty = !mapping->fObject.get_size(size) || size <= 0;
        if (empty)
            mapping->fObject.truncate(static_cast<bip::offset_t>(kSharedMemoryBytes));
        mapping->fView = bip::mapped_region(mapping->fObject, bip::read_write);
        if (empty)
            static_cast<char*>(mapping->fView.get_address())[0] = '\0';
        mapping->fWritable = true;
        fMapping = std::move(mapping);
        if (isTraceEnabled())
            tracePrintf("Created shared memory: %s", fName.c_str());
    }
    catch (const bip::interprocess_exception& error)
    {
        PEVREL_THROW(std::runtime_error("shared memory " + fName + ": " + error.what()));
    }
}

std::string cSharedMemoryData::textOf() const
{
    const char* bytes = static_cast<const char*>(fMapping->fView.get_address());
    // Four bytes "abcd" without a NUL give a four-byte text. The string is a copy, so it stays
    // valid after the caller releases the lock.
    return std::string(bytes, strnlen(bytes, fMapping->fView.get_size()));
}

std::optional<std::string> cSharedMemoryData::read()
{
    if (fMapping == nullptr && !mapExisting(false))
        return std::nullopt;
    return textOf();
}

std::string cSharedMemoryData::readOrCreate()
{
    if (fMapping == nullptr)
        mapWritable();
    return textOf();
}

bool cSharedMemoryData::write(const std::string& iText)
{
    mapWritable();
    const size_t size = fMapping->fView.get_size();
    // A 1000-byte region takes 999 bytes and the NUL; a 16-byte one made elsewhere takes 15, and a
    // 4096-byte one still only 999.
    if (iText.size() > kSharedMemoryTextBytes || iText.size() + 1 > size)
        return false;
    char* bytes = static_cast<char*>(fMapping->fView.get_address());
    std::memcpy(bytes, iText.data(), iText.size());
    bytes[iText.size()] = '\0';
    return true;
}

void cSharedMemoryData::clear()
{
    // Zeroing the whole view also removes the remains of longer texts, which write leaves behind
    // its NUL.
    mapWritable();
    std::memset(fMapping->fView.get_address(), 0, fMapping->fView.get_size());
}
