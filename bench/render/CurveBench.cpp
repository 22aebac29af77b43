// Cost of one procedural-curve drawing (the curve opcode of the editor's
// drawing program) at its widest, 499 points over a 200-point-high plot into a
// 512 x 512 canvas at density 1 and 2, beside the same drawing with an empty
// plot (the curve computed, nothing rasterised) as the baseline of the
// arithmetic alone; and heatColour per value. No JUCE counterpart exists, so
// there is no like-for-like line here.
#include <benchmark/benchmark.h>

#include "Render/Canvas.h"
#include "Render/ProceduralCurve.h"

namespace {

void drawCurve(benchmark::State& ioState, float iHeight)
{
    const int scale = int(ioState.range(0));
    sdCanvas canvas;
    canvas.create(512 * scale, 512 * scale);
    canvas.setScale(float(scale));
    cProceduralCurve curve;
    float shape = 0.2f;
    for (auto _ : ioState)
    {
        drawProceduralCurve(curve, canvas, 4, 4, 499, iHeight, shape, 0.3f, 0.8f, 0.6f, 0.1f, 0.5f, 0.4f, 1,
                            0x30A0FF, 160, 0xFFFFFF, 255);
        shape = shape < 0.9f ? shape + 0.01f : 0.2f;
    }
    benchmark::DoNotOptimize(canvas.getPixels()[0]);
}

void BM_ProceduralCurve_Draw(benchmark::State& state)
{
    drawCurve(state, 208);
}
BENCHMARK(BM_ProceduralCurve_Draw)->Arg(1)->Arg(2);

void BM_ProceduralCurve_ComputeOnly(benchmark::State& state)
{
    drawCurve(state, 8);
}
BENCHMARK(BM_ProceduralCurve_ComputeOnly)->Arg(1);

void BM_HeatColour(benchmark::State& state)
{
    float v = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(heatColour(v));
        v = v < 1.0f ? v + 0.001f : 0.0f;
    }
}
BENCHMARK(BM_HeatColour);

} // namespace
