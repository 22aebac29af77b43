/*
 * Turns a plug's name into a newly made plug object. The name table and the switch are tied by
 * position alone: a name's index in kPlugNames is the case number that builds it. A map from name
 * to index is filled on first use and only read afterwards. A new plug therefore needs a name at
 * the end of the table, a matching kPlugNameCount and a case of the same number; a name put in the
 * middle would shift the later ones onto other plugs' cases.
 */
#include <map>
#include <mutex>

#include "PlugChain/BiQuadPlug.h"
#include "PlugChain/CompressorPlug.h"
#include "PlugChain/DelayPlug.h"
#include "PlugChain/DistortionPlugs.h"
#include "PlugChain/GainPlugs.h"
#include "PlugChain/OnePolePlug.h"
#include "PlugChain/PanWidthPlug.h"
#include "PlugChain/ReverbPlug.h"
#include "PlugChain/SaturatingLimiterPlug.h"
#include "PlugChain/TapeSatPlug.h"
#include "PlugChain/Plug.h"

const char* const kPlugNames[kPlugNameCount] = {
    "gain",     "kwgain",         "delay",   "panWidth", "lp6",       "hp6",      "lp12",      "bp12",
    "hp12",     "notch12",        "lpShelf", "hpShelf",  "bpPeak",    "satLimit", "distort",   "modernSoftComp",
    "tapeSat",  "roomVerb",       "hallVerb", "plateVerb", "ambienceVerb", "magicDistort"};

namespace {

const std::map<std::string, int>& plugNameMap()
{
    // Several threads may ask for their first plug at once: call_once makes the others wait until
    // the map is full, after which it is read without a lock.
    static std::map<std::string, int> names;
    static std::once_flag filled;
    std::call_once(filled, [] {
        for (int i = 0; i < kPlugNameCount; ++i)
            names.emplace(kPlugNames[i], i);
    });
    return names;
}

} // namespace

// Each call makes a separate object. The match is exact, upper and lower case included, and a name
// not in the table gives null, so the caller has to check.
tPlugPtr CreatePlugByName(const std::string& iName)
{
    const auto& names = plugNameMap();
    const auto found = names.find(iName);
    if (found == names.end())
        return nullptr;
    switch (found->second)
    {
    case 0:
        return std::make_shared<cAEGainPlug>();
    case 1:
        return std::make_shared<cAEKWGainPlug>();
    case 2:
        return std::make_shared<cAEDelayPlug>();
    case 3:
        return std::make_shared<cAEPanWidthPlug>();
    case 4:
        return std::make_shared<cAELHP6Plug>(cAELHP6Plug::kLowPass);
    case 5:
        return std::make_shared<cAELHP6Plug>(cAELHP6Plug::kHighPass);
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    {
        // The table order differs from the type numbers for the last three.
        static constexpr int kTypes[7] = {cAEBiQuadPlug::kLowPass,  cAEBiQuadPlug::kBandPass,  cAEBiQuadPlug::kHighPass,
                                          cAEBiQuadPlug::kNotch,    cAEBiQuadPlug::kLowShelf, cAEBiQuadPlug::kHighShelf,
                                          cAEBiQuadPlug::kPeak};
        // Case 6 is the first biquad name, so the index less 6 picks the type: hpShelf, at 11,
        // takes kTypes[5], kHighShelf.
        return std::make_shared<cAEBiQuadPlug>(kTypes[found->second - 6]);
    }
    case 13:
        return std::make_shared<cAESaturatingLimiter>();
    case 14:
        return std::make_shared<cAESingleBandDistortion>();
    case 15:
        return std::make_shared<ModernCompPlugIn>();
    case 16:
        return std::make_shared<TapeSatPlugIn>();
    case 17:
        return std::make_shared<OrviVerbPlugIn>(OrviVerbPlugIn::kRoom);
    case 18:
        return std::make_shared<OrviVerbPlugIn>(OrviVerbPlugIn::kHall);
    case 19:
        return std::make_shared<OrviVerbPlugIn>(OrviVerbPlugIn::kPlate);
    case 20:
        return std::make_shared<OrviVerbPlugIn>(OrviVerbPlugIn::kAmbience);
    case 21:
        return std::make_shared<cAEMagicDistortion>();
    default:
        return nullptr;
    }
}
