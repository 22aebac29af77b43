// Domain resolution: which folder each resource domain lives in.
#include "Resources/Domains/IOResourceInstanceImpl.h"

#include "LogUtils/Trace.h"
#include "Resources/Domains/ProductIdentity.h"
#include "Resources/Utils/ResourceUtils.h"
#include "StringUtils/StringUtils.h"
#include "StringUtils/TextTable.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace {

// Turns a domain key and a resource name into a path and caches the folder found for each key.
// getResourcePath checks the name, lookupDomainPath consults fDomainPaths, and on a miss getPath
// tries an override folder, then a redirect table, then the built-in system folders. Resolution
// can re-enter itself, because the table and the user id are read through the same instance; the
// prefixed keys and the empty user sub-path of the installer end that recursion. fMutex guards
// fDomainPaths and fUserIdSubPath and is not held while a folder is being resolved.
constexpr char16_t kSeparator = u'/';
constexpr const char* kHarlox = "Harlox";
constexpr const char* kNoRedirect = "NOREDIRECT";
constexpr const char* kNoOverride = "NOOVERRIDE";
// Both prefixes are exactly ten characters long, so one length serves the comparison and the cut
// in getPath.
constexpr size_t kPrefixLength = 10;

// An empty text becomes "/", the root of the file system, so getSystemFolder, readRegistryFolder
// and the table loop in getPath test for an empty folder before they call this.
std::u16string endWithSeparator(std::u16string iText)
{
    if (iText.empty() || iText.back() != kSeparator)
        iText += kSeparator;
    return iText;
}

std::u16string wide(const std::string& iUtf8)
{
    return utf8ToWide(iUtf8);
}

std::string utf8(const std::u16string& iWide)
{
    return wideToUtf8String(iWide.c_str());
}

// The configuration chooser looks at the Alt key once per process only.
std::atomic<bool> gChooserKeyTested{false};

// Accepts one or more ASCII letters, digits, "_" or "-". Dots and slashes are refused, so "..",
// "a/b" and "a.b" all fail, while the fallback id "-1" passes.
bool isValidUserId(const std::string& iUserId)
{
    if (iUserId.empty())
        return false;
    for (const char c : iUserId)
    {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
                             || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

// ---- Names ------------------------------------------------------------------

void checkScriptAddress(const std::string& iDomain, const std::string& iPath)
{
    // Without a domain the path is taken relative to the process's working
    // folder, which may be anywhere; "raw" takes a full path.
    if (iDomain == "raw" || iDomain.empty())
        PEVREL_THROW(std::runtime_error(std::string("Invalid resource name (")
                                        + (iDomain.empty() ? "no domain" : "raw domain")
                                        + "): " + resourceAsString(iDomain.c_str(), iPath.c_str())));
    checkResourceName(iDomain, iPath);
}

// Throws on the first rule broken and returns silently otherwise. It takes views rather than C
// strings so that a NUL inside a longer string is still seen.
void checkResourceName(std::string_view iDomain, std::string_view iName)
{
    const auto refuse = [&](const char* iWhy) {
        // The message is built from C strings, so both texts are cut at their first NUL before
        // they are handed on.
        const std::string domain(iDomain.substr(0, iDomain.find('\0')));
        const std::string name(iName.substr(0, iName.find('\0')));
        PEVREL_THROW(std::runtime_error(std::string("Invalid resource name (") + iWhy + "): "
                                        + resourceAsString(domain.c_str(), name.c_str())));
    };
    if (iDomain.find('\0') != std::string_view::npos)
        refuse("NUL in domain");
    // A sub-folder in front of the domain becomes a folder name of its own.
    const size_t slash = iDomain.find('/');
    if (slash != std::string_view::npos)
    {
        const std::string_view subFolder = iDomain.substr(0, slash);
        if (subFolder == "." || subFolder == "..")
            refuse("sub-folder");
    }
    if (iName.find('\0') != std::string_view::npos)
        refuse("NUL in name");
    if (!iName.empty() && iName[0] == '/')
        refuse("absolute name");
    // Compares whole segments between slashes: "a/../b" is refused when start reaches 2, while
    // "a..b" is a single segment and passes. At the last segment end equals the size, so start
    // moves past it and the loop stops.
    size_t start = 0;
    while (start <= iName.size())
    {
        const size_t end = std::min(iName.find('/', start), iName.size());
        if (iName.substr(start, end - start) == "..")
            refuse("parent folder");
        start = end + 1;
    }
}

// ---- Construction -----------------------------------------------------------

cIOResourceInstance::cIOResourceInstance(cPlatformServices iServices) : fServices(std::move(iServices)) {}

cIOResourceInstance::~cIOResourceInstance() = default;

std::shared_ptr<iIOResourceInstance> makeResourceInstance()
{
    return std::make_shared<cIOResourceInstance>(makeSystemPlatformServices());
}

// The code here tests each service before using it: without fRegistry a lookup finds no folder and
// a write does nothing, without fDesktop the chooser does not open, and without fFolders the
// system folders throw.
std::shared_ptr<iIOResourceInstance> makeResourceInstance(const cPlatformServices& iServices)
{
    return std::make_shared<cIOResourceInstance>(iServices);
}

// ---- Paths ------------------------------------------------------------------

std::u16string cIOResourceInstance::getResourcePath(const char* iDomain, const char* iName)
{
    const std::string domain = iDomain != nullptr ? iDomain : "";
    if (isTraceEnabled())
        tracePrintf("getResourcePath start %s %s", domain.c_str(), iName != nullptr ? iName : "");
    // A raw name is returned as given, with neither the name check nor the separator conversion
    // below; null gives an empty path.
    if (domain == "raw")
        return iName != nullptr ? wide(iName) : std::u16string();

    checkResourceName(domain, iName != nullptr ? std::string_view(iName) : std::string_view());
    // The name is appended with nothing in between, so a domain's folder must already end with a
    // separator. An empty domain leaves the path relative.
    std::u16string result = domain.empty() ? std::u16string() : lookupDomainPath(domain);
    if (iName != nullptr)
        result += toBackslashes(wide(iName));
    if (isTraceEnabled())
        tracePrintf("getResourcePath end %s %s: %s", domain.c_str(), iName != nullptr ? iName : "", utf8(result).c_str());
    return result;
}

// Returns the cached folder of a key or resolves and stores it. If resolution throws, nothing is
// stored and the next call tries again.
std::u16string cIOResourceInstance::lookupDomainPath(const std::string& iDomainKey)
{
    {
        const std::lock_guard<std::mutex> lock(fMutex);
        const auto found = fDomainPaths.find(iDomainKey);
        if (found != fDomainPaths.end())
            return found->second;
    }
    // Resolved without the lock: resolution reads files through this instance.
    std::u16string folder;
    // The part before the first slash is the sub-folder: "X/user" becomes getPath("X", "user"),
    // while plain "user" passes an empty sub-folder and lets getPath choose one.
    const size_t slash = iDomainKey.find('/');
    if (slash == std::string::npos)
    {
        folder = getPath(std::u16string(), iDomainKey);
        if (isTraceEnabled())
            tracePrintf("Domain %s = %s", iDomainKey.c_str(), utf8(folder).c_str());
    }
    else
        folder = getPath(wide(iDomainKey.substr(0, slash)), iDomainKey.substr(slash + 1));

    const std::lock_guard<std::mutex> lock(fMutex);
    fDomainPaths[iDomainKey] = folder;
    return folder;
}

// Resolves one domain without looking at fDomainPaths. The order decides which source wins:
// override folder, redirect table, built-in location.
std::u16string cIOResourceInstance::getPath(const std::u16string& iSubFolder, const std::string& iDomain)
{
    if (isTraceEnabled())
        tracePrintf("getPath start %s", iDomain.c_str());

    const bool noRedirect = iDomain.compare(0, kPrefixLength, kNoRedirect) == 0;
    const bool noOverride = iDomain.compare(0, kPrefixLength, kNoOverride) == 0;
    // "NOREDIRECTuser" becomes "user". From here on name picks the folder, and the prefix only
    // decides which sources are consulted.
    const std::string name = noRedirect || noOverride ? iDomain.substr(kPrefixLength) : iDomain;

    std::u16string subFolder = iSubFolder;
    if (subFolder.empty())
    {
        // The default sub-folder depends on the domain: the plug-in format folders share the
        // installer's name, and other domains get the product's display name. It also selects
        // whose redirect table is read below.
        if (name == "app_hx")
            subFolder = wide(kHarlox);
        else if (name == "vst" || name == "vst_x86" || name == "au" || name == "aax" || name == "aax_x86"
                 || name == "rtas" || name == "gbi")
            subFolder = wide(getInstallerName());
        else
            subFolder = wide(getProductDisplayName());
    }

    const auto finish = [&](const std::u16string& iResult) {
        if (isTraceEnabled())
            tracePrintf("getPath end %s %s", iDomain.c_str(), wideToNarrowBytes(iResult).c_str());
        return iResult;
    };

    // Override: an installData folder beside the plug-in replaces the domain,
    // so a portable installation carries its own folders.
    if (!noRedirect && !noOverride && iSubFolder.empty())
    {
        const TakFiles::Path override = TakFiles::Path(getSystemPath("binary"))
                                            .getChild(u"installData")
                                            .getChild(u"installData_" + narrowToWideBytes(name));
        if (override.exists())
        {
            const std::u16string result = endWithSeparator(override.getNativePath());
            if (isTraceEnabled())
                tracePrintf("Domain overridden: %s/%s = %s", utf8(iSubFolder).c_str(), iDomain.c_str(),
                            utf8(result).c_str());
            return finish(result);
        }
    }

    // Redirect table: rows of domain name and folder.
    if (!noRedirect)
    {
        const std::string subFolderUtf8 = utf8(subFolder);
        // The prefix is what ends the recursion: opening the table resolves its own domain, and a
        // plain "app" key would need this same table to be read first.
        std::string tableKey = subFolderUtf8 + "/NOREDIRECTapp";
        std::string tableFile = "config.txt";
        if (std::strncmp(getProductName(), "Pevrel ", 7) == 0)
        {
            const std::string userKey = subFolderUtf8 + "/NOREDIRECTuser";
            // The exchange comes first, so the one test is spent even when Alt is not held. It
            // also sets the flag before the chooser runs, because the chooser's own file access
            // can resolve further domains through this code and must not open it again.
            if (!gChooserKeyTested.exchange(true) && fServices.fDesktop && fServices.fDesktop->isAltKeyDown())
                runConfigChooser(userKey);
            // The user's file replaces config.txt as a whole; the rows of the two are not merged.
            if (exists(userKey.c_str(), "Settings/default.config"))
            {
                tableKey = userKey;
                tableFile = "Settings/default.config";
            }
        }
        if (exists(tableKey.c_str(), tableFile.c_str()))
        {
            std::vector<char> bytes;
            loadTextFile(tableKey.c_str(), tableFile.c_str(), bytes);
            // The string is read up to the first NUL, so this relies on loadTextFile leaving a
            // terminator in bytes.
            const std::u16string text = wide(std::string(bytes.data()));
            cWideCsvTable table;
            parseWideCsv(table, text.c_str(), -1, u',', u'"', u'\r', u'\n');
            // The first row whose domain equals name exactly, case included, wins; later rows for
            // the same domain have no effect.
            for (int row = 0; row < int(table.fRows.size()); ++row)
            {
                const std::u16string domain = getWideCsvCell(table, row, 0);
                const std::u16string folder = getWideCsvCell(table, row, 1);
                // A row without a folder would send the domain to the root
                // of the file system; it matches nothing.
                if (utf8(domain) != name || folder.empty())
                    continue;
                // The folder of a row is taken as the complete location, without company or
                // sub-folder. Only "user" gets an addition: with user id 17, a row "user,D:/Data"
                // gives "D:/Data/17/".
                std::u16string result = endWithSeparator(folder);
                if (name == "user")
                    result += getUserIdSubPath(subFolder);
                if (isTraceEnabled())
                {
                    tracePrintf("Domain redirected: %s/%s = %s", utf8(iSubFolder).c_str(), utf8(domain).c_str(),
                                utf8(result).c_str());
                    tracePrintf("getPath end %s %s", name.c_str(), utf8(result).c_str());
                }
                return result;
            }
        }
    }

    const std::u16string company = wide(getCompanyName());
    // Both share the "app" base and must be handled before the general lookup below, because
    // getSystemPath has no "sound" domain and would throw.
    if (name == "app" || name == "sound")
    {
        return finish(getSystemPath("app") + company + kSeparator + subFolder + kSeparator
                      + (name == "app" ? u"App" : u"Sound Data") + kSeparator);
    }
    const std::u16string base = getSystemPathTraced(name);
    if (name == "user")
        return finish(base + subFolder + kSeparator + getUserIdSubPath(subFolder));
    if (name == "extmidi")
        return finish(base + subFolder + kSeparator + u"External MIDI Files" + kSeparator);
    // The logs folder is named after the product and ignores the sub-folder, so keys that differ
    // only in their sub-folder share it unless a table redirects one.
    if (name == "logs")
        return finish(base + wide(getProductName()) + u" Logs" + kSeparator);
    if (name == "prg" || name == "prg_x86")
        return finish(base + company + kSeparator + subFolder + kSeparator);
    if (name == "cache")
        return finish(base + company + kSeparator + u"Caches" + kSeparator + subFolder + kSeparator);
    // The remaining domains, such as "temp" or "vst", are the system folder itself; for them the
    // sub-folder only selects the redirect table.
    return finish(base);
}

std::u16string cIOResourceInstance::getSystemPathTraced(const std::string& iDomain)
{
    const std::u16string result = getSystemPath(iDomain);
    if (isTraceEnabled())
        tracePrintf("getSystemPath: %s = %s", iDomain.c_str(), utf8(result).c_str());
    return result;
}

// An empty folder is the sign of failure, whatever the error code; with no folder service the code
// stays 0. A result always ends with a separator.
std::u16string cIOResourceInstance::getSystemFolder(eSystemFolder iFolder, const std::string& iDomain)
{
    int error = 0;
    std::u16string folder = fServices.fFolders ? fServices.fFolders->getFolder(iFolder, error) : std::u16string();
    if (folder.empty())
        throwSystemError("getSystemPath: SHGetSpecialFolderPath: " + iDomain, error);
    return endWithSeparator(folder);
}

// Gives the bare system location of a domain, before getPath adds company or product folders.
// Prefixes must already be removed, since an unknown name throws.
std::u16string cIOResourceInstance::getSystemPath(const std::string& iDomain)
{
    const std::u16string company = wide(getCompanyName());
    if (iDomain == "app")
        return getSystemFolder(eSystemFolder::CommonAppData, iDomain);
    if (iDomain == "app_hx")
    {
        // A registered folder wins only if it exists. This reads the same value and 32-bit view
        // that setDomainPath writes, so a stored location is found again by a later instance.
        const std::u16string registered = readRegistryFolder("VYR Audio\\Harlox\\InstallPath", true);
        if (!registered.empty())
            return registered;
        return getSystemFolder(eSystemFolder::ProgramFilesX86, iDomain) + company + kSeparator + wide(kHarlox)
               + kSeparator;
    }
    if (iDomain == "user" || iDomain == "logs" || iDomain == "extmidi")
        return getSystemFolder(eSystemFolder::Documents, iDomain);
    if (iDomain == "cache")
        return getSystemFolder(eSystemFolder::LocalAppData, iDomain);
    if (iDomain == "prg")
        return getSystemFolder(eSystemFolder::ProgramFiles, iDomain);
    if (iDomain == "prg_x86")
        return getSystemFolder(eSystemFolder::ProgramFilesX86, iDomain);
    if (iDomain == "vst" || iDomain == "vst_x86")
    {
        const bool view32 = iDomain == "vst_x86";
        // Tries two registered folders in turn, both in the registry view that matches the
        // plug-in's bitness, before settling for the conventional folder under Program Files.
        std::u16string registered = readRegistryFolder("VYR Audio\\Harlox\\VSTPath", view32);
        if (registered.empty())
            registered = readRegistryFolder("VST\\VSTPluginsPath", view32);
        if (!registered.empty())
            return registered;
        return getSystemFolder(view32 ? eSystemFolder::ProgramFilesX86 : eSystemFolder::ProgramFiles, iDomain)
               + u"Steinberg/VstPlugins/";
    }
    if (iDomain == "aax")
        return getSystemFolder(eSystemFolder::ProgramFilesCommon, iDomain) + u"Avid/Audio/Plug-ins/";
    if (iDomain == "aax_x86")
        return getSystemFolder(eSystemFolder::ProgramFilesCommonX86, iDomain) + u"Avid/Audio/Plug-ins/";
    if (iDomain == "rtas")
        return getSystemFolder(eSystemFolder::ProgramFilesCommonX86, iDomain) + u"DigiDesign/DAE/Plug-ins/";
    if (iDomain == "temp")
    {
        // The text is returned exactly as the service gives it, so the service must supply the
        // trailing separator that getResourcePath depends on.
        const std::u16string temp = fServices.fFolders ? fServices.fFolders->getTempFolder() : std::u16string();
        if (temp.empty())
            throwSystemError("getSystemPath: GetTempPath: " + iDomain, 0);
        return temp;
    }
    if (iDomain == "desktop" || iDomain == "root")
        return getSystemFolder(eSystemFolder::Desktop, iDomain);
    if (iDomain == "binary")
    {
        const std::u16string module = fServices.fFolders ? fServices.fFolders->getModuleFolder() : std::u16string();
        if (module.empty())
            throwSystemError("getSystemPath: module folder: " + iDomain, 0);
        return endWithSeparator(module);
    }
    if (iDomain == "startmenu_prg")
        return getSystemFolder(eSystemFolder::CommonPrograms, iDomain);
    PEVREL_THROW(std::runtime_error("getSystemPath: Unknown domain: " + iDomain));
}

// Always throws. The code is appended even when it is 0, as in "getSystemPath: GetTempPath: temp
// [0]"; the system's description is added only for a nonzero code.
void cIOResourceInstance::throwSystemError(const std::string& iMessage, int iErrorCode)
{
    std::string text = iMessage;
    if (iErrorCode != 0)
    {
        char buffer[4096];
        // The GNU strerror_r returns the text, which may or may not be the buffer.
        const char* description = ::strerror_r(iErrorCode, buffer, sizeof buffer);
        if (description != nullptr && description[0] != 0)
            text += std::string(" : ") + description;
    }
    text += " [" + std::to_string(iErrorCode) + "]";
    PEVREL_THROW(std::runtime_error(text));
}

// Returns an empty text for every kind of miss (no service, no value, an empty value, no such
// directory, an unusable path), so callers can simply go on to their next candidate.
std::u16string cIOResourceInstance::readRegistryFolder(const std::string& iValueName, bool i32BitView)
{
    if (!fServices.fRegistry)
        return {};
    const std::optional<std::u16string> value = fServices.fRegistry->readValue(iValueName, i32BitView);
    if (!value || value->empty())
        return {};
    const std::u16string folder = endWithSeparator(*value);
    try
    {
        if (TakFiles::Path(folder).isDirectory())
            return folder;
    }
    catch (const std::exception&)
    {
        // A text that is no path names no folder.
    }
    return {};
}

void cIOResourceInstance::writeRegistryValue(const std::string& iValueName, bool i32BitView,
                                             const std::u16string& iText)
{
    if (fServices.fRegistry)
        fServices.fRegistry->writeValue(iValueName, i32BitView, iText);
}

std::u16string cIOResourceInstance::getUserIdSubPath(const std::u16string& iSubFolder)
{
    if (isTraceEnabled())
        tracePrintf("getUserIdSubPath() start");
    // Reading user.csv below resolves the installer's own "user" domain, which comes back here
    // with the installer's name. The empty answer ends that recursion and places user.csv directly
    // in the folder, above any user id.
    if (iSubFolder == wide(getInstallerName()) || iSubFolder == wide(kHarlox))
    {
        if (isTraceEnabled())
            tracePrintf("getUserIdSubPath() end empty");
        return {};
    }
    {
        const std::lock_guard<std::mutex> lock(fMutex);
        // A computed value always ends with a separator, so empty can only mean not yet read. The
        // id is read once per instance and shared by all sub-folders.
        if (!fUserIdSubPath.empty())
            return fUserIdSubPath;
    }

    std::string userId = "-1";
    const std::string tableKey = std::string(getInstallerName()) + "/user";
    if (exists(tableKey.c_str(), "user.csv"))
    {
        std::vector<char> bytes;
        loadTextFile(tableKey.c_str(), "user.csv", bytes);
        // The last byte is the terminator: a size of 1 is an empty file and keeps "-1", and the
        // table is given one byte less than the size.
        if (bytes.size() > 1)
        {
            const cTextTable table(bytes.data(), int(bytes.size() - 1), ',', '"', '\r', '\n');
            userId = table.getRowCount() > 0 && table.getColumnCount() > 0 ? table.cell(0, 0) : "";
        }
    }
    // The id becomes a folder name: anything but a plain token could lead
    // elsewhere, so it falls back to the id of a machine without a user.
    if (!isValidUserId(userId))
    {
        tracePrintf("getUserIdSubPath() ignoring invalid user id in user.csv");
        userId = "-1";
    }
    if (isTraceEnabled())
        tracePrintf("getUserIdSubPath() end userId: %s", userId.c_str());

    // The lock is taken only now because reading the file looks up a domain, which locks fMutex
    // itself, and a std::mutex must not be locked twice by one thread.
    const std::lock_guard<std::mutex> lock(fMutex);
    fUserIdSubPath = wide(userId) + kSeparator;
    return fUserIdSubPath;
}

// Stores a folder that later lookups return without resolving. It is kept as given, so iFolder
// must end with a separator.
void cIOResourceInstance::setDomainPath(const std::string& iDomainKey, const std::u16string& iFolder)
{
    {
        const std::lock_guard<std::mutex> lock(fMutex);
        const size_t slash = iDomainKey.find('/');
        if (slash != std::string::npos)
        {
            const std::string prefix = iDomainKey.substr(0, slash + 1);
            const std::string rest = iDomainKey.substr(slash + 1);
            // Setting "X/user" drops the cached "X/NOOVERRIDEuser" and "X/NOREDIRECTuser", so that
            // their next lookup resolves them afresh. The new folder is stored under the plain key
            // only.
            for (const char* twin : {kNoOverride, kNoRedirect})
            {
                const auto found = fDomainPaths.find(prefix + twin + rest);
                if (found == fDomainPaths.end())
                    continue;
                if (isTraceEnabled())
                    tracePrintf("clearing fDomainPaths:%s", found->first.c_str());
                fDomainPaths.erase(found);
            }
        }
        fDomainPaths[iDomainKey] = iFolder;
    }
    if (iDomainKey == "Harlox/app_hx" && !iFolder.empty())
    {
        std::u16string folder = iFolder;
        // The registry holds the folder without its trailing separator, "C:/Apps/X/" as
        // "C:/Apps/X"; readRegistryFolder adds it again.
        if (folder.back() == kSeparator)
            folder.pop_back();
        writeRegistryValue("VYR Audio\\Harlox\\InstallPath", true, folder);
    }
}

std::string cIOResourceInstance::getHostExecutableName()
{
    const std::string path = fServices.fFolders ? fServices.fFolders->getProcessExecutablePath() : std::string();
    // Either kind of slash counts, so "C:\Hosts/daw.exe" gives "daw.exe". A path without one is
    // returned whole, and without a folder service the result is empty.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
