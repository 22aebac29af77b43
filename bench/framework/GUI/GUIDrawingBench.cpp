// The scripted window's drawing pass and input over a product of our own in a
// temporary tree (PEVREL_ROOT). Units:
// - BM_PaintTypicalFrame: one whole-window paint (1000 x 700 logical, density
//   1 or 2) of a typical frame: background fill, 50 bitmap frames of a 64 x 64
//   knob strip, 20 text lines, 10 rings and a curve; the script's draw only
//   hands over a program built once.
// - BM_CopyProgram: one paint of a 10 x 10 pass whose program is N pops
//   (1008, one float each): the table copy dominates.
// - BM_Opcode: one interpretation of a program of 100 commands of one opcode
//   on a 1000 x 700 canvas; reported per command.
// - BM_MouseEvent: one mouseMove with its end of event (a hooked "MouseX").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../support/BenchProductTree.h"
#include "GUI/GUIFloatOpcodes.h"
#include "GUI/GUIResourceCreators.h"
#include "GUI/LuaGGUIWindow.h"
#include "Model/Store.h"
#include "System/Alert.h"

namespace {

constexpr int32_t kWidth = 1000;
constexpr int32_t kHeight = 700;

/// Uncompressed 32-bit top-down TGA of a width x height strip of frames.
std::string tgaStrip(int32_t iWidth, int32_t iHeight)
{
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = static_cast<char>(iWidth & 0xFF);
    bytes[13] = static_cast<char>(iWidth >> 8);
    bytes[14] = static_cast<char>(iHeight & 0xFF);
    bytes[15] = static_cast<char>(iHeight >> 8);
    bytes[16] = 32;
    bytes[17] = 0x28; // top-down, 8 alpha bits
    for (int32_t y = 0; y < iHeight; ++y)
        for (int32_t x = 0; x < iWidth; ++x)
        {
            bytes += static_cast<char>(x * 4);
            bytes += static_cast<char>(y);
            bytes += static_cast<char>(128);
            bytes += static_cast<char>((x + y) % 2 == 0 ? 255 : 160);
        }
    return bytes;
}

constexpr const char* kTypicalFrame = R"(
knob = cppProc.loadBitmap('app', 'knob__fc16', true)
P = {}
local function add(...) for _, v in ipairs({...}) do P[#P + 1] = v end end
add(1002, 0, 0, 1000, 700, 0x303030, 1, 0, 0)
for i = 0, 49 do add(1000, 20 + (i % 10) * 90, 20 + math.floor(i / 10) * 90, 64, 64, knob, i % 16, 1, 0x808080) end
for i = 0, 19 do
  local s = 'Parameter ' .. i
  add(1001, 20 + (i % 4) * 240, 480 + math.floor(i / 4) * 20, 200, 16, -1, 0xFFFFFF, 1, 0, 0, #s)
  for c = 1, #s do add(s:byte(c)) end
end
for i = 0, 9 do add(1010, 940, 40 + i * 60, 24, i * 30, 0x40C0FF, 1, 4, 0.5) end
add(1012, 20, 600, 900, 90, 0.5, 0.3, 0.5, 0, 0.2, 0.1, 0.9, 1, 0x3060FF, 0.5, 0xFFFFFF, 1, 0)
function draw() GUIPrimitivesN = #P; GUIPrimitives = P end
function setPops(n) P = {}; for i = 1, n do P[i] = 1008 end end
onChange('MouseX', function() moved = (moved or 0) + 1 end)
)";

/// An editor frame that ignores repaint requests.
class cQuietFrame final : public PlugWrap::iHostGUI
{
public:
    void repaint(int, int, int, int) override {}
    PlugWrap::iWebBrowser* createWebBrowser(int, int, int, int, PlugWrap::iWebBrowserEvents*) override
    {
        return nullptr;
    }
    void createTextEditor(int, int, int, int, const PlugWrap::tWideText&, bool, int, char16_t) override {}
    void grabKeyboardFocus() override {}
    bool performExternalDragDropOfFiles(const PlugWrap::tWidePaths&, bool) override { return false; }
};

class cDrawingBenchProduct
{
public:
    cDrawingBenchProduct()
    {
        setAlertPresenter(std::make_shared<HeadlessAlertPresenter>());
        installGUIResourceCreators();
        std::ofstream(fTree.app() / "GUIBoot.lua") << kTypicalFrame;
        std::ofstream(fTree.app() / "knob__fc16.tga", std::ios::binary) << tgaStrip(64, 64 * 16);
    }
    ~cDrawingBenchProduct() { setAlertPresenter(nullptr); }

    PevrelBench::cProductTree fTree;
};

/// The window over the benchmark's product (the tree is selected again:
/// other benchmark files of the executable have products of their own).
std::unique_ptr<cLuaGGUIWindow> makeDrawingWindow(const Model::tStorePtr& iStore)
{
    static cDrawingBenchProduct gProduct;
    gProduct.fTree.start();
    auto window = std::make_unique<cLuaGGUIWindow>(nullptr, iStore, iStore->createObserverHandle(nullptr, false),
                                                   iStore->createObserverHandle(nullptr, false), nullptr);
    window->setSize(kWidth, kHeight);
    static cQuietFrame gFrame;
    window->openWindow(nullptr, &gFrame);
    return window;
}

void paint(cLuaGGUIWindow& ioWindow, int iW, int iH, float iScale)
{
    PlugWrap::tDirtyRects areas;
    bool retina = false;
    ioWindow.draw(0, 0, iW, iH, areas, iScale, retina);
    benchmark::DoNotOptimize(areas.data());
}

void BM_PaintTypicalFrame(benchmark::State& state)
{
    const Model::tStorePtr store = Model::createStore(4000);
    auto window = makeDrawingWindow(store);
    store->setFloat(store->nameToId("PevrelRetinaOverride"), static_cast<float>(state.range(0) - 1));
    if (!window->hasBooted())
        state.SkipWithError("GUIBoot.lua did not run");
    paint(*window, kWidth, kHeight, 1.0f);
    for (auto _ : state)
        paint(*window, kWidth, kHeight, 1.0f);
    state.SetLabel(state.range(0) == 2 ? "density 2" : "density 1");
}
BENCHMARK(BM_PaintTypicalFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_CopyProgram(benchmark::State& state)
{
    const Model::tStorePtr store = Model::createStore(4000);
    auto window = makeDrawingWindow(store);
    window->getScriptConnection()->doString("setPops(" + std::to_string(state.range(0)) + ")", "");
    paint(*window, kWidth, kHeight, 1.0f);
    for (auto _ : state)
    {
        window->addDirtyRect(0, 0, 10, 10);
        window->flushDirtyRects();
        paint(*window, 10, 10, 1.0f);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyProgram)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

/// One command of each drawing opcode, 100 times over.
std::vector<float> opcodeProgram(int iOpcode)
{
    std::vector<float> command;
    switch (iOpcode)
    {
    case 1001:
        command = {1001, 100, 100, 300, 20, -1, 0xFFFFFF, 1, 0, 0, 8, 80, 97, 114, 97, 109, 101, 116, 101};
        break;
    case 1002: command = {1002, 100, 100, 200, 100, 0xFF0000, 0.5f, 0, 0}; break;
    case 1004: command = {1004, 100, 100, 300, 300, 0x00FF00, 1, 4, 2, 400, 100, 500, 300}; break;
    case 1006: command = {1006, 300, 300, 60, 40, 0xFFFF00, 1, -1, 0}; break;
    case 1009: command = {1009, 100, 100, 200, 100, 0.5f, 0.5f, 0, 1}; break;
    case 1010: command = {1010, 300, 300, 40, 45, 0x40C0FF, 1, 4, 0.5f}; break;
    case 1012:
        command = {1012, 0, 0, 400, 100, 0.5f, 0.3f, 0.5f, 0, 0.2f, 0.1f, 0.9f, 1, 0x3060FF, 0.5f, 0xFFFFFF, 1, 0};
        break;
    default: command = {1008}; break;
    }
    std::vector<float> program;
    for (int i = 0; i < 100; ++i)
        program.insert(program.end(), command.begin(), command.end());
    return program;
}

void BM_Opcode(benchmark::State& state)
{
    sdCanvas canvas;
    canvas.create(kWidth, kHeight);
    canvas.setClipRect(0, 0, kWidth, kHeight);
    tGUIResourceTable bitmaps;
    tGUIResourceTable fonts;
    std::unique_ptr<sdFont> font;
    createBuiltInFont(font);
    std::vector<sdRect> clipStack;
    cProceduralCurve curve;
    const Model::tStorePtr store = Model::createStore(16);
    sDrawingContext context{canvas, bitmaps, fonts, font, false, clipStack, curve, *store};
    const std::vector<float> program = opcodeProgram(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(drawFromFloatSpec(static_cast<int32_t>(program.size()), program.data(), context));
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Opcode)->Arg(1001)->Arg(1002)->Arg(1004)->Arg(1006)->Arg(1008)->Arg(1009)->Arg(1010)->Arg(1012);

void BM_MouseEvent(benchmark::State& state)
{
    const Model::tStorePtr store = Model::createStore(4000);
    auto window = makeDrawingWindow(store);
    paint(*window, kWidth, kHeight, 1.0f);
    float x = 0.0f;
    for (auto _ : state)
    {
        x = x > 900.0f ? 0.0f : x + 1.0f;
        window->mouseMove(x, 10.0f);
    }
}
BENCHMARK(BM_MouseEvent);

} // namespace
