// Time per bitmap: the file creator decoding a 512 x 512 PNG (written by
// JUCE, photo-like gradients) into a GUI bitmap, and the same decode plus one
// processed copy through the cache (resize to 256 wide, then a colour
// adjustment of that copy), each on a fresh cache so nothing is shared.
#include <benchmark/benchmark.h>

#include "GUI/GUIBitmap.h"
#include "GUI/GUIResourceCreators.h"
#include "Resources/Cache/CacheKeys.h"

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

namespace {

constexpr int kSide = 512;

std::string makePng()
{
    juce::Image image(juce::Image::ARGB, kSide, kSide, true);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            image.setPixelAt(x, y, juce::Colour(uint8_t(x), uint8_t(y), uint8_t(x ^ y), uint8_t(255 - (x + y) / 4)));
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat().writeImageToStream(image, stream);
    return std::string(static_cast<const char*>(stream.getData()), stream.getDataSize());
}

const std::string& png()
{
    static const std::string bytes = makePng();
    return bytes;
}

class cOneFile : public iResourceByteSource
{
public:
    bool readResourceBytes(const std::string&, const std::string&, bool, std::vector<uint8_t>& oBytes) override
    {
        oBytes.assign(png().begin(), png().end());
        return true;
    }
};

void BM_GUIBitmap_CreateFromPng(benchmark::State& ioState)
{
    const std::string& bytes = png();
    for (auto _ : ioState)
    {
        int64_t counted = 0;
        auto bitmap = createBitmapResource(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), "knob.png",
                                           "", counted);
        benchmark::DoNotOptimize(bitmap);
    }
}
BENCHMARK(BM_GUIBitmap_CreateFromPng)->Unit(benchmark::kMillisecond);

void BM_GUIBitmap_CreateAndProcessThroughCache(benchmark::State& ioState)
{
    cOneFile source;
    std::string base, processing;
    parseBitmapCommandSpec("knob.png|resize 256|color 0 100 0 100 50 50", base, processing, false, nullptr, false);
    const std::string key = makeResourceKey(kBitmapResourceKind, "app", base, true, "") + processing;
    for (auto _ : ioState)
    {
        auto cache = cResourceCache::create(source);
        registerGUIResourceCreators(*cache);
        benchmark::DoNotOptimize(cache->getCachedResource(key)->get(false));
    }
}
BENCHMARK(BM_GUIBitmap_CreateAndProcessThroughCache)->Unit(benchmark::kMillisecond);

} // namespace
