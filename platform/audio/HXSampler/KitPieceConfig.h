#pragma once
// The kit-piece sampler's configuration: the block's argument text (output
// ports, kit-piece slots with their channel routing, and the keymap) parsed
// once, on the message thread while the block is built, into one
// scAEGlobals that the block, its slot parameters and its voices share.
// After parsing the object is read-only, so the audio thread reads it
// without locks; parsing itself allocates and throws xKWFormatException.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class cKWTable;
namespace Model {
class iStore;
}

namespace Block {

struct cConstructInfo;

/// Slot channels: one "MonoMix" column and eight _L/_R pairs.
constexpr int kKPSlotChannels = 17;
/// Keymap entries per note number, all MIDI channels together.
constexpr int kKPKeyMapEntries = 24;
/// MIDI note numbers with a keymap list.
constexpr int kKPNotes = 128;

/// One output port of the block.
struct cAEKPPortSpec
{
    /// The port's name.
    std::string fName;
    /// Channel count as written.
    int fChannelCount = 0;
    /// Output channel index of each of the port's channels, in column order.
    std::vector<int> fChannels;
};

/// One kit-piece slot.
struct cAEKPSlot
{
    /// Position in scAEGlobals::fSlots.
    int fIndex = 0;
    /// Framework stroke id of each stroke type the keymap uses with this
    /// slot, in byte-wise order of the stroke texts; -1 for an unknown one.
    std::vector<int> fStrokeKeys;
    /// Number of those stroke types.
    int fStrokeCount = 0;
    /// Index into scAEGlobals::fGroupNames.
    int fVoiceStealingGroup = 0;
    /// The slot's name.
    std::string fName;
    /// Output channel of each slot channel; -1 = not routed.
    std::array<int, kKPSlotChannels> fChannelMap{};
};

/// One keymap row.
struct cAEKPKeyMapEntry
{
    /// 0 = any MIDI channel, 1 to 16 = that channel.
    int fChannel = 0;
    /// Index of the slot.
    int fSlot = 0;
    /// The stroke type, at most three characters and a NUL.
    char fStrokeType[4] = {};
    /// Voice group: a letter's code, a three-digit stroke's own group, 0 = none.
    int fGroup = 0;
    /// Choke group: a letter's code, 0 = none.
    int fChokeGroup = 0;
    /// Model id of the gain fader; -1 = none.
    int fGainParamId = -1;
    /// Written in parentheses: tied to the plain entry before it.
    bool fLinkedToPrevious = false;
    /// The choke cell began with "<".
    bool fChokeFollowsLevel = false;
    /// Controller of the controller gain; -1 = none.
    int fCCNumber = -1;
    /// The controller gain is inverted.
    bool fCCInvert = false;
    /// Gamma of the controller gain.
    float fCCGamma = 1.0f;
    /// Index of the stroke type in the slot's sorted list; -1 ends a note's list.
    int fStrokeIndex = -1;
    /// The slot's voice-stealing group.
    int fVoiceStealingGroup = -1;
};

/// Everything the configuration declares.
struct scAEGlobals
{
    /// Output channel name to output channel index, in order of first appearance.
    std::map<std::string, int> fChannelIndex;
    /// Output ports in row order.
    std::vector<cAEKPPortSpec> fOutputPorts;
    /// Voice-stealing group names by index.
    std::vector<std::string> fGroupNames;
    /// Slots in row order.
    std::vector<std::shared_ptr<cAEKPSlot>> fSlots;
    /// Per note the keymap entries in row order, ended by fStrokeIndex < 0.
    std::array<std::array<cAEKPKeyMapEntry, kKPKeyMapEntries>, kKPNotes> fKeyMap{};
    /// The keymap rows as read, by note; a note outside 0..127 is kept here
    /// but enters no list.
    std::multimap<int, cAEKPKeyMapEntry> fKeyMapRows;
};

/// Stroke text to framework stroke id (-1 when unknown).
using tStrokeIdLookup = std::function<int32_t(const std::string&)>;

/// Fills the fresh oGlobals from the table; oChannelNames receives the slot
/// channel names (the _L headers without suffix). Gain faders of the keymap
/// are found or created in ioStore. Throws xKWFormatException.
void parseKitPieceConfiguration(const cKWTable& iTable, Model::iStore& ioStore, const tStrokeIdLookup& iStrokeIds,
                                scAEGlobals& oGlobals, std::vector<std::string>& oChannelNames);
/// As above with the model and the framework globals of the construct
/// information (no globals: every stroke id is -1).
void parseKitPieceConfiguration(const cKWTable& iTable, const cConstructInfo& iInfo, scAEGlobals& oGlobals,
                                std::vector<std::string>& oChannelNames);

} // namespace Block
