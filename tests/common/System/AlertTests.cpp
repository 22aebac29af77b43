/*
 * Checks when an alert box may open, what is traced about it and how its answer affects later
 * alerts. A gate's show() hands the caption and text to a presenter and returns true only for an
 * OK answer. The scripted presenter stands in for the box: it records each call and can run code
 * while the box counts as open, which is how nested, concurrent and failing boxes are produced.
 * The fixture collects the traced lines, so a test can compare boxes shown with lines written.
 * Most tests use a gate of their own; the last one works on the process-wide alert, whose state
 * outlives it.
 */
#include "System/Alert.h"

#include "LogUtils/AudioThreadTrace.h"
#include "LogUtils/Trace.h"
#include "TakThreads/TakThreads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Swallows console output and reports no debugger, so traced lines reach the tests through the
// callback alone.
class cQuietConsole : public TraceDetail::iTraceConsole
{
public:
    bool debuggerAttached() override { return false; }
    void writeToDebugger(const char*) override {}
    void writeToStdout(const char*) override {}
};

// Starts from a fresh trace state and collects every line written.
class AlertTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reset comes first so that nothing left by an earlier test remains when this
        // fixture's console and callback are installed.
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fConsole);
        // The callback carries one 64-bit context value, used here for the address of fLines;
        // collect() casts it back. That address is valid only as long as the fixture lives.
        setTraceCallback(&collect, reinterpret_cast<uint64_t>(&fLines));
        tracePrintf("start"); // the banner, out of the way
        fLines.clear();
    }
    // Runs while fConsole and fLines still exist, so the trace is reset before the objects it was
    // given go away.
    void TearDown() override { TraceDetail::resetForTests(); }

    static void collect(const char* iLine, uint64_t iContext)
    {
        reinterpret_cast<std::vector<std::string>*>(iContext)->emplace_back(iLine);
    }

    /// Lines whose text (after prefix and indentation) is exactly iText.
    int countLines(const std::string& iText) const
    {
        int count = 0;
        for (const std::string& line : fLines)
        {
            // The first double space ends the prefix. Later ones belong to the text, as in "MORE
            // THAN ONE ALERT!!!  skipped", and are kept. A line without a double space isn't
            // counted.
            const size_t at = line.find("  ");
            if (at == std::string::npos)
                continue;
            std::string text = line.substr(at + 2);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            const size_t start = text.find_first_not_of(' ');
            // The whole text must match, so a message quoted inside a longer line, such as a
            // skipped alert, isn't counted as the message itself.
            if (start != std::string::npos && text.substr(start) == iText)
                ++count;
        }
        return count;
    }

    cQuietConsole fConsole;
    std::vector<std::string> fLines;
};

// Answers as told and lets a test act while the box is "open".
class cScriptedPresenter : public AlertPresenter
{
public:
    AlertAnswer answer = AlertAnswer::OK;
    // Runs inside present(), after the call is recorded and before the answer is returned. It may
    // throw to imitate a box that can't be opened.
    std::function<void()> whileOpen;
    std::vector<std::string> captions;
    std::vector<std::string> texts;

    // Records first, so even a call whose whileOpen throws counts as one box.
    AlertAnswer present(const std::string& iCaption, const std::string& iText) override
    {
        captions.push_back(iCaption);
        texts.push_back(iText);
        if (whileOpen)
            whileOpen();
        return answer;
    }
};

} // namespace

// An OK leaves the gate open: both alerts reach the presenter in order, and each text is traced
// exactly once.
TEST_F(AlertTest, OkKeepsAlertsOn)
{
    cAlertGate gate;
    cScriptedPresenter presenter;
    EXPECT_TRUE(gate.show("first", "Cap", presenter));
    EXPECT_TRUE(gate.show("second", "Cap", presenter));
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), presenter.texts);
    EXPECT_EQ((std::vector<std::string>{"Cap", "Cap"}), presenter.captions);
    EXPECT_EQ(1, countLines("first"));
    EXPECT_EQ(1, countLines("second"));
    EXPECT_FALSE(gate.isShowing());
    EXPECT_FALSE(gate.areAlertsOff());
}

// Cancel, a failed box and an exception from the presenter all have the same effect: show()
// returns false, the exception doesn't reach the caller, and the gate stays off from then on while
// no longer counting as showing.
TEST_F(AlertTest, AnythingButOkTurnsAlertsOffForGood)
{
    const struct
    {
        const char* name;
        std::function<void(cScriptedPresenter&)> setUp;
    } cases[] = {
        {"Cancel", [](cScriptedPresenter& p) { p.answer = AlertAnswer::Cancel; }},
        {"Failed", [](cScriptedPresenter& p) { p.answer = AlertAnswer::Failed; }},
        {"throws", [](cScriptedPresenter& p) { p.whileOpen = [] { throw std::runtime_error("no box"); }; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new gate for each case, since the previous one has been turned off and has no way back
        // here.
        cAlertGate gate;
        cScriptedPresenter presenter;
        c.setUp(presenter);
        EXPECT_FALSE(gate.show("fatal", "Cap", presenter));
        EXPECT_TRUE(gate.areAlertsOff());
        EXPECT_FALSE(gate.isShowing());

        fLines.clear();
        // The presenter would now say OK, so the refusal that follows can only come from the gate.
        presenter.answer = AlertAnswer::OK;
        presenter.whileOpen = nullptr;
        EXPECT_FALSE(gate.show("later", "Cap", presenter));
        EXPECT_EQ(1u, presenter.texts.size()); // no second box
        EXPECT_TRUE(fLines.empty());           // and not a line traced
    }
}

TEST_F(AlertTest, OnlyOneAlertAtATimeOnTheSameThread)
{
    cAlertGate gate;
    cScriptedPresenter presenter;
    // Both flags start with the value the test doesn't expect, so they also prove that the
    // callback ran.
    bool nestedResult = true;
    bool showingInside = false;
    // A timer dispatched by the box's own message loop fails again.
    presenter.whileOpen = [&] {
        showingInside = gate.isShowing();
        // Enters the same gate again on the same thread while the first show() is still running.
        // The gate has to refuse at once; waiting for the first box would block forever.
        nestedResult = gate.show("second failure", "Cap", presenter);
    };
    EXPECT_TRUE(gate.show("first failure", "Cap", presenter));
    EXPECT_TRUE(showingInside);
    EXPECT_FALSE(nestedResult);
    EXPECT_EQ(1u, presenter.texts.size());
    EXPECT_EQ(1, countLines("MORE THAN ONE ALERT!!!  skipped: second failure"));
    // The skipped text appears only inside the longer line, not as an alert line of its own.
    EXPECT_EQ(0, countLines("second failure"));
    EXPECT_FALSE(gate.areAlertsOff()); // the skipped one was never answered
    EXPECT_FALSE(gate.isShowing());
}

TEST_F(AlertTest, OnlyOneAlertAtATimeAcrossThreads)
{
    cAlertGate gate;
    TakThreads::Event opened;
    TakThreads::Event release;
    cScriptedPresenter presenter;
    // Keeps the worker's box open until the main thread has made its own attempt.
    presenter.whileOpen = [&] {
        opened.signal();
        release.wait(TakThreads::kInfinite);
    };
    bool firstResult = false;
    std::thread first([&] { firstResult = gate.show("from worker", "Cap", presenter); });
    // Without this wait the main thread could reach the gate first, and the alert from the worker
    // would be the one skipped.
    opened.wait(TakThreads::kInfinite);

    // A presenter of its own shows that the refused alert opened no box, without touching the one
    // the worker is using.
    cScriptedPresenter other;
    EXPECT_FALSE(gate.show("from main", "Cap", other));
    EXPECT_TRUE(other.texts.empty());
    // The release must come before join(), as the worker waits for it inside its box. firstResult
    // is read only after the join, so the plain bool needs no lock.
    release.signal();
    first.join();
    EXPECT_TRUE(firstResult);
    EXPECT_EQ(1, countLines("MORE THAN ONE ALERT!!!  skipped: from main"));
}

TEST_F(AlertTest, NeverShownFromTheAudioThread)
{
    cAlertGate gate;
    cScriptedPresenter presenter;
    {
        // Marks the current thread as the audio thread until the end of this block, so no second
        // thread is needed.
        TakThreads::AudioThreadScope audio;
        EXPECT_FALSE(gate.show("dropout", "Cap", presenter));
    }
    EXPECT_TRUE(presenter.texts.empty());
    // The audio thread's line waits for the message thread.
    EXPECT_EQ(0, countLines("ALERT NOT SHOWN ON THE AUDIO THREAD: dropout"));
    // The line written under the audio scope is held back until this flush, which explains the
    // count of 0 before it and 1 after.
    flushAudioThreadTrace();
    EXPECT_EQ(1, countLines("ALERT NOT SHOWN ON THE AUDIO THREAD: dropout"));
    EXPECT_FALSE(gate.areAlertsOff());
    EXPECT_FALSE(gate.isShowing());
    EXPECT_TRUE(gate.show("later", "Cap", presenter)); // other threads still may
}

TEST_F(AlertTest, HeadlessPresenterTracesAndGivesConfiguredAnswer)
{
    // The headless presenter opens nothing; it traces the caption with its answer, counts the call
    // and returns the configured value.
    HeadlessAlertPresenter presenter(AlertAnswer::Cancel);
    EXPECT_EQ(AlertAnswer::Cancel, presenter.present("Tintora", "text"));
    presenter.setAnswer(AlertAnswer::OK);
    EXPECT_EQ(AlertAnswer::OK, presenter.present("Tintora", "text"));
    EXPECT_EQ(2, presenter.getPresentCount());
    EXPECT_EQ(1, countLines("No display for the alert box \"Tintora\"; answered Cancel"));
    EXPECT_EQ(1, countLines("No display for the alert box \"Tintora\"; answered OK"));
}

// The process-wide alert: one test, since its Cancel lasts for the process.
TEST_F(AlertTest, ProcessAlertUsesCaptionPresenterAndGate)
{
    EXPECT_EQ("Pevrel", getAlertCaption());
    EXPECT_FALSE(isAlertShowing());

    // No display and no message thread in a test: the headless default says OK.
    EXPECT_TRUE(showAlert("headless"));
    EXPECT_EQ(1, countLines("No display for the alert box \"Pevrel\"; answered OK"));

    setAlertCaption("QM-70 Tintora");
    auto presenter = std::make_shared<cScriptedPresenter>();
    bool showingInside = false;
    presenter->whileOpen = [&] { showingInside = isAlertShowing(); };
    setAlertPresenter(presenter);
    EXPECT_TRUE(showAlert("boot failed"));
    EXPECT_TRUE(showingInside);
    EXPECT_EQ("QM-70 Tintora", presenter->captions.back());

    // Cancel comes last because it turns off the process-wide alert; the showAlert after it no
    // longer reaches the presenter, which leaves two recorded texts.
    presenter->answer = AlertAnswer::Cancel;
    EXPECT_FALSE(showAlert("again"));
    EXPECT_FALSE(showAlert("and again"));
    EXPECT_EQ(2u, presenter->texts.size());
    EXPECT_EQ(0, countLines("and again"));

    setAlertPresenter(nullptr);
    setAlertCaption("Pevrel");
}
