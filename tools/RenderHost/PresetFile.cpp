/*
 * Turns a comma-separated preset text into parameter settings, with the name from the first cell
 * of a row and the value from the second. The first bad value throws, so the caller never gets
 * part of a preset.
 */
#include "RenderHost/PresetFile.h"

#include "RenderHost/AudioFiles.h"
#include "RenderHost/Messages.h"
#include "StringUtils/TextTable.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace RenderHost {

std::vector<sParamSetting> readPresetFile(const std::string& iPath)
{
    const std::vector<uint8_t> bytes = readWholeFile(iPath, kLargestSettingsFile);
    cTextTable table;
    if (!bytes.empty())
        table.parse(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), ',', '"', '\r', '\n');
    std::vector<sParamSetting> settings;
    for (int row = 0; row < table.getRowCount(); ++row)
    {
        const std::string name = table.cell(row, 0);
        if (name.empty())
            continue;
        const std::string text = table.getColumnCount() > 1 ? table.cell(row, 1) : "";
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        // strtod must use up the whole text: "0.5x" stops at the x and is refused. The range test
        // is negated so that "nan", which fails both comparisons, is refused too.
        if (text.empty() || errno != 0 || end != text.c_str() + text.size() || !(value >= 0.0 && value <= 1.0))
            throw xRenderError("preset " + quotedText(iPath) + " row " + std::to_string(row + 1) + ": " +
                               quotedText(name) + " needs a value from 0 to 1, not " + quotedText(text));
        settings.push_back({name, static_cast<float>(value)});
    }
    return settings;
}

} // namespace RenderHost
