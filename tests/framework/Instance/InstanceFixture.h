/*
 * Builds a small product on disk, boots it and gives tests the means to look at the result from
 * three sides: the calls the host received, the notes of the GUI owner, and the values in the
 * model. SetUp() points the framework's process-wide state at the temporary tree and installs the
 * fakes; a test may then change files, and boot() constructs the instance from what it finds.
 * Files must therefore be in place before boot(), and the model helpers work only while an
 * instance exists. TearDown() takes the instance down first and then clears the shared state for
 * the next test.
 */
#pragma once
// A fixture product of our own booted through the real framework globals
// over a temporary tree (PEVREL_ROOT): "Params.csv" with host parameters of
// several readout styles, "Boot.lua", "AudioBoot.lua", switch files. The
// host records every call; the GUI owner is a recording fake (tests only).
#include "../Audio/EngineTestSupport.h"
#include "Instance/PevrelInstance.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace InstanceTest {

/// The host as a list of what it was told.
class cRecordingHost final : public PlugWrap::iHost
{
public:
    bool beginEditParam(int iIndex) override
    {
        record("begin " + std::to_string(iIndex));
        return true;
    }
    void setEditParam(int iIndex, float iValue) override
    {
        // "%g" drops trailing zeros, so setting parameter 3 to 0.5 is recorded as "set 3 0.5".
        char text[64];
        std::snprintf(text, sizeof(text), "set %d %g", iIndex, static_cast<double>(iValue));
        record(text);
    }
    void endEditParam(int iIndex) override { record("end " + std::to_string(iIndex)); }
    std::string getWrapperType() override { return fWrapperType; }
    std::string getHostDescription() override { return "Recording Host 1.0"; }
    std::string getCommandLine() override { return "-fixture"; }
    void requestReboot(PlugWrap::eRebootMode iMode) override
    {
        record("reboot " + std::to_string(static_cast<int>(iMode)));
    }
    void* getHostObject() override { return this; }

    // Returns a copy made under the lock, so a test can go through it while another thread is
    // still recording.
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fCalls;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fCalls.clear();
    }

    std::string fWrapperType = "AAX";

private:
    void record(const std::string& iCall)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fCalls.push_back(iCall);
    }
    std::mutex fMutex;
    std::vector<std::string> fCalls;
};

/// Stands where the scripted GUI's owner will: records what the instance
/// hands it and what it asks of it.
class cFakeGuiOwner final : public iGGUI
{
public:
    // Shared between the fixture and the owner, so it outlives the owner and can still tell of its
    // destruction. Instances booted in one test report into the same record, where counts add up
    // and other fields are overwritten.
    struct sSeen
    {
        bool fInitialised = false;
        bool fEngineExisted = false;
        int fParamCountAtInit = -1;
        bool fHandlesDiffer = false;
        int fFlushes = 0;
        int fIdles = 0;
        int fPendingFlushWork = 0;
        bool fDestroyed = false;
        /// Set to 1 by the owner's destructor, as a "closeApp" hook might.
        std::string fSetOnDestroy;
        PlugWrap::iHost* fWindowHost = nullptr;
        PlugWrap::iPlug* fWindowPlug = nullptr;
        /// Runs inside each idle call.
        std::function<void()> fOnIdle;
        /// The instance's driven-block registry, which the engine ticks.
        std::shared_ptr<Block::cDriveManager> fDriveManager;
    };

    explicit cFakeGuiOwner(std::shared_ptr<sSeen> iSeen) : fSeen(std::move(iSeen)) {}
    // The write goes through the model received in init(), so fSetOnDestroy may be filled only for
    // an owner that was initialised.
    ~cFakeGuiOwner() override
    {
        fSeen->fDestroyed = true;
        if (!fSeen->fSetOnDestroy.empty())
            fModel->setFloat(fModel->nameToId(fSeen->fSetOnDestroy.c_str()), 1.0f);
    }

    void init(const Model::tStorePtr& iModel, const Model::tObserverHandlePtr& iFirst, const Model::tObserverHandlePtr& iSecond,
              const std::shared_ptr<Block::cDriveManager>& iDriveManager, iPevrelInstance* iInstance) override
    {
        fModel = iModel;
        fSeen->fDriveManager = iDriveManager;
        fSeen->fInitialised = true;
        fSeen->fEngineExisted = iInstance->getBlockFactory() != nullptr;
        // A cross-cast: the interface handed in and iPlug are separate bases of the instance, so
        // the count is reached through the object's dynamic type.
        fSeen->fParamCountAtInit = dynamic_cast<PlugWrap::iPlug*>(iInstance)->getParamCount();
        fSeen->fHandlesDiffer = iFirst && iSecond && iFirst != iSecond;
    }
    int flush() override
    {
        ++fSeen->fFlushes;
        // The pending amount is returned first and lowered afterwards, so a start value of 3
        // answers 3, 2, 1 and then 0, which tells the caller that nothing is left.
        if (fSeen->fPendingFlushWork > 0)
            return fSeen->fPendingFlushWork--;
        return 0;
    }
    void idle() override
    {
        ++fSeen->fIdles;
        if (fSeen->fOnIdle)
            fSeen->fOnIdle();
    }
    PlugWrap::iGUI* openWindow(PlugWrap::iHost* iHost, PlugWrap::iHostGUI*, PlugWrap::iPlug* iPlug) override
    {
        fSeen->fWindowHost = iHost;
        fSeen->fWindowPlug = iPlug;
        return nullptr;
    }

private:
    std::shared_ptr<sSeen> fSeen;
    Model::tStorePtr fModel;
};

/// A product with four host parameters: "%" style, metadata "@format",
/// named values, and an AAX "Solo" switch.
inline const char* kParams = "SymbolName,Default,Type,HostTextStyle,Set_HostExposed,Set_State\n"
                             "Volume,0.5,float,sdb,x,x\n"
                             "Cutoff,0.25,float,,x,x\n"
                             "Cutoff.meta,\"{ 0.25, 0, 20, 20000, 1000, \"\"@format,%0.1f Hz\"\" }\",string,,,\n"
                             "Mode,0,float,,x,x\n"
                             "Mode.meta,\"{ 0, 28, 0, 3, 1, \"\"Off,0\nLow,1\nMid,2\nHigh,3\"\" }\",string,,,\n"
                             "Solo,0,float,swi,x,x\n"
                             "Name,first,string,,,x\n"
                             "BootMarker,0,float,,,\n";

// The cpp:proc call stands before the two sets: if it raised an error, the script would end there
// and BootMarker would stay at 0. Volume moves from 0.5 to 0.75, so a scripted value can be told
// from the default.
inline const char* kBootScript = "cpp:proc('testme', 1)\n"
                                 "cpp:set('BootMarker', 7)\n"
                                 "cpp:set('Volume', 0.75)\n";

inline const char* kAudioBoot = "cpp:proc('createBlock', 'gain', 'cGain', '', 'G_')\n"
                                "cpp:proc('connect', 'inAudio', 'gain.in')\n"
                                "cpp:proc('connect', 'gain.out', 'outAudio')\n";

class InstanceFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fSilent);
        // The closing slash is needed: paths are formed by plain concatenation, and
        // writeResource() cuts the root off by its length.
        fRoot = fTree.path().string() + "/";
        ::setenv("PEVREL_ROOT", fRoot.c_str(), 1);
        // The caches are dropped after PEVREL_ROOT is set, so that nothing resolved for an earlier
        // tree is used again.
        clearScanCache();
        resetPevrelGlobals();
        fPresenter = std::make_shared<EngineTest::cRecordingPresenter>();
        setAlertPresenter(fPresenter);
        fSeen = std::make_shared<cFakeGuiOwner::sSeen>();
        setGuiOwnerFactory([seen = fSeen] { return std::make_unique<cFakeGuiOwner>(seen); });
        writeApp("Params.csv", kParams);
        writeApp("Boot.lua", kBootScript);
        writeApp("AudioBoot.lua", kAudioBoot);
    }

    void TearDown() override
    {
        // The instance is destroyed while the owner factory, the presenter, the globals and
        // PEVREL_ROOT are still in place; the steps below take these away.
        fInstance.reset();
        setGuiOwnerFactory(nullptr);
        setAlertPresenter(nullptr);
        resetPevrelGlobals();
        clearScanCache();
        setLogFilePath("");
        TraceDetail::resetForTests();
        ::unsetenv("PEVREL_ROOT");
    }

    std::string appFolder() const { return "data/VYR Audio/QM-70 Tintora/App/"; }
    void writeApp(const std::string& iName, const std::string& iText) { fTree.write(appFolder() + iName, iText); }
    void removeApp(const std::string& iName) { std::remove((fRoot + appFolder() + iName).c_str()); }

    /// The file of a non-flat resource, as the globals resolve it now.
    std::string resourceFile(const std::string& iDomain, const std::string& iPath)
    {
        std::string path = getPevrelGlobals()->getFullPath(iDomain, iPath, false);
        // Asking for the path can fill the globals and the scan cache before the file is there.
        // Dropping both makes the next boot look at the tree afresh.
        resetPevrelGlobals();
        clearScanCache();
        return path;
    }
    void writeResource(const std::string& iDomain, const std::string& iPath, const std::string& iText)
    {
        // The resolved path must lie below fRoot, because the root is removed by length and not by
        // comparison. With a root of "/t/", "/t/data/a.txt" becomes "data/a.txt", the relative
        // form that the tree takes.
        fTree.write(resourceFile(iDomain, iPath).substr(fRoot.size()), iText);
    }
    static std::string readFile(const std::string& iPath)
    {
        std::ifstream in(iPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The constructor does the booting. The new instance is built before the old one in fInstance
    // is released, so a second boot() without a reset has both alive for a while. The returned
    // reference ends with the next boot() or reset.
    cPevrelInstance& boot()
    {
        fInstance = std::make_unique<cPevrelInstance>(&fHost);
        return *fInstance;
    }

    Model::iStore& model() { return *fInstance->getModel(); }
    int32_t id(const char* iName) { return model().nameToId(iName); }
    float number(const char* iName) { return model().getFloat(id(iName)); }
    std::string text(const char* iName)
    {
        std::string value;
        return model().getString(id(iName), value);
    }
    void set(const char* iName, float iValue) { model().setFloat(id(iName), iValue); }
    void setText(const char* iName, const std::string& iText)
    {
        int32_t objectId = id(iName);
        if (objectId < 0)
            objectId = model().create(iName, Model::kTypeString);
        model().setString(objectId, iText.c_str(), -1);
    }

    TraceDetail::cSilentTraceConsole fSilent;
    PevrelTest::TempDir fTree;
    std::string fRoot;
    std::shared_ptr<EngineTest::cRecordingPresenter> fPresenter;
    std::shared_ptr<cFakeGuiOwner::sSeen> fSeen;
    cRecordingHost fHost;
    // Declared after fHost and therefore destroyed before it, since the instance was given the
    // host's address.
    std::unique_ptr<cPevrelInstance> fInstance;
};

} // namespace InstanceTest
