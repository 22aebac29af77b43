#pragma once
// Test-only 8-bit RGBA PNG files on the system zlib, for golden images, and
// the golden comparison itself. Product code never links this.
//
// Pixels are 0xAARRGGBB words, row-major without padding. The reader accepts
// what the writer makes (8-bit RGBA, not interlaced, any row filter) and
// refuses everything else with a message.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace PevrelTest {

/// A decoded image.
struct sPngImage
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
};

/// Writes the pixels as an 8-bit RGBA PNG; false when the file cannot be written.
bool writePng(const std::string& iPath, int32_t iWidth, int32_t iHeight, const uint32_t* iPixels);
/// Reads an 8-bit RGBA PNG; false with a message in oError otherwise.
bool readPng(const std::string& iPath, sPngImage& oImage, std::string& oError);

/// Compares the pixels word by word (alpha included) with the committed
/// golden tests/<iFolder>/golden/<iName>.png below PEVREL_SOURCE_DIR. With
/// PEVREL_UPDATE_GOLDENS=1 in the environment the golden is rewritten and the
/// check passes. A mismatch names the first differing pixel and saves
/// <iName>-actual.png and <iName>-diff.png (differing pixels white, alpha
/// 255) in golden-failures/ below the working folder (the build folder).
::testing::AssertionResult matchesGolden(const std::string& iFolder, const std::string& iName, int32_t iWidth,
                                         int32_t iHeight, const uint32_t* iPixels);

/// How far an image may stray from its golden: a pixel differs when one of
/// its four bytes differs by more than fChannel; the match fails when more
/// than fPixels pixels differ.
struct sGoldenTolerance
{
    int fChannel = 0;
    size_t fPixels = 0;
};

/// matchesGolden within iTolerance (for images drawn by whole programs, where
/// a change of float rounding may move an edge).
::testing::AssertionResult matchesGolden(const std::string& iFolder, const std::string& iName, int32_t iWidth,
                                         int32_t iHeight, const uint32_t* iPixels, const sGoldenTolerance& iTolerance);

} // namespace PevrelTest
