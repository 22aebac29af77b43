#include "RenderHost/PluginReports.h"

#include "RenderHost/Messages.h"
#include "RenderHost/RenderOptions.h"

#include <string_view>
#include <vector>

namespace RenderHost {

namespace {

/// An image refusal as the plug-in reports it, "\"NAME\" was refused: CAUSE",
/// with NAME quoted as a name from the product's files is: on the line, and
/// cut short when long (a file in folders in folders), the cause after it.
std::string shownImageRefusal(const std::string& iText)
{
    constexpr std::string_view kRefused = "\" was refused: ";
    const std::size_t at = iText.rfind(kRefused);
    if (iText.empty() || iText.front() != '"' || at == std::string::npos || at == 0)
        return shownEnds(iText);
    return quotedText(std::string_view(iText).substr(1, at - 1)).append(kRefused.substr(1)) +
           iText.substr(at + kRefused.size());
}

/// A value held to its range is said to come from where the plug-in took it,
/// and it took a preset's values from the host: they are the preset's.
std::string fromPreset(std::string iHeld, const std::string& iPreset)
{
    constexpr std::string_view kFromHost = " from the host, outside ";
    const std::size_t at = iHeld.find(kFromHost);
    if (at != std::string::npos)
        iHeld.replace(at, kFromHost.size(), " from the preset " + quotedText(iPreset) + ", outside ");
    return iHeld;
}

} // namespace

void reportNotes(cPluginEvents& ioEvents, const std::string& iStateFile, const std::string& iPreset)
{
    // A table can repeat a row thousands of times: the first few say what
    // is wrong, a count says how much.
    constexpr int kMostTableRows = 5;
    int tableRows = 0;
    for (const sPluginEvent& event : ioEvents.takeNew())
    {
        // Each report is one line of the plug-in's, and names in it come
        // from files (a link's name, a state's key): shownEnds keeps a line
        // feed in one from starting a line that reads as the tool's own.
        switch (event.fKind)
        {
            case eHostEvent::TableRow:
                if (++tableRows <= kMostTableRows)
                    printWarning(shownEnds(iPreset.empty() ? event.fText : fromPreset(event.fText, iPreset)));
                break;
            case eHostEvent::StateValueRefused:
                printWarning((iStateFile.empty()
                                  ? std::string("the plug-in refused a state value: ")
                                  : "the state " + quotedText(iStateFile) + " holds a value the plug-in refused: ") +
                             shownEnds(event.fText));
                break;
            case eHostEvent::BlockParameter:
                printWarning(shownEnds(iPreset.empty() ? event.fText : fromPreset(event.fText, iPreset)));
                break;
            case eHostEvent::EditorSideCapped:
                printWarning("the product's editor is too large: " + shownEnds(event.fText));
                break;
            case eHostEvent::NoAudioGraph:
                printWarning("the product built no audio graph: nothing feeds its output, which is silence");
                break;
            case eHostEvent::ScanRefused:
                printWarning("the plug-in refused part of the product: " + shownEnds(event.fText));
                break;
            case eHostEvent::ImageRefused:
                printWarning("the product's image " + shownImageRefusal(event.fText));
                break;
            default:
                break;
        }
    }
    if (tableRows > kMostTableRows)
        printWarning("Params.csv: " + std::to_string(tableRows - kMostTableRows) +
                     " more rows were skipped or changed (--verbose shows each)");
    if (const uint64_t lost = ioEvents.takeLost(); lost != 0)
        printWarning(std::to_string(lost) + " of the plug-in's reports were lost: the tool had no memory for them");
}

void checkAlerts(const cPluginEvents& iEvents, const std::string& iWhen)
{
    const std::string alerts = iEvents.alerts();
    if (alerts.empty())
        return;
    // One alert a line or more, each ending in a line feed.
    std::string shown;
    for (std::size_t start = 0, end = 0; (end = alerts.find('\n', start)) != std::string::npos; start = end + 1)
        shown.append("\n").append(shownEnds(std::string_view(alerts).substr(start, end - start)));
    throw xRenderError("the product failed " + iWhen + ":" + shown);
}

void reportNotFinite(const std::string& iInput, int64_t iInputNotFinite, const cPluginEvents& iEvents)
{
    // Handed on as a host would: the engine takes each such sample as 0 the
    // moment it comes in, before any effect sees it, which the output does
    // not show.
    if (iInputNotFinite != 0)
        printWarning(quotedText(iInput) + " holds " + std::to_string(iInputNotFinite) +
                     " samples that are not finite numbers; the plug-in takes each as 0 where it comes in");
    if (const uint64_t silenced = iEvents.total(eHostEvent::SilencedOutput); silenced != 0)
        printWarning("the plug-in's output went wrong: " + std::to_string(silenced) +
                     " samples were not finite numbers and were replaced by silence");
}

} // namespace RenderHost
