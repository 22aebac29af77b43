/*
 * Gives scripts access to dialogs, folders, programs, computer facts and named locks, mostly by
 * reading the arguments and passing them to the framework globals or to the window's services. The
 * JUCE classes are the default services, and a null chooser or null facts service yields an empty
 * answer instead of an error. A named lock has two halves, taken in a fixed order: first the
 * process mutex, then a lock file shared through gFileLocks. lockGlobalMutex joins both in one
 * handle, which the window keeps under the lock's name until it is erased or replaced.
 */
#include "GUI/GUISystemFunctions.h"

#include "GUI/GUIScriptFunctions.h"
#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "Resources/Platform/PlatformServices.h"
#include "StringUtils/JuceStrings.h"
#include "StringUtils/StringUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

namespace {

// A variable that is set but empty counts as missing.
bool hasEnvironment(const char* iName)
{
    const char* value = std::getenv(iName);
    return value != nullptr && value[0] != '\0';
}

/// JUCE's native chooser on Linux hands the dialog to zenity or kdialog.
bool hasDialogTool()
{
    // PATH is split at colons. Two colons in a row give an empty entry, which the loop skips
    // because it names no folder to look in.
    const juce::StringArray folders = juce::StringArray::fromTokens(juce::SystemStats::getEnvironmentVariable("PATH", ""), ":", "");
    for (const juce::String& folder : folders)
        for (const char* tool : {"zenity", "kdialog"})
            if (folder.isNotEmpty() && juce::File(folder).getChildFile(tool).existsAsFile())
                return true;
    return false;
}

class cJuceFolderChooser final : public iFolderChooser
{
public:
    std::string chooseFolder(const std::string& iTitle, const std::string& iStartFolder) override
    {
        // Either display variable is enough, but a dialog tool is needed as well. Checking first
        // gives the caller the same empty answer as a cancelled dialog.
        if ((!hasEnvironment("DISPLAY") && !hasEnvironment("WAYLAND_DISPLAY")) || !hasDialogTool())
        {
            tracePrintf("chooseFolder: no folder dialog on this machine");
            return {};
        }
        // juce::File expects an absolute path, so a relative or empty start folder is replaced by
        // an empty File and the chooser picks its own starting place.
        const juce::File start = juce::File::isAbsolutePath(iStartFolder) ? juce::File(iStartFolder) : juce::File();
        juce::FileChooser chooser(juce::String::fromUTF8(iTitle.c_str()), start, "", true);
        // This runs a modal loop, so other messages are handled on this thread before the call
        // returns.
        if (!chooser.browseForDirectory())
            return {};
        return chooser.getResult().getFullPathName().toStdString();
    }
};

class cJuceSystemFacts final : public iSystemFacts
{
public:
    sSystemFacts read() override
    {
        using juce::SystemStats;
        // Fields that are not assigned below keep the defaults of sSystemFacts; fBrowserVersion is
        // one of them.
        sSystemFacts facts;
        facts.fComputerName = SystemStats::getComputerName().toStdString();
        facts.fOperatingSystem = SystemStats::getOperatingSystemName().toStdString();
        facts.fLogicalCores = SystemStats::getNumCpus();
        facts.fPhysicalCores = SystemStats::getNumPhysicalCpus();
        facts.fCpuVendor = SystemStats::getCpuVendor().toStdString();
        facts.fCpuModel = SystemStats::getCpuModel().toStdString();
        facts.fMMX = SystemStats::hasMMX();
        facts.f3DNow = SystemStats::has3DNow();
        facts.fSSE = SystemStats::hasSSE();
        facts.fSSE2 = SystemStats::hasSSE2();
        facts.fSSE3 = SystemStats::hasSSE3();
        facts.fSSSE3 = SystemStats::hasSSSE3();
        facts.fSSE41 = SystemStats::hasSSE41();
        facts.fSSE42 = SystemStats::hasSSE42();
        facts.fAVX = SystemStats::hasAVX();
        facts.fAVX2 = SystemStats::hasAVX2();
        facts.fCpuSpeedMHz = SystemStats::getCpuSpeedInMegahertz();
        facts.fMemoryMB = SystemStats::getMemorySizeInMegabytes();
        return facts;
    }
};

} // namespace

std::shared_ptr<iFolderChooser> createJuceFolderChooser()
{
    return std::make_shared<cJuceFolderChooser>();
}

std::shared_ptr<iSystemFacts> createJuceSystemFacts()
{
    return std::make_shared<cJuceSystemFacts>();
}

sGUIServices makeGUIServices()
{
    // The two null members are the credential vault and the named locks, in the order of the
    // struct's fields. lockMutex fills in the locks when a script first needs them.
    return {createJuceFolderChooser(), createJuceSystemFacts(), nullptr, nullptr};
}

LuaValueMap makeSystemStatsTable(const sSystemFacts& iFacts)
{
    LuaValueMap table;
    // The keys are what scripts look up, so renaming one breaks them. Core counts, speed and
    // memory are stored as text, the processor features as booleans.
    auto put = [&table](const char* iKey, LuaValue iValue) { table[LuaValue(std::string(iKey))] = std::move(iValue); };
    put("name", iFacts.fComputerName);
    std::string system = iFacts.fOperatingSystem;
    // Only a system name containing "Windows" gets the suffix; other names pass through unchanged.
    if (system.find("Windows") != std::string::npos)
        system += " 64-bit";
    put("operating_system", system);
    put("cpu_cores", std::to_string(iFacts.fLogicalCores));
    put("cpu_physical_cores", std::to_string(iFacts.fPhysicalCores));
    put("cpu_vendor", iFacts.fCpuVendor);
    put("cpu_model", iFacts.fCpuModel);
    put("is_cpu_mmx", iFacts.fMMX);
    put("is_cpu_3dnow", iFacts.f3DNow);
    put("is_cpu_sse", iFacts.fSSE);
    put("is_cpu_sse2", iFacts.fSSE2);
    put("is_cpu_sse3", iFacts.fSSE3);
    put("is_cpu_ssse3", iFacts.fSSSE3);
    put("is_cpu_sse41", iFacts.fSSE41);
    put("is_cpu_sse42", iFacts.fSSE42);
    put("is_cpu_avx", iFacts.fAVX);
    put("is_cpu_avx2", iFacts.fAVX2);
    // 64-bit sums: a fact near INT_MAX must not overflow the rounding.
    const int64_t speed = static_cast<int64_t>(iFacts.fCpuSpeedMHz) + 50;
    const int64_t whole = speed / 1000;
    put("cpu_speed", std::to_string(whole) + "." + std::to_string(speed / 100 - 10 * whole));
    // Adding 512 before the division rounds to the nearest GB. For 7900 MB the sum is 8413 and the
    // result "8"; a plain division would give "7".
    put("memory", std::to_string((static_cast<int64_t>(iFacts.fMemoryMB) + 1 + 512) / 1024));
    put("browser_version", iFacts.fBrowserVersion);
    return table;
}

std::string withFolderSeparator(const std::string& iFolder)
{
    // The empty text must stay empty, since a separator added to a cancelled choice would turn it
    // into the root folder.
    if (iFolder.empty() || iFolder.back() == '/' || iFolder.back() == '\\')
        return iFolder;
    return iFolder + "/";
}

std::string scriptLockFileName(const std::string& iName)
{
    // The fixed prefix keeps script locks apart from other names handed to the same iNamedLocks.
    return "GUIScriptLock " + iName;
}

namespace {

/// The file half of the script locks held in this process, by lock name. An
/// entry is alive while a holder in the process has the name.
std::mutex gFileLockGuard;
// The pointers are weak so that this map never keeps a file locked by itself; the file is freed
// when the last handle goes. The map is only touched under gFileLockGuard.
std::map<std::string, std::weak_ptr<iNamedLock>> gFileLocks;

std::shared_ptr<iNamedLock> acquireFileLock(const std::string& iName, iNamedLocks& ioLocks)
{
    const std::string lockName = scriptLockFileName(iName);
    {
        // The guard covers just the lookup. It is not held while waiting for the file below, so
        // threads that want other names are not blocked by it.
        std::lock_guard<std::mutex> hold(gFileLockGuard);
        if (std::shared_ptr<iNamedLock> held = gFileLocks[lockName].lock())
            return held;
    }
    // Only the holder of the name's process mutex gets here, so no other
    // thread of this process competes for the file.
    std::unique_ptr<iNamedLock> lock = ioLocks.tryAcquire(lockName);
    // A null answer can mean that another process has the file or that no lock file can be made.
    // Taking a second, unrelated name tells the two apart: if that works, the first name is merely
    // busy and waiting makes sense. The probe lock is a temporary and is released as soon as the
    // condition has been evaluated.
    if (lock == nullptr && ioLocks.tryAcquire(scriptLockFileName("") + "probe") == nullptr)
    {
        tracePrintf("global lock %s: no lock file can be made, held within this process only", iName.c_str());
        return nullptr;
    }
    // The wait polls every 10 ms and blocks the calling thread, with the name's process mutex held
    // throughout.
    while (lock == nullptr)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock = ioLocks.tryAcquire(lockName);
    }
    std::shared_ptr<iNamedLock> shared(std::move(lock));
    std::lock_guard<std::mutex> hold(gFileLockGuard);
    // Expired entries are swept out whenever a new file is taken, so names used once do not pile
    // up. The lookup above also leaves an empty entry behind for a name it did not find, and this
    // removes it.
    for (auto entry = gFileLocks.begin(); entry != gFileLocks.end();)
        entry = entry->second.expired() ? gFileLocks.erase(entry) : std::next(entry);
    gFileLocks[lockName] = shared;
    return shared;
}

} // namespace

std::shared_ptr<TakThreads::MutexLock> lockGlobalMutex(const std::string& iName, iNamedLocks& ioLocks)
{
    std::shared_ptr<TakThreads::MutexLock> processLock = getPevrelGlobals()->lockMutex(iName);
    // The process mutex has to come first, because acquireFileLock relies on its caller being the
    // only thread in this process that is after this file. The result may be null, and the lock
    // then holds within the process only.
    std::shared_ptr<iNamedLock> fileLock = acquireFileLock(iName, ioLocks);
    // One handle keeps both: the file goes with the last holder in the process.
    TakThreads::MutexLock* lock = processLock.get();
    // The deleter does not delete anything. It owns both halves through its captures, and they are
    // released when the last copy of this handle is gone. The raw pointer is fetched beforehand
    // because the capture empties processLock.
    return std::shared_ptr<TakThreads::MutexLock>(
        lock, [processLock = std::move(processLock), fileLock = std::move(fileLock)](TakThreads::MutexLock*) {});
}

namespace {

/// Optional argument iPosition: present when the list is long enough.
bool optionalBoolean(const LuaValueList& iArgs, size_t iPosition)
{
    // Position 0 is the function name, so a list of size 6 ends with argument 5. An argument that
    // is present but not a boolean still fails.
    return iArgs.size() > iPosition && scriptArgument(iArgs, iPosition).asBoolean();
}

iIOResourceInstance& resources()
{
    return getPevrelGlobals()->getResourceInstance();
}

void registerFolderFunctions(cLuaGGUIWindow& ioWindow)
{
    cLuaGGUIWindow* window = &ioWindow;
    ioWindow.addScriptFunction("chooseFolder", [window](const LuaValueList& iArgs, LuaValueList& oResults) {
        const std::string& title = scriptArgument(iArgs, 1).asString();
        const std::string& start = scriptArgument(iArgs, 2).asString();
        const std::shared_ptr<iFolderChooser>& chooser = window->getGUIServices().fFolderChooser;
        // A missing chooser gives the same empty result as a cancelled dialog, and
        // withFolderSeparator leaves it empty.
        oResults.emplace_back(withFolderSeparator(chooser != nullptr ? chooser->chooseFolder(title, start) : ""));
    });
    ioWindow.addScriptFunction("setPermissionsRecursive", [](const LuaValueList& iArgs, LuaValueList&) {
        getPevrelGlobals()->setPermissionsRecursive(scriptArgument(iArgs, 1).asString(),
                                                    scriptArgument(iArgs, 2).asString(),
                                                    scriptArgument(iArgs, 3).asBoolean());
    });
    ioWindow.addScriptFunction("execute", [](const LuaValueList& iArgs, LuaValueList& oResults) {
        const std::string& kind = scriptArgument(iArgs, 1).asString();
        const std::string& domain = scriptArgument(iArgs, 2).asString();
        const std::string& path = scriptArgument(iArgs, 3).asString();
        // Arguments 4 to 6 are optional, but they go by position: a script that wants to pass the
        // sixth must also pass the fourth and fifth.
        const std::string parameters = iArgs.size() > 4 ? scriptArgument(iArgs, 4).asString() : std::string();
        const bool elevated = optionalBoolean(iArgs, 5);
        const bool flat = optionalBoolean(iArgs, 6);
        // The order here differs from the script's: flat is the sixth script argument but comes
        // before the parameters and the elevated flag in this call.
        oResults.emplace_back(getPevrelGlobals()->execute(kind, domain, path, flat, parameters, elevated));
    });
    ioWindow.addScriptFunction("getDomainPath", [](const LuaValueList& iArgs, LuaValueList& oResults) {
        const std::string& domain = scriptArgument(iArgs, 1).asString();
        // The null name asks for the folder of the domain itself. Resource paths are wide strings
        // while scripts use UTF-8, so this and setDomainPath convert in opposite directions.
        oResults.emplace_back(wideToUtf8String(resources().getResourcePath(domain.c_str(), nullptr).c_str()));
    });
    ioWindow.addScriptFunction("setDomainPath", [](const LuaValueList& iArgs, LuaValueList&) {
        const std::string& domain = scriptArgument(iArgs, 1).asString();
        const std::string& folder = scriptArgument(iArgs, 2).asString();
        resources().setDomainPath(domain, utf8ToWideString(folder.c_str()));
    });
    ioWindow.addScriptFunction("isFolder", [](const LuaValueList& iArgs, LuaValueList& oResults) {
        const std::string& domain = scriptArgument(iArgs, 1).asString();
        const std::string& path = scriptArgument(iArgs, 2).asString();
        oResults.emplace_back(resources().isFolder(domain.c_str(), path.c_str()));
    });
    ioWindow.addScriptFunction("isFolderEmpty", [](const LuaValueList& iArgs, LuaValueList& oResults) {
        const std::string& domain = scriptArgument(iArgs, 1).asString();
        const std::string& path = scriptArgument(iArgs, 2).asString();
        oResults.emplace_back(resources().isFolderEmpty(domain.c_str(), path.c_str()));
    });
    ioWindow.addScriptFunction("performExternalDragDropOfFiles", [window](const LuaValueList& iArgs,
                                                                         LuaValueList& oResults) {
        PlugWrap::tWidePaths paths;
        for (const auto& entry : scriptArgument(iArgs, 1).asTable())
        {
            const std::string& name = entry.second.asString();
            // Each name is checked before it is turned into a path, and the paths are collected
            // first, so an error at one entry ends the call before any drag starts.
            checkResourceName("user", name);
            paths.push_back(resources().getResourcePath("user", name.c_str()));
        }
        PlugWrap::iHostGUI* editor = window->getEditor();
        // Without an open editor there is nothing to drag from, and the script gets false.
        oResults.emplace_back(editor != nullptr && editor->performExternalDragDropOfFiles(paths, false));
    });
    ioWindow.addScriptFunction("getSystemStats", [window](const LuaValueList&, LuaValueList& oResults) {
        const std::shared_ptr<iSystemFacts>& facts = window->getGUIServices().fSystemFacts;
        // Without a facts service the table is built from default facts, so scripts still find
        // every key.
        oResults.emplace_back(makeSystemStatsTable(facts != nullptr ? facts->read() : sSystemFacts()));
    });
}

void registerLockFunctions(cLuaGGUIWindow& ioWindow)
{
    cLuaGGUIWindow* window = &ioWindow;
    ioWindow.addScriptFunction("lockMutex", [window](const LuaValueList& iArgs, LuaValueList&) {
        const std::string& name = scriptArgument(iArgs, 1).asString();
        // Acquired before the old holder goes: the re-entrant mutex is never
        // free in between.
        std::shared_ptr<iNamedLocks> locks = window->getGUIServices().fNamedLocks;
        // The lock service is made only when a script first asks for a lock, so windows that use
        // none never create it.
        if (locks == nullptr)
        {
            locks = makeSystemPlatformServices().fLocks;
            // The services are copied, changed and set back as a whole, which keeps the chooser,
            // facts and vault already in place. Later calls then find the same lock service.
            sGUIServices services = window->getGUIServices();
            services.fNamedLocks = locks;
            window->setGUIServices(std::move(services));
        }
        std::shared_ptr<TakThreads::MutexLock> lock = lockGlobalMutex(name, *locks);
        // Locking a name again replaces its handle rather than counting up, so two lockMutex calls
        // from one window are undone by a single unlockMutex.
        window->getHeldLocks()[name] = std::move(lock);
    });
    ioWindow.addScriptFunction("unlockMutex", [window](const LuaValueList& iArgs, LuaValueList&) {
        // Erasing a name that is not held does nothing, so an extra unlock is harmless. The locks
        // themselves are freed when the handle's last copy goes.
        window->getHeldLocks().erase(scriptArgument(iArgs, 1).asString());
    });
}

} // namespace

void registerSystemFolderFunctions(cLuaGGUIWindow& ioWindow)
{
    registerFolderFunctions(ioWindow);
    registerLockFunctions(ioWindow);
}
