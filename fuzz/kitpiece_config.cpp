// The kit-piece sampler's configuration parser fed arbitrary text: it either
// refuses it with xKWFormatException or builds a configuration whose every
// index stays inside its tables (port channels, slot routing, groups, keymap
// slots and stroke indexes, controller numbers).
#include "HXSampler/KitPieceConfig.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "StringUtils/KWTable.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void check(const Block::scAEGlobals& iGlobals)
{
    const int outputs = int(iGlobals.fChannelIndex.size());
    for (const Block::cAEKPPortSpec& port : iGlobals.fOutputPorts)
        for (int channel : port.fChannels)
            if (channel < 0 || channel >= outputs)
                __builtin_trap();
    for (const auto& slot : iGlobals.fSlots)
    {
        if (slot->fVoiceStealingGroup < 0 || slot->fVoiceStealingGroup >= int(iGlobals.fGroupNames.size()) ||
            slot->fStrokeCount != int(slot->fStrokeKeys.size()))
            __builtin_trap();
        for (int channel : slot->fChannelMap)
            if (channel < -1 || channel >= outputs)
                __builtin_trap();
    }
    for (const auto& note : iGlobals.fKeyMap)
        for (const Block::cAEKPKeyMapEntry& entry : note)
        {
            if (entry.fStrokeIndex < 0)
                break;
            if (entry.fSlot < 0 || entry.fSlot >= int(iGlobals.fSlots.size()) ||
                entry.fStrokeIndex >= iGlobals.fSlots[entry.fSlot]->fStrokeCount || entry.fCCNumber > 127 ||
                !std::isfinite(entry.fCCGamma))
                __builtin_trap();
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    // Every refused input traces its exception with a back-trace: silenced.
    static TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    if (iSize > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char*>(iData), iSize);
    cKWTable table;
    table.parseText(text);
    std::shared_ptr<Model::iStore> store = Model::createStore(4000);
    Block::scAEGlobals globals;
    std::vector<std::string> names;
    try
    {
        Block::parseKitPieceConfiguration(table, *store, [](const std::string&) { return 7; }, globals, names);
    }
    catch (const xKWFormatException&)
    {
        return 0;
    }
    check(globals);
    return 0;
}
