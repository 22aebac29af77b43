#pragma once
// How a host parameter's value is shown to the host: by the metadata of the
// parameter (its "@format" text or its named values) or, when the metadata
// has neither, by a named readout style kept in the object named after the
// parameter with ".HostTextStyle" appended ("%", "sdb", "lhz", ...).
// Any thread; no state.
#include "Model/MetaData.h"

#include <cstdint>
#include <string>

struct cHostExposedParamTextStyle
{
    /// False when the metadata supplies the readout.
    bool fUseHostTextStyle = true;
    /// The style name, such as "sdb".
    std::string fHostTextStyle;
    /// Parsed from the parameter's ".meta" text, quoted part included.
    Model::cMetaData fMetaData;
};

/// The display text of iValue (0 to 1) in the named style; an unknown style
/// gives "%.2f". Single-precision arithmetic, as the host has always seen it.
std::string formatHostTextStyle(const std::string& iStyle, float iValue);

/// The display text of iValue for the parameter: the metadata's own text
/// when it supplies the readout, else the style's.
std::string formatHostParamText(const cHostExposedParamTextStyle& iStyle, float iValue);

/// A host parameter that is a switch, by where its readout turns on: style
/// "swi" shows "on" from 0.5, an AAX host's "Solo" or "Mute" "On" above it.
/// Hosts are told a switch has 2 steps, and a value between the two ends
/// switches as its readout says.
enum class eHostSwitch : uint8_t
{
    kNone,
    kOnFromHalf,
    kOnAboveHalf
};

/// The value a host value iValue (0 to 1) gives the parameter: 1 where the
/// switch is on, else 0; iValue itself for a parameter that is no switch.
float switchedHostValue(eHostSwitch iSwitch, float iValue);
