#pragma once
// Metadata of a model float: the text kept in the object named "<name>.meta"
// describes the parameter's default, the value curve that maps the stored
// normalised position (0..1) to the value the processing uses, and how that
// value is shown. The curves are plain functions chosen once per parse, so a
// mapped read on the audio path is one indirect call that never allocates.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Model {

class cValueCurve;

/// Forward (position to value) or inverse (value to position) of a curve.
using tCurveFunction = float (*)(float iValue, const cValueCurve& iCurve);

/// Label and value of one named value, in the order of the metadata text.
using tNamedValue = std::pair<std::string, float>;
using tNamedValues = std::vector<tNamedValue>;

/// Curve types 0..28; 12..23 are 0..11 applied inside the sub-range.
enum eCurveType : int32_t
{
    kCurveLinear = 0,
    kCurveExponential = 1,
    kCurveExpSweepToZero = 2,
    kCurveSignedSquare = 3,
    kCurveSignedCube = 4,
    kCurveSkewByFraction = 5,
    kCurveStretchedExponential = 6,
    kCurveQuadraticRatio = 7,
    kCurveFaderGain = 8,
    kCurveGainLaw40 = 9,
    kCurveGainLaw18 = 10,
    kCurveSkewByMid = 11,
    kCurveSubRangeFirst = 12,
    kCurveSubRangeLast = 23,
    kCurveIdentity = 24,
    kCurveBipolar = 25,
    kCurveIdentityAlt = 26,
    kCurveBipolarAlt = 27,
    kCurveNamedValue = 28,
    kCurveTypeCount = 29
};

class cValueCurve
{
public:
    /// Installs the forward (and for type 28 the inverse) function of
    /// iCurve.fType; types 25 and 27 also set the range to -1..1; a type
    /// outside 0..28 installs the identity.
    static void setType(cValueCurve& ioCurve);

    /// The curves that take logarithms or skew (types 1, 2, 5, 6, 11 and
    /// their sub-range forms) answer fMin (0 when that is not finite) where a
    /// degenerate range gives them no finite value.
    float forward(float iPosition) const { return fForward(iPosition, *this); }
    bool hasInverse() const { return fInverse != nullptr; }
    /// The inverse when the type has one, else the value itself.
    float inverse(float iValue) const { return fInverse ? fInverse(iValue, *this) : iValue; }

    int32_t fType = kCurveIdentity;
    tCurveFunction fForward;  // never null: identity until setType
    tCurveFunction fInverse = nullptr;
    float fMin = 0.0f;
    float fMax = 1.0f;
    float fMid = 0.5f;
    float fSubLow = 0.25f;
    float fSubHigh = 0.75f;
    std::shared_ptr<tNamedValues> fNamedValues;

    cValueCurve();
};

class cMetaData
{
public:
    /// Fills ioMeta from a metadata text such as
    /// { 0.5, 11, 20.0, 20000.0, 1000.0, "@format,%0.1f Hz" }.
    /// With iParseQuoted the quoted part ("@def", "@format", named values) is
    /// read too. What the text does not give keeps what an earlier parse left.
    /// Never throws; a null text parses as an empty one.
    static void parse(const char* iText, cMetaData& ioMeta, bool iParseQuoted);

    /// Writes the display text of position iPosition, NUL-terminated and
    /// truncated to iBufferBytes. Formats come from model strings that scripts
    /// and restored state can set, so one that is not a single floating-point
    /// conversion (plus "%%") is printed literally rather than passed to printf.
    static void formatValue(const cMetaData& iMeta, char* oBuffer, size_t iBufferBytes,
                            float iPosition);
    std::string formatValue(float iPosition) const;

    float fDefault = 0.0f;
    cValueCurve fCurve;
    std::shared_ptr<std::string> fFormat;      // "@format": printf format of the value
    std::shared_ptr<std::string> fDefaultText;  // "@def": default of a string object
};

/// Reads up to iMaxCount leading numbers of a metadata text into oValues;
/// oPosition receives the index of the first character after them. Returns
/// the count read.
int parseMetaNumbers(const char* iText, float* oValues, int iMaxCount, size_t& oPosition);

/// "{ %f, %d, %f, %f, %f, "@format,%s" }" with the given numbers and format
/// ("%f" when iFormat is null).
std::string makeMetaString(float iDefault, int iType, float iMin, float iMax, float iMid,
                           const char* iFormat = nullptr);
/// makeMetaString with the skew-by-mid curve (type 11).
std::string makeSkewMetaString(float iMin, float iMid, float iMax, float iDefault,
                               const char* iFormat = nullptr);

/// True when iFormat is safe to hand to printf with one double argument: at
/// most one conversion %[flags][width][.precision][l]{e,E,f,F,g,G} and any
/// number of "%%".
bool isSafeValueFormat(const char* iFormat);

} // namespace Model

// Curve building blocks, also used directly by relations, plug chains and
// samplers. All in single precision.

/// Cube root keeping the sign; 0 gives 0.
float signedCubeRoot(float iValue);
/// t := (x - x0) / (x1 - x0); a * (b/a)^t, pulled to exactly 0 at the end with
/// the smaller magnitude (multiplied by t when |a| < |b|, else by 1 - t).
float expSweepToZero(float iX, float iX0, float iX1, float iA, float iB);
/// 0 below 0.01, else 10^((40y - 29 - 1/y) / 20) with y = min(x, 4).
float gainLaw40(float iX);
/// 0 below 0.005, else 10^((18y - 7 - 1/y) / 20) with y = min(x, 4).
float gainLaw18(float iX);
