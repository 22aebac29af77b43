#pragma once
// Small helpers shared by the routing blocks: reading their arguments texts
// and turning model floats into integers without undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Model {
class iStore;
}

namespace Block {

struct cConstructInfo;

/// Truncates toward zero like a C cast, but a NaN gives 0 and values beyond
/// the int range give its limits (model values can be anything).
int truncateToInt(float iValue);

/// The optional channel head "#i" (follow "NumInChannels") or "#<digit>"
/// (that many channels) at the start of an arguments text.
struct cChannelHead
{
    bool fFollowsInput = false;
    int fChannels = -1;      ///< -1: no digit given
    std::size_t fLength = 0; ///< characters the head takes (0, 1 or 2)
};
cChannelHead parseChannelHead(const std::string& iArguments);

/// The cells of the first row of a comma-separated arguments text (quote '"',
/// line ends LF and CR).
std::vector<std::string> argumentCells(const std::string& iArguments);
/// The cell read as a base-10 integer (leading number, 0 when there is none).
int cellToInt(const std::string& iCell);

/// The record's model store; a block that needs one and has none fails with
/// a clear message instead of dereferencing null.
Model::iStore& requireModel(const cConstructInfo& iInfo);

} // namespace Block
