// Metadata texts come from model strings that scripts and restored state can
// set: parsing them and printing values with the formats and labels they
// carry must never crash, whatever the bytes.
#include "Model/MetaData.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size); // NUL-terminated copy

    float numbers[7];
    size_t position = 0;
    Model::parseMetaNumbers(text.c_str(), numbers, 7, position);
    if (position > text.size())
        __builtin_trap();

    static const float kPositions[] = {0.0f, 0.004f, 0.3f, 0.5f, 1.0f, -2.0f, 7.0f,
                                       std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::infinity()};
    char buffer[64];
    for (bool quoted : {false, true})
    {
        Model::cMetaData meta;
        Model::cMetaData::parse(text.c_str(), meta, quoted);
        for (float x : kPositions)
        {
            Model::cMetaData::formatValue(meta, buffer, sizeof buffer, x);
            if (std::memchr(buffer, '\0', sizeof buffer) == nullptr)
                __builtin_trap();
            meta.fCurve.inverse(meta.fCurve.forward(x));
        }
        // Re-parsing over an earlier result keeps what the new text lacks.
        Model::cMetaData::parse("{ 0.5, 28, 0, 1 }", meta, quoted);
        Model::cMetaData::formatValue(meta, buffer, sizeof buffer, 0.7f);
    }

    // The whole input as a display format.
    Model::cMetaData raw;
    raw.fFormat = std::make_shared<std::string>(text);
    Model::cMetaData::formatValue(raw, buffer, sizeof buffer, 0.25f);
    return 0;
}
