/*
 * Decodes image bytes into bitmaps and reads the two notations in which a bitmap is asked for:
 * option words inside a file name, and commands after "|" in a request. Both parsers walk the text
 * from left to right, write results through reference parameters and trace what they do not
 * recognise instead of failing. The file lookup and the pair numbering choose between a normal
 * image and its high-density twin. The one state kept between calls is the set of refusals already
 * reported, guarded by a mutex.
 */
#include "GUI/GUIBitmap.h"

#include "GUI/JpegDecode.h"
#include "LogUtils/HostEvents.h"
#include "LogUtils/Trace.h"
#include "Resources/Cache/CacheKeys.h"
#include "Resources/Globals/PevrelGlobals.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace {

/// Up to 31 digits at ioPos as a number, saturated at INT_MAX.
int readDigits(const std::string& iText, size_t& ioPos)
{
    // 64 bits leave room for one more digit on a value already capped at INT_MAX. Without any
    // digit the result is 0 and ioPos stays put.
    int64_t value = 0;
    for (int count = 0; count < 31 && ioPos < iText.size() && iText[ioPos] >= '0' && iText[ioPos] <= '9';
         ++count, ++ioPos)
        value = std::min<int64_t>(value * 10 + (iText[ioPos] - '0'), INT_MAX);
    return static_cast<int>(value);
}

// Moves ioPos only on a match, so callers can try one word after another. ioPos may equal the
// text's size, where no word matches; beyond that compare() throws std::out_of_range.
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
    // Without option words the caller passes the full size, so the extension is stepped over here:
    // "knob_2x.png" has size 11, before becomes 7, and characters 4 to 6 are "_2x".
    if (iOptionsEnd == size && size >= 4 && iName[size - 4] == '.')
        before = size - 4;
    return before >= 3 && iName.compare(before - 3, 3, "_2x") == 0;
}

} // namespace

cPevrelGUIBitmap::cPevrelGUIBitmap(size_t iSize, const uint8_t* iData, int iFrameCount, int iNineSlice, int iBorder,
                                   int iBlendMode, bool iJpeg)
    : fFrameCount(iFrameCount), fNineSlice(iNineSlice), fBorder(iBorder), fBlendMode(iBlendMode)
{
    eImageError error = kImageErrorNone;
    if (iJpeg)
        error = decodeJpeg(fCanvas, iSize, iData);
    // The decoder takes less than 2 GiB, far more than its largest bitmap.
    else if (iSize > size_t(INT32_MAX))
        error = kImageErrorBadSize;
    else
        fCanvas.loadFromMemory(static_cast<int32_t>(iSize), iData, &error);
    if (error != kImageErrorNone)
        fRefusal = imageErrorText(error);
    // A name asking for 31 frames on an image 20 pixels high gets 20. A failed decode has height
    // 0, and the inner max then keeps the upper bound at 1, because std::clamp requires it not to
    // be below the lower one.
    fFrameCount = std::clamp(fFrameCount, 1, std::max(1, fCanvas.getPixelHeight()));
}

void warnOfRefusedImage(const std::string& iPath, const std::string& iCause)
{
    static std::mutex sLock;
    static std::set<std::pair<std::string, std::string>> sTold;
    {
        // Looking up and inserting are one step under the lock, so two threads with the same
        // refusal cannot both report it. The lock is released before the report goes out.
        const std::lock_guard<std::mutex> lock(sLock);
        if (!sTold.emplace(iPath, iCause).second)
            return;
    }
    traceHostEvent(eHostEvent::ImageRefused, "Image ", "\"%s\" was refused: %s", iPath.c_str(), iCause.c_str());
}

int64_t cPevrelGUIBitmap::getPixelBytes() const
{
    // Widened before multiplying: 30000 x 30000 x 4 is 3,600,000,000, too much for 32 bits.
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
            // Each test goes on where the last match stopped, so words in this order may follow
            // each other without "_": "fc4xp2" sets both values in one pass.
            if (takeWord(iName, j, "fc"))
            {
                const int count = readDigits(iName, j);
                // "fc0", or "fc" without digits, leaves the caller's count as it was.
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
            // Only one character is skipped per round, so an unknown word is traced letter by
            // letter and a known word inside it still counts: "extra" traces "e" and "x", then
            // "tr" turns on nine-slice.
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
    // The space at the end of each keyword keeps "color " from matching a "colorMul " command.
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
        // Advanced before the command is judged, so that the continue for an unknown one still
        // moves on.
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
        // The id so far goes into the next key, which chains the commands from left to right.
        oProcessingId = makeProcessedResourceKey(found->fKind, command.substr(std::strlen(found->fKeyword)),
                                                 oProcessingId);
    }
}

bool findBitmapFile(iParamResources& iResources, const std::string& iDomain, const std::string& iName, bool iFlat,
                    std::string& oPath, bool iHighDensity)
{
    std::string stem = iName;
    // "a.jpeg" has no dot four characters from its end, so it stays whole and "a.jpeg.png" is
    // tried first.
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
    // -1 is odd too, so it has to be handled before this test.
    if ((iBitmapId & 1) != 0)
        PEVREL_THROW(std::runtime_error("getPotentialRetinaResource() unexpected id"));
    return iHighDensity ? iBitmapId + 1 : iBitmapId;
}

void fetchResource(std::shared_ptr<iSharedUserResource>& oResource, int iKind, iPevrelGlobals& iGlobals,
                   const std::string& iDomain, const std::string& iPath, bool iFlat, const std::string& iExtra)
{
    oResource = iGlobals.getCachedResource(iGlobals.makeResourceKey(iKind, iDomain, iPath, iFlat, iExtra));
}
