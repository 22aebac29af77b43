#pragma once
// What the editor's bitmap creators share: the process-wide count of decoded
// bitmap bytes, and the reading of a processed key's options into the
// operation to run on the copy of its source bitmap.
#include <cstdint>
#include <string>
#include <vector>

/// Pixel bytes of every bitmap decoded from a file in this process; grows,
/// never shrinks (a script function of the editor reports it).
void addBitmapBytes(int64_t iBytes);
int64_t getBitmapByteCount();

/// The source bitmap as the processes see it.
struct cBitmapGeometry
{
    int fPixelWidth = 0;
    int fPixelHeight = 0;
    int fLogicalWidth = 0;
    int fLogicalHeight = 0;
    int fFrameCount = 1;
};

/// Arguments of the canvas's colour adjustment, as factors (1 = 100 %).
struct cColourAdjustment
{
    float fDesaturation = 0.0f;
    float fContrast = 1.0f;
    float fBrightness = 0.0f;
    float fRedFactor = 1.0f;
    float fGreenFactor = 1.0f;
    float fBlueFactor = 1.0f;
    float fRedOffset = 0.0f;
    float fGreenOffset = 0.0f;
    float fBlueOffset = 0.0f;
};

/// What to do to the copy of the source.
struct cBitmapProcessPlan
{
    enum class eStep
    {
        kNone,          // leave the copy as it is
        kResize,        // resize to fWidth × fHeight pixels, then set fScale
        kAdjustColours, // adjust colours with fColours
        kHalve,         // up to fHalvings times: stop below 3 pixels, halve size and scale
    };
    eStep fStep = eStep::kNone;
    int fWidth = 0;
    int fHeight = 0;
    bool fSmooth = true;
    float fScale = 1.0f;
    cColourAdjustment fColours;
    int fHalvings = 0;
};

/// Largest side of a resized copy, in logical pixels.
inline constexpr int kMaxProcessedBitmapSide = 16000;

/// Reads the options of a processed key of the given kind (0 resize, 1
/// resize at double density, 2 colour adjustment in percent, 3 halving, 4
/// doubling, 5 tint in 0..255) against the source. An unknown kind, or a
/// resize whose height must be derived from a source without width or
/// frames, traces "pevrelProcessBitmap error: <key>" and plans no step.
cBitmapProcessPlan planBitmapProcess(const std::string& iKey, int iKind, const std::vector<std::string>& iOptions,
                                     const cBitmapGeometry& iSource);
