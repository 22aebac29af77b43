// The data display opcodes (1015 to 1020) over arbitrary operands and model
// bytes: they must never crash, read past a model object's bytes (ASan), hang
// or leave the canvas's clip rectangle changed.
#include "GUI/GUIDataDisplay.h"

#include "Model/Store.h"
#include "Render/Canvas.h"
#include "Render/Font.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kOperands = 18;
constexpr int32_t kDataObjects = 4;
constexpr int32_t kFloatObjects = 8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One byte of choices, the operands, then the model objects' bytes.
    if (size < 1 + kOperands * 4 || size > 65536)
        return 0;
    const uint8_t choice = data[0];
    float operands[kOperands];
    std::memcpy(operands, data + 1, sizeof operands);
    const uint8_t* rest = data + 1 + sizeof operands;
    const std::size_t restSize = size - 1 - sizeof operands;

    // Object ids 0 and 1 are the store's own; the data objects follow, then
    // floats whose values come from the first data bytes.
    static const Model::tStorePtr model = [] {
        Model::tStorePtr store = Model::createStore(64);
        for (int32_t i = 0; i < kDataObjects; ++i)
            store->create(("data" + std::to_string(i)).c_str(), Model::kTypeString);
        for (int32_t i = 0; i < kFloatObjects; ++i)
            store->create(("value" + std::to_string(i)).c_str(), Model::kTypeFloat);
        return store;
    }();
    const std::size_t part = restSize / kDataObjects;
    for (int32_t i = 0; i < kDataObjects; ++i)
        model->setString(model->nameToId(("data" + std::to_string(i)).c_str()),
                         reinterpret_cast<const char*>(rest + part * static_cast<std::size_t>(i)),
                         static_cast<int32_t>(part));
    for (int32_t i = 0; i < kFloatObjects; ++i)
    {
        float value = 0.0f;
        if (restSize >= static_cast<std::size_t>(i + 1) * 4)
            std::memcpy(&value, rest + i * 4, 4);
        model->setFloat(model->nameToId(("value" + std::to_string(i)).c_str()), value);
    }

    static std::unique_ptr<sdFont> font = [] {
        std::unique_ptr<sdFont> made;
        createBuiltInFont(made);
        return made;
    }();
    sdCanvas canvas;
    const float scale = (choice & 0x80) != 0 ? 2.0f : 1.0f;
    canvas.create(static_cast<int32_t>(64 * scale), static_cast<int32_t>(48 * scale));
    canvas.setScale(scale);
    canvas.setClipRect(3, 2, 50, 40);

    const int32_t opcode = eDrawingOpcode_drawMidiNotes + (choice & 0x7F) % 6;
    drawDataDisplay(opcode, operands, canvas, *model, font);

    const sdRect clip = canvas.getClipRect();
    if (clip.x != 3 || clip.y != 2 || clip.w != 50 || clip.h != 40)
        __builtin_trap();
    return 0;
}
