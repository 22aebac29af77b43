#pragma once
// What the audio engine reads from the resources: whether "AudioBoot.lua"
// exists, its text and its full path (the chunk name of the script), and the
// framework globals handed on to the script connection and to blocks.
//
// The process-wide framework globals implement this once they stand; until
// then, and in tests, whoever boots an engine installs an implementation with
// setAudioEngineResources (or hands one to AudioEngine_createInstance).
#include <memory>
#include <string>

class iPevrelGlobals;

class iAudioEngineResources
{
public:
    virtual ~iAudioEngineResources() = default;

    virtual bool resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat) = 0;
    /// Reads the whole resource as text; throws when it cannot be read.
    virtual void getTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                 std::string& oText) = 0;
    /// The resource's full path as UTF-8 text.
    virtual std::string getFullPath(const std::string& iDomain, const std::string& iPath, bool iFlat) = 0;
    /// May be empty: blocks and scripts then run without globals.
    virtual std::shared_ptr<iPevrelGlobals> getGlobals() = 0;
};

/// Installs the process-wide resources used by engines made without explicit
/// ones; null removes them (engines then run without "AudioBoot.lua").
void setAudioEngineResources(std::shared_ptr<iAudioEngineResources> iResources);
std::shared_ptr<iAudioEngineResources> getAudioEngineResources();
