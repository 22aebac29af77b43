#pragma once
// Named locks shared by every process of the user: taken without waiting,
// held while the returned object lives, released on its destruction or when
// the process dies.
#include <memory>
#include <string>

class iNamedLock
{
public:
    virtual ~iNamedLock() = default;
};

class iNamedLocks
{
public:
    virtual ~iNamedLocks() = default;
    /// Takes the named lock once, without waiting. Null when another holder
    /// (in this process or another) has it, or when the lock cannot be made.
    virtual std::unique_ptr<iNamedLock> tryAcquire(const std::string& iName) = 0;
};

/// flock(LOCK_EX | LOCK_NB) on one file per lock name in a folder of the
/// user's own (created with mode 0700; refused when another user owns it or
/// others may write into it). Every acquisition opens the file anew, so a
/// second acquisition excludes within the process as well as across
/// processes. The files stay; only the flock carries the state, and the
/// kernel drops it with the last descriptor. Descriptors are close-on-exec,
/// so started programs never inherit a lock.
///
/// Linux keeps these locks per user: processes of another user neither see
/// nor block them.
class cFlockNamedLocks final : public iNamedLocks
{
public:
    /// iFolder: UTF-8 folder for the lock files, created on first use.
    explicit cFlockNamedLocks(std::string iFolder);

    std::unique_ptr<iNamedLock> tryAcquire(const std::string& iName) override;

    /// The lock file name of a lock name: "%" and "/" and bytes outside
    /// printable ASCII as %XX; very long names are cut and carry a hash of
    /// the whole name.
    static std::string fileNameFor(const std::string& iName);

private:
    bool ensureFolder();

    std::string fFolder;
};
