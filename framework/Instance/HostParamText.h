#pragma once
// How a host parameter's value is shown to the host: by the metadata of the
// parameter (its "@format" text or its named values) or, when the metadata
// has neither, by a named readout style kept in the object named after the
// parameter with ".HostTextStyle" appended ("%", "sdb", "lhz", ...).
// Any thread; no state.
#include "Model/MetaData.h"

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
