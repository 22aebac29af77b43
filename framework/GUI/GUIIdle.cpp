/*
 * Performs one heartbeat of the editor on the model, whose value ids the constructor looks up once
 * for the later steps. Each step compares the model or a queue with what the previous tick left in
 * the members and writes back what changed. watchHost must run before pollRecording: when it
 * clears "HostIsPlaying", the recorder sees the host stop in the same tick.
 */
#include "GUI/GUIIdle.h"

#include "BlockMidiProcessing/MidiValues.h"
#include "BlockSystem/ParamBinding.h"
#include "Instance/BigDebugTrace.h"
#include "Instance/Broadcast.h"
#include "LogUtils/Trace.h"

#include <cstdio>
#include <string>

cGUIIdle::cGUIIdle(Model::tStorePtr iModel)
    : fModel(std::move(iModel))
{
    fIdleTimerTick.bind(fModel, floatId("IdleTimerTick", 0.0f));
    fTimeStampId = floatId("TimeStamp", 0.0f);
    fSampleRateId = floatId("SampleRate", 44100.0f);
    fHostTempoId = floatId("HostTempo", 120.0f);
    fHostPositionId = floatId("HostPosition", 0.0f);
    fHostIsPlayingId = floatId("HostIsPlaying", 0.0f);
    // Starts at 1, so the engine counts as driving until the first host check.
    fHostIsDrivingId = floatId("HostIsDriving", 1.0f);
    fRecordingMidiId = floatId("RecordingMidi", 0.0f);
    fRecordedMidiTextId = textId("RecordedMidiText");
    fHostTimeSignRatioId = floatId("HostTimeSignRatio", 1.0f);
    fRecordedMidiEventsId = textId("RecordedMidiEvents");
    fRecordedMidiBeatLengthId = floatId("RecordedMidiBeatLength", 1.0f);
    fRecordedMidiPositionId = floatId("RecordedMidiPosition", 0.0f);
    // A negative default makes recordEvent drop the time before the take's first note-on.
    fRecordedMidiTrimBegSecsId = floatId("RecordedMidiTrimBegSecs", -1.0f);
    fRecordedMidiTrimEndId = floatId("RecordedMidiTrimEnd", 1.0f);
    fRecordingMidiStopOnRewindId = floatId("RecordingMidiStopOnRewind", 1.0f);
    fRecordingMidiStopOnHostStopId = floatId("RecordingMidiStopOnHostStop", 0.0f);
    fCommandLineId = textId("CommandLine");
    // The take starts as an empty one-track file; startRecording sets the
    // division and tempo it is written with.
    fRecordingFile.fTracks.emplace_back();
}

int32_t cGUIIdle::floatId(const char* iName, float iDefault)
{
    return Block::findOrCreateKey(*fModel, iName, iDefault, false);
}

int32_t cGUIIdle::textId(const char* iName)
{
    return Block::findOrCreateStringKey(*fModel, iName, "");
}

void cGUIIdle::tick()
{
    countTick();
    copyTraceRing();
    watchHost();
    pollRecording();
    deliverCommandLine();
}

void cGUIIdle::countTick()
{
    ++fIdleCounter;
    fIdleTimerTick.set(static_cast<float>(fIdleCounter));
}

void cGUIIdle::copyTraceRing()
{
    // Read once, before the copy: lines added meanwhile leave the stored counter behind the
    // ring's, so the next tick copies again.
    const uint32_t counter = getBigDebugTraceLineCount();
    if (counter == fTraceCounter)
        return;

    // Copying nine texts would otherwise trace nine changes, each a new
    // line in the very ring being copied.
    struct sMonitorOff
    {
        // Keeps the earlier monitor state and puts it back on every way out, including the
        // exception of a missing text object.
        Model::iStore& fStore;
        bool fWas;
        ~sMonitorOff() { fStore.setMonitorEnabled(fWas); }
    } monitorOff{*fModel, fModel->setMonitorEnabled(false)};

    bool complete = true;
    char name[32];
    for (int age = 0; age < kTraceTexts; ++age)
    {
        std::snprintf(name, sizeof name, "traceText%d", age + 1);
        const int32_t id = Model::nameToIdOrThrow(*fModel, name);
        if (readBigDebugTraceSlot(bigDebugTraceSlotOf(counter, age), fTraceText))
            fModel->setString(id, fTraceText, -1);
        else
            complete = false;
    }
    // A slot still being written is copied again at the next tick.
    if (complete)
        fTraceCounter = counter;
}

void cGUIIdle::watchHost()
{
    const float position = value(fHostPositionId);
    // A countdown of 1 means the decrement below reaches 0, so both halves run in the same tick:
    // 4, then 20, then 36. This step clears the playing flag but never sets it. The last position
    // starts at -1, so a host resting at 0 is not taken as stopped at the first check.
    if (fCountdown == 1 && position == fLastHostPosition)
        setValue(fHostIsPlayingId, 0.0f);
    if (--fCountdown > 0)
        return;
    fLastHostPosition = value(fHostPositionId);
    const float stamp = value(fTimeStampId);
    setValue(fHostIsDrivingId, stamp != fLastTimeStamp ? 1.0f : 0.0f);
    fLastTimeStamp = stamp;
    fCountdown = kHostWatchPeriod;
}

void cGUIIdle::deliverCommandLine()
{
    std::string text;
    // Counted before the pop, so the traced number includes the text taken now.
    const int32_t queued = getBroadcastTextCount();
    if (!popBroadcastText(text))
        return;
    if (isTraceEnabled())
        tracePrintf("CommandLines: %d", static_cast<int>(queued));
    // The empty text first: the same command twice still reaches listeners.
    fModel->setString(fCommandLineId, "", -1);
    fModel->setString(fCommandLineId, text.c_str(), -1);
}
