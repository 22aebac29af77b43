/*
 * Runs HTTP requests through one libcurl easy handle per client. The constructor sets the options
 * that hold for the client's life; makeRequest then prepares the URL and body, and perform sets
 * the per-request options, runs the transfer and frees its headers and form. Received data goes
 * through a callback into a string or a writer, while the progress callback watches the cancel
 * flag. runHttpRequest wraps this for one request, with a fresh client and settings taken from the
 * globals, and login and cancel flag must be set before the request starts.
 */
#include "Scripting/Http/PevrelHttp.h"

#include "LogUtils/Trace.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "Scripting/Http/HttpText.h"
#include "StringUtils/StringUtils.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

constexpr const char* kAllowedProtocols = "http,https";

/// Not NUL-terminated views of libcurl's verbose blocks, written line by line.
void writeLogLines(FILE* ioFile, const char* iPrefix, const char* iData, size_t iSize, bool iHeaders)
{
    size_t start = 0;
    while (start < iSize)
    {
        size_t end = start;
        while (end < iSize && iData[end] != '\n')
            ++end;
        // The block has no closing NUL, so the line is copied by length. A last piece without a
        // newline is logged as a line of its own.
        std::string line(iData + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Secret headers are cut first; the query redaction then covers URLs in the remaining
        // text, such as the request line or a redirect's Location.
        line = redactQueryValues(iHeaders ? redactHeaderLine(line) : line);
        if (!line.empty())
            std::fprintf(ioFile, "%s%s\n", iPrefix, line.c_str());
        start = end + 1;
    }
}

/// The verbose log: libcurl's informational texts and the headers both ways,
/// without secrets; bodies and TLS records never.
int verboseLog(CURL*, curl_infotype iType, char* iData, size_t iSize, void* iFile)
{
    auto* file = static_cast<FILE*>(iFile);
    switch (iType)
    {
    case CURLINFO_TEXT: writeLogLines(file, "* ", iData, iSize, false); break;
    case CURLINFO_HEADER_OUT: writeLogLines(file, "> ", iData, iSize, true); break;
    case CURLINFO_HEADER_IN: writeLogLines(file, "< ", iData, iSize, true); break;
    default: break;
    }
    // libcurl requires 0 from a debug callback.
    return 0;
}

size_t pevrelHTTPImplWriterString(char* iData, size_t iSize, size_t iCount, void* ioOut)
{
    if (isTraceEnabled())
        tracePrintf("pevrelHTTPImplWriterString %d", static_cast<int>(iSize * iCount));
    // Returning fewer bytes than were offered makes libcurl end the transfer with a write error.
    if (ioOut == nullptr)
        return 0;
    static_cast<std::string*>(ioOut)->append(iData, iSize * iCount);
    return iSize * iCount;
}

size_t pevrelHTTPImplWriter(char* iData, size_t iSize, size_t iCount, void* ioWriter)
{
    if (isTraceEnabled())
        tracePrintf("pevrelHTTPImplWriter %d", static_cast<int>(iSize * iCount));
    // The writer's result goes straight to libcurl, so a writer stops the transfer by returning
    // anything but iSize * iCount.
    return static_cast<iPevrelHTTPWriter*>(ioWriter)->write(iData, iSize, iCount);
}

/// What the progress callback sees: the cancel flag and, for writer
/// requests, the writer.
struct sProgressTarget
{
    // Neither pointer is owned; both must stay valid while a request runs. The flag is atomic, so
    // another thread may set it during the transfer.
    const std::atomic<bool>* fCancel = nullptr;
    iPevrelHTTPWriter* fWriter = nullptr;
};

int pevrelHTTPImplProgress(void* iTarget, curl_off_t iDownloadTotal, curl_off_t iDownloadDone, curl_off_t,
                           curl_off_t)
{
    const auto* target = static_cast<const sProgressTarget*>(iTarget);
    // A result other than 0 makes libcurl abort the transfer. The flag is tested before the
    // writer, so cancelling works for string requests too, which have no writer.
    if (target->fCancel != nullptr && target->fCancel->load())
        return 1;
    if (target->fWriter == nullptr)
        return 0;
    if (isTraceEnabled())
        tracePrintf("pevrelHTTPImplProgress %d / %d", static_cast<int>(iDownloadDone),
                    static_cast<int>(iDownloadTotal));
    // The writer takes unsigned counts, so a negative number is passed as 0 and not as a huge
    // value. libcurl gives a total of 0 while the size is unknown.
    return target->fWriter->progress(static_cast<uint64_t>(iDownloadTotal < 0 ? 0 : iDownloadTotal),
                                     static_cast<uint64_t>(iDownloadDone < 0 ? 0 : iDownloadDone));
}

/// "host" or "host:port" of a URL as libcurl reads it, lower-cased; empty
/// when it cannot be read.
std::string hostOf(const std::string& iUrl, bool iWithPort)
{
    // libcurl's own parser is used so that the host compared for the login is the one the transfer
    // will contact, even for unusual spellings.
    CURLU* url = curl_url();
    if (url == nullptr)
        return {};
    std::string host;
    if (curl_url_set(url, CURLUPART_URL, iUrl.c_str(), 0) == CURLUE_OK)
    {
        char* part = nullptr;
        if (curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr)
            host = toLowerAscii(part);
        curl_free(part);
        part = nullptr;
        // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none: an https URL for
        // host Files gives "files:443" with the port and "files" without.
        if (iWithPort && !host.empty() && curl_url_get(url, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK
            && part != nullptr)
            host += std::string(":") + part;
        curl_free(part);
    }
    curl_url_cleanup(url);
    return host;
}

// Decides whether the stored login may go out with this URL: it needs both settings, https and an
// equal host.
bool isLoginHost(const sHttpLogin& iLogin, const std::string& iUrl)
{
    if (iLogin.fHost.empty() || iLogin.fUserPassword.empty() || !isHttpsUrl(iUrl))
        return false;
    // A port is compared only when the setting names one: "files" matches on any port,
    // "files:8443" on that port alone. A setting that starts with "[" is an IPv6 address, whose
    // colons do not mark a port.
    const bool withPort = iLogin.fHost.find(':') != std::string::npos && iLogin.fHost.front() != '[';
    const std::string host = hostOf(iUrl, withPort);
    return !host.empty() && host == toLowerAscii(iLogin.fHost);
}

class pevrelHTTPImpl final : public iPevrelHTTP
{
public:
    pevrelHTTPImpl(const std::string& iLogPath, const std::string& iCABundlePath)
    {
        fHandle = curl_easy_init();
        // Cleared before the first option is set, because setOpt traces this buffer and
        // makeRequestString tests it.
        fErrorBuffer[0] = '\0';
        // The object remains usable without a handle: makeRequest then reports the failure as text
        // and responseCode gives 0.
        if (fHandle == nullptr)
            return;
        setOpt(CURLOPT_ERRORBUFFER, static_cast<void*>(fErrorBuffer));
        setOpt(CURLOPT_HEADER, 0L);
        setOpt(CURLOPT_FOLLOWLOCATION, 1L);
        setOpt(CURLOPT_MAXREDIRS, kMaxRedirects);
        // The same list limits the first URL and each redirect, so a server cannot redirect the
        // client to another scheme such as file.
        setOptText(CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
        setOptText(CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
        // Never relaxed, whatever the scheme: an http URL may redirect to https.
        setOpt(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        setOpt(CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to name the host; the peer check alone would accept
        // a valid certificate of some other host.
        setOpt(CURLOPT_SSL_VERIFYHOST, 2L);
        // Credentials stay with the host they were meant for.
        setOpt(CURLOPT_UNRESTRICTED_AUTH, 0L);
        // Keeps libcurl from using signals for its timeouts, which would affect the whole process
        // and its other threads.
        setOpt(CURLOPT_NOSIGNAL, 1L);
        openLogFile(iLogPath);
        setCABundle(iCABundlePath);
    }
    ~pevrelHTTPImpl() override
    {
        // The handle goes first: libcurl may still write verbose text while it closes connections,
        // so the log file must be open until then.
        if (fHandle != nullptr)
            curl_easy_cleanup(fHandle);
        if (fLogFile != nullptr)
            std::fclose(fLogFile);
    }
    // A copy would release the same handle and file twice, and libcurl holds pointers into this
    // very object.
    pevrelHTTPImpl(const pevrelHTTPImpl&) = delete;
    pevrelHTTPImpl& operator=(const pevrelHTTPImpl&) = delete;

    int32_t makeRequestWriter(iPevrelHTTPWriter& ioWriter, cHttpRequest& ioRequest, uint32_t iTimeoutSeconds,
                              int64_t iResumeOffset, bool iVerbose) override
    {
        if (isTraceEnabled())
            tracePrintf("makeRequestWriter %s", redactQueryValues(ioRequest.fUrl).c_str());
        fProgress.fWriter = &ioWriter;
        makeRequest(&pevrelHTTPImplWriter, &ioWriter, ioRequest, iTimeoutSeconds,
                    iResumeOffset, iVerbose);
        // The writer belongs to the caller and may be gone after this call, so a later string
        // request must not find it here.
        fProgress.fWriter = nullptr;
        return responseCode();
    }

    int32_t makeRequestString(std::string& ioOut, cHttpRequest& ioRequest, uint32_t iTimeoutSeconds,
                              bool iVerbose) override
    {
        if (isTraceEnabled())
            tracePrintf("makeRequestString %s", redactQueryValues(ioRequest.fUrl).c_str());
        makeRequest(&pevrelHTTPImplWriterString, &ioOut, ioRequest, iTimeoutSeconds, 0,
                    iVerbose);
        // A status from 200 to 299 returns with the body alone. For other results the body is
        // kept, such as a server's error page, unless it is empty or libcurl left an error text;
        // then "ConnectionFailed: " and that text replace it. Without a handle the caller gets 0
        // and "ConnectionFailed: curl_easy_init failed".
        const int32_t code = responseCode();
        if (code >= 200 && code <= 299)
            return code;
        if (ioOut.empty() || fErrorBuffer[0] != '\0')
        {
            if (isTraceEnabled())
                tracePrintf("ConnectionFailed: %s", fErrorBuffer);
            ioOut = std::string("ConnectionFailed: ") + fErrorBuffer;
        }
        return code;
    }

    bool hasLogFile() const override { return fLogFile != nullptr; }
    int32_t isCABundleSet() const override { return fCABundleSet; }
    void setLogin(const sHttpLogin& iLogin) override { fLogin = iLogin; }
    void setCancelFlag(const std::atomic<bool>* iCancel) override { fProgress.fCancel = iCancel; }

private:
    // The typed setters: a failing option is traced and otherwise ignored.
    template <typename tValue>
    CURLcode setOpt(CURLoption iOption, tValue iValue)
    {
        // curl_easy_setopt is variadic and converts nothing, so the argument must already have the
        // type the option expects: long, curl_off_t or a pointer. That is why callers write 1L or
        // cast.
        const CURLcode code = curl_easy_setopt(fHandle, iOption, iValue);
        if (code != CURLE_OK && isTraceEnabled())
            tracePrintf("curl setopt error: %d: %d: %s", static_cast<int>(iOption), static_cast<int>(code),
                        fErrorBuffer);
        return code;
    }
    CURLcode setOptText(CURLoption iOption, const char* iText) { return setOpt(iOption, iText); }

    void openLogFile(const std::string& iLogPath)
    {
        if (iLogPath.empty())
            return;
        // Opened for appending, since each client opens the log again and earlier requests should
        // stay in it.
        fLogFile = std::fopen(iLogPath.c_str(), "a");
        if (fLogFile == nullptr)
            return;
        if (setOpt(CURLOPT_DEBUGFUNCTION, &verboseLog) != CURLE_OK
            || setOpt(CURLOPT_DEBUGDATA, static_cast<void*>(fLogFile)) != CURLE_OK
            || setOpt(CURLOPT_STDERR, fLogFile) != CURLE_OK)
        {
            // The callback is removed before the file is closed, so libcurl cannot call it with a
            // closed file. The client then works without a log.
            curl_easy_setopt(fHandle, CURLOPT_DEBUGFUNCTION, nullptr);
            std::fclose(fLogFile);
            fLogFile = nullptr;
        }
    }

    void setCABundle(const std::string& iPath)
    {
        // With an empty path the flag stays 0 and libcurl keeps its default CA certificates.
        if (!iPath.empty())
            fCABundleSet = setOptText(CURLOPT_CAINFO, iPath.c_str()) == CURLE_OK ? 1 : 0;
    }

    int32_t responseCode()
    {
        long code = 0;
        // 0 means that no response was received or that there is no handle.
        if (fHandle == nullptr || curl_easy_getinfo(fHandle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
            return 0;
        return static_cast<int32_t>(code);
    }

    // Prepares the URL and body for the method and hands over to perform. It edits the caller's
    // request: after a GET, fUrl holds the complete query, so passing the same object again would
    // append the parameters a second time.
    void makeRequest(curl_write_callback iWriteCallback, void* iWriteTarget, cHttpRequest& ioRequest,
                     uint32_t iTimeoutSeconds, int64_t iResumeOffset, bool iVerbose)
    {
        if (fHandle == nullptr)
        {
            std::snprintf(fErrorBuffer, sizeof fErrorBuffer, "%s", "curl_easy_init failed");
            return;
        }
        // The handle remembers the offset, so 0 must be set explicitly after a resumed request.
        // With 500 and then 0, the second call resets the option and starts at the beginning; 0
        // after 0 sets nothing.
        if (iResumeOffset != 0 || iResumeOffset != fLastResumeOffset)
        {
            if (isTraceEnabled())
                tracePrintf("resume: %ld (%ld)", static_cast<long>(iResumeOffset),
                            static_cast<long>(fLastResumeOffset));
            setOpt(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(iResumeOffset));
            fLastResumeOffset = iResumeOffset;
        }
        // Done before the query is added, so the parameters that makeQueryString has already
        // encoded do not pass through this step.
        ioRequest.fUrl = escapeSpaceAndPlus(ioRequest.fUrl);
        switch (ioRequest.fMethod)
        {
        case kHttpPost: buildForm(ioRequest); break;
        case kHttpPut:
        case kHttpPostUrlEncoded:
            if (isTraceEnabled())
                for (const auto& parameter : ioRequest.fParameters)
                    tracePrintf("addPost: %s", parameter.first.c_str());
            // One buffer for either body: a request sends one of them.
            fJsonBody = ioRequest.fMethod == kHttpPut ? makeJsonBody(ioRequest.fParameters)
                                                      : makeUrlEncodedBody(ioRequest.fParameters);
            // The explicit size lets the body contain NULs. libcurl does not copy the text given
            // as CURLOPT_POSTFIELDS, so it lives in a member that outlasts the transfer.
            setOpt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(fJsonBody.size()));
            setOptText(CURLOPT_POSTFIELDS, fJsonBody.c_str());
            break;
        // Any other method value is sent as a GET with its parameters in the URL.
        default: ioRequest.fUrl += makeQueryString(ioRequest.fUrl, ioRequest.fParameters); break;
        }
        if (isTraceEnabled())
            tracePrintf("makeRequest: %s", redactQueryValues(ioRequest.fUrl).c_str());
        perform(iWriteCallback, iWriteTarget, ioRequest, iTimeoutSeconds, iVerbose);
    }

    void buildForm(const cHttpRequest& iRequest)
    {
        // The form belongs to this object until perform frees it after the transfer.
        fForm = curl_mime_init(fHandle);
        for (const auto& [key, value] : iRequest.fParameters)
        {
            if (isTraceEnabled())
                tracePrintf("addPost: %s", key.c_str());
            curl_mimepart* part = curl_mime_addpart(fForm);
            CURLcode code = part == nullptr ? CURLE_OUT_OF_MEMORY : curl_mime_name(part, key.c_str());
            // libcurl copies the value by its length, so NULs survive and the parameters need not
            // outlive the form.
            if (code == CURLE_OK)
                code = curl_mime_data(part, value.data(), value.size());
            if (code != CURLE_OK && isTraceEnabled())
                tracePrintf("curl formadd error: %d: %s: %s", static_cast<int>(code), key.c_str(), fErrorBuffer);
        }
    }

    void perform(curl_write_callback iWriteCallback, void* iWriteTarget, const cHttpRequest& iRequest,
                 uint32_t iTimeoutSeconds, bool iVerbose)
    {
        const bool https = isHttpsUrl(iRequest.fUrl);
        // A PUT has its body in CURLOPT_POSTFIELDS, which by itself makes libcurl send a POST, so
        // the method name is replaced. A url-encoded POST needs nothing here.
        if (iRequest.fMethod == kHttpPost)
            setOpt(CURLOPT_MIMEPOST, fForm);
        else if (iRequest.fMethod == kHttpPut)
            setOptText(CURLOPT_CUSTOMREQUEST, "PUT");
        setOptText(CURLOPT_URL, iRequest.fUrl.c_str());
        if (iRequest.fConnectTimeoutSeconds > 0)
            setOpt(CURLOPT_CONNECTTIMEOUT, static_cast<long>(iRequest.fConnectTimeoutSeconds));
        // The timeout is for a stalled transfer, not for its whole length: libcurl gives up when
        // the speed stays below 1 byte per second for iTimeoutSeconds. A long download that keeps
        // moving is not cut off.
        setOpt(CURLOPT_LOW_SPEED_LIMIT, 1L);
        setOpt(CURLOPT_LOW_SPEED_TIME, static_cast<long>(iTimeoutSeconds));
        setOpt(CURLOPT_WRITEFUNCTION, iWriteCallback);
        setOpt(CURLOPT_WRITEDATA, iWriteTarget);
        setOpt(CURLOPT_VERBOSE, (iVerbose && fLogFile != nullptr) ? 1L : 0L);
        setOpt(CURLOPT_XFERINFOFUNCTION, &pevrelHTTPImplProgress);
        setOpt(CURLOPT_XFERINFODATA, static_cast<void*>(&fProgress));
        // libcurl calls the progress callback only with CURLOPT_NOPROGRESS at 0, so it is switched
        // on when there is something to cancel or a writer to inform.
        const bool progress = fProgress.fCancel != nullptr || fProgress.fWriter != nullptr;
        setOpt(CURLOPT_NOPROGRESS, progress ? 0L : 1L);
        if (isLoginHost(fLogin, iRequest.fUrl))
            setOptText(CURLOPT_USERPWD, fLogin.fUserPassword.c_str());

        curl_slist* headers = nullptr;
        if (iRequest.fMethod == kHttpPut)
            headers = curl_slist_append(headers, "Content-type: application/json");
        if (iRequest.fAcceptJson)
            headers = curl_slist_append(headers, "Accept: application/json");
        if (!iRequest.fBearerToken.empty())
        {
            // Over plain http the request still goes out, but without the token, so the server
            // sees it as unauthenticated.
            if (https)
                headers = curl_slist_append(headers, ("Authorization: Bearer " + iRequest.fBearerToken).c_str());
            else
                tracePrintf("bearer token not sent over plain http: %s", redactQueryValues(iRequest.fUrl).c_str());
        }
        // libcurl keeps the pointer and does not copy the list, so it is freed only after the
        // transfer.
        if (headers != nullptr)
            setOpt(CURLOPT_HTTPHEADER, headers);

        const CURLcode code = curl_easy_perform(fHandle);
        if (code != CURLE_OK)
            tracePrintf("ConnectionFailed: %d: %s", static_cast<int>(code), fErrorBuffer);

        // The handle keeps pointers to both: unhook them before they go.
        if (headers != nullptr)
        {
            curl_easy_setopt(fHandle, CURLOPT_HTTPHEADER, nullptr);
            curl_slist_free_all(headers);
        }
        if (fForm != nullptr)
        {
            curl_easy_setopt(fHandle, CURLOPT_MIMEPOST, nullptr);
            curl_mime_free(fForm);
            fForm = nullptr;
        }
    }

    CURL* fHandle = nullptr;
    curl_mime* fForm = nullptr;
    // libcurl writes its error texts here through the pointer set in the constructor, and it
    // requires CURL_ERROR_SIZE bytes.
    char fErrorBuffer[CURL_ERROR_SIZE];
    FILE* fLogFile = nullptr;
    int64_t fLastResumeOffset = 0;
    int32_t fCABundleSet = 0;
    std::string fJsonBody;
    sHttpLogin fLogin;
    sProgressTarget fProgress;
};

// Lines with other keys are ignored and a repeated key keeps its last value. A missing line leaves
// its field empty, and isLoginHost then refuses the login for any URL.
sHttpLogin parseLogin(const std::string& iText)
{
    sHttpLogin login;
    for (const auto& [key, value] : parseSettingLines(iText))
    {
        if (key == "host")
            login.fHost = value;
        else if (key == "login")
            login.fUserPassword = value;
    }
    return login;
}

} // namespace

std::shared_ptr<iPevrelHTTP> createPevrelHTTP(const std::string& iLogPath, const std::string& iCABundlePath)
{
    return std::make_shared<pevrelHTTPImpl>(iLogPath, iCABundlePath);
}

sHttpSettings readHttpSettings(iPevrelGlobals& ioGlobals)
{
    sHttpSettings settings;
    if (isTraceEnabled())
        settings.fLogPath = getLogFileVariantPath("Curl");
    if (ioGlobals.resourceExists("app", "cacert.pem", true))
    {
        const std::string path = ioGlobals.getFullPath("app", "cacert.pem", true);
        std::error_code error;
        // libcurl needs the path of a real file, so a resource that exists without being one is
        // not used. The error_code form reports a failed check as false and does not throw.
        if (std::filesystem::is_regular_file(path, error))
            settings.fCABundlePath = path;
        else
            tracePrintf("cacert.pem is not a file of its own; the system's CA bundle is used");
    }
    if (ioGlobals.resourceExists("app", "HttpLogin.txt", true))
    {
        std::string text;
        ioGlobals.getTextResource("app", "HttpLogin.txt", true, text);
        settings.fLogin = parseLogin(text);
    }
    return settings;
}

// A new client per call means that no option, login or body of one request reaches the next. The
// cancel flag may be null; otherwise it must stay valid until this returns.
int32_t runHttpRequest(std::string& ioOut, cHttpRequest& ioRequest, uint32_t iTimeoutSeconds,
                       const sHttpSettings& iSettings, const std::atomic<bool>* iCancel)
{
    const bool verbose = isTraceEnabled();
    const std::shared_ptr<iPevrelHTTP> client =
        createPevrelHTTP(verbose ? iSettings.fLogPath : std::string(), iSettings.fCABundlePath);
    client->setLogin(iSettings.fLogin);
    client->setCancelFlag(iCancel);
    return client->makeRequestString(ioOut, ioRequest, iTimeoutSeconds, verbose);
}

// Reads the settings anew on each call and passes no cancel flag, so only the timeouts, a failure
// or the end of the response finish it.
int32_t runHttpRequest(std::string& ioOut, cHttpRequest& ioRequest, uint32_t iTimeoutSeconds)
{
    const std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
    return runHttpRequest(ioOut, ioRequest, iTimeoutSeconds, readHttpSettings(*globals));
}
