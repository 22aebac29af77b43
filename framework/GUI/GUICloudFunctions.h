#pragma once
// The scripts' user account and the cloud copies of shared text resources.
//
// The account is one stored pair (user id, token) in the credential vault,
// under the companion installer's target name; the token goes only to the
// vault and back to the script, never into a trace line, the model or a file.
//
// The cloud side is a web endpoint that lists, per product and domain, the
// files it holds with a version number each, takes uploads and serves
// downloads. The window caches each domain's list (refreshed at most once
// per kCloudListRefreshTicks idle ticks), keeps local copies in domain "user"
// with a stamp file per copy, and publishes the cached list to the scripts as
// the table constructor "SharedPresetsList". Only rows whose version is a
// decimal integer and whose name cannot end the long string early reach that
// text; domains and file names that could leave their folder are refused.
//
// Where the requests go comes from the product's "WebEndpoints.txt" in domain
// "app", never from the code: lines "cloud_base=<address ending in />",
// "preset_upload=<address>", "connect_timeout=<seconds>" and
// "read_timeout=<seconds>" (a transfer that stalls that long fails). Without
// an address nothing is sent and the request counts as failed. Every request
// goes through the project's HTTP client (http and https only, TLS verified)
// with a url-encoded body.
//
// Threads: the message thread only; each request blocks it until answered
// or timed out. The window owns the cache; nothing here locks.
#include "Scripting/Http/HttpText.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class cLuaGGUIWindow;
class iPevrelGlobals;

/// Idle ticks between two list requests of one domain.
constexpr int32_t kCloudListRefreshTicks = 7200;

/// One domain of the cloud cache.
struct sCloudFolder
{
    /// Idle tick of the last list request.
    int32_t fTimeStamp = 0;
    /// File name to cloud version; a repeated name keeps its first number.
    std::map<std::string, int32_t> fFiles;
};

/// Domain to its cached list.
using tCloudCache = std::map<std::string, sCloudFolder>;

/// The product's web addresses and time-outs.
struct sWebEndpoints
{
    std::string fCloudBase;
    std::string fPresetUpload;
    uint32_t fConnectTimeoutSeconds = 10;
    uint32_t fReadTimeoutSeconds = 30;
};

/// "key=value" lines as described above; other lines are ignored.
sWebEndpoints parseWebEndpoints(const std::string& iText);
/// "WebEndpoints.txt" of domain "app"; defaults without the file.
sWebEndpoints readWebEndpoints(iPevrelGlobals& ioGlobals);

/// POSTs the pairs url-encoded (no pairs: an empty body) and returns the
/// answer; "" when no address is given, the request fails or the status is
/// not 2xx.
std::string postUrlEncoded(const std::string& iUrl, const tHttpParameters& iParameters,
                           const sWebEndpoints& iEndpoints);

/// The decimal integer that is the whole text (optional "-"), false for
/// anything else (empty, blanks, other bytes, out of 32-bit range).
bool parseWholeInteger(const std::string& iText, int32_t& oValue);
/// Whether a list row's name may go between "[[" and "]]": no "]]", no
/// trailing "]", no CR, LF or NUL.
bool isSafeListName(const std::string& iName);
/// Whether a domain or file name may become one path component under
/// "user": not empty, no "/", "\", NUL or "..".
bool isSafeCloudName(const std::string& iName);

/// Comma-separated rows (quote '"', rows ended by CR or LF), each handed
/// over as its first and second cell ("" where a row is shorter).
void forEachTextRow(const std::string& iText,
                    const std::function<void(const std::string& iFirst, const std::string& iSecond)>& iRow);

/// The list answer turned into the cache entry's files and the
/// "SharedPresetsList" text "{  " + "{ [[name]], n}, " per kept row + " }".
/// Refused rows are traced by number, without their text.
std::string parseCloudList(const std::string& iAnswer, std::map<std::string, int32_t>& oFiles);

/// Registers loadCredentials, saveCredentials, removeCredentials, ruredArar,
/// getTextResourceInCloud and saveTextResourceInCloud.
void registerCloudFunctions(cLuaGGUIWindow& ioWindow);
