#pragma once
// What the resource instance asks of the user's desktop: the alert box, the
// state of the Alt key and the window that lets a developer pick a
// configuration file.
#include <optional>
#include <string>
#include <vector>

class iDesktop
{
public:
    virtual ~iDesktop() = default;
    /// Shows the process's alert box (blocking); true when answered with OK.
    virtual bool showAlert(const std::string& iText) = 0;
    /// Whether the Alt key is held down now.
    virtual bool isAltKeyDown() = 0;
    /// Shows the modal window "Choose config" with a drop-down list of the
    /// given texts (the first one selected); the chosen text, or nullopt when
    /// no window can be shown.
    virtual std::optional<std::string> chooseConfig(const std::vector<std::string>& iChoices) = 0;
};

/// The process's alert box and JUCE's key state and windows; on a machine
/// without a display the key is never down and no window is shown.
class cJuceDesktop final : public iDesktop
{
public:
    bool showAlert(const std::string& iText) override;
    bool isAltKeyDown() override;
    std::optional<std::string> chooseConfig(const std::vector<std::string>& iChoices) override;
};
