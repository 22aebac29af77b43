/*
 * Resolves folder kinds to absolute paths that end in a slash, widened to UTF-16 last. Each folder
 * lookup asks root() first, and a valid root variable decides the answer before XDG variables, the
 * home folder or fixed paths are considered. Variables pass through absoluteVariable(), which
 * treats unset, empty and relative values alike and adds the slash, so callers can append names
 * directly. getProcessExecutablePath() and getFreeDiskSpace() ask the system and ignore the root.
 * Nothing here creates a folder.
 */
#include "Resources/Platform/SystemFolders.h"

#include "StringUtils/JuceStrings.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// An empty text becomes "/", so callers test for empty first; "/srv" becomes "/srv/", and "/srv/"
// stays as it is.
std::string withSlash(std::string iText)
{
    if (iText.empty() || iText.back() != '/')
        iText += '/';
    return iText;
}

std::u16string folderToWide(const std::string& iUtf8)
{
    return utf8ToWString(iUtf8.c_str());
}

} // namespace

std::optional<std::string> readProcessEnvironment(const std::string& iName)
{
    const char* value = std::getenv(iName.c_str());
    if (value == nullptr)
        return std::nullopt;
    // A variable set to nothing comes back as an empty string, not nullopt. The copy stays valid
    // if the environment changes later.
    return std::string(value);
}

cLinuxSystemFolders::cLinuxSystemFolders(tEnvironmentReader iEnvironment) : fEnvironment(std::move(iEnvironment)) {}

std::optional<std::string> cLinuxSystemFolders::root() const
{
    // A relative root would move with the working folder; only an absolute one counts.
    return absoluteVariable(kRootVariable);
}

std::optional<std::string> cLinuxSystemFolders::absoluteVariable(const char* iName) const
{
    const std::optional<std::string> value = fEnvironment(iName);
    if (!value || value->empty() || (*value)[0] != '/')
        return std::nullopt;
    return withSlash(*value);
}

// Writes oError only on failure, so the caller must clear it beforehand. HOME wins over the
// password database.
std::string cLinuxSystemFolders::homeFolder(int& oError) const
{
    if (const auto home = absoluteVariable("HOME"))
        return *home;
    // The strings of entry point into this buffer, so the folder is copied out before the buffer
    // goes away.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return withSlash(found->pw_dir);
    // getpwuid_r returns 0 with a null result when the user has no entry; ENOENT reports that case
    // and an entry without an absolute folder.
    oError = error != 0 ? error : ENOENT;
    return {};
}

std::u16string cLinuxSystemFolders::getFolder(eSystemFolder iFolder, int& oError)
{
    oError = 0;
    if (const auto base = root())
    {
        switch (iFolder)
        {
            case eSystemFolder::CommonAppData: return folderToWide(*base + "data/");
            case eSystemFolder::LocalAppData: return folderToWide(*base + "cache/");
            case eSystemFolder::Documents: return folderToWide(*base + "Documents/");
            case eSystemFolder::ProgramFiles:
            case eSystemFolder::ProgramFilesX86:
            case eSystemFolder::ProgramFilesCommon:
            case eSystemFolder::ProgramFilesCommonX86: return folderToWide(*base + "opt/");
            case eSystemFolder::Desktop: return folderToWide(*base + "Desktop/");
            case eSystemFolder::CommonPrograms: return folderToWide(*base + "data/applications/");
            case eSystemFolder::Config: return folderToWide(*base + "config/");
        }
        // Each enumerator returns above, so only a value outside the enumeration gets here.
        oError = EINVAL;
        return {};
    }

    switch (iFolder)
    {
        case eSystemFolder::ProgramFiles:
        case eSystemFolder::ProgramFilesX86:
        case eSystemFolder::ProgramFilesCommon:
        case eSystemFolder::ProgramFilesCommonX86: return u"/opt/";
        default: break;
    }

    struct sXdg
    {
        const char* fVariable;
        const char* fBelowHome;
    };
    sXdg xdg{};
    switch (iFolder)
    {
        case eSystemFolder::CommonAppData: xdg = {"XDG_DATA_HOME", ".local/share/"}; break;
        case eSystemFolder::LocalAppData: xdg = {"XDG_CACHE_HOME", ".cache/"}; break;
        case eSystemFolder::Documents: xdg = {"XDG_DOCUMENTS_DIR", "Documents/"}; break;
        case eSystemFolder::Desktop: xdg = {"XDG_DESKTOP_DIR", "Desktop/"}; break;
        case eSystemFolder::CommonPrograms: xdg = {"XDG_DATA_HOME", ".local/share/"}; break;
        case eSystemFolder::Config: xdg = {"XDG_CONFIG_HOME", ".config/"}; break;
        default: oError = EINVAL; return {};
    }
    std::string folder;
    if (const auto value = absoluteVariable(xdg.fVariable))
        folder = *value;
    else
    {
        // On failure homeFolder() has already put the reason in oError.
        const std::string home = homeFolder(oError);
        if (home.empty())
            return {};
        folder = home + xdg.fBelowHome;
    }
    // Added after both branches, so it applies to the variable and the home fallback alike:
    // XDG_DATA_HOME=/d gives /d/applications/, and without it a home of /home/u gives
    // /home/u/.local/share/applications/.
    if (iFolder == eSystemFolder::CommonPrograms)
        folder += "applications/";
    return folderToWide(folder);
}

std::u16string cLinuxSystemFolders::getTempFolder()
{
    if (const auto base = root())
        return folderToWide(*base + "tmp/");
    if (const auto temp = absoluteVariable("TMPDIR"))
        return folderToWide(*temp);
    return u"/tmp/";
}

std::u16string cLinuxSystemFolders::getModuleFolder()
{
    if (const auto base = root())
        return folderToWide(*base + "binary/");
    // The module that holds this function: the plug-in library, or the
    // program when the framework is linked statically.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&readProcessEnvironment), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string file = info.dli_fname;
    if (file.empty() || file[0] != '/')
    {
        // The main program reports the name it was started with; its real path is in /proc.
        file = getProcessExecutablePath();
        if (file.empty())
            return {};
    }
    // The slash itself is kept: /opt/x/lib.so gives /opt/x/.
    const size_t slash = file.rfind('/');
    return folderToWide(file.substr(0, slash + 1));
}

std::string cLinuxSystemFolders::getProcessExecutablePath()
{
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink adds no terminating 0, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return {};
    return std::string(buffer.data(), static_cast<size_t>(length));
}

int64_t cLinuxSystemFolders::getFreeDiskSpace(const std::string& iFolder)
{
    struct statvfs info{};
    if (iFolder.empty() || ::statvfs(iFolder.c_str(), &info) != 0)
        return -1;
    // The product is taken in 128 bits because two 64-bit factors can overflow. A result above
    // INT64_MAX is capped, so it cannot turn negative and look like the -1 of a failure.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
    return bytes > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

std::u16string cLinuxSystemFolders::getLockFolder()
{
    if (const auto base = root())
        return folderToWide(*base + "locks/");
    if (const auto runtime = absoluteVariable("XDG_RUNTIME_DIR"))
        return folderToWide(*runtime + "pevrel-locks/");
    // The effective user id keeps users apart in the shared /tmp: id 1000 gives
    // /tmp/pevrel-locks-1000/.
    return folderToWide("/tmp/pevrel-locks-" + std::to_string(::geteuid()) + "/");
}
