// The editor frame's cost per painted frame for a 1200 x 800 GUI on a
// high-density screen (back buffer 2400 x 1600, drawn at half scale): the
// dirty-rectangle copy into the backing image and the paint that copies and
// draws, for the whole GUI changed and for a typical 5 % change. The
// baseline is a plain memcpy of the same pixels (the copy's lower bound).
#include "../../../../tests/PlugWrap/JUCE/Editor/EditorTestSupport.h"
#include "PlugWrap/JUCE/Editor/JuceWrapEditorComponent.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr int kRetina = 2;

/// A GUI whose back buffer is ready and that reports one changed rectangle
/// (GUI pixels) on every draw.
class cBenchGUI final : public PlugWrap::iGUI
{
public:
    cBenchGUI() : fPixels(static_cast<size_t>(kWidth * kRetina * kHeight * kRetina))
    {
        for (size_t n = 0; n < fPixels.size(); ++n)
            fPixels[n] = 0xFF000000u | static_cast<uint32_t>(n * 2654435761u >> 8);
    }
    void mouseMove(float, float) override {}
    bool mouseDown(float, float, int) override { return false; }
    bool mouseUp(float, float, int) override { return false; }
    bool mouseWheelMove(float, float, float, float, bool) override { return false; }
    bool keyPressed(const std::string&) override { return false; }
    void draw(int, int, int, int, PlugWrap::tDirtyRects& ioDirty, float, bool& oRetina) override
    {
        oRetina = true;
        PlugWrap::cDirtyRect r;
        r.fX = fChanged.getX() * kRetina;
        r.fY = fChanged.getY() * kRetina;
        r.fW = fChanged.getWidth() * kRetina;
        r.fH = fChanged.getHeight() * kRetina;
        r.fRowStride = kWidth * kRetina * 4;
        r.fPixels = fPixels.data() + r.fY * kWidth * kRetina + r.fX;
        ioDirty.push_back(r);
    }
    void filesDropped(float, float, const PlugWrap::tWidePaths&) override {}
    void textEditorChanged(const PlugWrap::tWideText&, bool) override {}
    void setSize(int, int) override {}

    std::vector<uint32_t> fPixels;
    juce::Rectangle<int> fChanged{0, 0, kWidth, kHeight};
};

/// 5 % of the GUI: 268 x 179 GUI pixels.
const juce::Rectangle<int> kTypicalChange{400, 300, 268, 179};

juce::Rectangle<int> changedArea(const benchmark::State& iState)
{
    return iState.range(0) == 100 ? juce::Rectangle<int>(0, 0, kWidth, kHeight) : kTypicalChange;
}

struct cBenchEditor
{
    juce::ScopedJuceInitialiser_GUI fJuce;
    EditorTest::cNullProcessor fProcessor;
    cBenchGUI* fGUI = nullptr;
    EditorTest::cStubPlug fPlug = makePlug();
    JuceWrapEditorComponent fEditor{fProcessor, fPlug};

    EditorTest::cStubPlug makePlug()
    {
        EditorTest::cStubPlug plug;
        plug.fWidth = kWidth;
        plug.fHeight = kHeight;
        plug.fMakeGUI = [this] { return fGUI = new cBenchGUI(); };
        return plug;
    }
    juce::Image fScreen{juce::Image::ARGB, kWidth, kHeight, true};
};

void BM_EditorFrame_Baseline_Memcpy(benchmark::State& state)
{
    const juce::Rectangle<int> area = changedArea(state) * kRetina;
    std::vector<uint32_t> source(static_cast<size_t>(kWidth * kRetina * kHeight * kRetina), 1u);
    std::vector<uint32_t> target(source.size());
    const int stride = kWidth * kRetina;
    for (auto _ : state)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            std::memcpy(target.data() + y * stride + area.getX(), source.data() + y * stride + area.getX(),
                        static_cast<size_t>(area.getWidth()) * 4);
        benchmark::DoNotOptimize(target.data());
    }
}
BENCHMARK(BM_EditorFrame_Baseline_Memcpy)->Arg(100)->Arg(5)->Unit(benchmark::kMicrosecond);

void BM_EditorFrame_DirtyCopy(benchmark::State& state)
{
    cBenchEditor bench;
    {
        juce::Graphics g(bench.fScreen);
        bench.fEditor.paint(g); // makes the backing image
    }
    const juce::Rectangle<int> area = changedArea(state) * kRetina;
    const uint32_t* pixels = bench.fGUI->fPixels.data() + area.getY() * kWidth * kRetina + area.getX();
    for (auto _ : state)
        bench.fEditor.copyPixelsToImage(area.getX(), area.getY(), area.getWidth(), area.getHeight(), pixels,
                                        kWidth * kRetina * 4);
}
BENCHMARK(BM_EditorFrame_DirtyCopy)->Arg(100)->Arg(5)->Unit(benchmark::kMicrosecond);

void BM_EditorFrame_Paint(benchmark::State& state)
{
    cBenchEditor bench;
    bench.fGUI->fChanged = changedArea(state);
    for (auto _ : state)
    {
        juce::Graphics g(bench.fScreen);
        bench.fEditor.paint(g);
    }
}
BENCHMARK(BM_EditorFrame_Paint)->Arg(100)->Arg(5)->Unit(benchmark::kMicrosecond);

} // namespace
