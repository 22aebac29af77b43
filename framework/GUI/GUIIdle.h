#pragma once
// The model side of the editor window's idle heartbeat: the tick counter, the
// big-debug trace lines copied into "traceText1".."traceText9", the watch
// over the host transport and the audio engine, MIDI recording from the
// model's scratch pad into "RecordedMidiEvents" and MIDI hex text, and one
// broadcast command line per tick. The window (cLuaGGUIWindow::idle) runs
// these steps in order between its key polling and its observer drains; they
// touch nothing but the model, the process-wide trace ring and the broadcast
// queue, so they are tested here without a script state.
//
// Threads: the message thread only. The audio side meets it only through
// lock-free model values and the scratch pad (the MIDI recorder block pushes
// on the audio thread, pollRecording pops here); the trace ring is written by
// any thread and copied here without waiting.
//
// Host values are divisors here ("HostTempo", "HostTimeSignRatio",
// "SampleRate"); a step whose divisor is not positive is skipped, and every
// float that becomes an integer saturates, so no inf or NaN turns into a
// tick count.
//
// Owned by the window; the recording file and event list are its own.
#include "Instance/BigDebugTrace.h"
#include "MidiFile/MidiFile.h"
#include "Model/FloatWrap.h"
#include "Model/MidiEvent.h"
#include "Model/Store.h"

#include <cstdint>
#include <string>
#include <vector>

class cGUIIdle
{
public:
    /// Trace-text objects ("traceText1" newest .. "traceText9" oldest).
    static constexpr int kTraceTexts = 9;
    /// Ticks per quarter note of the scratch pad, the recording and its file.
    static constexpr int32_t kTicksPerQuarter = 1920;
    /// Idle ticks between two host checks; the first comes at tick 4.
    static constexpr int32_t kHostWatchPeriod = 16;
    static constexpr int32_t kFirstHostWatch = 4;
    /// The time stamp counts samples modulo 2^24.
    static constexpr float kTimeStampWrap = 16777216.0f;

    /// Makes the model values it reads and writes (an existing object keeps
    /// its value): "IdleTimerTick" 0, "TimeStamp" 0, "SampleRate" 44100,
    /// "HostTempo" 120, "HostPosition" 0, "HostIsPlaying" 0, "HostIsDriving"
    /// 1, "RecordingMidi" 0, "RecordedMidiText" "", "HostTimeSignRatio" 1,
    /// "RecordedMidiEvents" "", "RecordedMidiBeatLength" 1,
    /// "RecordedMidiPosition" 0, "RecordedMidiTrimBegSecs" -1,
    /// "RecordedMidiTrimEnd" 1, "RecordingMidiStopOnRewind" 1,
    /// "RecordingMidiStopOnHostStop" 0, "CommandLine" "". Throws the store's
    /// error when it is full.
    explicit cGUIIdle(Model::tStorePtr iModel);

    /// The steps in the window's order: countTick, copyTraceRing, watchHost,
    /// pollRecording, deliverCommandLine. The first exception ends the tick.
    void tick();

    /// Idle counter + 1, written to "IdleTimerTick".
    void countTick();
    /// When the ring's line counter moved: "traceText1" (newest) to
    /// "traceText9" (oldest) get the ring's lines, with the store's change
    /// monitor off meanwhile. A missing object fails with "No such model
    /// param: " + its name (the monitor is restored). A slot that stays busy
    /// being written keeps its old text and the copy is retried next tick.
    void copyTraceRing();
    /// Every 16th tick (the first at the 4th): "HostIsPlaying" = 0 when
    /// "HostPosition" did not move since the last check, "HostIsDriving" = 1
    /// when "TimeStamp" moved, else 0.
    void watchHost();
    /// Host-stop and recording edges, the scratch pad's events while
    /// "RecordingMidi" is on, and the MIDI hex text when a recording stops or
    /// a note-off arrived.
    void pollRecording();
    /// One queued broadcast text per call: "CommandLine" = "", then the text.
    void deliverCommandLine();

    /// Replaces the recorded event list (absolute ticks) and stores it in
    /// "RecordedMidiEvents" (no bytes when empty); the take's file, counters
    /// and the other recording values stay.
    void setRecordedEvents(std::vector<PlugWrap::cMidiEvent> iEvents);

    /// Tests and benchmarks.
    const std::vector<PlugWrap::cMidiEvent>& getRecordedEvents() const { return fRecordedEvents; }
    const cMidiFile& getRecordingFile() const { return fRecordingFile; }

private:
    int32_t floatId(const char* iName, float iDefault);
    int32_t textId(const char* iName);
    float value(int32_t iId) { return fModel->getFloat(iId); }
    void setValue(int32_t iId, float iValue) { fModel->setFloat(iId, iValue); }

    void startRecording();
    void trackPosition();
    /// One popped event through the armed / trim / append steps.
    void recordEvent(PlugWrap::cMidiEvent iEvent);
    void publishRecording(bool iStopped);
    /// The stopped take's end-of-track padding up to the next quarter note.
    void padToQuarterNote();

    Model::tStorePtr fModel;

    int32_t fIdleCounter = 0;
    Model::cFloatWrap fIdleTimerTick;

    // Trace ring: the last counter copied and one slot's text.
    uint32_t fTraceCounter = 0;
    char fTraceText[kBigDebugTraceSlotBytes] = {};

    // Host watch.
    int32_t fTimeStampId, fSampleRateId, fHostTempoId, fHostPositionId, fHostIsPlayingId, fHostIsDrivingId;
    float fLastHostPosition = -1.0f;
    float fLastTimeStamp = 0.0f;
    int32_t fCountdown = kFirstHostWatch;

    // MIDI recording.
    cMidiFile fRecordingFile;
    std::vector<PlugWrap::cMidiEvent> fRecordedEvents;
    bool fLastRecording = false;
    bool fLastPlaying = false;
    bool fWaitingForFirstEvent = true;
    bool fNoteOffSeen = false;
    int32_t fTrim = 0;
    float fFirstTimeStamp = 0.0f;
    float fFirstHostPosition = 0.0f;
    int32_t fRecordedTotal = 0;
    int32_t fRecordingMidiId, fRecordedMidiTextId, fHostTimeSignRatioId, fRecordedMidiEventsId,
        fRecordedMidiBeatLengthId, fRecordedMidiPositionId, fRecordingMidiStopOnRewindId,
        fRecordingMidiStopOnHostStopId, fRecordedMidiTrimBegSecsId, fRecordedMidiTrimEndId;

    int32_t fCommandLineId;
};
