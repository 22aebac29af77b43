// The float drawing program's interpreter over arbitrary floats, with a small
// bitmap table (a plain and a nine-slice bitmap of two frames) and a font
// table (the built-in font) on a 64 x 48 back buffer at scale 1 or 2: it
// must never crash or read outside the program (ASan sees exactly the
// input's floats), and a program that does not fail ends with the cursor at
// its count. Failures are std::runtime_error only.
#include "GUI/GUIBitmap.h"
#include "GUI/GUIFloatOpcodes.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

/// A cache entry that always holds its object.
class cHeldResource : public iSharedUserResource
{
public:
    explicit cHeldResource(std::shared_ptr<iUserResourceBase> iObject) : fObject(std::move(iObject)) {}
    std::shared_ptr<iUserResourceBase> get(bool) override { return fObject; }
    void unload() override {}
    const std::string& key() const override { return fKey; }

private:
    std::shared_ptr<iUserResourceBase> fObject;
    std::string fKey = "fuzz";
};

std::shared_ptr<iSharedUserResource> bitmapEntry(int iNineSlice)
{
    auto bitmap = std::make_shared<cPevrelGUIBitmap>();
    bitmap->fCanvas.create(6, 12);
    for (int32_t i = 0; i < 72; ++i)
        bitmap->fCanvas.getPixels()[i] = 0x80000000u | static_cast<uint32_t>(i * 0x030507);
    bitmap->fFrameCount = 2;
    bitmap->fNineSlice = iNineSlice;
    bitmap->fBorder = iNineSlice;
    return std::make_shared<cHeldResource>(bitmap);
}

struct sTables
{
    sTables()
    {
        fBitmaps = {bitmapEntry(0), bitmapEntry(0), bitmapEntry(1), bitmapEntry(1)};
        auto font = std::make_shared<cPevrelGUIFont>();
        createBuiltInFont(font->fFont);
        createBuiltInFont(fDefaultFont);
        fFonts = {std::make_shared<cHeldResource>(font), std::make_shared<cHeldResource>(font)};
    }
    tGUIResourceTable fBitmaps;
    tGUIResourceTable fFonts;
    std::unique_ptr<sdFont> fDefaultFont;
    cProceduralCurve fCurve;
    Model::tStorePtr fModel = Model::createStore(16);
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    static sTables tables;
    const bool retina = (data[0] & 1) != 0;
    std::vector<float> program((size - 1) / 4);
    if (!program.empty())
        std::memcpy(program.data(), data + 1, program.size() * 4);

    sdCanvas canvas;
    const int32_t f = retina ? 2 : 1;
    canvas.create(64 * f, 48 * f);
    canvas.setScale(static_cast<float>(f));
    canvas.setClipRect(0, 0, 64, 48);
    std::vector<sdRect> clipStack;
    sDrawingContext context{canvas,       tables.fBitmaps, tables.fFonts, tables.fDefaultFont, retina,
                            clipStack,    tables.fCurve,   *tables.fModel};
    const auto count = static_cast<int32_t>(program.size());
    try
    {
        if (drawFromFloatSpec(count, program.data(), context) != count)
            __builtin_trap();
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
