// A minimal LV2 host for tests, on lilv: loads one bundle, instantiates the
// plug-in with the features JUCE's LV2 client requires (URID map and unmap,
// options with the block lengths and the sample rate, bounded block length),
// connects every port (empty atom sequences, control defaults), renders a
// stereo sine through it in fixed blocks and prints what came out:
//   frames=<n> latency=<samples> peak=<max |out|> finite=<0|1>
// Usage: pevrel_test_lv2render BUNDLE_DIR URI FRAMES BLOCK [OUT.raw]
// With OUT.raw the output ports' samples are also written there, frame by
// frame (one native float per output port), latency included.
// Exit 0 on success, 2 on bad arguments, 3 when the plug-in is missing, 4
// when it refuses to instantiate.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct sUridMap
{
    std::vector<std::string> fUris;

    static LV2_URID map(LV2_URID_Map_Handle iHandle, const char* iUri)
    {
        auto& self = *static_cast<sUridMap*>(iHandle);
        for (std::size_t i = 0; i < self.fUris.size(); ++i)
            if (self.fUris[i] == iUri)
                return static_cast<LV2_URID>(i + 1);
        self.fUris.emplace_back(iUri);
        return static_cast<LV2_URID>(self.fUris.size());
    }
    static const char* unmap(LV2_URID_Unmap_Handle iHandle, LV2_URID iUrid)
    {
        auto& self = *static_cast<sUridMap*>(iHandle);
        return iUrid >= 1 && iUrid <= self.fUris.size() ? self.fUris[iUrid - 1].c_str() : nullptr;
    }
};

constexpr uint32_t kAtomBytes = 1 << 16;

struct sPort
{
    enum eKind
    {
        kAudioIn,
        kAudioOut,
        kControl,
        kAtomIn,
        kAtomOut,
        kOther
    } fKind = kOther;
    std::vector<float> fAudio;
    float fControl = 0.0f;
    std::vector<uint64_t> fAtom; // 8-byte aligned
};

} // namespace

int main(int iArgc, char** iArgv)
{
    if (iArgc != 5 && iArgc != 6)
    {
        std::fprintf(stderr, "usage: %s BUNDLE_DIR URI FRAMES BLOCK [OUT.raw]\n", iArgv[0]);
        return 2;
    }
    std::FILE* raw = iArgc == 6 ? std::fopen(iArgv[5], "wb") : nullptr;
    if (iArgc == 6 && raw == nullptr)
        return 2;
    std::string bundle = iArgv[1];
    if (bundle.empty() || bundle.back() != '/')
        bundle += '/';
    const int frames = std::atoi(iArgv[3]);
    const int block = std::atoi(iArgv[4]);
    if (frames <= 0 || block <= 0)
        return 2;
    const double rate = 48000.0;

    LilvWorld* world = lilv_world_new();
    LilvNode* bundleUri = lilv_new_file_uri(world, nullptr, bundle.c_str());
    lilv_world_load_bundle(world, bundleUri);
    LilvNode* pluginUri = lilv_new_uri(world, iArgv[2]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri);
    if (plugin == nullptr)
    {
        std::fprintf(stderr, "no plug-in %s in %s\n", iArgv[2], bundle.c_str());
        return 3;
    }

    sUridMap uris;
    LV2_URID_Map map{&uris, &sUridMap::map};
    LV2_URID_Unmap unmap{&uris, &sUridMap::unmap};
    int32_t maxBlock = block;
    int32_t minBlock = 1;
    int32_t sequenceSize = kAtomBytes;
    float sampleRate = static_cast<float>(rate);
    const LV2_URID atomInt = map.map(&uris, LV2_ATOM__Int);
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, map.map(&uris, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atomInt, &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, map.map(&uris, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), atomInt, &minBlock},
        {LV2_OPTIONS_INSTANCE, 0, map.map(&uris, LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), atomInt, &sequenceSize},
        {LV2_OPTIONS_INSTANCE, 0, map.map(&uris, LV2_PARAMETERS__sampleRate), sizeof(float),
         map.map(&uris, LV2_ATOM__Float), &sampleRate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[] = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

    LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, features);
    if (instance == nullptr)
    {
        std::fprintf(stderr, "the plug-in refused to instantiate\n");
        return 4;
    }

    LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* controlClass = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
    LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    const LV2_URID sequenceType = map.map(&uris, LV2_ATOM__Sequence);
    const LV2_URID chunkType = map.map(&uris, LV2_ATOM__Chunk);

    const uint32_t portCount = lilv_plugin_get_num_ports(plugin);
    std::vector<sPort> ports(portCount);
    std::vector<float> defaults(portCount, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    int latencyPort = -1;
    for (uint32_t i = 0; i < portCount; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool input = lilv_port_is_a(plugin, port, inputClass);
        sPort& p = ports[i];
        if (lilv_port_is_a(plugin, port, audioClass))
        {
            p.fKind = input ? sPort::kAudioIn : sPort::kAudioOut;
            p.fAudio.assign(static_cast<std::size_t>(block), 0.0f);
            lilv_instance_connect_port(instance, i, p.fAudio.data());
        }
        else if (lilv_port_is_a(plugin, port, controlClass))
        {
            p.fKind = sPort::kControl;
            p.fControl = std::isnan(defaults[i]) ? 0.0f : defaults[i];
            const LilvNode* symbol = lilv_port_get_symbol(plugin, port);
            if (!input && std::strcmp(lilv_node_as_string(symbol), "latency") == 0)
                latencyPort = static_cast<int>(i);
            lilv_instance_connect_port(instance, i, &p.fControl);
        }
        else if (lilv_port_is_a(plugin, port, atomClass))
        {
            p.fKind = input ? sPort::kAtomIn : sPort::kAtomOut;
            p.fAtom.assign(kAtomBytes / sizeof(uint64_t), 0);
            lilv_instance_connect_port(instance, i, p.fAtom.data());
        }
        else
            lilv_instance_connect_port(instance, i, nullptr);
    }

    lilv_instance_activate(instance);
    double peak = 0.0;
    bool finite = true;
    int done = 0;
    int inputIndex = 0;
    while (done < frames)
    {
        const int n = std::min(block, frames - done);
        inputIndex = 0;
        for (sPort& p : ports)
        {
            if (p.fKind == sPort::kAudioIn)
            {
                for (int k = 0; k < n; ++k)
                    p.fAudio[static_cast<std::size_t>(k)] =
                        0.25f * std::sin(0.05f * static_cast<float>(done + k)) * (inputIndex == 0 ? 1.0f : -1.0f);
                ++inputIndex;
            }
            else if (p.fKind == sPort::kAtomIn)
            {
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(p.fAtom.data());
                sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
                sequence->atom.type = sequenceType;
                sequence->body.unit = 0;
                sequence->body.pad = 0;
            }
            else if (p.fKind == sPort::kAtomOut)
            {
                auto* atom = reinterpret_cast<LV2_Atom*>(p.fAtom.data());
                atom->size = kAtomBytes - sizeof(LV2_Atom);
                atom->type = chunkType;
            }
        }
        lilv_instance_run(instance, static_cast<uint32_t>(n));
        for (const sPort& p : ports)
            if (p.fKind == sPort::kAudioOut)
                for (int k = 0; k < n; ++k)
                {
                    const float v = p.fAudio[static_cast<std::size_t>(k)];
                    finite = finite && std::isfinite(v);
                    peak = std::max(peak, static_cast<double>(std::fabs(v)));
                }
        if (raw != nullptr)
            for (int k = 0; k < n; ++k)
                for (const sPort& p : ports)
                    if (p.fKind == sPort::kAudioOut)
                        std::fwrite(&p.fAudio[static_cast<std::size_t>(k)], sizeof(float), 1, raw);
        done += n;
    }
    lilv_instance_deactivate(instance);
    const float latency = latencyPort >= 0 ? ports[static_cast<std::size_t>(latencyPort)].fControl : -1.0f;
    lilv_instance_free(instance);

    if (raw != nullptr)
        std::fclose(raw);
    std::printf("frames=%d latency=%g peak=%g finite=%d\n", done, static_cast<double>(latency), peak, finite ? 1 : 0);

    lilv_node_free(audioClass);
    lilv_node_free(controlClass);
    lilv_node_free(atomClass);
    lilv_node_free(inputClass);
    lilv_node_free(pluginUri);
    lilv_node_free(bundleUri);
    lilv_world_free(world);
    return 0;
}
