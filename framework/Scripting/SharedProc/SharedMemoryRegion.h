#pragma once
// One named shared-memory region as this process sees it: a small text that
// plug-in instances and other programs of the machine share. The region is
// a POSIX shared-memory object (Boost.Interprocess) named by the escaped
// region name, so names with "/" work; it outlives the processes that use it.
//
// Any program may make or write a region of that name, with any size and
// any bytes: every read and write stays inside the region's own size, and a
// text without a NUL ends at the region's end. The caller holds the region's
// inter-process lock around every use; the object itself has no lock and is
// used by one thread, its owner's script thread.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

/// Bytes of a region that this framework makes: a text of at most
/// kSharedMemoryTextBytes bytes and its NUL.
constexpr size_t kSharedMemoryBytes = 1000;
constexpr size_t kSharedMemoryTextBytes = kSharedMemoryBytes - 1;

class cSharedMemoryData
{
public:
    /// Opens nothing yet; the object is named by escapeLockName of the name.
    explicit cSharedMemoryData(std::string iName);
    ~cSharedMemoryData();
    cSharedMemoryData(const cSharedMemoryData&) = delete;
    cSharedMemoryData& operator=(const cSharedMemoryData&) = delete;

    /// The text of an existing, non-empty region (up to its first NUL or its
    /// end), mapped read-only when this object has no view yet; none when
    /// the region does not exist or is empty.
    std::optional<std::string> read();
    /// The text of the region, made (kSharedMemoryBytes, first byte NUL)
    /// when it does not exist or is empty.
    std::string readOrCreate();
    /// Stores the text and its NUL when both fit into the region; false, and
    /// the region unchanged, otherwise. Makes the region like readOrCreate.
    bool write(const std::string& iText);
    /// Sets every byte of the region to 0; makes it like readOrCreate.
    void clear();

    /// The object's name in the system.
    const std::string& getObjectName() const { return fObjectName; }
    /// Removes the named object from the system (tests and tools).
    static void removeObject(const std::string& iRegionName);

private:
    struct sMapping;
    bool mapExisting(bool iWritable);
    void mapWritable();
    std::string textOf() const;

    std::string fName;
    std::string fObjectName;
    std::unique_ptr<sMapping> fMapping;
};
