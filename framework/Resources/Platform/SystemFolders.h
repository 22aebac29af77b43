#pragma once
// Where the system keeps the folders the resource domains are built on.
//
// On Linux the folders come from the XDG base-directory variables and fixed
// places (/opt for programs). One environment variable, PEVREL_ROOT, moves
// every one of them below a single folder, so tests and demo runs work in a
// throw-away tree and never touch the user's real folders.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

enum class eSystemFolder
{
    CommonAppData,         // installed product data ("app")
    LocalAppData,          // per-machine caches ("cache")
    Documents,             // the user's documents ("user", "logs", "extmidi")
    ProgramFiles,          // programs ("prg")
    ProgramFilesX86,       // 32-bit programs ("prg_x86", "app_hx", "vst_x86")
    ProgramFilesCommon,    // shared program parts ("aax")
    ProgramFilesCommonX86, // 32-bit shared program parts ("aax_x86", "rtas")
    Desktop,               // "desktop" and "root"
    CommonPrograms,        // the start menu's program entries ("startmenu_prg")
    Config,                // settings files (the registry stand-in, the lock folder's default parent)
};

class iSystemFolders
{
public:
    virtual ~iSystemFolders() = default;

    /// The folder, ending with "/"; empty with oError set to an errno value
    /// when it cannot be determined. The folder need not exist.
    virtual std::u16string getFolder(eSystemFolder iFolder, int& oError) = 0;
    /// The temporary folder, ending with "/".
    virtual std::u16string getTempFolder() = 0;
    /// The folder of the module that holds this code, ending with "/"; empty
    /// when it cannot be found.
    virtual std::u16string getModuleFolder() = 0;
    /// The full path of the process's executable (UTF-8); empty when unknown.
    virtual std::string getProcessExecutablePath() = 0;
    /// Bytes available to this user on the volume of a folder; -1 on failure.
    virtual int64_t getFreeDiskSpace(const std::string& iFolder) = 0;
    /// Folder for the per-user lock files, ending with "/".
    virtual std::u16string getLockFolder() = 0;
};

/// Reads one environment variable; nullopt when it is not set.
using tEnvironmentReader = std::function<std::optional<std::string>(const std::string&)>;
/// The process environment.
std::optional<std::string> readProcessEnvironment(const std::string& iName);

class cLinuxSystemFolders final : public iSystemFolders
{
public:
    /// The variable that roots every folder: with it set to R, the folders are
    /// R/data/, R/cache/, R/config/, R/Documents/, R/Desktop/, R/opt/,
    /// R/data/applications/, R/tmp/, R/binary/ and R/locks/.
    static constexpr const char* kRootVariable = "PEVREL_ROOT";

    /// The environment is read at every call, so a changed root applies to
    /// every folder resolved afterwards.
    explicit cLinuxSystemFolders(tEnvironmentReader iEnvironment = readProcessEnvironment);

    std::u16string getFolder(eSystemFolder iFolder, int& oError) override;
    std::u16string getTempFolder() override;
    std::u16string getModuleFolder() override;
    std::string getProcessExecutablePath() override;
    int64_t getFreeDiskSpace(const std::string& iFolder) override;
    std::u16string getLockFolder() override;

private:
    std::optional<std::string> root() const;
    std::optional<std::string> absoluteVariable(const char* iName) const;
    std::string homeFolder(int& oError) const;

    tEnvironmentReader fEnvironment;
};
