#pragma once
// What blocks ask of the process's sample services: the sample manager and
// the kit-piece stacks that the kit-piece load made (SampleStacks/
// KitPieceScan.h), and the ids of stroke names. The framework globals
// implement it; a block reaches it through its construct record and never
// sees the rest of the globals, so blocks and their tests need no globals
// object (tests hand a double of their own).
//
// Threads: the load publishes one complete sKitPieceStackSet and never
// changes it afterwards. The lookups take no lock and allocate nothing, so
// the audio thread may call them at any time; before the load has published
// they find nothing. They are virtual calls: blocks make them per note or per
// batch, never per sample.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

class iAESampleManager;
class iMultiSample;

/// What one kit-piece load made: complete and never changed once published.
struct sKitPieceStackSet
{
    /// Declared first, so it goes after the stacks (which hold it as well).
    std::shared_ptr<iAESampleManager> fSampleManager;
    std::set<int32_t> fKitPieceIds;
    /// Kit piece id -> stroke id -> stack.
    std::map<int32_t, std::map<int32_t, std::shared_ptr<iMultiSample>>> fStacks;
    /// Stroke names ("000" to "126" for notes, then named strokes) -> id.
    std::map<std::string, int32_t> fStrokeTypes;
};

class iSampleServices
{
public:
    virtual ~iSampleServices() = default;

    /// The process's sample manager made by the kit-piece load; null before.
    virtual std::shared_ptr<iAESampleManager> getSampleManager() = 0;
    /// The stack of the kit piece and stroke id; null when there is none.
    virtual std::shared_ptr<iMultiSample> getKitPieceStack(int32_t iKitPieceId, int32_t iStrokeId) = 0;
    /// The stroke id of a stroke name ("036", "snr"); -1 when not registered.
    virtual int32_t strokeTypeNameToId(const std::string& iName) = 0;
};

/// The stack of the kit piece and stroke id in iSet; null when iSet is null
/// or has none.
inline std::shared_ptr<iMultiSample> findKitPieceStack(const sKitPieceStackSet* iSet, int32_t iKitPieceId,
                                                       int32_t iStrokeId)
{
    if (iSet == nullptr)
        return nullptr;
    const auto piece = iSet->fStacks.find(iKitPieceId);
    if (piece == iSet->fStacks.end())
        return nullptr;
    const auto stroke = piece->second.find(iStrokeId);
    return stroke == piece->second.end() ? nullptr : stroke->second;
}

/// The stroke id of the name in iSet; -1 when iSet is null or lacks it.
inline int32_t findStrokeTypeId(const sKitPieceStackSet* iSet, const std::string& iName)
{
    if (iSet == nullptr)
        return -1;
    const auto found = iSet->fStrokeTypes.find(iName);
    return found == iSet->fStrokeTypes.end() ? -1 : found->second;
}
