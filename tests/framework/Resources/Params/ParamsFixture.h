/*
 * Lets the parameter and dump tests run without disk access, trace output or a real model. Files
 * live in a map under keys made of a flat mark, a domain and a path, and changes to them are
 * logged in call order. Removing and saving each run an optional hook after logging but before
 * touching the map, so a hook that throws imitates a failure that leaves the files as they were.
 */
#pragma once
// In-memory resources for the parameter table and the model dump, and a
// store that holds no objects at all (real stores always hold two).
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Resources/Params/ParamResources.h"

#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace PevrelTest {

class cMemoryParamResources : public iParamResources
{
public:
    // The flat flag is part of the key, so "Fapp:Params.csv" and "_app:Params.csv" are different
    // files. Tests write these keys by hand, so a change of format breaks them.
    static std::string key(const std::string& iDomain, const std::string& iPath, bool iFlat)
    {
        return (iFlat ? "F" : "_") + iDomain + ":" + iPath;
    }

    bool resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat) override
    {
        return fFiles.count(key(iDomain, iPath, iFlat)) != 0;
    }
    std::string& getTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                 std::string& oText) override
    {
        // find() is used because operator[] would create the missing file as an empty one, and
        // resourceExists() would then report it.
        const auto found = fFiles.find(key(iDomain, iPath, iFlat));
        if (found == fFiles.end())
            throw std::runtime_error("no such file " + iDomain + "," + iPath + " (note CASE SENSITIVE!)");
        oText = found->second;
        return oText;
    }
    void removeResource(const std::string& iDomain, const std::string& iPath, bool iFlat) override
    {
        // Logged before the hook runs, so a call that fails is still seen in fCalls.
        fCalls.push_back("remove " + key(iDomain, iPath, iFlat));
        if (fOnRemove)
            fOnRemove();
        // A missing file is an error here, so code that removes before its first save has to cope
        // with the exception.
        if (fFiles.erase(key(iDomain, iPath, iFlat)) == 0)
            throw std::runtime_error("cannot remove " + iPath);
    }
    void saveTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat, const std::string& iText,
                          bool iAppend) override
    {
        fCalls.push_back(std::string(iAppend ? "append " : "save ") + key(iDomain, iPath, iFlat));
        if (fOnSave)
            fOnSave();
        // Creates the entry if needed; reached only when the hook did not throw, so a failed save
        // leaves no empty file.
        std::string& file = fFiles[key(iDomain, iPath, iFlat)];
        file = iAppend ? file + iText : iText;
    }

    std::map<std::string, std::string> fFiles;
    std::vector<std::string> fCalls;
    // Empty by default and skipped then; a test assigns a lambda that throws whatever type it
    // wants to try.
    std::function<void()> fOnRemove;
    std::function<void()> fOnSave;
};

/// Keeps the throw convention's trace lines out of the test output.
class cQuietTrace
{
public:
    cQuietTrace() { TraceDetail::setTraceConsole(&fSilent); }
    // The console is set globally, so it is reset here, while fSilent still exists; members are
    // destroyed after this body.
    ~cQuietTrace() { TraceDetail::setTraceConsole(nullptr); }

private:
    TraceDetail::cSilentTraceConsole fSilent;
};

// Reports no objects and no capacity: lookups give -1, reads give zero or empty values, and writes
// do nothing. Creating throws, so code that tries to add an object fails loudly instead of
// receiving an id that does not exist.
class cEmptyStore : public Model::iStore
{
public:
    int32_t create(const char*, int32_t) override { throw std::runtime_error("empty store"); }
    int32_t nameToId(const char*) override { return -1; }
    int32_t getMaxObjects() override { return 0; }
    int32_t getObjectCount() override { return 0; }
    const char* getName(int32_t) override { return ""; }
    int32_t getType(int32_t) override { return 0; }
    void setFloat(int32_t, float) override {}
    float getFloat(int32_t) override { return 0; }
    void setString(int32_t, const char*, int32_t) override {}
    // Clears the caller's text and returns that same string, so no old content passes for a value.
    std::string& getString(int32_t, std::string& oText) override { return oText = ""; }
    int32_t copyString(int32_t, void*, int32_t) override { return 0; }
    int32_t getStringSize(int32_t) override { return 0; }
    void addListener(const Model::tObserverHandlePtr&, int32_t, int32_t, Model::iObserver*, bool) override {}
    void removeListener(const Model::tObserverHandlePtr&, int32_t, int32_t, Model::iObserver*) override {}
    void enableListener(const Model::tObserverHandlePtr&, int32_t, int32_t, bool, Model::iObserver*) override {}
    int32_t sendNotifications(const Model::tObserverHandlePtr&) override { return 0; }
    Model::tObserverHandlePtr createObserverHandle(Model::iObserver*, bool) override { return {}; }
    int32_t getStoreCount() override { return 0; }
    void getFloatFromAllStores(int32_t, std::vector<float>&) override {}
    void getStringFromAllStores(int32_t, std::vector<std::string>&) override {}
    void setFloatInAllStores(int32_t, float) override {}
    void setStringInAllStores(int32_t, const char*) override {}
    void setMonitor(bool, const std::vector<std::string>*) override {}
    bool setMonitorEnabled(bool) override { return false; }
    bool isMonitored(int32_t) override { return false; }
    int32_t getSetCount() override { return 0; }
    int32_t getGetCount() override { return 0; }
    void resetSetCount() override {}
    void resetGetCount() override {}
    std::shared_ptr<Model::iMidiScratchPad> getMidiScratchPad() override { return {}; }
    Model::iAudioScratchPad* getAudioScratchPad() override { return nullptr; }
    void setAudioScratchPad(Model::iAudioScratchPad*) override {}
};

} // namespace PevrelTest
