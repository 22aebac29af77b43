/*
 * Turns a host value into display text, either through the parameter's metadata or through a chain
 * of style formulas, and snaps switch values to 0 or 1. The formulas work in single precision, and
 * the result is widened to double only for printing. No state is kept between calls.
 */
#include "Instance/HostParamText.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

std::string printed(const char* iFormat, float iValue)
{
    char text[64];
    std::snprintf(text, sizeof(text), iFormat, static_cast<double>(iValue));
    return text;
}

/// 20 dB-ish gain laws of the sdb and kdb styles: (v x a - b) - 1 / v.
std::string gainLawText(float iValue, float iSlope, float iOffset)
{
    // Zero, negative values and NaN all fail this test, which also keeps the division below away
    // from zero.
    if (!(iValue > 0.0f))
        return "-inf";
    return printed("%.2f dB", (iValue * iSlope - iOffset) - 1.0f / iValue);
}

} // namespace

std::string formatHostTextStyle(const std::string& iStyle, float v)
{
    if (iStyle == "%")
        return printed("%.0f%%", v * 100.0f);
    if (iStyle == "+-%")
        return printed("%.0f%%", (v - 0.5f) * 200.0f);
    // At 0.5 this gives 20 - 29 - 2 = -11.00 dB, and at 1 it gives 10.00 dB.
    if (iStyle == "sdb")
        return gainLawText(v, 40.0f, 29.0f);
    if (iStyle == "kdb")
        return gainLawText(v, 18.0f, 7.0f);
    // Exponential sweep: 0 gives 20 Hz, 0.5 about 632 Hz and 1 gives 20000 Hz.
    if (iStyle == "lhz")
        return printed("%.0f Hz", 20.0f * std::exp(v * std::log(1000.0f)));
    if (iStyle == "swi")
        return v >= 0.5f ? "on" : "off";
    if (iStyle == "pan")
    {
        if (v < 0.5f)
            return printed("<%.0f", (0.5f - v) * 200.0f);
        if (v > 0.5f)
            return printed(">%.0f", (v - 0.5f) * 200.0f);
        return "0";
    }
    // Falls as the value rises: 0 gives 12.00 st and 1 gives -12.00 st.
    if (iStyle == "st")
        return printed("%.2f st", (0.5f - v) * 24.0f);
    if (iStyle == "eqg")
        return printed("%.2f dB", (0.5f - v) * 48.0f);
    // Runs from 0.10 to 10.00, with 1.00 at the midpoint.
    if (iStyle == "eqq")
        return printed("%.2f", 0.1f * std::exp(v * std::log(100.0f)));
    if (iStyle == "idb")
        return printed("%.1f dB", (v - 0.5f) * 24.0f);
    if (iStyle == "rdb")
        return printed("%.2f dB", (v - 0.5f) * 36.0f);
    if (iStyle == "tdb")
        return printed("%.0f dB", (v - 1.0f) * 50.0f);
    if (iStyle == "hms")
        return printed("%.0f ms", v * 90.0f + 10.0f);
    return printed("%.2f", v);
}

std::string formatHostParamText(const cHostExposedParamTextStyle& iStyle, float iValue)
{
    if (!iStyle.fUseHostTextStyle)
        return iStyle.fMetaData.formatValue(iValue);
    return formatHostTextStyle(iStyle.fHostTextStyle, iValue);
}

float switchedHostValue(eHostSwitch iSwitch, float iValue)
{
    switch (iSwitch)
    {
        // The two switch rules differ only at exactly 0.5, which gives 1 here and 0 in the next
        // case.
        case eHostSwitch::kOnFromHalf: return iValue >= 0.5f ? 1.0f : 0.0f;
        case eHostSwitch::kOnAboveHalf: return iValue > 0.5f ? 1.0f : 0.0f;
        case eHostSwitch::kNone: break;
    }
    return iValue;
}
