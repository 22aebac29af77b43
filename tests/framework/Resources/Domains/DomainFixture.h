#pragma once
// A resource instance over a temporary tree: the real Linux folder rules
// rooted at a temporary folder (as PEVREL_ROOT does), the file registry and
// flock locks inside it, and recording doubles for programs and the desktop.
#include "LogUtils/Trace.h"
#include "Resources/Domains/IOResourceInstanceImpl.h"
#include "Resources/Platform/PlatformServices.h"
#include "StringUtils/JuceStrings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace DomainTest {

class cRecordingLauncher final : public iProgramLauncher
{
public:
    int start(const std::vector<std::string>& iArguments, bool iSearchPath) override
    {
        const std::lock_guard<std::mutex> lock(fMutex);
        fStarted.push_back(iArguments);
        fSearchedPath.push_back(iSearchPath);
        return fError;
    }
    std::vector<std::vector<std::string>> fStarted;
    std::vector<bool> fSearchedPath;
    int fError = 0;
    std::mutex fMutex;
};

class cRecordingDesktop final : public iDesktop
{
public:
    bool showAlert(const std::string& iText) override
    {
        fAlerts.push_back(iText);
        return true;
    }
    bool isAltKeyDown() override { return fAltDown; }
    std::optional<std::string> chooseConfig(const std::vector<std::string>& iChoices) override
    {
        fChoices = iChoices;
        return fChoice;
    }
    std::vector<std::string> fAlerts;
    bool fAltDown = false;
    std::vector<std::string> fChoices;
    std::optional<std::string> fChoice;
};

/// Environment of the folder rules: only PEVREL_ROOT, pointing at the tree.
inline tEnvironmentReader rootedEnvironment(const std::string& iRoot)
{
    return [iRoot](const std::string& iName) -> std::optional<std::string> {
        if (iName == cLinuxSystemFolders::kRootVariable)
            return iRoot;
        return std::nullopt;
    };
}

inline std::string toUtf8(const std::u16string& iText)
{
    return wideToUtf8String(iText.c_str());
}

class cDomainTree : public ::testing::Test
{
protected:
    cDomainTree()
    {
        // Tests do not flood the output with trace lines.
        TraceDetail::setTraceConsole(&fSilent);
        fRoot = fDir.path().string() + "/";
        fLauncher = std::make_shared<cRecordingLauncher>();
        fDesktop = std::make_shared<cRecordingDesktop>();
        fServices.fFolders = std::make_shared<cLinuxSystemFolders>(rootedEnvironment(fRoot));
        fServices.fRegistry = std::make_shared<cFileRegistry>(fRoot + "config/Pevrel/Registry.txt");
        fServices.fLocks = std::make_shared<cFlockNamedLocks>(fRoot + "locks");
        fServices.fLauncher = fLauncher;
        fServices.fDesktop = fDesktop;
        fInstance = std::make_shared<cIOResourceInstance>(fServices);
    }
    ~cDomainTree() override { TraceDetail::setTraceConsole(nullptr); }

    /// A fresh instance over the same tree (nothing cached yet).
    std::shared_ptr<cIOResourceInstance> freshInstance() { return std::make_shared<cIOResourceInstance>(fServices); }

    std::string path(const char* iDomain, const char* iName = nullptr)
    {
        return toUtf8(fInstance->getResourcePath(iDomain, iName));
    }

    /// Writes a file below the tree root.
    void write(const std::string& iRelative, const std::string& iBytes = "x") { fDir.write(iRelative, iBytes); }

    // The standard folders of the product in the tree.
    std::string app() const { return fRoot + "data/VYR Audio/QM-70 Tintora/App/"; }
    std::string user() const { return fRoot + "Documents/QM-70 Tintora/-1/"; }
    std::string installerUser() const { return fRoot + "Documents/VYR Online Installer/"; }

    TraceDetail::cSilentTraceConsole fSilent;
    PevrelTest::TempDir fDir;
    std::string fRoot;
    std::shared_ptr<cRecordingLauncher> fLauncher;
    std::shared_ptr<cRecordingDesktop> fDesktop;
    cPlatformServices fServices;
    std::shared_ptr<cIOResourceInstance> fInstance;
};

/// The message of the exception a call throws ("" when it throws none).
template <typename Call>
std::string messageOf(Call&& iCall)
{
    try
    {
        iCall();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

} // namespace DomainTest
