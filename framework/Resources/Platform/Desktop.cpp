/*
 * Passes alert and key queries to process-wide functions and runs the configuration picker as a
 * modal JUCE window. The picker must run on JUCE's message thread, while its caller may be on
 * another. A request on the caller's stack carries the choices in and the chosen text out.
 */
#include "Resources/Platform/Desktop.h"

#include "System/Alert.h"
#include "System/JuceDesktop.h"
#include "System/SystemQueries.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

bool cJuceDesktop::showAlert(const std::string& iText)
{
    // The leading :: is needed: without it the name resolves to this member, which would call
    // itself without end.
    return ::showAlert(iText);
}

bool cJuceDesktop::isAltKeyDown()
{
    return ::isKeyDown(4);
}

namespace {

struct sChooseRequest
{
    const std::vector<std::string>* fChoices;
    std::optional<std::string> fChosen;
};

void* chooseOnMessageThread(void* iRequest)
{
    auto& request = *static_cast<sChooseRequest*>(iRequest);
    juce::AlertWindow window("Choose config", "Choose config to run", juce::MessageBoxIconType::QuestionIcon);
    juce::StringArray items;
    for (const std::string& choice : *request.fChoices)
        items.add(juce::String::fromUTF8(choice.c_str()));
    window.addComboBox("configDropdown", items);
    if (auto* box = window.getComboBoxComponent("configDropdown"))
        box->setSelectedItemIndex(0, juce::dontSendNotification);
    window.addButton("chooseButton", 1);
    window.runModalLoop();
    if (auto* box = window.getComboBoxComponent("configDropdown"))
        request.fChosen = box->getText().toStdString();
    return nullptr;
}

} // namespace

std::optional<std::string> cJuceDesktop::chooseConfig(const std::vector<std::string>& iChoices)
{
    if (iChoices.empty() || !JuceDesktop::isAvailable())
        return std::nullopt;
    // Creating a manager here would make the calling thread the message thread, so without one no
    // window is shown.
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr)
        return std::nullopt;
    // May live on the stack because callFunctionOnMessageThread blocks until the function has
    // returned.
    sChooseRequest request{&iChoices, std::nullopt};
    if (manager->isThisTheMessageThread())
        chooseOnMessageThread(&request);
    else
        manager->callFunctionOnMessageThread(&chooseOnMessageThread, &request);
    return request.fChosen;
}
