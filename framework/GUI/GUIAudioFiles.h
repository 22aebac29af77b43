#pragma once
// The editor scripts' audio-file functions: WAV and AIFF files loaded into
// the window's wave slots, their length and rate, one slot mixed into
// another, a slot's data handed to the sample players, two files compared,
// a loop's transients found for slicing, the kit-piece sample scan started,
// and the audio recorder's capture saved or drawn.
//
// Threads: the message thread, inside a script call, like every script
// function; the file work blocks it. The audio side meets this only through
// the wave-data swap (GUIWaveSwap.h) and the recorder's scratch pad.
//
// Script input is checked before it is used: slot indices, channels,
// offsets, counts and segment counts fail with a std::runtime_error naming
// the function (the window's proc reports it), sizes are counted in 64 bits
// and refused beyond the resource cache's limit, and a mix never writes
// samples that anyone else holds: the target slot gets a new copy, which the
// script publishes with swapWavData. Writes go to domain "user" through the
// resource layer, which refuses absolute paths and "..".
#include "Effects/TransientAnalysis.h"
#include "Resources/Cache/SampleData.h"
#include "Resources/Cache/UserResource.h"
#include "Scripting/Binding/LuaValue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class cLuaGGUIWindow;

class cGUIAudioFiles
{
public:
    /// One loaded file: the cache entry (or, after a mix, the slot's own
    /// copy) and where it came from.
    struct sWaveSlot
    {
        std::shared_ptr<iSharedUserResource> fResource;
        std::string fDomain;
        std::string fPath;
        bool fFlat = false;
    };

    explicit cGUIAudioFiles(cLuaGGUIWindow& ioWindow) : fWindow(ioWindow) {}

    /// The script functions; see registerAudioFileFunctions for the names.
    void loadWavFile(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void getWavLength(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void getWavRate(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void addSampleData(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void swapWavData(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void compareWavFiles(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void spliceLoop(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    /// The table's values (texts) in key order are the domains of the
    /// kit-piece stack load (SampleStacks/KitPieceScan.h), which makes the
    /// sample manager once per globals; later calls change nothing.
    void scanAndManageSamples(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void saveWaveFileFromAudioRecorder(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void getWavePointsFromAudioRecorder(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);

    const std::vector<sWaveSlot>& getSlots() const { return fSlots; }
    const cTransientAnalysis& getTransients() const { return fTransients; }
    /// The most bytes a script may make this hold at once: the resource
    /// cache's limit as the window sets it ("ResourceCacheMaxUsage").
    int64_t sizeLimit() const;

private:
    const sWaveSlot& slot(const char* iFunction, const Diluculum::LuaValueList& iArgs, size_t iPosition) const;
    void refuseSize(const char* iFunction, const char* iWhat, int64_t iBytes) const;
    /// The file's interleaved samples, decoded from its bytes.
    void decodeFile(const char* iFunction, const std::string& iDomain, const std::string& iPath, bool iFlat,
                    std::vector<float>& oSamples, int& oChannels, int& oRate) const;

    cLuaGGUIWindow& fWindow;
    std::vector<sWaveSlot> fSlots;
    cTransientAnalysis fTransients;
};

/// Registers the functions above under their names in the window's table.
void registerAudioFileFunctions(cLuaGGUIWindow& ioWindow);

/// The number as a whole index (fraction dropped); a number outside the
/// int32 range, infinite or NaN, or another kind fails (std::runtime_error
/// "<function>: bad <what> <value>", or the type mismatch).
int32_t scriptIndex(const char* iFunction, const char* iWhat, const Diluculum::LuaValue& iValue);

/// The mix weight of sample iIndex of iCount for a fade mode (0 none, > 0 a
/// 60 dB rise to iGain, < 0 a 60 dB fall from just below iGain), in single
/// precision.
float fadeWeight(int iFadeMode, float iGain, int64_t iIndex, int64_t iCount);

/// spliceLoop's first result for the analysis: "{", one "[i] = { ... }," per
/// transient, "}".
std::string transientTableText(const cTransientAnalysis& iAnalysis);
