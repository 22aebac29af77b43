// The instance's boot: every file, key and value it touches, in one fixed
// order. A failure ends the boot where it happened, with one alert.
#include "Instance/PevrelInstance.h"

#include "Audio/GlobalsAudioEngineResources.h"
#include "BlockSystem/DriveManager.h"
#include "BlockSystem/ParamBinding.h"
#include "Instance/BigDebugTrace.h"
#include "LogUtils/Trace.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "Resources/Domains/ProductIdentity.h"
#include "Resources/Params/ChildObjects.h"
#include "StringUtils/StringUtils.h"
#include "StringUtils/TextTable.h"
#include "System/Alert.h"

#include <juce_core/juce_core.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

using tTextPairs = std::vector<std::pair<std::string, std::string>>;
using tNumberPairs = std::vector<std::pair<std::string, int>>;

// Passing a null locale makes setlocale report the current setting without changing it. It may
// return null, and a std::string must not be built from that, so null becomes empty text.
std::string localeName(int iCategory)
{
    const char* name = std::setlocale(iCategory, nullptr);
    return name ? name : "";
}

/// The part after the last slash or backslash.
std::string fileNameOf(const std::string& iPath)
{
    // Both separators count, so "C:\Hosts/host.exe" gives "host.exe". A path without either comes
    // back whole, and one that ends in a separator gives empty text.
    const std::size_t cut = iPath.find_last_of("/\\");
    return cut == std::string::npos ? iPath : iPath.substr(cut + 1);
}

} // namespace

// Turns text in the form of __DATE__ into six digits: "Mar  7 2024" becomes "240307". The scan
// skips the padding before a one-digit day. Null, or text that doesn't yield all three fields,
// gives "000000".
std::string buildDateToYYMMDD(const char* iBuildDate)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Three letters and the terminating zero; the width in "%3s" keeps the scan within these four
    // bytes.
    char month[4] = {};
    int day = 0;
    int year = 0;
    if (iBuildDate == nullptr || std::sscanf(iBuildDate, "%3s %d %d", month, &day, &year) != 3)
        return "000000";
    // Stays 0 when no month name matches, so the middle digits become "00" while year and day are
    // kept.
    int monthNumber = 0;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(month, kMonths[i]) == 0)
            monthNumber = i + 1;
    char text[16];
    // In C++ the remainder keeps the sign, so the year is shifted and reduced again: -1 % 100 is
    // -1, plus 100 is 99. A usual year such as 2024 gives 124, then 24.
    std::snprintf(text, sizeof(text), "%02d%02d%02d", ((year % 100) + 100) % 100, monthNumber % 100, day % 100);
    return text;
}

// Each stage uses what earlier ones made: the model needs the globals, listeners need the model
// and the handles, the script needs fLua, and settle() needs the engine. An exception skips all
// later stages but doesn't undo the earlier ones. It isn't passed on, so the caller sees a normal
// return and has to tell success by fBooted.
void cPevrelInstance::doBoot(PlugWrap::iHost* iHost)
{
    try
    {
        // 1-2: globals, verbose tracing.
        fHost = iHost;
        fGlobals = getPevrelGlobals();
        // Read before there is a model to hold it, and kept so that addControlListeners can give
        // the "do_trace" key the same starting value.
        const bool doTrace = fGlobals->resourceExists("user", "Settings/do_trace.txt", false);
        if (doTrace)
        {
            setTraceEnabled(true);
            tracePrintf("\r\nVERBOSE TRACING IS ON DUE do_trace.txt\r\n");
        }
        // 3-5: the model and the measurement keys.
        fModel = fGlobals->createModelFromParams(readModelCapacity());
        fResetMeasurementsId = Block::findOrCreateKey(*fModel, "ResetMeasurements", 0.0f, false);
        fStartTimedMeasurementsId = Block::findOrCreateKey(*fModel, "StartTimedMeasurements", 0.0f, false);
        fTimeStampId = Block::findOrCreateKey(*fModel, "TimeStamp", 0.0f, false);
        fSampleRateId = Block::findOrCreateKey(*fModel, "SampleRate", 0.0f, false);
        // 6-15: boot information, switch files, state keys.
        writeBootInformation();
        // Has to precede addControlListeners, which looks up "model_trace_monitor" by a call that
        // throws if the key is missing. The key is created here even when the user has no such
        // file.
        readSwitchFiles();
        // 16-19: observer handles, control keys, process-time history, zoom.
        fDirectHandle = fModel->createObserverHandle(this, true);
        // What is queued on this handle is delivered during the boot by settle(), which passes it
        // to the model's sendNotifications.
        fQueuedHandle = fModel->createObserverHandle(this, false);
        addControlListeners(doTrace);
        fMeasuredProcessTimeHistory.init(fModel, "MeasuredProcessTimeHistory", kProcessTimeHistorySlots, 0.0f, false);
        fZoom.bind(fModel, Block::findOrCreateKey(*fModel, "PevrelZoom", 1.0f, false));
        // 20-22: the instance's script state, "Boot.lua", the user file.
        fLua = createLuaWithModel(fModel, fGlobals, this, nullptr, true);
        runBootScript();
        readUserFile();
        // 23-27: engine, GUI owner, host parameters.
        bootEngineAndGui();
        // A parameter without a readout spec raises an error here, which ends the boot. Parameters
        // listed before it stay in the lists.
        publishHostParameters();
        // 28-30.
        fBlockAutomationFromHost.bind(fModel, Block::findOrCreateKey(*fModel, "BlockAutomationFromHost", 0.0f, false));
        // Until this bind, hostParamChanged finds the wrapper unbound and passes a change on only
        // while an edit gesture is open for that parameter.
        fAlwaysPushAutomationToHost.bind(fModel,
                                         Block::findOrCreateKey(*fModel, "AlwaysPushAutomationToHost", 0.0f, false));
        if (isTraceEnabled())
            tracePrintf("BlockAutomationFromHost = %d; AlwaysPushAutomationToHost = %d",
                        static_cast<int>(fBlockAutomationFromHost.get()),
                        static_cast<int>(fAlwaysPushAutomationToHost.get()));
        // Delivers what the stages above left queued before the instance counts as booted.
        settle();
        if (isTraceEnabled())
        {
            tracePrintf("Creating cPevrelInstance");
            tracePrintf("Testing VYR_TRACE: %s %d, %f", "testing", 1, 2.0);
        }
        // The last statement of the try block, so an exception from any stage leaves the flag
        // untouched.
        fBooted = true;
    }
    catch (const std::bad_alloc& e)
    {
        // std::bad_alloc derives from std::exception, so this handler must stay ahead of the
        // general one, or the out-of-memory text would never be chosen.
        reportBootFailure(getFatalErrorText(true) + "cPevrelInstance::doBoot() FAILED! exception: " + e.what());
    }
    catch (const std::exception& e)
    {
        reportBootFailure(getFatalErrorText(false) + "cPevrelInstance::doBoot() FAILED! exception: " + e.what());
    }
    catch (...)
    {
        // Takes whatever isn't derived from std::exception and so has no what() to quote.
        reportBootFailure(getFatalErrorText(false) + "cPevrelInstance::doBoot() FAILED!unknown exception");
    }
}

void cPevrelInstance::reportBootFailure(const std::string& iText)
{
    showAlert(iText);
}

// The file is optional. A missing file, text that isn't a number, or a number such as 0 gives the
// default capacity; "5000" gives 5000.
int32_t cPevrelInstance::readModelCapacity()
{
    if (!fGlobals->resourceExists("app", "MaxModelObjects.txt", true))
        return kDefaultModelCapacity;
    std::string text;
    fGlobals->getTextResource("app", "MaxModelObjects.txt", true, text);
    int capacity = 0;
    // A capacity below one could not hold the model's own objects.
    if (!textToInt(text, capacity) || capacity < 1)
        return kDefaultModelCapacity;
    return capacity;
}

// Collects the values in two tables first, then writes each to the model and to the trace banner
// in the same loop, so the two can't drift apart. Without a host, the texts it would supply are
// empty.
void cPevrelInstance::writeBootInformation()
{
    iIOResourceInstance& resources = fGlobals->getResourceInstance();
    // One id serves as the state's id, the session's id and, further down, the default of
    // "StateInstanceUUID".
    const std::string uuid = juce::Uuid().toString().toStdString();
    std::string version;
    const std::string versionFile = std::string(getProductCode()) + ".version";
    if (fGlobals->resourceExists("app", versionFile, true))
        fGlobals->getTextResource("app", versionFile, true, version);
    // The log path relative to the logs folder; a path outside it stays whole.
    std::string logFile = getLogFileVariantPath("");
    const std::string logsFolder = wideToUtf8(resources.getResourcePath("logs", nullptr));
    // With the folder "C:\Logs\", "C:\Logs\a.txt" becomes "a.txt"; if the folder text lacks the
    // final separator, "\a.txt" remains. A log path shorter than the folder can't match.
    if (logFile.compare(0, logsFolder.size(), logsFolder) == 0)
        logFile = logFile.substr(logsFolder.size());
    const std::string wrapperType = fHost ? fHost->getWrapperType() : "";

    // A vector rather than a map, so the banner lists the entries in the order written here.
    const tTextPairs texts = {
        {"StateInstanceUUID", uuid},
        {"SessionUUID", uuid},
        {"ProductId", getProductCode()},
        {"ProductLineName", getProductDisplayName()},
        {"PluginName", getProductName()},
        {"PluginManufacturer", getCompanyName()},
        {"OnlineInstallerName", getInstallerName()},
        {"Version", version},
        {"BinaryVersion", getProductVersion()},
        {"PevrelJuceVersion", "2.1.8"},
        {"CurrentLogFile", logFile},
        {"BinaryISA", "x64"},
        {"PlatformISA", juce::SystemStats::isOperatingSystem64Bit() ? "x64" : "x86"},
        {"PlatformDescription", juce::SystemStats::getOperatingSystemName().toStdString()},
        {"BinBuildDate", buildDateToYYMMDD(__DATE__)},
        {"BinaryName", fileNameOf(resources.getHostExecutableName())},
        {"BinaryType", wrapperType},
        {"BinaryLocation", wideToUtf8(resources.getResourcePath("binary", nullptr))},
        {"HostDescription", fHost ? fHost->getHostDescription() : ""},
        {"CommandLine", fHost ? fHost->getCommandLine() : ""},
        {"ComputerName", juce::SystemStats::getComputerName().toStdString()},
        {"LocaleALL", localeName(LC_ALL)},
        {"LocaleCOLLATE", localeName(LC_COLLATE)},
        {"LocaleCTYPE", localeName(LC_CTYPE)},
        {"LocaleMONETARY", localeName(LC_MONETARY)},
        {"LocaleNUMERIC", localeName(LC_NUMERIC)},
        {"LocaleTIME", localeName(LC_TIME)},
        {"StartDate", fGlobals->getStartTimeStamp()},
    };
    // A "Platform" key that the model already has is left alone.
    if (fModel->nameToId("Platform") < 0)
        Block::findOrCreateStringKey(*fModel, "Platform", "win");
    const tNumberPairs numbers = {
        {"RELEASE_BUILD", 1},
        {"Standalone", 0},
        {"MemorySizeMB", juce::SystemStats::getMemorySizeInMegabytes()},
        {"CPUSpeedMHz", juce::SystemStats::getCpuSpeedInMegahertz()},
        {"CPUCores", juce::SystemStats::getNumCpus()},
    };

    char line[64];
    std::snprintf(line, sizeof(line), "InstanceId: %d\r\n",
                  static_cast<int>(fModel->getFloat(fModel->nameToId("InstanceId"))));
    std::string banner = std::string("\r\nPevrel Boot\r\n") + line;
    for (const auto& [name, value] : texts)
    {
        Block::findOrCreateStringKey(*fModel, name, value);
        banner += name + ": " + value + "\r\n";
    }
    for (const auto& [name, value] : numbers)
    {
        // A float holds whole numbers exactly up to 16777216, so a memory size of 65536 MB arrives
        // unchanged.
        Block::findOrCreateKey(*fModel, name, static_cast<float>(value), false);
        banner += name + ": " + std::to_string(value) + "\r\n";
    }
    setTraceBanner(banner);

    // 12-15: the state keys.
    Block::appendToSetList(*fModel, "State", "StateInstanceUUID");
    const int32_t uuidId = fModel->nameToId("StateInstanceUUID");
    // A negative result means there is no "Default" row yet; an existing one keeps its text.
    if (findOrCreateChildRow(*fModel, uuidId, "Default", false, Model::kTypeString) < 0)
        setChildString(*fModel, uuidId, "Default", uuid.c_str());
    Block::findOrCreateStringKey(*fModel, "StateProductName", getProductName());
    Block::appendToSetList(*fModel, "State", "StateProductName");
    Block::findOrCreateKey(*fModel, "SetStateCounter", 0.0f, false);
    // The table above has already created this key. The id is kept for getParamNumSteps, which
    // reads the wrapper's name through it.
    fBinaryTypeId = Block::findOrCreateStringKey(*fModel, "BinaryType", "");
}

void cPevrelInstance::readSwitchFiles()
{
    // 8: the model's change monitor.
    std::string monitor;
    if (fGlobals->resourceExists("user", "Settings/model_trace_monitor.txt", false))
        fGlobals->getTextResource("user", "Settings/model_trace_monitor.txt", false, monitor);
    Block::findOrCreateStringKey(*fModel, "model_trace_monitor", monitor);
    if (!monitor.empty())
        applyModelTraceMonitor(false);
    // 9-10: big debug and its nine trace texts.
    const int32_t bigDebugId = Block::findOrCreateKey(*fModel, "big_debug", 0.0f, false);
    if (fGlobals->resourceExists("user", "Settings/big_debug.txt", false))
    {
        std::string text;
        fGlobals->getTextResource("user", "Settings/big_debug.txt", false, text);
        // Only the first character counts: "1" and "10" switch it on, while "0", " 1" and an empty
        // file switch it off. Without the file the key keeps its value, and the test below reads
        // the key, not the file.
        fModel->setFloat(bigDebugId, !text.empty() && text[0] == '1' ? 1.0f : 0.0f);
    }
    for (int i = 1; i <= 9; ++i)
    {
        const std::string name = "traceText" + std::to_string(i);
        Block::findOrCreateStringKey(*fModel, name, name);
    }
    // 11.
    if (fModel->getFloat(bigDebugId) == 1.0f)
        startBigDebugTracing();
}

void cPevrelInstance::addControlListeners(bool iDoTrace)
{
    const struct
    {
        int32_t fId;
        int32_t fUserId;
        // Chooses fDirectHandle when true and fQueuedHandle when false.
        bool fDirect;
    } listeners[] = {
        {Block::findOrCreateKey(*fModel, "do_trace", iDoTrace ? 1.0f : 0.0f, false), kDoTraceUserId, true},
        {Block::findOrCreateKey(*fModel, "reboot", 0.0f, false), kRebootUserId, true},
        {Model::nameToIdOrThrow(fModel, "model_trace_monitor"), kModelTraceMonitorUserId, true},
        {Block::findOrCreateKey(*fModel, "MeasurePerformance", 0.0f, false), kMeasurePerformanceUserId, false},
    };
    // Tied to the order of the table: a row inserted before "MeasurePerformance" would make this
    // remember another key.
    fMeasurePerformanceId = listeners[3].fId;
    for (const auto& listener : listeners)
        fListeners.emplace_back(fModel, listener.fDirect ? fDirectHandle : fQueuedHandle, listener.fId,
                                listener.fUserId, nullptr, false);
}

void cPevrelInstance::runBootScript()
{
    if (!fGlobals->resourceExists("app", "Boot.lua", true))
        return;
    std::string script;
    fGlobals->getTextResource("app", "Boot.lua", true, script);
    fLua->doString(script, "");
}

// Both keys are created in any case. Without the file, "UserId" is -1 and the forum name is empty.
void cPevrelInstance::readUserFile()
{
    const std::string domain = std::string(getInstallerName()) + "/user";
    int userId = -1;
    std::string forumName;
    if (fGlobals->resourceExists(domain, "user.csv", true))
    {
        std::string text;
        fGlobals->getTextResource(domain, "user.csv", true, text);
        cTextTable table(text.c_str(), static_cast<int>(text.size()), ',', '"', '\r', '\n');
        userId = table.cellAsInt(0, 0);
        forumName = table.cell(0, 1);
    }
    Block::findOrCreateKey(*fModel, "UserId", static_cast<float>(userId), false);
    Block::findOrCreateStringKey(*fModel, "UserForumNameCached", forumName);
}

void cPevrelInstance::bootEngineAndGui()
{
    // Shared by the engine and the GUI owner; the instance lets go of its
    // copies when the boot ends.
    const Model::tObserverHandlePtr first = fModel->createObserverHandle(this, false);
    const Model::tObserverHandlePtr second = fModel->createObserverHandle(this, false);
    const auto driveManager = std::make_shared<Block::cDriveManager>();
    fAudioEngine = AudioEngine_createInstance(makeGlobalsAudioEngineResources(fGlobals));
    fAudioEngine->init(fModel, first, second, driveManager);
    // Connects the engine to the changes that setParamAt collects with their frame positions.
    fAudioEngine->setHostFrameListener(&fTimedHostChanges);
    // May yield no GUI, which is why init here and flush in settle() are guarded; the engine is
    // used without such a test.
    fGUI = createGGUI();
    if (fGUI)
        fGUI->init(fModel, first, second, driveManager, this);
}

// Delivering one notification can cause others, so passes repeat until one finds nothing in any of
// the sources. If the passes yield 5, 1 and 0, the third returns. The limit keeps sources that go
// on triggering each other from hanging the boot.
void cPevrelInstance::settle()
{
    for (int pass = 0; pass < kMaxSettlePasses; ++pass)
    {
        int pending = fAudioEngine->sendNotifications();
        pending += static_cast<int>(fLua->sendNotifications(0.0f, true));
        if (fGUI)
            pending += fGUI->flush();
        pending += fModel->sendNotifications(fQueuedHandle);
        if (pending == 0)
            return;
    }
    // Running out of passes is traced but isn't a failure: doBoot carries on and sets fBooted.
    tracePrintf("cPevrelInstance::doBoot(): still busy after %d settle passes", kMaxSettlePasses);
}
