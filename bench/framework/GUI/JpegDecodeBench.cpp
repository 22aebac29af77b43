// Time per decode of small JPEG files by the editor's JPEG reader
// (GUI/JpegDecode.h), each made by libjpeg in memory: 230 bytes of
// arithmetic coding whose frame header declares 8192 x 8192 grey pixels, a
// progressive one of 99 scans of a coefficient each in under 2 KB that
// declares the same, the 230 bytes declaring 4096 x 4096, the most such a
// file may (its zeros decode to blocks of noise, the dearest blocks there
// are), and, as the baseline, a plain 2048 x 2048 picture that cjpeg
// -arithmetic writes in 216 bytes and a photo-like 1024 x 768 one of Huffman
// coding. A file the reader refuses costs what it takes to refuse it; the
// counters give the file's size and whether it was read.
#include <benchmark/benchmark.h>

#include "GUI/JpegDecode.h"

#include "../../../tests/support/LibjpegWrite.h"

#include <cstdint>
#include <string>

namespace {

using PevrelTest::sLibjpegFormat;
using PevrelTest::writeWithLibjpeg;

uint8_t noiseSample(int iX, int iY, int iChannel)
{
    return uint8_t((uint32_t(iX) * 7919u + uint32_t(iY) * 104729u + uint32_t(iChannel) * 31u) * 2654435761u >> 24);
}

uint8_t plainSample(int, int, int iChannel)
{
    return uint8_t(0x40 + 0x30 * iChannel);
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

void decodeEach(benchmark::State& ioState, const std::string& iFile)
{
    eImageError refusal = kImageErrorNone;
    for (auto _ : ioState)
    {
        sdCanvas canvas;
        refusal = decodeJpeg(canvas, iFile.size(), reinterpret_cast<const uint8_t*>(iFile.data()));
        benchmark::DoNotOptimize(canvas.getPixels());
    }
    ioState.counters["file_bytes"] = double(iFile.size());
    ioState.counters["read"] = refusal == kImageErrorNone ? 1.0 : 0.0;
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

void BM_JpegDecode_ArithmeticFewBytesAs4096Squared(benchmark::State& ioState)
{
    static const std::string file = arithmeticNoiseAsLarge(1, 4096);
    decodeEach(ioState, file);
}
BENCHMARK(BM_JpegDecode_ArithmeticFewBytesAs4096Squared)->Unit(benchmark::kMillisecond);

void BM_JpegDecode_ArithmeticPlain2048Squared(benchmark::State& ioState)
{
    static const std::string file = [] {
        sLibjpegFormat f;
        f.fWidth = 2048;
        f.fHeight = 2048;
        f.fArithmetic = true;
        return writeWithLibjpeg(f, plainSample);
    }();
    decodeEach(ioState, file);
}
BENCHMARK(BM_JpegDecode_ArithmeticPlain2048Squared)->Unit(benchmark::kMillisecond);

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
