#pragma once
// What the editor's scripts reach of the operating system: a folder dialog,
// the resource domains' folders, folder tests, permissions, starting programs
// and documents, dragging files out of the editor, a description of the
// computer, and named locks held for the length of one GUI event.
//
// The dialog and the computer's facts come from the platform through two
// small interfaces, so tests can give their own: the JUCE folder chooser
// (which answers "" on a machine without a display or without a desktop
// dialog tool, as if the user cancelled) and JUCE's system information
// (every key of getSystemStats is always present, empty or false when a fact
// is unknown; "browser_version" is always "", there is no system browser
// control here).
//
// Named locks are the framework globals' process-wide re-entrant mutexes,
// joined by a lock file of the user's lock folder (flock) so the other
// processes of the product are held off too; the first holder of a name in
// the process takes the file, later ones share it. A name becomes only an
// escaped file name inside that folder, never a path. lockMutex waits without
// limit, by design: the lock is held at most until the end of the holder's
// event. Where no lock file can be made at all, the lock holds within the
// process only (traced).
//
// Threads: the message thread only; the dialog and the drag run modal loops
// there. The window owns the services; the audio path never calls them.
#include "Scripting/Binding/LuaValue.h"
#include "TakThreads/TakThreads.h"

#include <memory>
#include <string>

class cLuaGGUIWindow;

/// The folder dialog.
class iFolderChooser
{
public:
    virtual ~iFolderChooser() = default;
    /// The chosen folder's full path (UTF-8), "" when cancelled or when no
    /// dialog can be shown.
    virtual std::string chooseFolder(const std::string& iTitle, const std::string& iStartFolder) = 0;
};

/// JUCE's native folder chooser; "" without a display or a dialog tool.
std::shared_ptr<iFolderChooser> createJuceFolderChooser();

/// What getSystemStats reports; unknown facts stay at their defaults.
struct sSystemFacts
{
    std::string fComputerName;
    std::string fOperatingSystem;
    int fLogicalCores = 0;
    int fPhysicalCores = 0;
    std::string fCpuVendor;
    std::string fCpuModel;
    bool fMMX = false, f3DNow = false, fSSE = false, fSSE2 = false, fSSE3 = false, fSSSE3 = false, fSSE41 = false,
         fSSE42 = false, fAVX = false, fAVX2 = false;
    /// 0 when unknown.
    int fCpuSpeedMHz = 0;
    /// Total physical memory; 0 when unknown.
    int fMemoryMB = 0;
    std::string fBrowserVersion;
};

/// The computer's facts.
class iSystemFacts
{
public:
    virtual ~iSystemFacts() = default;
    virtual sSystemFacts read() = 0;
};

/// juce::SystemStats.
std::shared_ptr<iSystemFacts> createJuceSystemFacts();

/// getSystemStats' table: every key present (see the keys in the .cpp);
/// "cpu_speed" "%d.%d" with whole = (MHz + 50) / 1000, tenth = (MHz + 50) /
/// 100 - 10 x whole; "memory" (MB + 1 + 512) / 1024; integer divisions.
Diluculum::LuaValueMap makeSystemStatsTable(const sSystemFacts& iFacts);

/// The folder with "/" appended unless it ends in "/" or "\"; "" stays "".
std::string withFolderSeparator(const std::string& iFolder);

class iCredentialVault;
class iNamedLocks;

/// The platform services of the window's script functions; tests replace
/// them with setGUIServices.
struct sGUIServices
{
    std::shared_ptr<iFolderChooser> fFolderChooser;
    std::shared_ptr<iSystemFacts> fSystemFacts;
    /// Null: the machine's vault (makeCredentialVault) at each use.
    std::shared_ptr<iCredentialVault> fCredentialVault;
    /// The lock files of lockMutex; null: the machine's (made on first use).
    std::shared_ptr<iNamedLocks> fNamedLocks;
};

/// The machine's: JUCE's chooser and facts, the machine's vault.
sGUIServices makeGUIServices();

/// The lock file name of a script lock name.
std::string scriptLockFileName(const std::string& iName);

/// The process mutex of the name, then (unless this process holds it
/// already) its lock file, waiting for both without limit. The file lock is
/// released when the last holder in the process lets go.
std::shared_ptr<TakThreads::MutexLock> lockGlobalMutex(const std::string& iName, iNamedLocks& ioLocks);

/// Registers chooseFolder, setPermissionsRecursive, execute, getDomainPath,
/// setDomainPath, isFolder, isFolderEmpty, performExternalDragDropOfFiles,
/// getSystemStats, lockMutex and unlockMutex.
void registerSystemFolderFunctions(cLuaGGUIWindow& ioWindow);
