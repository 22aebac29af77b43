// Time per decode of small JPEG files by the editor's JPEG reader
// (GUI/JpegDecode.h), each made by libjpeg in memory, against what a normal
// image costs. The small ones are arithmetic-coded: 230 bytes whose frame
// header declares 8192 x 8192 grey pixels; a progressive file of 99 scans
// of a coefficient each in under 2 KB declaring the same; 1,402 bytes of a
// noise picture cut after its first scan and declaring 4096 x 4792, as a
// product's image once cost 2.1 s at its start; and the dearest small files
// there are, 256 x 256 noise at quality 100 cut after 400 to 4,000 bytes and
// declaring 2048 x 2048 pixels, whose zeros decode to blocks of 64 large
// coefficients (a thousand binary decisions each). The baselines: a plain
// 2048 x 2048 picture that cjpeg -arithmetic writes in 216 bytes, a normal
// image (a 2048 x 2048 photo-like picture, arithmetic-coded) and a
// photo-like 1024 x 768 one of Huffman coding. A file the reader refuses
// costs what it takes to refuse it; the counters give the file's size,
// whether it was read and the work the reader counted (GUI/JpegDecode.cpp),
// in millions of units.
#include <benchmark/benchmark.h>

#include "GUI/JpegDecode.h"

#include "../../../tests/support/LibjpegWrite.h"

#include <cstdint>
#include <string>

namespace {

using PevrelTest::noiseSample;
using PevrelTest::sLibjpegFormat;
using PevrelTest::writeWithLibjpeg;

uint8_t plainSample(int, int, int iChannel)
{
    return uint8_t(0x40 + 0x30 * iChannel);
}

uint8_t photoSample(int iX, int iY, int iChannel)
{
    return uint8_t(((iX + iY * (iChannel + 1)) / 4 ^ iY) + ((iX * iY) >> 9));
}

/// 16 x 16 grey pixels of noise, arithmetic-coded, declaring iSide x iSide:
/// once its data end, the decoder goes on reading zeros.
std::string arithmeticNoiseAsLarge(int iScans, int iSide)
{
    sLibjpegFormat f;
    f.fWidth = 16;
    f.fHeight = 16;
    f.fColourSpace = JCS_GRAYSCALE;
    f.fArithmetic = true;
    f.fQuality = 50;
    for (int k = 0; k < iScans; ++k)
    {
        jpeg_scan_info s{};
        s.comps_in_scan = 1;
        s.Ss = k == 0 ? 0 : (k - 1) % 63 + 1;
        s.Se = s.Ss;
        s.Ah = k > 63 ? 1 : 0;
        s.Al = k > 0 && k <= 63 ? 1 : 0;
        if (iScans > 1)
            f.fScans.push_back(s);
    }
    return PevrelTest::withFrameSides(writeWithLibjpeg(f, noiseSample), iSide, iSide);
}

/// 256 x 256 pixels of noise at quality 100, arithmetic-coded in iSampling
/// (2: 4:2:0, 1: 4:4:4, 0: grey), cut after iBytes and declaring iWidth x
/// iHeight.
std::string arithmeticNoiseTail(int iSampling, bool iProgressive, size_t iBytes, int iWidth, int iHeight)
{
    sLibjpegFormat f;
    f.fWidth = 256;
    f.fHeight = 256;
    f.fArithmetic = true;
    f.fProgressive = iProgressive;
    f.fQuality = 100;
    if (iSampling == 0)
        f.fColourSpace = JCS_GRAYSCALE;
    else
        f.fSampling[0][0] = f.fSampling[0][1] = iSampling;
    return PevrelTest::withFrameSides(writeWithLibjpeg(f, noiseSample).substr(0, iBytes), iWidth, iHeight);
}

void decodeEach(benchmark::State& ioState, const std::string& iFile)
{
    eImageError refusal = kImageErrorNone;
    uint64_t work = 0;
    for (auto _ : ioState)
    {
        sdCanvas canvas;
        refusal = decodeJpeg(canvas, iFile.size(), reinterpret_cast<const uint8_t*>(iFile.data()), &work);
        benchmark::DoNotOptimize(canvas.getPixels());
    }
    ioState.counters["file_bytes"] = double(iFile.size());
    ioState.counters["read"] = refusal == kImageErrorNone ? 1.0 : 0.0;
    ioState.counters["work_M"] = double(work) / 1e6;
}

void BM_JpegDecode_ArithmeticFewBytesAs8192Squared(benchmark::State& ioState)
{
    static const std::string file = arithmeticNoiseAsLarge(1, 8192);
    decodeEach(ioState, file);
}
BENCHMARK(BM_JpegDecode_ArithmeticFewBytesAs8192Squared)->Unit(benchmark::kMicrosecond);

void BM_JpegDecode_Arithmetic99ScansAs8192Squared(benchmark::State& ioState)
{
    static const std::string file = arithmeticNoiseAsLarge(99, 8192);
    decodeEach(ioState, file);
}
BENCHMARK(BM_JpegDecode_Arithmetic99ScansAs8192Squared)->Unit(benchmark::kMicrosecond);

void BM_JpegDecode_ArithmeticNoiseCut1402As4096x4792(benchmark::State& ioState)
{
    static const std::string file = arithmeticNoiseTail(2, false, 1402, 4096, 4792);
    decodeEach(ioState, file);
}
BENCHMARK(BM_JpegDecode_ArithmeticNoiseCut1402As4096x4792)->Unit(benchmark::kMicrosecond);

/// The dearest small files: each sampling, sequential or progressive, cut
/// after 400, 1402, 2170 or 4000 bytes, at 2048 x 2048.
void BM_JpegDecode_ArithmeticNoiseCutAs2048Squared(benchmark::State& ioState)
{
    const std::string file = arithmeticNoiseTail(int(ioState.range(0)), ioState.range(1) != 0,
                                                 size_t(ioState.range(2)), 2048, 2048);
    decodeEach(ioState, file);
}
BENCHMARK(BM_JpegDecode_ArithmeticNoiseCutAs2048Squared)
    ->ArgNames({"sampling", "progressive", "bytes"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {400, 1402, 2170, 4000}})
    ->Unit(benchmark::kMillisecond);

/// A 2048 x 2048 picture, arithmetic-coded in 4:2:0 as cjpeg does.
std::string arithmetic2048Squared(uint8_t (*iSample)(int, int, int))
{
    sLibjpegFormat f;
    f.fWidth = 2048;
    f.fHeight = 2048;
    f.fArithmetic = true;
    return writeWithLibjpeg(f, iSample);
}

void BM_JpegDecode_ArithmeticPlain2048Squared(benchmark::State& ioState)
{
    static const std::string file = arithmetic2048Squared(plainSample);
    decodeEach(ioState, file);
}
BENCHMARK(BM_JpegDecode_ArithmeticPlain2048Squared)->Unit(benchmark::kMillisecond);

void BM_JpegDecode_ArithmeticPhoto2048Squared(benchmark::State& ioState)
{
    static const std::string file = arithmetic2048Squared(photoSample);
    decodeEach(ioState, file);
}
BENCHMARK(BM_JpegDecode_ArithmeticPhoto2048Squared)->Unit(benchmark::kMillisecond);

void BM_JpegDecode_HuffmanPhoto1024x768(benchmark::State& ioState)
{
    static const std::string file = [] {
        sLibjpegFormat f;
        f.fWidth = 1024;
        f.fHeight = 768;
        return writeWithLibjpeg(f, [](int iX, int iY, int iC) { return uint8_t((iX + iY * iC) / 4 ^ iY); });
    }();
    decodeEach(ioState, file);
}
BENCHMARK(BM_JpegDecode_HuffmanPhoto1024x768)->Unit(benchmark::kMillisecond);

} // namespace
