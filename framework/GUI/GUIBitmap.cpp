#include "GUI/GUIBitmap.h"

#include "LogUtils/HostEvents.h"
#include "LogUtils/Trace.h"
#include "Resources/Cache/CacheKeys.h"
#include "Resources/Globals/PevrelGlobals.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace {

/// The sides a JPEG's frame header declares, and its marker, found as the
/// JPEG reader finds it: after the start-of-image marker, from marker to
/// marker, bytes other than a marker skipped. False without a frame header
/// before the scan, which the reader refuses itself.
bool readJpegSides(const uint8_t* iData, size_t iSize, int64_t& oWidth, int64_t& oHeight, uint8_t& oFrame)
{
    if (iSize < 2 || iData[0] != 0xFF || iData[1] != 0xD8)
        return false;
    for (size_t at = 2;;)
    {
        while (at < iSize && iData[at] != 0xFF)
            ++at;
        while (at < iSize && iData[at] == 0xFF)
            ++at;
        if (at >= iSize)
            return false;
        const uint8_t marker = iData[at++];
        // A stuffed zero, a restart marker or the temporary marker: no
        // segment follows.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        // The scan or the end of the image, before any frame header.
        if (marker == 0xDA || marker == 0xD9 || at + 2 > iSize)
            return false;
        // Frame headers are C0 to CF but for C4 (Huffman tables), C8 and CC
        // (arithmetic coding conditions): length, precision, height, width.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        {
            if (at + 7 > iSize)
                return false;
            oHeight = int64_t(iData[at + 3]) << 8 | iData[at + 4];
            oWidth = int64_t(iData[at + 5]) << 8 | iData[at + 6];
            oFrame = marker;
            return true;
        }
        at += size_t(iData[at]) << 8 | iData[at + 1];
    }
}

/// Whether iSize bytes can code the 8 x 8 blocks of a Huffman-coded frame
/// (baseline, extended or progressive: markers C0 to C2) of iWidth x
/// iHeight pixels. The component sampled most finely has that many blocks
/// at least, and every block is coded in a scan of DC coefficients, in one
/// bit at least (no Huffman code is shorter). A shorter file ends before
/// its image; the JPEG reader would make the whole image all the same and
/// fill it with grey. Arithmetic coding may code a plain image in fewer
/// bits: its frames are not bounded here.
bool codesItsBlocks(size_t iSize, int64_t iWidth, int64_t iHeight, uint8_t iFrame)
{
    if (iFrame > 0xC2)
        return true;
    const int64_t blocks = (iWidth + 7) / 8 * ((iHeight + 7) / 8);
    return int64_t(iSize) >= (blocks + 7) / 8;
}

/// JPEG bytes into the canvas, row by row from JUCE's ARGB image; null, or
/// why the canvas stays empty. An image JUCE cannot decode leaves it empty:
/// its pixel data is never read. Sides the canvas refuses are refused from
/// the header, and so are sides the file is too short to code: JUCE would
/// first make the whole image, 12.8 GB for the 65500 x 65500 pixels a few
/// hundred bytes may declare, 256 MB for 16384 x 4096.
const char* decodeJpeg(sdCanvas& oCanvas, size_t iSize, const uint8_t* iData)
{
    if (iData == nullptr || iSize == 0)
        return imageErrorText(kImageErrorNoData);
    int64_t declaredWidth = 0;
    int64_t declaredHeight = 0;
    uint8_t frame = 0;
    if (readJpegSides(iData, iSize, declaredWidth, declaredHeight, frame))
    {
        if (declaredWidth < 1 || declaredHeight < 1 || declaredWidth > kMaxBitmapSide ||
            declaredHeight > kMaxBitmapSide || declaredWidth * declaredHeight > kMaxBitmapPixels)
            return imageErrorText(kImageErrorBadSize);
        if (!codesItsBlocks(iSize, declaredWidth, declaredHeight, frame))
            return imageErrorText(kImageErrorShortData);
    }
    juce::MemoryInputStream stream(iData, iSize, false);
    juce::JPEGImageFormat format;
    juce::Image image = format.decodeImage(stream);
    if (!image.isValid())
        return "it is no JPEG image the JPEG reader can decode";
    image = image.convertedToFormat(juce::Image::ARGB);
    const int width = image.getWidth();
    const int height = image.getHeight();
    oCanvas.create(width, height);
    uint32_t* pixels = oCanvas.getPixels();
    if (pixels == nullptr)
        return imageErrorText(kImageErrorBadSize);
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + size_t(y) * size_t(width), data.getLinePointer(y), size_t(width) * 4);
    return nullptr;
}

/// Up to 31 digits at ioPos as a number, saturated at INT_MAX.
int readDigits(const std::string& iText, size_t& ioPos)
{
    int64_t value = 0;
    for (int count = 0; count < 31 && ioPos < iText.size() && iText[ioPos] >= '0' && iText[ioPos] <= '9';
         ++count, ++ioPos)
        value = std::min<int64_t>(value * 10 + (iText[ioPos] - '0'), INT_MAX);
    return static_cast<int>(value);
}

bool takeWord(const std::string& iText, size_t& ioPos, const char* iWord)
{
    const size_t length = std::strlen(iWord);
    if (iText.compare(ioPos, length, iWord) != 0)
        return false;
    ioPos += length;
    return true;
}

/// "_2x" directly before the extension (or the end) the options stopped at.
bool endsWithDoubleDensity(const std::string& iName, size_t iOptionsEnd)
{
    const size_t size = iName.size();
    size_t before = iOptionsEnd;
    if (iOptionsEnd == size && size >= 4 && iName[size - 4] == '.')
        before = size - 4;
    return before >= 3 && iName.compare(before - 3, 3, "_2x") == 0;
}

} // namespace

cPevrelGUIBitmap::cPevrelGUIBitmap(size_t iSize, const uint8_t* iData, int iFrameCount, int iNineSlice, int iBorder,
                                   int iBlendMode, bool iJpeg)
    : fFrameCount(iFrameCount), fNineSlice(iNineSlice), fBorder(iBorder), fBlendMode(iBlendMode)
{
    if (iJpeg)
    {
        if (const char* refusal = decodeJpeg(fCanvas, iSize, iData))
            fRefusal = refusal;
    }
    else
    {
        // The decoder takes less than 2 GiB, far more than its largest bitmap.
        eImageError error = iSize > size_t(INT32_MAX) ? kImageErrorBadSize : kImageErrorNone;
        if (error == kImageErrorNone)
            fCanvas.loadFromMemory(static_cast<int32_t>(iSize), iData, &error);
        if (error != kImageErrorNone)
            fRefusal = imageErrorText(error);
    }
    fFrameCount = std::clamp(fFrameCount, 1, std::max(1, fCanvas.getPixelHeight()));
}

void warnOfRefusedImage(const std::string& iPath, const std::string& iCause)
{
    static std::mutex sLock;
    static std::set<std::pair<std::string, std::string>> sTold;
    {
        const std::lock_guard<std::mutex> lock(sLock);
        if (!sTold.emplace(iPath, iCause).second)
            return;
    }
    traceHostEvent(eHostEvent::ImageRefused, "Image ", "\"%s\" was refused: %s", iPath.c_str(), iCause.c_str());
}

int64_t cPevrelGUIBitmap::getPixelBytes() const
{
    return int64_t(fCanvas.getPixelWidth()) * int64_t(fCanvas.getPixelHeight()) * 4;
}

cPevrelGUIFont::~cPevrelGUIFont()
{
    deleteFont(fFont);
}

void parseBitmapName(const std::string& iName, int& ioFrameCount, int& oNineSlice, bool& oDoubleDensity,
                     int& oBorder, int& ioBlendMode)
{
    const size_t start = iName.find("__");
    size_t end = iName.size();
    if (start != std::string::npos)
    {
        size_t j = start + 2;
        for (;;)
        {
            if (takeWord(iName, j, "fc"))
            {
                const int count = readDigits(iName, j);
                if (count > 0)
                    ioFrameCount = count;
            }
            if (takeWord(iName, j, "xp"))
                oBorder = readDigits(iName, j);
            if (takeWord(iName, j, "screen"))
                ioBlendMode = kGUIBlendScreen;
            if (takeWord(iName, j, "add"))
                ioBlendMode = kGUIBlendAdd;
            if (takeWord(iName, j, "mul"))
                ioBlendMode = kGUIBlendMultiply;
            if (takeWord(iName, j, "tr"))
                oNineSlice = 1;
            if (takeWord(iName, j, "2x") && j < iName.size() && iName[j] != '.')
                tracePrintf("Expected . after _2x while parsing bitmap name: %s", iName.c_str());
            if (j >= iName.size() || iName[j] == '.')
            {
                end = j;
                break;
            }
            if (iName[j] != '_')
                tracePrintf("Expected _ while parsing bitmap name: %s", iName.c_str());
            ++j;
        }
    }
    if (endsWithDoubleDensity(iName, end))
        oDoubleDensity = true;
}

void parseBitmapCommandSpec(const std::string& iSpec, std::string& oBaseName, std::string& oProcessingId,
                            bool iHighDensity, bool* oResize, bool iHalveFirst)
{
    struct sCommand
    {
        const char* fKeyword;
        int fKind;
    };
    const sCommand commands[] = {
        {"resize ", iHighDensity ? kProcessResize2x : kProcessResize},
        {"color ", kProcessAdjustColours},
        {"colorMul ", kProcessTint},
        {"halfRes ", kProcessHalve},
    };

    size_t bar = iSpec.find('|');
    oBaseName = iSpec.substr(0, bar);
    oProcessingId = iHalveFirst ? makeProcessedResourceKey(kProcessHalve, "", "") : std::string();
    while (bar != std::string::npos)
    {
        const size_t next = iSpec.find('|', bar + 1);
        const std::string command = iSpec.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
        bar = next;
        const sCommand* found = nullptr;
        for (const sCommand& candidate : commands)
            if (command.rfind(candidate.fKeyword, 0) == 0)
                found = &candidate;
        if (found == nullptr)
        {
            tracePrintf("parseBitmapCommandSpec() unknown command:  %s", iSpec.c_str());
            continue;
        }
        if (found->fKind == kProcessResize || found->fKind == kProcessResize2x)
        {
            if (oResize != nullptr)
                *oResize = true;
        }
        oProcessingId = makeProcessedResourceKey(found->fKind, command.substr(std::strlen(found->fKeyword)),
                                                 oProcessingId);
    }
}

bool findBitmapFile(iParamResources& iResources, const std::string& iDomain, const std::string& iName, bool iFlat,
                    std::string& oPath, bool iHighDensity)
{
    std::string stem = iName;
    if (stem.size() > 4 && stem[stem.size() - 4] == '.')
        stem.resize(stem.size() - 4);
    static const char* const kNormal[] = {".png", ".jpg", ".tga"};
    static const char* const kHigh[] = {"_2x.png", "_2x.jpg", "_2x.tga"};
    for (const char* suffix : iHighDensity ? kHigh : kNormal)
    {
        oPath = stem + suffix;
        if (iResources.resourceExists(iDomain, oPath, iFlat))
            return true;
    }
    return false;
}

int getPotentialRetinaResource(int iBitmapId, bool iHighDensity)
{
    if (iBitmapId == -1)
        return -1;
    if ((iBitmapId & 1) != 0)
        PEVREL_THROW(std::runtime_error("getPotentialRetinaResource() unexpected id"));
    return iHighDensity ? iBitmapId + 1 : iBitmapId;
}

void fetchResource(std::shared_ptr<iSharedUserResource>& oResource, int iKind, iPevrelGlobals& iGlobals,
                   const std::string& iDomain, const std::string& iPath, bool iFlat, const std::string& iExtra)
{
    oResource = iGlobals.getCachedResource(iGlobals.makeResourceKey(iKind, iDomain, iPath, iFlat, iExtra));
}
