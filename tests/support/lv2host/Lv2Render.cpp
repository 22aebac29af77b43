// A minimal LV2 host for tests, on lilv: loads one bundle, instantiates the
// plug-in with the features JUCE's LV2 client requires (URID map and unmap,
// options with the block lengths and the sample rate, bounded block length),
// connects every port (empty atom sequences, control defaults), renders a
// stereo sine through it in fixed blocks and prints what came out:
//   frames=<n> latency=<samples> peak=<max |out|> finite=<0|1>
// Usage: pevrel_test_lv2render BUNDLE_DIR URI FRAMES BLOCK [OUT.raw]
// With OUT.raw the output ports' samples are also written there, frame by
// frame (one native float per output port), latency included.
//
// pevrel_test_lv2render BUNDLE_DIR URI describe
// prints what the bundle declares, without loading the binary: one line
// "ui <ui uri> <ui class>" per UI, then one line per parameter the plug-in
// declares writable, "param <uri> label=<label> default=<d> min=<m> max=<M>",
// then one line per event type an atom port supports, "supports <port symbol>
// <in|out> <event type uri>".
//
// pevrel_test_lv2render BUNDLE_DIR URI restore PARAMETER VALUE
// saves the state after one block, sets the parameter (its URI) to VALUE
// through a patch:Set message, runs a block, restores the saved state, runs
// a block and prints each patch:Set the plug-in sent after the restore:
// "set <parameter uri> <value>" (a switch's boolean as 0 or 1).
//
// pevrel_test_lv2render BUNDLE_DIR URI activate-after-set PARAMETER VALUE SILENT FRAMES OUT.raw
// runs SILENT blocks of silence at the defaults, one more carrying a
// patch:Set of the parameter to VALUE, deactivates and activates the
// instance again, then renders FRAMES of the sine into OUT.raw (blocks of
// 512) and prints "frames=<n> peak=<max |out|> finite=<0|1>".
//
// pevrel_test_lv2render BUNDLE_DIR URI automate FRAMES BLOCK OUT.raw [PARAMETER@FRAME=VALUE ...]
// renders FRAMES of the sine in blocks of BLOCK into OUT.raw, as the plain
// render does, each block's atom input carrying a patch:Set of PARAMETER (its
// URI) to VALUE for every change whose FRAME (counted from the first frame
// rendered) falls in it, at that frame's offset in the block; it prints
// "frames=<n> peak=<max |out|> finite=<0|1>". Two more arguments may stand
// among the changes: "unit=frames", "unit=beats", "unit=<number>" or
// "unit=unset" writes each sequence's unit as atom:frameTime, as
// atom:beatTime, as that number, or leaves its bytes unwritten (undefined to
// valgrind), as Ardour does (the default is 0);
// "host=ardour" offers the plug-in a feature of Ardour's as well.
//
// pevrel_test_lv2render BUNDLE_DIR URI malformed SHAPE FRAMES BLOCK OUT.raw [PARAMETER@FRAME=VALUE ...]
// renders as automate does, but the first block's sequence ends in an event
// whose stated sizes run past the sequence's end (SHAPE: header, body, huge
// or value; see appendMalformedEvent), and the sequence's last byte is the
// last before a page the process may not read: a plug-in that reads that
// event by its stated size faults there.
//
// Exit 0 on success, 2 on bad arguments, 3 when the plug-in is missing, 4
// when it refuses to instantiate, 5 when its state cannot be saved.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_UNDEFINED(iAddress, iBytes) ((void)(iAddress), (void)(iBytes))
#endif
#include <sys/mman.h>
#include <unistd.h>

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

/// The plug-in, its features and its ports, for the life of the program
/// (the features point into it: it never moves).
struct sHost
{
    LilvWorld* fWorld = nullptr;
    const LilvPlugin* fPlugin = nullptr;
    sUridMap fUris;
    LV2_URID_Map fMap{&fUris, &sUridMap::map};
    LV2_URID_Unmap fUnmap{&fUris, &sUridMap::unmap};
    int32_t fMaxBlock = 0;
    int32_t fMinBlock = 1;
    int32_t fSequenceSize = kAtomBytes;
    float fSampleRate = 48000.0f;
    std::vector<LV2_Options_Option> fOptions;
    LV2_Feature fMapFeature{LV2_URID__map, &fMap};
    LV2_Feature fUnmapFeature{LV2_URID__unmap, &fUnmap};
    LV2_Feature fOptionsFeature{LV2_OPTIONS__options, nullptr};
    LV2_Feature fBoundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    /// A feature only Ardour offers, for "host=ardour" (else the list ends
    /// before it).
    LV2_Feature fArdourFeature{"http://ardour.org/lv2/threads/#schedule", nullptr};
    const LV2_Feature* fFeatures[6] = {&fMapFeature, &fUnmapFeature, &fOptionsFeature, &fBoundedFeature, nullptr,
                                       nullptr};
    /// How each sequence's unit is written: "" (0), "frames", "beats" or
    /// "unset".
    std::string fUnit;
    LilvInstance* fInstance = nullptr;
    std::vector<sPort> fPorts;
    int fLatencyPort = -1;

    sHost() = default;
    sHost(const sHost&) = delete;
    sHost& operator=(const sHost&) = delete;
    ~sHost()
    {
        if (fInstance != nullptr)
            lilv_instance_free(fInstance);
        if (fWorld != nullptr)
            lilv_world_free(fWorld);
    }

    LV2_URID urid(const char* iUri) { return fMap.map(&fUris, iUri); }
};

/// Loads the bundle; 3 when it holds no plug-in of that URI.
int openPlugin(sHost& ioHost, std::string iBundle, const char* iUri)
{
    if (iBundle.empty() || iBundle.back() != '/')
        iBundle += '/';
    ioHost.fWorld = lilv_world_new();
    LilvNode* bundleUri = lilv_new_file_uri(ioHost.fWorld, nullptr, iBundle.c_str());
    lilv_world_load_bundle(ioHost.fWorld, bundleUri);
    LilvNode* pluginUri = lilv_new_uri(ioHost.fWorld, iUri);
    ioHost.fPlugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(ioHost.fWorld), pluginUri);
    lilv_node_free(pluginUri);
    lilv_node_free(bundleUri);
    if (ioHost.fPlugin != nullptr)
        return 0;
    std::fprintf(stderr, "no plug-in %s in %s\n", iUri, iBundle.c_str());
    return 3;
}

/// Instantiates for blocks of at most iBlock frames and connects every port;
/// false when the plug-in refuses.
bool instantiate(sHost& ioHost, int iBlock)
{
    ioHost.fMaxBlock = iBlock;
    const LV2_URID atomInt = ioHost.urid(LV2_ATOM__Int);
    ioHost.fOptions = {
        {LV2_OPTIONS_INSTANCE, 0, ioHost.urid(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atomInt, &ioHost.fMaxBlock},
        {LV2_OPTIONS_INSTANCE, 0, ioHost.urid(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), atomInt, &ioHost.fMinBlock},
        {LV2_OPTIONS_INSTANCE, 0, ioHost.urid(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), atomInt,
         &ioHost.fSequenceSize},
        {LV2_OPTIONS_INSTANCE, 0, ioHost.urid(LV2_PARAMETERS__sampleRate), sizeof(float), ioHost.urid(LV2_ATOM__Float),
         &ioHost.fSampleRate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    ioHost.fOptionsFeature.data = ioHost.fOptions.data();
    ioHost.fInstance = lilv_plugin_instantiate(ioHost.fPlugin, ioHost.fSampleRate, ioHost.fFeatures);
    if (ioHost.fInstance == nullptr)
    {
        std::fprintf(stderr, "the plug-in refused to instantiate\n");
        return false;
    }

    LilvWorld* world = ioHost.fWorld;
    const LilvPlugin* plugin = ioHost.fPlugin;
    LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* controlClass = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
    LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    const uint32_t portCount = lilv_plugin_get_num_ports(plugin);
    ioHost.fPorts.assign(portCount, sPort());
    std::vector<float> defaults(portCount, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    for (uint32_t i = 0; i < portCount; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool input = lilv_port_is_a(plugin, port, inputClass);
        sPort& p = ioHost.fPorts[i];
        if (lilv_port_is_a(plugin, port, audioClass))
        {
            p.fKind = input ? sPort::kAudioIn : sPort::kAudioOut;
            p.fAudio.assign(static_cast<std::size_t>(iBlock), 0.0f);
            lilv_instance_connect_port(ioHost.fInstance, i, p.fAudio.data());
        }
        else if (lilv_port_is_a(plugin, port, controlClass))
        {
            p.fKind = sPort::kControl;
            p.fControl = std::isnan(defaults[i]) ? 0.0f : defaults[i];
            const LilvNode* symbol = lilv_port_get_symbol(plugin, port);
            if (!input && std::strcmp(lilv_node_as_string(symbol), "latency") == 0)
                ioHost.fLatencyPort = static_cast<int>(i);
            lilv_instance_connect_port(ioHost.fInstance, i, &p.fControl);
        }
        else if (lilv_port_is_a(plugin, port, atomClass))
        {
            p.fKind = input ? sPort::kAtomIn : sPort::kAtomOut;
            p.fAtom.assign(kAtomBytes / sizeof(uint64_t), 0);
            lilv_instance_connect_port(ioHost.fInstance, i, p.fAtom.data());
        }
        else
            lilv_instance_connect_port(ioHost.fInstance, i, nullptr);
    }
    lilv_node_free(audioClass);
    lilv_node_free(controlClass);
    lilv_node_free(atomClass);
    lilv_node_free(inputClass);
    return true;
}

/// The sequence's unit as "unit=..." asked.
void writeUnit(sHost& ioHost, LV2_Atom_Sequence& ioSequence)
{
    if (ioHost.fUnit == "frames")
        ioSequence.body.unit = ioHost.urid(LV2_ATOM__frameTime);
    else if (ioHost.fUnit == "beats")
        ioSequence.body.unit = ioHost.urid(LV2_ATOM__beatTime);
    else if (ioHost.fUnit == "unset")
        VALGRIND_MAKE_MEM_UNDEFINED(&ioSequence.body.unit, sizeof(ioSequence.body.unit));
    else if (!ioHost.fUnit.empty())
        ioSequence.body.unit = static_cast<LV2_URID>(std::strtoul(ioHost.fUnit.c_str(), nullptr, 10));
}

/// Empties the atom inputs (or fills them with the one sequence given) and
/// offers the outputs their whole buffer.
void prepareAtoms(sHost& ioHost, const LV2_Atom_Sequence* iInput = nullptr)
{
    for (sPort& p : ioHost.fPorts)
        if (p.fKind == sPort::kAtomIn)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(p.fAtom.data());
            if (iInput != nullptr)
            {
                std::memcpy(sequence, iInput, sizeof(LV2_Atom) + iInput->atom.size);
                writeUnit(ioHost, *sequence);
            }
            else
            {
                sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
                sequence->atom.type = ioHost.urid(LV2_ATOM__Sequence);
                sequence->body.unit = 0;
                sequence->body.pad = 0;
            }
        }
        else if (p.fKind == sPort::kAtomOut)
        {
            auto* atom = reinterpret_cast<LV2_Atom*>(p.fAtom.data());
            atom->size = kAtomBytes - sizeof(LV2_Atom);
            atom->type = ioHost.urid(LV2_ATOM__Chunk);
        }
}

/// A host parameter change at a frame of the rendering.
struct sTimedChange
{
    std::string fParameter;
    int fFrame = 0;
    float fValue = 0.0f;
};

/// A sequence holding one patch:Set per change, each at its frame, as a
/// host sends them.
std::vector<uint64_t> patchSets(sHost& ioHost, const std::vector<sTimedChange>& iChanges, int iFirstFrame)
{
    std::vector<uint64_t> message(kAtomBytes / sizeof(uint64_t), 0);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &ioHost.fMap);
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(message.data()), kAtomBytes);
    LV2_Atom_Forge_Frame sequenceFrame;
    lv2_atom_forge_sequence_head(&forge, &sequenceFrame, 0);
    for (const sTimedChange& change : iChanges)
    {
        lv2_atom_forge_frame_time(&forge, change.fFrame - iFirstFrame);
        LV2_Atom_Forge_Frame objectFrame;
        lv2_atom_forge_object(&forge, &objectFrame, 0, ioHost.urid(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, ioHost.urid(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, ioHost.urid(change.fParameter.c_str()));
        lv2_atom_forge_key(&forge, ioHost.urid(LV2_PATCH__value));
        lv2_atom_forge_float(&forge, change.fValue);
        lv2_atom_forge_pop(&forge, &objectFrame);
    }
    lv2_atom_forge_pop(&forge, &sequenceFrame);
    return message;
}

/// Appends to ioSequence (a well-formed sequence, as patchSets makes it) one
/// event whose stated sizes run past the sequence's new end, as iShape says:
///   header: only the event's time fits; its size and type lie past the end;
///   body:   a chunk whose stated size runs 4 KB past the end;
///   huge:   a chunk that states a size of nearly 4 GB;
///   value:  a patch:Set of iParameter whose float value's body lies past
///           the end (the object's own size holds only the value's header).
/// False for an unknown shape.
bool appendMalformedEvent(sHost& ioHost, std::vector<uint64_t>& ioSequence, const std::string& iShape,
                          const std::string& iParameter)
{
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(ioSequence.data());
    sequence->atom.size = lv2_atom_pad_size(sequence->atom.size);
    auto* at = reinterpret_cast<uint8_t*>(&sequence->body) + sequence->atom.size;
    auto* event = reinterpret_cast<LV2_Atom_Event*>(at);
    event->time.frames = 0;
    if (iShape == "header")
    {
        sequence->atom.size += sizeof(event->time);
        return true;
    }
    if (iShape == "body" || iShape == "huge")
    {
        event->body.type = ioHost.urid(LV2_ATOM__Chunk);
        event->body.size = iShape == "huge" ? 0xFFFFFFF0u : 8 + 4096;
        sequence->atom.size += sizeof(LV2_Atom_Event) + 8;
        return true;
    }
    if (iShape != "value")
        return false;
    // The object, its property (a URID, padded to 8 bytes) and the value's
    // property header: the float's 4 bytes would follow.
    auto* object = reinterpret_cast<LV2_Atom_Object*>(&event->body);
    object->atom.type = ioHost.urid(LV2_ATOM__Object);
    object->atom.size = sizeof(LV2_Atom_Object_Body) + 2 * sizeof(LV2_Atom_Property_Body) + 8;
    object->body.id = 0;
    object->body.otype = ioHost.urid(LV2_PATCH__Set);
    auto* property = reinterpret_cast<LV2_Atom_Property_Body*>(object + 1);
    *property = {ioHost.urid(LV2_PATCH__property), 0, {sizeof(LV2_URID), ioHost.urid(LV2_ATOM__URID)}};
    *reinterpret_cast<LV2_URID*>(property + 1) = ioHost.urid(iParameter.c_str());
    auto* value = reinterpret_cast<LV2_Atom_Property_Body*>(reinterpret_cast<uint8_t*>(property + 1) + 8);
    *value = {ioHost.urid(LV2_PATCH__value), 0, {sizeof(float), ioHost.urid(LV2_ATOM__Float)}};
    sequence->atom.size += sizeof(LV2_Atom_Event::time) + sizeof(LV2_Atom) + object->atom.size;
    return true;
}

/// A copy of a sequence whose last byte is the last before a page no one may
/// read; empty (and data() null) when the pages cannot be had.
class cGuardedSequence
{
public:
    explicit cGuardedSequence(const LV2_Atom_Sequence& iSequence)
    {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t bytes = sizeof(LV2_Atom) + iSequence.atom.size;
        fBytes = (bytes + page - 1) / page * page + page;
        void* pages = ::mmap(nullptr, fBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return;
        fPages = static_cast<uint8_t*>(pages);
        uint8_t* guard = fPages + fBytes - page;
        ::mprotect(guard, page, PROT_NONE);
        fSequence = guard - bytes;
        std::memcpy(fSequence, &iSequence, bytes);
    }
    cGuardedSequence(const cGuardedSequence&) = delete;
    cGuardedSequence& operator=(const cGuardedSequence&) = delete;
    ~cGuardedSequence()
    {
        if (fPages != nullptr)
            ::munmap(fPages, fBytes);
    }
    void* data() const { return fSequence; }

private:
    uint8_t* fPages = nullptr;
    std::size_t fBytes = 0;
    uint8_t* fSequence = nullptr;
};

/// What a rendering pass saw on the outputs.
struct sRendered
{
    int fFrames = 0;
    double fPeak = 0.0;
    bool fFinite = true;
};

/// Runs one block of iFrames with ioSequence, ended by the malformed event
/// iShape, connected from guarded pages, then connects the atom inputs
/// back to their own buffers.
void runMalformedBlock(sHost& ioHost, std::vector<uint64_t>& ioSequence, const std::string& iShape,
                       const std::string& iParameter, int iFrames)
{
    prepareAtoms(ioHost);
    if (!appendMalformedEvent(ioHost, ioSequence, iShape, iParameter))
    {
        std::fprintf(stderr, "no malformed event shape %s\n", iShape.c_str());
        std::exit(2);
    }
    const cGuardedSequence guarded(*reinterpret_cast<const LV2_Atom_Sequence*>(ioSequence.data()));
    if (guarded.data() == nullptr)
        std::exit(2);
    for (uint32_t i = 0; i < ioHost.fPorts.size(); ++i)
        if (ioHost.fPorts[i].fKind == sPort::kAtomIn)
            lilv_instance_connect_port(ioHost.fInstance, i, guarded.data());
    lilv_instance_run(ioHost.fInstance, static_cast<uint32_t>(iFrames));
    for (uint32_t i = 0; i < ioHost.fPorts.size(); ++i)
        if (ioHost.fPorts[i].fKind == sPort::kAtomIn)
            lilv_instance_connect_port(ioHost.fInstance, i, ioHost.fPorts[i].fAtom.data());
}

/// Runs iFrames of the stereo sine through the active instance in blocks of
/// iBlock, its outputs also written to iRaw when given; each change goes in
/// the block that holds its frame.
sRendered renderSine(sHost& ioHost, int iFrames, int iBlock, std::FILE* iRaw,
                     const std::vector<sTimedChange>& iChanges = {}, const std::string& iMalformed = "")
{
    LilvInstance* instance = ioHost.fInstance;
    std::vector<sPort>& ports = ioHost.fPorts;
    double peak = 0.0;
    bool finite = true;
    int done = 0;
    int inputIndex = 0;
    while (done < iFrames)
    {
        const int n = std::min(iBlock, iFrames - done);
        inputIndex = 0;
        for (sPort& p : ports)
            if (p.fKind == sPort::kAudioIn)
            {
                for (int k = 0; k < n; ++k)
                    p.fAudio[static_cast<std::size_t>(k)] =
                        0.25f * std::sin(0.05f * static_cast<float>(done + k)) * (inputIndex == 0 ? 1.0f : -1.0f);
                ++inputIndex;
            }
        std::vector<sTimedChange> inBlock;
        for (const sTimedChange& change : iChanges)
            if (change.fFrame >= done && change.fFrame < done + n)
                inBlock.push_back(change);
        std::vector<uint64_t> changes = patchSets(ioHost, inBlock, done);
        if (done == 0 && !iMalformed.empty())
            runMalformedBlock(ioHost, changes, iMalformed, iChanges.empty() ? "" : iChanges.front().fParameter, n);
        else
        {
            prepareAtoms(ioHost, reinterpret_cast<const LV2_Atom_Sequence*>(changes.data()));
            lilv_instance_run(instance, static_cast<uint32_t>(n));
        }
        for (const sPort& p : ports)
            if (p.fKind == sPort::kAudioOut)
                for (int k = 0; k < n; ++k)
                {
                    const float v = p.fAudio[static_cast<std::size_t>(k)];
                    finite = finite && std::isfinite(v);
                    peak = std::max(peak, static_cast<double>(std::fabs(v)));
                }
        if (iRaw != nullptr)
            for (int k = 0; k < n; ++k)
                for (const sPort& p : ports)
                    if (p.fKind == sPort::kAudioOut)
                        std::fwrite(&p.fAudio[static_cast<std::size_t>(k)], sizeof(float), 1, iRaw);
        done += n;
    }
    return {done, peak, finite};
}

int render(sHost& ioHost, int iFrames, int iBlock, std::FILE* iRaw)
{
    if (!instantiate(ioHost, iBlock))
        return 4;
    lilv_instance_activate(ioHost.fInstance);
    const sRendered rendered = renderSine(ioHost, iFrames, iBlock, iRaw);
    lilv_instance_deactivate(ioHost.fInstance);
    const float latency =
        ioHost.fLatencyPort >= 0 ? ioHost.fPorts[static_cast<std::size_t>(ioHost.fLatencyPort)].fControl : -1.0f;
    std::printf("frames=%d latency=%g peak=%g finite=%d\n", rendered.fFrames, static_cast<double>(latency),
                rendered.fPeak, rendered.fFinite ? 1 : 0);
    return 0;
}

int describe(sHost& ioHost)
{
    LilvWorld* world = ioHost.fWorld;
    LilvUIs* uis = lilv_plugin_get_uis(ioHost.fPlugin);
    LILV_FOREACH(uis, i, uis)
    {
        const LilvUI* ui = lilv_uis_get(uis, i);
        const LilvNodes* classes = lilv_ui_get_classes(ui);
        const LilvNode* kind = lilv_nodes_size(classes) > 0 ? lilv_nodes_get(classes, lilv_nodes_begin(classes)) : nullptr;
        std::printf("ui %s %s\n", lilv_node_as_uri(lilv_ui_get_uri(ui)), kind != nullptr ? lilv_node_as_uri(kind) : "-");
    }
    lilv_uis_free(uis);
    LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
    LilvNode* label = lilv_new_uri(world, "http://www.w3.org/2000/01/rdf-schema#label");
    LilvNode* defaultValue = lilv_new_uri(world, LV2_CORE__default);
    LilvNode* minimum = lilv_new_uri(world, LV2_CORE__minimum);
    LilvNode* maximum = lilv_new_uri(world, LV2_CORE__maximum);
    LilvNodes* parameters = lilv_world_find_nodes(world, lilv_plugin_get_uri(ioHost.fPlugin), writable, nullptr);
    LILV_FOREACH(nodes, i, parameters)
    {
        const LilvNode* parameter = lilv_nodes_get(parameters, i);
        auto number = [&](LilvNode* iProperty) {
            LilvNode* value = lilv_world_get(world, parameter, iProperty, nullptr);
            const double result = value != nullptr ? lilv_node_as_float(value) : std::nan("");
            lilv_node_free(value);
            return result;
        };
        LilvNode* name = lilv_world_get(world, parameter, label, nullptr);
        std::printf("param %s label=%s default=%g min=%g max=%g\n", lilv_node_as_uri(parameter),
                    name != nullptr ? lilv_node_as_string(name) : "-", number(defaultValue), number(minimum),
                    number(maximum));
        lilv_node_free(name);
    }
    lilv_nodes_free(parameters);
    LilvNode* supports = lilv_new_uri(world, LV2_ATOM__supports);
    LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(ioHost.fPlugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(ioHost.fPlugin, i);
        LilvNodes* types = lilv_port_get_value(ioHost.fPlugin, port, supports);
        if (types == nullptr)
            continue;
        LILV_FOREACH(nodes, t, types)
        {
            std::printf("supports %s %s %s\n", lilv_node_as_string(lilv_port_get_symbol(ioHost.fPlugin, port)),
                        lilv_port_is_a(ioHost.fPlugin, port, inputClass) ? "in" : "out",
                        lilv_node_as_uri(lilv_nodes_get(types, t)));
        }
        lilv_nodes_free(types);
    }
    for (LilvNode* node : {writable, label, defaultValue, minimum, maximum, supports, inputClass})
        lilv_node_free(node);
    return 0;
}

/// Runs one block of silence with the atom input given (or empty).
void runBlock(sHost& ioHost, int iFrames, const LV2_Atom_Sequence* iInput = nullptr)
{
    prepareAtoms(ioHost, iInput);
    lilv_instance_run(ioHost.fInstance, static_cast<uint32_t>(iFrames));
}

/// A sequence holding one patch:Set of iParameter (its URI) to iValue at
/// frame 0, as a host sends it.
std::vector<uint64_t> patchSet(sHost& ioHost, const char* iParameter, float iValue)
{
    return patchSets(ioHost, {{iParameter, 0, iValue}}, 0);
}

/// As a host that ran the instance before its session's values reached it
/// (Ardour runs a new instance in silence to read its latency, then
/// restores the saved values): iSilent blocks of silence at the defaults,
/// one more carrying the patch:Set, a deactivation and an activation, then
/// iFrames of the sine into iRaw.
int activateAfterSet(sHost& ioHost, const char* iParameter, float iValue, int iSilent, int iFrames, std::FILE* iRaw)
{
    constexpr int kBlock = 512;
    if (!instantiate(ioHost, kBlock))
        return 4;
    lilv_instance_activate(ioHost.fInstance);
    for (int i = 0; i < iSilent; ++i)
        runBlock(ioHost, kBlock);
    const std::vector<uint64_t> message = patchSet(ioHost, iParameter, iValue);
    runBlock(ioHost, kBlock, reinterpret_cast<const LV2_Atom_Sequence*>(message.data()));
    lilv_instance_deactivate(ioHost.fInstance);
    lilv_instance_activate(ioHost.fInstance);
    const sRendered rendered = renderSine(ioHost, iFrames, kBlock, iRaw);
    lilv_instance_deactivate(ioHost.fInstance);
    std::printf("frames=%d peak=%g finite=%d\n", rendered.fFrames, rendered.fPeak, rendered.fFinite ? 1 : 0);
    return 0;
}

/// Renders iFrames of the sine in blocks of iBlock into iRaw with the
/// parameter changes at their frames.
int automate(sHost& ioHost, int iFrames, int iBlock, std::FILE* iRaw, const std::vector<sTimedChange>& iChanges,
             const std::string& iMalformed = "")
{
    if (!instantiate(ioHost, iBlock))
        return 4;
    lilv_instance_activate(ioHost.fInstance);
    const sRendered rendered = renderSine(ioHost, iFrames, iBlock, iRaw, iChanges, iMalformed);
    lilv_instance_deactivate(ioHost.fInstance);
    std::printf("frames=%d peak=%g finite=%d\n", rendered.fFrames, rendered.fPeak, rendered.fFinite ? 1 : 0);
    return 0;
}

/// "PARAMETER@FRAME=VALUE" read into oChange; false when it reads otherwise.
bool readTimedChange(const std::string& iText, sTimedChange& oChange)
{
    const std::size_t at = iText.rfind('@');
    const std::size_t equals = iText.rfind('=');
    if (at == std::string::npos || equals == std::string::npos || equals < at || at == 0)
        return false;
    oChange.fParameter = iText.substr(0, at);
    char* end = nullptr;
    const long frame = std::strtol(iText.c_str() + at + 1, &end, 10);
    if (end != iText.c_str() + equals || frame < 0)
        return false;
    oChange.fFrame = static_cast<int>(frame);
    oChange.fValue = std::strtof(iText.c_str() + equals + 1, &end);
    return *end == '\0' && end != iText.c_str() + equals + 1;
}

int restore(sHost& ioHost, const char* iParameter, float iValue)
{
    constexpr int kBlock = 256;
    if (!instantiate(ioHost, kBlock))
        return 4;
    lilv_instance_activate(ioHost.fInstance);
    runBlock(ioHost, kBlock);
    LilvState* saved = lilv_state_new_from_instance(ioHost.fPlugin, ioHost.fInstance, &ioHost.fMap, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, 0, ioHost.fFeatures);
    if (saved == nullptr)
        return 5;

    // The change the restore undoes, as a host sends it.
    const std::vector<uint64_t> message = patchSet(ioHost, iParameter, iValue);
    runBlock(ioHost, kBlock, reinterpret_cast<const LV2_Atom_Sequence*>(message.data()));

    lilv_state_restore(saved, ioHost.fInstance, nullptr, nullptr, 0, ioHost.fFeatures);
    lilv_state_free(saved);
    runBlock(ioHost, kBlock);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &ioHost.fMap);
    const LV2_URID set = ioHost.urid(LV2_PATCH__Set);
    const LV2_URID property = ioHost.urid(LV2_PATCH__property);
    const LV2_URID value = ioHost.urid(LV2_PATCH__value);
    const LV2_URID floatType = ioHost.urid(LV2_ATOM__Float);
    const LV2_URID boolType = ioHost.urid(LV2_ATOM__Bool);
    for (const sPort& p : ioHost.fPorts)
    {
        if (p.fKind != sPort::kAtomOut)
            continue;
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(p.fAtom.data());
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (!lv2_atom_forge_is_object_type(&forge, event->body.type) || object->body.otype != set)
                continue;
            const LV2_Atom* key = nullptr;
            const LV2_Atom* number = nullptr;
            lv2_atom_object_get(object, property, &key, value, &number, 0);
            if (key == nullptr || number == nullptr || (number->type != floatType && number->type != boolType))
                continue;
            const char* uri = ioHost.fUnmap.unmap(&ioHost.fUris, reinterpret_cast<const LV2_Atom_URID*>(key)->body);
            const double told = number->type == boolType
                                    ? (reinterpret_cast<const LV2_Atom_Bool*>(number)->body != 0 ? 1.0 : 0.0)
                                    : static_cast<double>(reinterpret_cast<const LV2_Atom_Float*>(number)->body);
            std::printf("set %s %g\n", uri != nullptr ? uri : "-", told);
        }
    }
    lilv_instance_deactivate(ioHost.fInstance);
    return 0;
}

} // namespace

int main(int iArgc, char** iArgv)
{
    const bool describing = iArgc == 4 && std::strcmp(iArgv[3], "describe") == 0;
    const bool restoring = iArgc == 6 && std::strcmp(iArgv[3], "restore") == 0;
    const bool activating = iArgc == 9 && std::strcmp(iArgv[3], "activate-after-set") == 0;
    // malformed takes automate's arguments after its shape: read as automate.
    std::string shape;
    std::vector<char*> arguments(iArgv, iArgv + iArgc);
    static char automateMode[] = "automate";
    if (iArgc >= 8 && std::strcmp(iArgv[3], "malformed") == 0)
    {
        shape = iArgv[4];
        arguments.erase(arguments.begin() + 4);
        arguments[3] = automateMode;
        iArgc = static_cast<int>(arguments.size());
        iArgv = arguments.data();
    }
    const bool automating = iArgc >= 7 && std::strcmp(iArgv[3], "automate") == 0;
    const bool rendering = !describing && !restoring && !automating && (iArgc == 5 || iArgc == 6);
    sHost host;
    std::vector<sTimedChange> changes;
    for (int i = 7; automating && i < iArgc; ++i)
    {
        const std::string argument = iArgv[i];
        if (argument.rfind("unit=", 0) == 0)
            host.fUnit = argument.substr(5);
        else if (argument == "host=ardour")
            host.fFeatures[4] = &host.fArdourFeature;
        else if (!readTimedChange(argument, changes.emplace_back()))
            return 2;
    }
    if (!describing && !restoring && !activating && !automating && !rendering)
    {
        std::fprintf(stderr,
                     "usage: %s BUNDLE_DIR URI FRAMES BLOCK [OUT.raw]\n"
                     "       %s BUNDLE_DIR URI describe\n"
                     "       %s BUNDLE_DIR URI restore PARAMETER VALUE\n"
                     "       %s BUNDLE_DIR URI activate-after-set PARAMETER VALUE SILENT FRAMES OUT.raw\n"
                     "       %s BUNDLE_DIR URI automate FRAMES BLOCK OUT.raw [PARAMETER@FRAME=VALUE | unit=U | host=ardour ...]\n"
                     "       %s BUNDLE_DIR URI malformed SHAPE FRAMES BLOCK OUT.raw [PARAMETER@FRAME=VALUE ...]\n",
                     iArgv[0], iArgv[0], iArgv[0], iArgv[0], iArgv[0], iArgv[0]);
        return 2;
    }
    const int frames = rendering || automating ? std::atoi(iArgv[3 + (automating ? 1 : 0)])
                       : activating          ? std::atoi(iArgv[7])
                                             : 0;
    const int block = rendering || automating ? std::atoi(iArgv[4 + (automating ? 1 : 0)]) : 0;
    const int silent = activating ? std::atoi(iArgv[6]) : 0;
    if (((rendering || automating) && (frames <= 0 || block <= 0)) || (activating && (frames <= 0 || silent < 0)))
        return 2;
    std::FILE* raw = nullptr;
    const char* rawPath = rendering && iArgc == 6 ? iArgv[5] : activating ? iArgv[8] : automating ? iArgv[6] : nullptr;
    if (rawPath != nullptr && (raw = std::fopen(rawPath, "wb")) == nullptr)
        return 2;

    int result = openPlugin(host, iArgv[1], iArgv[2]);
    if (result == 0)
    {
        if (describing)
            result = describe(host);
        else if (restoring)
            result = restore(host, iArgv[4], static_cast<float>(std::atof(iArgv[5])));
        else if (automating)
            result = automate(host, frames, block, raw, changes, shape);
        else if (activating)
            result = activateAfterSet(host, iArgv[4], static_cast<float>(std::atof(iArgv[5])), silent, frames, raw);
        else
            result = render(host, frames, block, raw);
    }
    if (raw != nullptr)
        std::fclose(raw);
    return result;
}
