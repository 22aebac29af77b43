#pragma once
// A model set turned into a plug-state map and back: what the instance's
// getState / setState, the reboot proxy and the GUI's presets exchange. A set
// is a string object named "Set_..." whose bytes are 32-bit object ids.
//
// Numbers are written with "%.9g" (nine significant digits: a float read back
// is bit-identical) and read as decimal numbers with a period, both
// independent of the process's C locale.
//
// Any thread. setPlugState writes model values that the audio thread reads
// lock-free; the instance serialises concurrent loads with its named lock.
#include "Model/Store.h"
#include "PlugWrap/PlugWrap.h"

#include <functional>
#include <string>

/// Adds (or overwrites) one entry per member of the set: the member's name
/// to its string, or to its float formatted "%.9g". A missing set throws the
/// model's "No such model param: " error.
void getPlugState(Model::iStore& ioModel, PlugWrap::tPlugState& ioState, const std::string& iSetName);

/// Applies the map to the set's members when its "StateProductName" equals
/// the model's, or one of the cells of the first row of the model's
/// "StateCompatibleProducts" (comma-separated). A map or a model without
/// "StateProductName" is refused like another product: "Got incompatible
/// state" under verbose tracing and nothing changes. An accepted map sets
/// every member found in it, every other member to its default (its
/// ".Default" object, else its ".meta" default, else 0 or ""), then raises
/// "SetStateCounter" by 1. A float member's text that holds no number, a
/// value that is not finite, or for a member of "Set_HostExposed" a value
/// outside 0..1 is refused: "State value refused: NAME = \"TEXT\" (<why>),
/// set to its default" is traced, and reported to a host tool
/// (LogUtils/HostEvents.h), and the member takes its default, as when
/// missing. A value outside the member's range in force is held to it
/// (Model::holdToRange, "... gets V from a state, ..."), a default outside
/// it too ("... gets V from its default, ..."); a default a member may not
/// hold gives 0. A member that is an end of a key's range
/// (Model::isValueRangeEnd) is left as it is: the range in force is the
/// product's, whatever the state holds. A missing set or counter throws the model's "No such model
/// param: " error (the counter's after the members were set).
void setPlugState(Model::iStore& ioModel, const PlugWrap::tPlugState& iState, const std::string& iSetName);
/// The same, leaving every member for which iSkip answers true as it is
/// (neither set nor reset to its default).
void setPlugState(Model::iStore& ioModel, const PlugWrap::tPlugState& iState, const std::string& iSetName,
                  const std::function<bool(int32_t)>& iSkip);

/// "%.9g" of the float as the C locale prints it.
std::string formatStateFloat(float iValue);
/// The leading decimal number of the text as the C locale's strtod reads it
/// (leading blanks, sign, exponent; no number gives 0), as float; beyond the
/// float range an infinity.
float parseStateFloat(const char* iText);
/// The same, answering whether the text began with a number at all.
bool parseStateNumber(const char* iText, float& oValue);
