/*
 * Turns a parameter's metadata text into a value curve, and positions on that curve into display
 * text. cMetaData::parse reads up to seven numbers and, when asked, a quoted part; the second
 * number is the curve type, by which cValueCurve::setType picks a function from kForward. A
 * position then runs through that function, and formatValue prints the result. makeMetaString
 * writes the form that parse reads, so the two must change together. The curve functions keep no
 * state: they work from the position and the curve passed in.
 */
#include "Model/MetaData.h"

#include "LogUtils/Trace.h"
#include "Model/FaderLaw.h"
#include "StringUtils/TextTable.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Model {
namespace {

// ---------------------------------------------------------------------------
// Curve functions. Everything stays in single precision so mapped values are
// the same on every path that computes them.

float identityCurve(float iX, const cValueCurve&) { return iX; }

// A range with no finite curve through it (empty, touching or crossing zero
// where the curve takes logarithms, or a skew through its own end) answers
// its minimum wherever the formula gives no finite value, so neither NaN nor
// infinity reaches blocks, texts or the host; every finite value stays
// exactly what the formula gives.
float finiteOrMinimum(float iValue, const cValueCurve& iC)
{
    if (std::isfinite(iValue))
        return iValue;
    // The minimum can itself be infinite, since a long enough number in the text overflows a
    // float; 0 is the last resort.
    return std::isfinite(iC.fMin) ? iC.fMin : 0.0f;
}

// Positions are not clamped, so one outside 0..1 runs past the range; a minimum above the maximum
// simply gives a falling line.
float linearCurve(float iX, const cValueCurve& iC) { return iC.fMin + (iC.fMax - iC.fMin) * iX; }

// Equal steps of iX multiply the value by equal factors: from 1 to 100, position 0.5 gives 10.
// Both ends must be non-zero and of one sign, otherwise the logarithm has no finite value and
// callers need finiteOrMinimum.
float exponentialOf(float iX, float iA, float iB) { return iA * std::exp(iX * std::log(iB / iA)); }

float exponentialCurve(float iX, const cValueCurve& iC)
{
    // A range of -1..1 makes the logarithm NaN at each position, so the curve answers -1
    // throughout.
    return finiteOrMinimum(exponentialOf(iX, iC.fMin, iC.fMax), iC);
}

// The sweep reaches 0 at the end of smaller magnitude instead of that end's value: for 1..100,
// position 0 gives 0, 0.5 gives 10 * 0.5 = 5, and 1 gives 100.
float expSweepCurve(float iX, const cValueCurve& iC)
{
    float y = expSweepToZero(iX, 0.0f, 1.0f, iC.fMin, iC.fMax);
    float low, high;
    // The allowed band runs from 0 to the outermost end on the side of fMax, because the sweep
    // falls to 0 and so leaves the range fMin..fMax itself. NaN passes both comparisons below and
    // is caught by finiteOrMinimum.
    if (iC.fMax >= 0.0f)
    {
        low = 0.0f;
        high = iC.fMin > iC.fMax ? iC.fMin : iC.fMax;
    }
    else
    {
        low = iC.fMin < iC.fMax ? iC.fMin : iC.fMax;
        high = 0.0f;
    }
    if (y < low)
        y = low;
    if (y > high)
        y = high;
    return finiteOrMinimum(y, iC);
}

float signedSquareRoot(float iT) { return iT >= 0.0f ? std::sqrt(iT) : -std::sqrt(-iT); }

// Interpolates between the signed roots of the ends and squares with the sign kept, so a range may
// cross zero. For -4..9 the roots are -2 and 3: position 0.2 gives v = -1 and the value -1,
// position 0.4 gives 0.
float signedSquareCurve(float iX, const cValueCurve& iC)
{
    const float p = signedSquareRoot(iC.fMin);
    const float q = signedSquareRoot(iC.fMax);
    const float v = p + (q - p) * iX;
    return v * std::fabs(v);
}

// Same scheme with cube roots; a cube keeps its sign unaided. The roots come from exp and log, so
// the ends are met only to within rounding.
float signedCubeCurve(float iX, const cValueCurve& iC)
{
    const float p = signedCubeRoot(iC.fMin);
    const float q = signedCubeRoot(iC.fMax);
    const float v = p + (q - p) * iX;
    return v * v * v;
}

// Skew through the point (0.5, a + (b - a)·c).
float skewOf(float iX, float iA, float iB, float iC)
{
    // At iX = 0 the fraction vanishes and leaves iA; at 1 the denominator shrinks to iC and leaves
    // iB; at 0.5 it is 0.5, leaving the share iC of the span. With iC = 0 the upper end becomes
    // 0/0, with iC = 1 the lower one.
    return iA + (iB - iA) * iC * iX / ((2.0f * iC - 1.0f) * iX + 1.0f - iC);
}

float skewByFractionCurve(float iX, const cValueCurve& iC)
{
    return finiteOrMinimum(skewOf(iX, iC.fMin, iC.fMax, iC.fMid), iC);
}

float skewByMidCurve(float iX, const cValueCurve& iC)
{
    // Here fMid is a value, not a fraction of the span: for 0..10 with fMid 2, c is 0.2 and
    // position 0.5 gives 2. Equal ends divide by zero, which finiteOrMinimum turns into the
    // minimum.
    const float c = (iC.fMid - iC.fMin) / (iC.fMax - iC.fMin);
    return finiteOrMinimum(skewOf(iX, iC.fMin, iC.fMax, c), iC);
}

// Exponential in the middle, steeper in the outer 4 % at each end, where it overshoots the range:
// position 0 acts as -0.184 and position 1 as 1.092, so 1..100 really spans about 0.43 to 153. The
// pieces meet at 0.04 and 0.96 without a jump.
float stretchedExponentialCurve(float iX, const cValueCurve& iC)
{
    float x = iX;
    if (iX <= 0.04f)
        x = (iX - 0.04f) * 5.6f + 0.04f;
    else if (iX >= 0.96f)
        x = (iX - 0.96f) * 3.3f + 0.96f;
    return finiteOrMinimum(exponentialOf(x, iC.fMin, iC.fMax), iC);
}

float quadraticRatioCurve(float iX, const cValueCurve& iC)
{
    const float x2 = iX * iX;
    // The constants cancel at the top: at 1 the quotient is 0.35 / 0.35 = 1, so the curve ends on
    // fMax. At 0.5 it is 0.0875 / 0.575, about 0.15 of the span.
    return iC.fMin + (iC.fMax - iC.fMin) * 0.35f * x2 / (1.0f - 0.3f * x2 - 0.35f);
}

float faderGainCurve(float iX, const cValueCurve&) { return FaderToGain(iX); }
float gainLaw40Curve(float iX, const cValueCurve&) { return gainLaw40(iX); }
float gainLaw18Curve(float iX, const cValueCurve&) { return gainLaw18(iX); }

// Squeezes the position into fSubLow..fSubHigh before calling the base curve, whose fMin and fMax
// still describe the whole curve. A linear 0..100 with the part 0.25..0.75 therefore runs from 25
// to 75.
template <tCurveFunction tBase>
float onSubRange(float iX, const cValueCurve& iC)
{
    return tBase(iC.fSubLow + (iC.fSubHigh - iC.fSubLow) * iX, iC);
}

// Index of the named value nearest to a position; NaN counts as 0.
size_t namedIndex(float iX, size_t iCount)
{
    float x = iX > 0.0f ? iX : 0.0f;
    if (x > 1.0f)
        x = 1.0f;
    // Adding 0.5 before truncating rounds to the nearest entry: with three entries, position 0.3
    // gives 1.1 and so index 1. iCount must be at least 1, or iCount - 1 wraps.
    const size_t index = static_cast<size_t>(static_cast<float>(iCount - 1) * x + 0.5f);
    return index < iCount ? index : iCount - 1;
}

float namedValueCurve(float iX, const cValueCurve& iC)
{
    const tNamedValues* values = iC.fNamedValues.get();
    // With fewer than two entries there is nothing to choose between, and the position itself is
    // the value.
    if (values == nullptr || values->size() < 2)
        return iX;
    return (*values)[namedIndex(iX, values->size())].second;
}

// Returns the position of the first entry within 0.0001 of the value, so of entries with equal
// values the lowest index wins. The second of three gives 0.5, which namedIndex maps back to index
// 1. No match gives 0.
float namedValueInverse(float iValue, const cValueCurve& iC)
{
    if (const tNamedValues* values = iC.fNamedValues.get())
    {
        const size_t count = values->size();
        for (size_t i = 0; i < count; ++i)
        {
            if (std::fabs((*values)[i].second - iValue) < 0.0001f)
            {
                // A single matching entry is position 0, like the only
                // position its forward curve can stand for.
                return count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
            }
        }
    }
    if (isTraceEnabled())
        tracePrintf("MSOR not found!");
    return 0.0f;
}

// Indexed by fType, the number written in metadata texts, so reordering entries changes what
// existing texts mean. Entries 12 to 23 are the sub-range forms of 0 to 11 in the same order: type
// t + 12 is type t on a part of its curve.
constexpr tCurveFunction kForward[kCurveTypeCount] = {
    linearCurve,
    exponentialCurve,
    expSweepCurve,
    signedSquareCurve,
    signedCubeCurve,
    skewByFractionCurve,
    stretchedExponentialCurve,
    quadraticRatioCurve,
    faderGainCurve,
    gainLaw40Curve,
    gainLaw18Curve,
    skewByMidCurve,
    onSubRange<linearCurve>,
    onSubRange<exponentialCurve>,
    onSubRange<expSweepCurve>,
    onSubRange<signedSquareCurve>,
    onSubRange<signedCubeCurve>,
    onSubRange<skewByFractionCurve>,
    onSubRange<stretchedExponentialCurve>,
    onSubRange<quadraticRatioCurve>,
    onSubRange<faderGainCurve>,
    onSubRange<gainLaw40Curve>,
    onSubRange<gainLaw18Curve>,
    onSubRange<skewByMidCurve>,
    identityCurve,
    linearCurve, // 25: range forced to -1..1
    identityCurve,
    linearCurve, // 27: range forced to -1..1
    namedValueCurve,
};

// ---------------------------------------------------------------------------
// Number reading.

bool isDigit(char iC) { return iC >= '0' && iC <= '9'; }

// Decimal counts saturate here; any larger exponent gives the same float.
constexpr int64_t kCountLimit = 1000000000;
// Scaling a float in [1, FLT_MAX] (or 0 or inf) by 10 or 0.1 more often than
// this reaches inf or 0 and stays there, so more steps change nothing.
constexpr int64_t kMaxScaleSteps = 200;

// Saturating at each digit keeps the count far from 64-bit overflow however many digits follow.
int64_t accumulateCount(int64_t iCount, char iDigit)
{
    const int64_t next = iCount * 10 + (iDigit - '0');
    return next < kCountLimit ? next : kCountLimit;
}

// ---------------------------------------------------------------------------
// The quoted part: "@def", "@format" and named values.

constexpr size_t kQuotedBytes = 4096;

// iText starts just behind the opening quote; reading ends at the next unescaped quote, the end of
// the text or a full buffer, which cuts the rest off silently.
void parseQuotedPart(const char* iText, cMetaData& ioMeta)
{
    char copy[kQuotedBytes];
    size_t used = 0;
    const char* cursor = iText;
    while (used < kQuotedBytes - 1)
    {
        const char c = *cursor;
        if (c == '\0' || c == '"')
            break;
        // A backslash makes the next character literal, so \" does not end the part; \n gives the
        // letter n, not a line break. A backslash at the very end of the text is kept as it is.
        if (c == '\\' && cursor[1] != '\0')
        {
            copy[used++] = cursor[1];
            cursor += 2;
            continue;
        }
        copy[used++] = c;
        ++cursor;
    }
    copy[used] = '\0';

    cTextTable table(copy, -1, ',', '"', '\r', '\n');
    const int rowCount = table.getRowCount();
    int row = 0;
    // The order is fixed: "@def" counts only as the first row and "@format" only directly after it
    // or first. Anywhere else they are read as named values.
    if (row < rowCount && std::strcmp(table.cell(row, 0), "@def") == 0)
    {
        // A new string replaces the pointer rather than changing the old text, so other holders of
        // the old pointer keep what they had.
        ioMeta.fDefaultText = std::make_shared<std::string>(table.cell(row, 1));
        ++row;
    }
    if (row < rowCount && std::strcmp(table.cell(row, 0), "@format") == 0)
    {
        ioMeta.fFormat = std::make_shared<std::string>(table.cell(row, 1));
        ++row;
    }
    if (row < rowCount)
    {
        auto values = std::make_shared<tNamedValues>();
        values->reserve(static_cast<size_t>(rowCount - row));
        for (; row < rowCount; ++row)
            values->emplace_back(table.cell(row, 0), static_cast<float>(std::atof(table.cell(row, 1))));
        ioMeta.fCurve.fNamedValues = std::move(values);
    }
}

// ---------------------------------------------------------------------------
// Printing.

constexpr int kMaxFieldDigits = 3;

// Cuts the text to fit and always terminates it. iBufferBytes must not be 0, since iBufferBytes -
// 1 would wrap.
void copyLiteral(const char* iText, char* oBuffer, size_t iBufferBytes)
{
    const size_t length = std::strlen(iText);
    const size_t kept = length < iBufferBytes - 1 ? length : iBufferBytes - 1;
    std::memcpy(oBuffer, iText, kept);
    oBuffer[kept] = '\0';
}

} // namespace

// ---------------------------------------------------------------------------

cValueCurve::cValueCurve() : fForward(identityCurve) {}

// Derives the function pointers from fType, so it must run again after fType changes. It also
// overwrites fMin and fMax for the two bipolar types, which is why parse calls it after storing
// the numbers. An unknown type behaves as identity.
void cValueCurve::setType(cValueCurve& ioCurve)
{
    ioCurve.fInverse = nullptr;
    if (ioCurve.fType < 0 || ioCurve.fType >= kCurveTypeCount)
    {
        ioCurve.fForward = identityCurve;
        return;
    }
    ioCurve.fForward = kForward[ioCurve.fType];
    if (ioCurve.fType == kCurveBipolar || ioCurve.fType == kCurveBipolarAlt)
    {
        ioCurve.fMin = -1.0f;
        ioCurve.fMax = 1.0f;
    }
    if (ioCurve.fType == kCurveNamedValue)
        ioCurve.fInverse = namedValueInverse;
}

// Reads numbers separated by exactly a comma and one space after an opening "{ ", and returns how
// many it stored. oPosition is where reading stopped: after "{ 1, 2, " it is the character behind
// the last separator, where parse looks for the quote. A number must begin with a digit or a
// minus, so ".5" ends the list.
int parseMetaNumbers(const char* iText, float* oValues, int iMaxCount, size_t& oPosition)
{
    oPosition = 0;
    if (iText == nullptr || iText[0] != '{' || iText[1] != ' ')
        return 0;

    size_t p = 2;
    int count = 0;
    while (count < iMaxCount && (isDigit(iText[p]) || iText[p] == '-'))
    {
        const bool negative = iText[p] == '-';
        if (negative)
            ++p;
        // Gathers all digits as one whole number and moves the decimal point afterwards: "1.5e2"
        // gives 15 with one fraction digit and exponent 2, so it is scaled by 10 once, to 150.
        float value = 0.0f;
        int64_t fractionDigits = 0;
        while (isDigit(iText[p]))
            value = 10.0f * value + static_cast<float>(iText[p++] - '0');
        if (iText[p] == '.')
        {
            ++p;
            while (isDigit(iText[p]))
            {
                value = 10.0f * value + static_cast<float>(iText[p++] - '0');
                if (fractionDigits < kCountLimit)
                    ++fractionDigits;
            }
        }
        int64_t writtenExponent = 0;
        if (iText[p] == 'e' || iText[p] == 'E')
        {
            ++p;
            bool exponentNegative = false;
            if (iText[p] == '+')
                ++p;
            else if (iText[p] == '-')
            {
                exponentNegative = true;
                ++p;
            }
            while (isDigit(iText[p]))
                writtenExponent = accumulateCount(writtenExponent, iText[p++]);
            if (exponentNegative)
                writtenExponent = -writtenExponent;
        }
        int64_t exponent = writtenExponent - fractionDigits;
        if (exponent > kMaxScaleSteps)
            exponent = kMaxScaleSteps;
        if (exponent < -kMaxScaleSteps)
            exponent = -kMaxScaleSteps;
        // Repeated single-precision products, not one power: stored texts
        // were written against exactly these roundings.
        for (; exponent > 0; --exponent)
            value *= 10.0f;
        for (; exponent < 0; ++exponent)
            value *= 0.1f;
        if (negative)
            value = -value;

        oValues[count++] = value;
        if (iText[p] == ',' && iText[p + 1] == ' ')
        {
            p += 2;
            continue;
        }
        oPosition = p;
        return count;
    }
    oPosition = p;
    return count;
}

// Null or unreadable text gives default 0 and the identity curve. ioMeta is not cleared first: a
// default text, format or named values that the new text does not carry stay as they were.
void cMetaData::parse(const char* iText, cMetaData& ioMeta, bool iParseQuoted)
{
    if (iText == nullptr)
        iText = "";
    float numbers[7] = {};
    size_t position = 0;
    const int count = parseMetaNumbers(iText, numbers, 7, position);

    if (iParseQuoted && iText[position] == '"')
        parseQuotedPart(iText + position + 1, ioMeta);

    ioMeta.fDefault = count >= 1 ? numbers[0] : 0.0f;

    cValueCurve& curve = ioMeta.fCurve;
    const float type = numbers[1];
    // The type must be a whole number from 0 to 28, checked before the cast because converting a
    // float outside the integer's range is undefined. Numbers left out take the defaults below: "{
    // 0.5, 0 }" is linear over 0..1.
    if (count >= 2 && type >= 0.0f && type <= 28.0f && type == std::trunc(type))
    {
        curve.fType = static_cast<int32_t>(type);
        curve.fMin = count >= 3 ? numbers[2] : 0.0f;
        curve.fMax = count >= 4 ? numbers[3] : 1.0f;
        curve.fMid = count >= 5 ? numbers[4] : 0.5f;
        curve.fSubLow = count >= 6 ? numbers[5] : 0.25f;
        curve.fSubHigh = count >= 7 ? numbers[6] : 0.75f;
    }
    else
    {
        curve.fType = kCurveIdentity;
    }
    cValueCurve::setType(curve);
}

// Accepts a text with at most one conversion, and that one taking a double, which is what
// formatValue passes. "%.2f dB" and a plain "Sine" pass; "%s", "%*f" and "%f %f" do not.
bool isSafeValueFormat(const char* iFormat)
{
    if (iFormat == nullptr)
        return false;
    int conversions = 0;
    for (const char* p = iFormat; *p != '\0'; ++p)
    {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
            ++p;
        int digits = 0;
        for (; isDigit(*p); ++p)
            ++digits;
        // At most three digits each for width and precision bound the size of the printed field.
        if (digits > kMaxFieldDigits)
            return false;
        if (*p == '.')
        {
            ++p;
            digits = 0;
            for (; isDigit(*p); ++p)
                ++digits;
            if (digits > kMaxFieldDigits)
                return false;
        }
        if (*p == 'l') // "%lf" means "%f" for printf
            ++p;
        // The end of the text is tested first because strchr also finds the terminator, and the
        // loop would then step past it.
        if (*p == '\0' || std::strchr("eEfFgG", *p) == nullptr)
            return false;
        if (++conversions > 1)
            return false;
    }
    return true;
}

void cMetaData::formatValue(const cMetaData& iMeta, char* oBuffer, size_t iBufferBytes, float iPosition)
{
    if (oBuffer == nullptr || iBufferBytes == 0)
        return;

    // An explicit format wins over the name of the nearest named value. The name serves as a
    // format too: "Sine" prints unchanged, while "100%" fails the check below and is copied
    // literally.
    const char* format = nullptr;
    if (iMeta.fFormat)
        format = iMeta.fFormat->c_str();
    else if (const tNamedValues* values = iMeta.fCurve.fNamedValues.get(); values && !values->empty())
        format = (*values)[namedIndex(iPosition, values->size())].first.c_str();

    float value = iMeta.fCurve.forward(iPosition);
    // These two curves yield a gain factor, shown in decibels: at position 1 both give about 3.16,
    // printed as 10.00 dB by the fallback format.
    if (iMeta.fCurve.fType == kCurveGainLaw40 || iMeta.fCurve.fType == kCurveGainLaw18)
    {
        if (iPosition >= 0.005f)
            value = 20.0f * std::log10(value);
        else if (format == nullptr)
            format = "-oo dB";
    }
    if (format == nullptr)
        format = "%0.2f dB";

    if (!isSafeValueFormat(format))
    {
        copyLiteral(format, oBuffer, iBufferBytes);
        return;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Checked above: at most one floating-point conversion.
    const int written = std::snprintf(oBuffer, iBufferBytes, format, static_cast<double>(value));
#pragma GCC diagnostic pop
    if (written < 0)
        oBuffer[0] = '\0';
}

std::string cMetaData::formatValue(float iPosition) const
{
    char buffer[256];
    formatValue(*this, buffer, sizeof buffer, iPosition);
    return buffer;
}

// Measures with a null buffer first, then prints into a string of that length. The numbers are in
// the order parse reads them, fMid last, and the ", " before the quote leaves parseMetaNumbers
// standing on it. "%f" keeps six decimals, so smaller differences are lost. iFormat goes in
// unescaped, and an unescaped quote in it would end the quoted part early.
std::string makeMetaString(float iDefault, int iType, float iMin, float iMax, float iMid, const char* iFormat)
{
    static const char kLayout[] = "{ %f, %d, %f, %f, %f, \"@format,%s\" }";
    const char* format = iFormat != nullptr ? iFormat : "%f";
    const int length = std::snprintf(nullptr, 0, kLayout, static_cast<double>(iDefault), iType,
                                     static_cast<double>(iMin), static_cast<double>(iMax),
                                     static_cast<double>(iMid), format);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, kLayout, static_cast<double>(iDefault), iType,
                  static_cast<double>(iMin), static_cast<double>(iMax), static_cast<double>(iMid),
                  format);
    return text;
}

// The arguments are ordered differently from makeMetaString's; all are floats, so the compiler
// does not notice a swap.
std::string makeSkewMetaString(float iMin, float iMid, float iMax, float iDefault, const char* iFormat)
{
    return makeMetaString(iDefault, kCurveSkewByMid, iMin, iMax, iMid, iFormat);
}

} // namespace Model

// ---------------------------------------------------------------------------

float signedCubeRoot(float iValue)
{
    constexpr float kThird = 0.33333334f;
    if (iValue == 0.0f)
        return 0.0f;
    if (iValue > 0.0f)
        return std::exp(std::log(iValue) * kThird);
    // The logarithm needs a positive argument, so the root is taken of the magnitude and the sign
    // put back: -8 gives -2.
    return -std::exp(std::log(-iValue) * kThird);
}

float expSweepToZero(float iX, float iX0, float iX1, float iA, float iB)
{
    const float t = (iX - iX0) / (iX1 - iX0);
    const float sweep = iA * std::exp(t * std::log(iB / iA));
    // The fade goes to 0 at the end of smaller magnitude; with equal magnitudes it is the iX1 end.
    // iX0 and iX1 must differ.
    return sweep * (std::fabs(iA) < std::fabs(iB) ? t : 1.0f - t);
}

// The bracket is the gain in decibels, and 0.05 divides it by 20 for the power of ten: 0.5 gives
// 20 - 29 - 2 = -11 dB. The lower cut avoids dividing by zero and, for negative positions, a huge
// gain from -1 / y; positions above 4 act as 4.
float gainLaw40(float iX)
{
    if (iX < 0.01f)
        return 0.0f;
    const float y = 4.0f < iX ? 4.0f : iX;
    return std::pow(10.0f, (40.0f * y - 29.0f - 1.0f / y) * 0.05f);
}

// Same form with a flatter slope and a lower cut: 0.5 gives 9 - 7 - 2 = 0 dB, a factor of 1.
float gainLaw18(float iX)
{
    if (iX < 0.005f)
        return 0.0f;
    const float y = 4.0f < iX ? 4.0f : iX;
    return std::pow(10.0f, (18.0f * y - 7.0f - 1.0f / y) * 0.05f);
}
