/*
 * Gives window scripts access to stored credentials and to text files kept on a web server with
 * local copies. A cached list per domain maps each file name to its version number, and a stamp
 * file beside each local copy records the version it was saved under. Reading a text refreshes the
 * list if it is due, compares stamp and listed version, and then either downloads or uses the
 * local copy. Saving uploads first and then writes copy and stamp. Server addresses and timeouts
 * come from a settings resource that is read again for each request.
 */
#include "GUI/GUICloudFunctions.h"

#include "GUI/GUIScriptFunctions.h"
#include "GUI/GUISystemFunctions.h"
#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"
#include "Resources/Domains/ProductIdentity.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "Scripting/Credentials/CredentialStore.h"
#include "Scripting/Http/PevrelHttp.h"
#include "StringUtils/TextTable.h"

#include <charconv>
#include <functional>
#include <stdexcept>
#include <vector>

using Diluculum::LuaValueList;

sWebEndpoints parseWebEndpoints(const std::string& iText)
{
    sWebEndpoints endpoints;
    for (const auto& [key, value] : parseSettingLines(iText))
    {
        // A timeout counts only as a whole number above 0; "0", "-3" or "5s" leave the default in
        // place. Unknown keys are ignored.
        int32_t seconds = 0;
        if (key == "cloud_base")
            endpoints.fCloudBase = value;
        else if (key == "preset_upload")
            endpoints.fPresetUpload = value;
        else if (key == "connect_timeout" && parseWholeInteger(value, seconds) && seconds > 0)
            endpoints.fConnectTimeoutSeconds = static_cast<uint32_t>(seconds);
        else if (key == "read_timeout" && parseWholeInteger(value, seconds) && seconds > 0)
            endpoints.fReadTimeoutSeconds = static_cast<uint32_t>(seconds);
    }
    return endpoints;
}

sWebEndpoints readWebEndpoints(iPevrelGlobals& ioGlobals)
{
    // Without the resource, the addresses and timeouts keep the defaults of sWebEndpoints.
    if (!ioGlobals.resourceExists("app", "WebEndpoints.txt", true))
        return {};
    std::string text;
    return parseWebEndpoints(ioGlobals.getTextResource("app", "WebEndpoints.txt", true, text));
}

std::string postUrlEncoded(const std::string& iUrl, const tHttpParameters& iParameters,
                           const sWebEndpoints& iEndpoints)
{
    // An empty address is how callers say that no server is configured. The result is then empty,
    // just as after a failed request or an empty answer, so callers cannot tell these apart.
    if (iUrl.empty())
    {
        tracePrintf("no web endpoint configured for this request");
        return {};
    }
    cHttpRequest request;
    request.fUrl = iUrl;
    request.fParameters = iParameters;
    request.fMethod = kHttpPostUrlEncoded;
    request.fConnectTimeoutSeconds = iEndpoints.fConnectTimeoutSeconds;
    std::string answer;
    const int32_t status = runHttpRequest(answer, request, iEndpoints.fReadTimeoutSeconds);
    // Only the 2xx statuses count as success; the body of any other answer is dropped.
    if (status < 200 || status > 299)
    {
        tracePrintf("web request failed with status %d", static_cast<int>(status));
        return {};
    }
    return answer;
}

bool parseWholeInteger(const std::string& iText, int32_t& oValue)
{
    const char* first = iText.data();
    const char* last = first + iText.size();
    if (first == last || *first == '+')
        return false;
    // The whole text has to be used up: "12" passes, while "12a", " 12" and "2147483648" fail. A
    // leading minus is accepted. oValue can be written even on failure, as "12a" leaves 12 in it,
    // so callers must look at the result first.
    const auto result = std::from_chars(first, last, oValue, 10);
    return result.ec == std::errc() && result.ptr == last;
}

bool isSafeListName(const std::string& iName)
{
    // The name is placed between [[ and ]] in a Lua table text. A "]]" inside would end the string
    // early, and so would a final "]", which runs into the closing brackets: "a]" would give
    // "[[a]]]". The explicit length 3 makes the zero character part of the set.
    return iName.find("]]") == std::string::npos && iName.find_first_of(std::string("\r\n\0", 3)) == std::string::npos
           && (iName.empty() || iName.back() != ']');
}

bool isSafeCloudName(const std::string& iName)
{
    // Names become parts of local paths, so separators and ".." are refused wherever they occur,
    // which rules out "a..b" as well. The empty name is refused too, unlike in isSafeListName.
    return !iName.empty() && iName.find_first_of(std::string("/\\\0", 3)) == std::string::npos
           && iName.find("..") == std::string::npos;
}

void forEachTextRow(const std::string& iText,
                    const std::function<void(const std::string& iFirst, const std::string& iSecond)>& iRow)
{
    const char* text = iText.c_str();
    int remaining = static_cast<int>(iText.size());
    while (remaining > 0)
    {
        // A table per row: a short row reads as short, not padded to a wider one.
        cTextTable table;
        const int used = table.parseRow(text, remaining, ',', '"', '\r', '\n');
        // A row that uses up nothing would repeat forever, so the walk stops there and the rest of
        // the text is left unread.
        if (used <= 0)
            break;
        text += used;
        remaining -= used;
        // Missing columns are passed on as empty strings; columns after the second are ignored.
        iRow(table.getColumnCount() > 0 ? table.cell(0, 0) : "", table.getColumnCount() > 1 ? table.cell(0, 1) : "");
    }
}

std::string parseCloudList(const std::string& iAnswer, std::map<std::string, int32_t>& oFiles)
{
    std::string list = "{  ";
    int row = 0;
    forEachTextRow(iAnswer, [&](const std::string& iFirst, const std::string& iName) {
        ++row;
        int32_t number = 0;
        // Blank rows are skipped without a trace, but they still count in the row number that
        // later messages give.
        if (iFirst.empty() && iName.empty())
            return;
        if (!parseWholeInteger(iFirst, number) || !isSafeListName(iName))
        {
            tracePrintf("cloud list row %d skipped: not a number and a plain name", row);
            return;
        }
        // The row "12,Bass" stores Bass with version 12 and adds "{ [[Bass]], 12}, " to the list.
        // If a name comes twice, emplace keeps the first number, while the list text shows both
        // rows.
        oFiles.emplace(iName, number);
        list += "{ [[" + iName + "]], " + std::to_string(number) + "}, ";
    });
    return list + " }";
}

namespace {

std::shared_ptr<iCredentialVault> credentialVault(cLuaGGUIWindow& ioWindow)
{
    // A vault supplied with the window's services takes precedence; otherwise a new one is made
    // for this call.
    const std::shared_ptr<iCredentialVault>& vault = ioWindow.getGUIServices().fCredentialVault;
    return vault != nullptr ? vault : makeCredentialVault();
}

cCredentialStore credentialStore(cLuaGGUIWindow& ioWindow)
{
    return cCredentialStore(makeCredentialTarget(getInstallerName()), credentialVault(ioWindow));
}

void registerCredentialFunctions(cLuaGGUIWindow& ioWindow)
{
    cLuaGGUIWindow* window = &ioWindow;
    ioWindow.addScriptFunction("loadCredentials", [window](const LuaValueList&, LuaValueList& oResults) {
        cCredentialStore store = credentialStore(*window);
        store.load();
        // Without a record the script receives no results at all, rather than two empty strings.
        if (const CredentialRecord* record = store.getRecord())
        {
            oResults.emplace_back(record->fUserId);
            oResults.emplace_back(record->fToken);
        }
    });
    ioWindow.addScriptFunction("saveCredentials", [window](const LuaValueList& iArgs, LuaValueList&) {
        const std::string& userId = scriptArgument(iArgs, 1).asString();
        const std::string& token = scriptArgument(iArgs, 2).asString();
        credentialStore(*window).save(userId, token);
    });
    ioWindow.addScriptFunction("removeCredentials", [window](const LuaValueList&, LuaValueList&) {
        credentialStore(*window).remove();
    });
}

/// The window's idle counter as the idle step publishes it.
int32_t idleTick(cLuaGGUIWindow& ioWindow)
{
    Model::iStore& model = *ioWindow.getModel();
    return static_cast<int32_t>(model.getFloat(Model::nameToIdOrThrow(model, "IdleTimerTick")));
}

std::string productText(cLuaGGUIWindow& ioWindow)
{
    Model::iStore& model = *ioWindow.getModel();
    std::string product;
    return model.getString(Model::nameToIdOrThrow(model, "StateProductName"), product);
}

void checkCloudNames(const std::string& iDomain, const std::string& iFileName)
{
    if (!isSafeCloudName(iDomain) || !isSafeCloudName(iFileName))
        PEVREL_THROW(std::runtime_error("cloud text refused: a domain or file name that is not one plain name"));
}

enum class eCloudRequest
{
    kList,
    kUpload
};

// Sends a list request or an upload; both answers are read as the domain's current file list. An
// upload is sent every time, whereas a list request depends on the cache entry and its age.
void fetchCloudList(cLuaGGUIWindow& ioWindow, const std::string& iDomain, eCloudRequest iMode,
                    const std::string& iFileName, const std::string& iData)
{
    tCloudCache& cache = ioWindow.getCloudCache();
    if (iMode == eCloudRequest::kList)
    {
        // A domain without a cache entry is not asked for; getTextResourceInCloud and
        // saveLocalCopyWithStamp create the entry. The difference is taken in 64 bits so that it
        // cannot overflow, and an age of exactly kCloudListRefreshTicks still counts as fresh.
        const auto entry = cache.find(iDomain);
        if (entry == cache.end()
            || static_cast<int64_t>(idleTick(ioWindow)) - entry->second.fTimeStamp <= kCloudListRefreshTicks)
            return;
    }
    tHttpParameters parameters{{"product", productText(ioWindow)}, {"domain", iDomain}};
    if (iMode == eCloudRequest::kUpload)
    {
        parameters.emplace_back("filename", iFileName);
        parameters.emplace_back("data", iData);
    }
    const sWebEndpoints endpoints = readWebEndpoints(*getPevrelGlobals());
    const std::string answer =
        postUrlEncoded(endpoints.fCloudBase.empty() ? "" : endpoints.fCloudBase + "index.php", parameters, endpoints);

    const auto entry = cache.find(iDomain);
    // An upload can get here for a domain that has no entry yet; its answer is then not kept.
    if (entry == cache.end())
        return;
    // Set whatever the answer was, so a server that fails is not asked for the list again on every
    // call.
    entry->second.fTimeStamp = idleTick(ioWindow);
    entry->second.fFiles.clear();
    const std::string list = parseCloudList(answer, entry->second.fFiles);
    Model::iStore& model = *ioWindow.getModel();
    model.setString(Model::nameToIdOrThrow(model, "SharedPresetsList"), list.c_str(), -1);
}

std::string localCopyPath(const std::string& iDomain, const std::string& iFileName)
{
    return iDomain + "/" + iFileName;
}

std::string stampPath(const std::string& iDomain, const std::string& iFileName)
{
    return iDomain + "/SyncInfo/" + iFileName + ".stamp";
}

void saveLocalCopyWithStamp(cLuaGGUIWindow& ioWindow, const std::string& iDomain, const std::string& iFileName,
                            const std::string& iText)
{
    iPevrelGlobals& globals = *getPevrelGlobals();
    globals.saveTextResource("user", localCopyPath(iDomain, iFileName), false, iText, false);
    const sCloudFolder& folder = ioWindow.getCloudCache()[iDomain];
    const auto listed = folder.fFiles.find(iFileName);
    // "local file" is not a number, so readValidStamp refuses it. Such a copy is still served
    // while the cloud does not list it, and is downloaded anew once it does.
    const std::string stamp = listed != folder.fFiles.end() ? std::to_string(listed->second) : "local file";
    globals.saveTextResource("user", stampPath(iDomain, iFileName), false, stamp, false);
}

/// The local copy's stamp when it is a valid version (a whole decimal
/// integer other than 0).
bool readValidStamp(iPevrelGlobals& ioGlobals, const std::string& iDomain, const std::string& iFileName,
                    int32_t& oVersion)
{
    const std::string path = stampPath(iDomain, iFileName);
    if (!ioGlobals.resourceExists("user", path, false))
        return false;
    std::string text;
    // Text that is not a number and the number 0 both count as no stamp.
    return parseWholeInteger(ioGlobals.getTextResource("user", path, false, text), oVersion) && oVersion != 0;
}

/// The text for the script, or false when there is none.
bool getTextResourceInCloud(cLuaGGUIWindow& ioWindow, const std::string& iDomain, const std::string& iFileName,
                            std::string& oText)
{
    checkCloudNames(iDomain, iFileName);
    fetchCloudList(ioWindow, iDomain, eCloudRequest::kList, "", "");
    // operator[] creates the domain's entry if it is missing. As this comes after fetchCloudList,
    // the first call for a domain sends no list request and only later ones can.
    const sCloudFolder& folder = ioWindow.getCloudCache()[iDomain];
    const auto listed = folder.fFiles.find(iFileName);

    iPevrelGlobals& globals = *getPevrelGlobals();
    const std::string localPath = localCopyPath(iDomain, iFileName);
    const bool localExists = globals.resourceExists("user", localPath, false);
    int32_t stamp = 0;
    // A stamp without its text file is disregarded, so a deleted local copy is downloaded again.
    const bool stampValid = localExists && readValidStamp(globals, iDomain, iFileName, stamp);

    if (listed == folder.fFiles.end())
    {
        // A copy that came from the cloud and is no longer listed counts as deleted.
        if (!localExists || stampValid)
            return false;
        globals.getTextResource("user", localPath, false, oText);
        return true;
    }
    // With version 8 listed, a copy stamped 8 skips the download, while one stamped 7 or not
    // stamped at all is fetched. An empty answer is not saved and falls through to the local read
    // below.
    if (!(stampValid && stamp == listed->second))
    {
        const sWebEndpoints endpoints = readWebEndpoints(globals);
        // Each part is percent-encoded, so no name can change the address's shape.
        const std::string address = endpoints.fCloudBase.empty()
                                        ? std::string()
                                        : endpoints.fCloudBase + percentEncode(productText(ioWindow)) + "/"
                                              + percentEncode(iDomain) + "/" + percentEncode(iFileName);
        oText = postUrlEncoded(address, {}, endpoints);
        if (!oText.empty())
        {
            // Saved under the listed version, so the next call finds a matching stamp and needs no
            // download.
            saveLocalCopyWithStamp(ioWindow, iDomain, iFileName, oText);
            return true;
        }
    }
    globals.getTextResource("user", localPath, false, oText);
    return true;
}

void registerCloudTextFunctions(cLuaGGUIWindow& ioWindow)
{
    cLuaGGUIWindow* window = &ioWindow;
    ioWindow.addScriptFunction("ruredArar", [window](const LuaValueList& iArgs, LuaValueList&) {
        fetchCloudList(*window, scriptArgument(iArgs, 1).asString(), eCloudRequest::kList, "", "");
    });
    ioWindow.addScriptFunction("getTextResourceInCloud", [window](const LuaValueList& iArgs, LuaValueList& oResults) {
        std::string text;
        if (getTextResourceInCloud(*window, scriptArgument(iArgs, 1).asString(), scriptArgument(iArgs, 2).asString(),
                                   text))
            oResults.emplace_back(text);
    });
    ioWindow.addScriptFunction("saveTextResourceInCloud", [window](const LuaValueList& iArgs, LuaValueList&) {
        const std::string& domain = scriptArgument(iArgs, 1).asString();
        const std::string& fileName = scriptArgument(iArgs, 2).asString();
        // The text is the fourth argument; the third is not read.
        const std::string& text = scriptArgument(iArgs, 4).asString();
        checkCloudNames(domain, fileName);
        // The upload comes first because its answer renews the list: the stamp written next can
        // then carry the version the server has just given the file.
        fetchCloudList(*window, domain, eCloudRequest::kUpload, fileName, text);
        saveLocalCopyWithStamp(*window, domain, fileName, text);
    });
}

} // namespace

void registerCloudFunctions(cLuaGGUIWindow& ioWindow)
{
    registerCredentialFunctions(ioWindow);
    registerCloudTextFunctions(ioWindow);
}
