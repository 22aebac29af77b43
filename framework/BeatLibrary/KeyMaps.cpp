/*
 * Runs the first track of a MIDI file through a filter set up from the key map of the file's top
 * folder. loadKeyMap derives the map's path, then looks up in the caller's caches whether the map
 * exists and which filter belongs to it, filling both on first use. Files under one top folder
 * therefore share a filter, and the map's Lua text is evaluated once for as long as the caches
 * live.
 */
#include "BeatLibrary/KeyMaps.h"

#include "LogUtils/Trace.h"
#include "Scripting/Binding/LuaState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {

const char* const kKeyMapDomain = "extmidi";
const char* const kKeyMapKey = "MAP_KeyMap";

/// The note a key names, or -1: the key's last three characters must be
/// digits and the number a MIDI note.
int keyMapNote(const std::string& iKey)
{
    if (iKey.find(kKeyMapKey) == std::string::npos || iKey.size() < 3)
        return -1;
    int note = 0;
    for (size_t i = iKey.size() - 3; i < iKey.size(); ++i)
    {
        if (iKey[i] < '0' || iKey[i] > '9')
            return -1;
        note = note * 10 + (iKey[i] - '0');
    }
    // "MAP_KeyMap036" gives 36. Numbers from 128 to 999 are refused because the note is used as an
    // offset from kParamKeyMap.
    return note <= 127 ? note : -1;
}

// 38.9 becomes 38 and oversized values stop at the int32_t limits.
int32_t saturatedInt(double iValue)
{
    if (std::isnan(iValue))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(iValue), -2147483648.0, 2147483647.0));
}

Diluculum::LuaValueList unserialize(Diluculum::LuaState& ioScript, const std::string& iText)
{
    try
    {
        return ioScript.call("unserializeNoThrow", {Diluculum::LuaValue(iText)});
    }
    catch (const Diluculum::TypeMismatchError&)
    {
        // Caught ahead of its base class LuaError, so callers still see the type error itself and
        // not the runtime_error made below.
        throw;
    }
    catch (const Diluculum::LuaError& e)
    {
        PEVREL_THROW(std::runtime_error(std::string("Lua doString exception: ") + e.what()));
    }
}

std::shared_ptr<pKWMidiFilterEdrummingandCustomMapping> makeFilter(const cTextTable* iStrokeTypes,
                                                                   const std::string& iKeyMapPath,
                                                                   Diluculum::LuaState& ioScript,
                                                                   const Model::tStorePtr& iModel,
                                                                   iBeatResources& ioResources)
{
    auto holder = std::make_shared<pKWMidiFilterEdrummingandCustomMapping>(iModel, "");
    cKWMidiFilterEdrummingandCustomMapping& filter = holder->get();
    using eParam = cKWMidiFilterEdrummingandCustomMapping::eParam;
    // The table goes first, so the fixed values and the map's notes set afterwards win wherever
    // they touch the same parameter.
    if (iStrokeTypes != nullptr)
        filter.configureFromTable(*iStrokeTypes);
    filter.setMapParam(eParam::kParamSampleRate, 44100.0f);
    for (const int param : {eParam::kParamChickSensitivity, eParam::kParamSplashSensitivity,
                            eParam::kParamLearnActive, eParam::kParamNoProcessing})
        filter.setMapParam(param, 0.0f);

    const Diluculum::LuaValueList results =
        unserialize(ioScript, ioResources.getTextResource(kKeyMapDomain, iKeyMapPath, true));
    // A map that yields nothing still gives a usable filter, just without note entries of its own,
    // and the caller caches it like any other.
    if (results.empty() || results.front().type() == Diluculum::kLuaNil)
        return holder;
    for (const auto& [key, value] : results.front().asTable())
    {
        const int note = keyMapNote(key.asString());
        if (note >= 0)
            filter.setMapParam(eParam::kParamKeyMap + note, static_cast<float>(saturatedInt(value.asNumber())));
    }
    return holder;
}

/// Filters the track at absolute times, so a dropped note takes no time
/// from the events after it, and turns the times back into deltas.
void filterTrack(cKWMidiFilterEdrummingandCustomMapping& ioFilter, cMidiTrack& ioTrack)
{
    int64_t end = 0;
    for (PlugWrap::cMidiEvent& event : ioTrack.fEvents)
    {
        // Deltas 10, 20, 30 become times 10, 30, 60. The sum is formed in 64 bits and stops at
        // INT32_MAX, so long tracks cannot overflow.
        end = std::min<int64_t>(end + event.fTime, INT32_MAX);
        event.fTime = static_cast<int32_t>(end);
    }
    // Taken before filtering, so the track keeps its length even when its last events are dropped.
    const int64_t trackEnd = std::min<int64_t>(end + ioTrack.fEndPadding, INT32_MAX);
    ioFilter.filterEvents(static_cast<int>(end), ioTrack.fEvents, 0);
    int32_t previous = 0;
    for (PlugWrap::cMidiEvent& event : ioTrack.fEvents)
    {
        const int32_t time = event.fTime;
        // If the event at 30 was dropped, 10 and 60 turn into deltas 10 and 50, and the last note
        // stays in place. An event earlier than its predecessor gets delta 0, and previous never
        // moves back.
        event.fTime = std::max(time - previous, 0);
        previous = std::max(time, previous);
    }
    ioTrack.fEndPadding = static_cast<int32_t>(std::max<int64_t>(trackEnd - previous, 0));
}

} // namespace

// "Rock/Fills/a.mid" gives "Rock/Rock.HX2Map". A path without a folder gives an empty text, which
// loadKeyMap takes as having no map.
std::string keyMapPathOf(const std::string& iMidiPath)
{
    const size_t slash = iMidiPath.find('/');
    if (slash == std::string::npos)
        return {};
    const std::string top = iMidiPath.substr(0, slash);
    return top + "/" + top + ".HX2Map";
}

void loadKeyMap(const cTextTable* iStrokeTypes, const std::string& iMidiPath, cMidiFile& ioFile,
                sKeyMapCaches& ioCaches, Diluculum::LuaState& ioScript, const Model::tStorePtr& iModel,
                iBeatResources& ioResources)
{
    const std::string keyMapPath = keyMapPathOf(iMidiPath);
    if (keyMapPath.empty())
        return;
    auto known = ioCaches.fExists.find(keyMapPath);
    // A missing map is remembered too, so its files cost one lookup in total.
    if (known == ioCaches.fExists.end())
        known = ioCaches.fExists.emplace(keyMapPath, ioResources.resourceExists(kKeyMapDomain, keyMapPath, false))
                    .first;
    if (!known->second)
        return;
    auto filter = ioCaches.fFilters.find(keyMapPath);
    // The filter is built before anything is stored; if that throws, the cache stays unchanged and
    // the next file tries again.
    if (filter == ioCaches.fFilters.end())
        filter = ioCaches.fFilters.emplace(keyMapPath, makeFilter(iStrokeTypes, keyMapPath, ioScript, iModel, ioResources))
                     .first;
    if (!ioFile.fTracks.empty())
        filterTrack(filter->second->get(), ioFile.fTracks.front());
}
