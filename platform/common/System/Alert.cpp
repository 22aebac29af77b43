#include "System/Alert.h"

#include "LogUtils/HostEvents.h"
#include "LogUtils/Trace.h"
#include "System/JuceDesktop.h"
#include "TakThreads/TakThreads.h"

namespace {

const char* answerName(AlertAnswer iAnswer)
{
    switch (iAnswer)
    {
        case AlertAnswer::OK: return "OK";
        case AlertAnswer::Cancel: return "Cancel";
        case AlertAnswer::Failed: break;
    }
    return "no answer";
}

// Clears the showing flag however the presenter returns.
class ShowingFlag
{
public:
    explicit ShowingFlag(std::atomic<bool>& iFlag) : fFlag(iFlag) {}
    ~ShowingFlag() { fFlag.store(false); }
    ShowingFlag(const ShowingFlag&) = delete;
    ShowingFlag& operator=(const ShowingFlag&) = delete;

private:
    std::atomic<bool>& fFlag;
};

} // namespace

AlertAnswer HeadlessAlertPresenter::present(const std::string& iCaption, const std::string& iText)
{
    fPresentCount.fetch_add(1);
    const AlertAnswer answer = fAnswer.load();
    tracePrintf("No display for the alert box \"%s\"; answered %s", iCaption.c_str(), answerName(answer));
    // A tool that runs the plug-in without a display tells its user instead.
    reportHostEvent(eHostEvent::Alert, iText);
    return answer;
}

bool cAlertGate::show(const std::string& iText, const std::string& iCaption, AlertPresenter& iPresenter)
{
    if (fAlertsOff.load())
        return false;
    // A dialog blocks until the user answers: never on the audio path.
    if (TakThreads::isCurrentThreadAudioThread())
    {
        tracePrintf("ALERT NOT SHOWN ON THE AUDIO THREAD: %s", iText.c_str());
        return false;
    }
    // Taking the flag in one step keeps two threads from both showing a box.
    if (fShowing.exchange(true))
    {
        tracePrintf("MORE THAN ONE ALERT!!!  skipped: %s", iText.c_str());
        return false;
    }
    AlertAnswer answer = AlertAnswer::Failed;
    {
        ShowingFlag showing(fShowing);
        tracePrintf("%s", iText.c_str());
        try
        {
            answer = iPresenter.present(iCaption, iText);
        }
        catch (...)
        {
            // A box that could not be shown counts as not answered with OK.
            answer = AlertAnswer::Failed;
        }
    }
    if (answer != AlertAnswer::OK)
        fAlertsOff.store(true);
    return answer == AlertAnswer::OK;
}

namespace {

struct AlertState
{
    cAlertGate gate;
    TakThreads::Mutex lock; // guards caption and presenter
    std::string caption = "Pevrel";
    std::shared_ptr<AlertPresenter> presenter;
    std::shared_ptr<AlertPresenter> headless = std::make_shared<HeadlessAlertPresenter>(AlertAnswer::OK);
};

AlertState& alertState()
{
    static AlertState state;
    return state;
}

} // namespace

bool showAlert(const std::string& iText)
{
    AlertState& state = alertState();
    if (state.gate.areAlertsOff())
        return false;
    // Refused inside the gate before caption or presenter are used, so the
    // audio thread takes no lock and copies no text here.
    if (TakThreads::isCurrentThreadAudioThread())
        return state.gate.show(iText, std::string(), *state.headless);
    std::string caption;
    std::shared_ptr<AlertPresenter> presenter;
    {
        TakThreads::MutexLock lock(state.lock);
        caption = state.caption;
        presenter = state.presenter;
    }
    if (presenter == nullptr)
        presenter = JuceDesktop::isAvailable() ? JuceDesktop::makeAlertPresenter() : state.headless;
    return state.gate.show(iText, caption, *presenter);
}

bool isAlertShowing()
{
    return alertState().gate.isShowing();
}

void setAlertCaption(const std::string& iCaption)
{
    AlertState& state = alertState();
    TakThreads::MutexLock lock(state.lock);
    state.caption = iCaption;
}

std::string getAlertCaption()
{
    AlertState& state = alertState();
    TakThreads::MutexLock lock(state.lock);
    return state.caption;
}

void setAlertPresenter(std::shared_ptr<AlertPresenter> iPresenter)
{
    AlertState& state = alertState();
    TakThreads::MutexLock lock(state.lock);
    state.presenter = std::move(iPresenter);
}
