#include "Resources/Globals/GlobalsStartup.h"

#include "LogUtils/Trace.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "Resources/Domains/ProductIdentity.h"
#include "Resources/Platform/NamedLocks.h"
#include "StringUtils/StringUtils.h"
#include "System/Alert.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kLogDomain = "logs";
/// Variants tried after the plain name; a process-id name follows.
constexpr int kLastLogVariant = 99;

class cJuceLogger final : public juce::Logger
{
protected:
    void logMessage(const juce::String& iMessage) override
    {
        if (isTraceEnabled())
            tracePrintf("%s", iMessage.toRawUTF8());
    }
};

} // namespace

class cJuceLoggerInstallation
{
public:
    cJuceLoggerInstallation() { juce::Logger::setCurrentLogger(&fLogger); }
    ~cJuceLoggerInstallation()
    {
        // A newer globals object may have installed its own meanwhile.
        if (juce::Logger::getCurrentLogger() == &fLogger)
            juce::Logger::setCurrentLogger(nullptr);
    }
    cJuceLoggerInstallation(const cJuceLoggerInstallation&) = delete;
    cJuceLoggerInstallation& operator=(const cJuceLoggerInstallation&) = delete;

private:
    cJuceLogger fLogger;
};

std::string makeLogFileName(const std::string& iTimeStamp, int iVariant)
{
    if (iVariant < 2)
        return iTimeStamp + " Plugin" + " Log.txt";
    return iTimeStamp + " Plugin " + std::to_string(iVariant) + " Log.txt";
}

namespace {

// The lock of a log name that nobody writes yet: granted, and no file of the
// name (one left by a process that ended within the same second would
// otherwise be truncated).
std::shared_ptr<cResourceLock> tryLogName(iIOResourceInstance& ioInstance, const std::string& iName)
{
    std::shared_ptr<cResourceLock> lock = ioInstance.tryLock(kLogDomain, iName.c_str());
    if (lock != nullptr && ioInstance.exists(kLogDomain, iName.c_str()))
        return nullptr;
    return lock;
}

} // namespace

cGlobalsStartup buildGlobalsStartup(const cPlatformServices& iServices)
{
    cGlobalsStartup record;
    setAlertCaption(getProductName());
    record.fStartTimeStamp = formatTimeStamp(0);
    record.fResourceInstance = makeResourceInstance(iServices);
    record.fLocks = iServices.fLocks;
    iIOResourceInstance& instance = *record.fResourceInstance;

    std::string name = makeLogFileName(record.fStartTimeStamp, 0);
    record.fLogLock = instance.tryLock(kLogDomain, name.c_str());
    if (record.fLogLock == nullptr)
    {
        // Another process may be just letting go of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        record.fLogLock = instance.tryLock(kLogDomain, name.c_str());
    }
    if (record.fLogLock != nullptr && instance.exists(kLogDomain, name.c_str()))
        record.fLogLock.reset();
    for (int variant = 2; record.fLogLock == nullptr && variant <= kLastLogVariant; ++variant)
    {
        name = makeLogFileName(record.fStartTimeStamp, variant);
        record.fLogLock = tryLogName(instance, name);
    }
    if (record.fLogLock == nullptr)
        name = makeLogFileName(record.fStartTimeStamp, static_cast<int>(::getpid()));
    record.fLogFileName = name;

    // The trace log creates only the last folder level of its path.
    try
    {
        instance.createFolder(kLogDomain, name.c_str(), true);
    }
    catch (const std::exception& e)
    {
        tracePrintf("buildGlobalsStartup: no log folder: %s", e.what());
    }
    setLogFilePath(wideToUtf8(instance.getResourcePath(kLogDomain, name.c_str())));
    record.fLogger = std::make_shared<cJuceLoggerInstallation>();
    return record;
}

// ---- Install lock -------------------------------------------------------------

std::string cInterProcessInstallScopedLock::makeLockName(int iIndex)
{
    char name[32];
    std::snprintf(name, sizeof(name), "VYR_Process/%02d", iIndex);
    return name;
}

void cInterProcessInstallScopedLock::take(iNamedLocks& ioLocks)
{
    if (fLock != nullptr)
        return;
    for (int n = 0; n < kLockCount; ++n)
    {
        fLock = ioLocks.tryAcquire(makeLockName(n));
        if (fLock != nullptr)
        {
            fIndex = n;
            if (isTraceEnabled())
                tracePrintf("Took cInterProcessInstallScopedLock %d", n);
            return;
        }
    }
}

cInterProcessInstallScopedLock::~cInterProcessInstallScopedLock() = default;

// ---- HTTP library -------------------------------------------------------------

int httpGlobalInit()
{
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK)
        return static_cast<int>(code);
    // The scripts' HTTP client (Scripting/Http) sends https with verified TLS
    // only; a libcurl without TLS would fail every such request later, so
    // say so once here.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    bool https = false;
    for (const char* const* protocol = info->protocols; protocol != nullptr && *protocol != nullptr; ++protocol)
        https = https || std::strcmp(*protocol, "https") == 0;
    if (!https || (info->features & CURL_VERSION_SSL) == 0)
    {
        tracePrintf("httpGlobalInit: libcurl %s offers no https", info->version);
        return static_cast<int>(CURLE_UNSUPPORTED_PROTOCOL);
    }
    if (isTraceEnabled())
        tracePrintf("httpGlobalInit: libcurl %s, %s", info->version,
                    info->ssl_version != nullptr ? info->ssl_version : "");
    return 0;
}

void httpGlobalCleanup()
{
    curl_global_cleanup();
}
