#pragma once
// The library's one way of telling the user about a fatal problem: a blocking
// OK/Cancel alert box. Only one is shown at a time, and once the user has
// answered one with anything but OK no further alert is shown in this process.
//
// Showing is delegated to an AlertPresenter so that the library stays
// headless: without a display and a JUCE message thread the headless
// presenter traces the text and answers as configured. An alert is never
// shown from a thread marked as an audio thread (TakThreads::AudioThreadScope).
#include <atomic>
#include <memory>
#include <string>

enum class AlertAnswer
{
    OK,
    Cancel,
    /// The box could not be shown; treated like Cancel.
    Failed
};

/// Shows one blocking OK/Cancel box; returns when the user has answered.
/// Texts are UTF-8.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    virtual AlertAnswer present(const std::string& iCaption, const std::string& iText) = 0;
};

/// Shows nothing: traces that no box could be shown, reports the text to a
/// host tool (LogUtils/HostEvents.h) and gives the configured answer. Also
/// the test double: it counts what it was asked to show.
class HeadlessAlertPresenter : public AlertPresenter
{
public:
    explicit HeadlessAlertPresenter(AlertAnswer iAnswer = AlertAnswer::OK) : fAnswer(iAnswer) {}

    AlertAnswer present(const std::string& iCaption, const std::string& iText) override;

    void setAnswer(AlertAnswer iAnswer) { fAnswer.store(iAnswer); }
    int getPresentCount() const { return fPresentCount.load(); }

private:
    std::atomic<AlertAnswer> fAnswer;
    std::atomic<int> fPresentCount{0};
};

/// The gating of alert boxes: one at a time, and none at all after an answer
/// other than OK. The process has one (see showAlert); tests make their own.
class cAlertGate
{
public:
    /// Returns true when the user answered OK.
    bool show(const std::string& iText, const std::string& iCaption, AlertPresenter& iPresenter);

    bool isShowing() const { return fShowing.load(); }
    bool areAlertsOff() const { return fAlertsOff.load(); }

private:
    std::atomic<bool> fShowing{false};
    std::atomic<bool> fAlertsOff{false};
};

/// Shows the process's alert box with the current caption; true on OK.
bool showAlert(const std::string& iText);
/// Whether the process's alert box is open.
bool isAlertShowing();
/// Replaces the title of every later alert box (initially "Pevrel").
void setAlertCaption(const std::string& iCaption);
std::string getAlertCaption();

/// Replaces the presenter of the process's alerts; null restores the
/// default, which picks the JUCE alert window when a display and a JUCE
/// message thread exist and the headless presenter (answering OK) otherwise.
void setAlertPresenter(std::shared_ptr<AlertPresenter> iPresenter);
