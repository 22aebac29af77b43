// MIDI recording of the idle heartbeat: a small state machine over
// "RecordingMidi" (idle, armed until the first event that is not a note-off,
// running) that turns the scratch pad's delta-timed events into the take's
// one-track MIDI file, the absolute-timed "RecordedMidiEvents" rows and, at a
// note-off or the stop, the MIDI hex text "RecordedMidiText".
#include "GUI/GUIIdle.h"

#include "BlockMidiProcessing/MidiValues.h"
#include "LogUtils/Trace.h"
#include "MidiFile/MidiStreams.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
/// One minute in the units the host values mix: 1 / 60 in single precision.
constexpr float kPerMinute = 0.016666668f;

} // namespace

void cGUIIdle::pollRecording()
{
    const bool playing = value(fHostIsPlayingId) > 0.5f;
    if (playing != fLastPlaying)
    {
        fLastPlaying = playing;
        if (!playing && value(fRecordingMidiStopOnHostStopId) > 0.5f)
            setValue(fRecordingMidiId, 0.0f);
    }

    const bool recording = value(fRecordingMidiId) > 0.5f;
    bool started = false;
    bool stopped = false;
    if (recording != fLastRecording)
    {
        fLastRecording = recording;
        started = recording;
        stopped = !recording;
    }
    fNoteOffSeen = false;

    if (recording)
    {
        if (started)
            startRecording();
        if (!fWaitingForFirstEvent)
            trackPosition();

        const std::shared_ptr<Model::iMidiScratchPad> pad = fModel->getMidiScratchPad();
        const std::size_t before = fRecordedEvents.size();
        PlugWrap::cMidiEvent event;
        while (pad && pad->pop(event))
            recordEvent(event);
        // The rows are written once per tick rather than once per event: the
        // same final bytes without copying a long take for every event.
        if (fRecordedEvents.size() != before)
        {
            const float ratio = value(fHostTimeSignRatioId);
            if (Block::isPositiveFinite(ratio))
            {
                const float bar = 4.0f * ratio;
                const float quarters =
                    static_cast<float>(Block::toIntSaturated(static_cast<float>(fRecordedTotal) / 1920.0f + 1.0f));
                const float bars = static_cast<float>(Block::toIntSaturated(quarters / bar + 1.0f));
                setValue(fRecordedMidiBeatLengthId, bar * bars);
            }
            fModel->setString(fRecordedMidiEventsId, reinterpret_cast<const char*>(fRecordedEvents.data()),
                              static_cast<int32_t>(fRecordedEvents.size() * sizeof(PlugWrap::cMidiEvent)));
        }
    }

    if (stopped || fNoteOffSeen)
        publishRecording(stopped);
}

void cGUIIdle::startRecording()
{
    fRecordingFile.fDivision = kTicksPerQuarter;
    const float tempo = value(fHostTempoId);
    if (Block::isPositiveFinite(tempo))
        fRecordingFile.fTempo = Block::toIntSaturated(60000000.0 / static_cast<double>(tempo));
    if (fRecordingFile.fTracks.empty())
        fRecordingFile.fTracks.emplace_back();
    cMidiTrack& track = fRecordingFile.fTracks.front();
    track.fEvents.clear();
    // An earlier take's end padding would otherwise stretch this one.
    track.fEndPadding = 0;
    fRecordedEvents.clear();
    setValue(fRecordedMidiPositionId, 0.0f);
    fRecordedTotal = 0;
    fWaitingForFirstEvent = true;
    fModel->setString(fRecordedMidiTextId, "", -1);
}

void cGUIIdle::trackPosition()
{
    const float sampleRate = value(fSampleRateId);
    if (Block::isPositiveFinite(sampleRate))
    {
        float elapsed = value(fTimeStampId) - fFirstTimeStamp;
        if (elapsed < 0.0f)
            elapsed += kTimeStampWrap;
        setValue(fRecordedMidiPositionId,
                 value(fHostTempoId) * (elapsed / sampleRate) * static_cast<float>(kTicksPerQuarter) * kPerMinute);
    }
    if (value(fRecordingMidiStopOnRewindId) > 0.5f && value(fHostPositionId) < fFirstHostPosition)
    {
        setValue(fRecordingMidiId, 0.0f);
        fRecordedEvents.clear();
    }
}

void cGUIIdle::recordEvent(PlugWrap::cMidiEvent iEvent)
{
    const uint8_t kind = iEvent.fStatus & 0xF0;
    if (fWaitingForFirstEvent)
    {
        // An armed take starts with the first event that is not a note-off:
        // a release of a key held before the take has nothing to end.
        if (kind == kNoteOff)
            return;
        fWaitingForFirstEvent = false;
        fFirstTimeStamp = value(fTimeStampId);
        fFirstHostPosition = value(fHostPositionId);
        const float trimSeconds = value(fRecordedMidiTrimBegSecsId);
        if (trimSeconds > 0.0f)
            fTrim = Block::toIntSaturated(trimSeconds * static_cast<float>(kTicksPerQuarter) * value(fHostTempoId) *
                                              kPerMinute +
                                          0.5f);
        else if (trimSeconds < 0.0f)
        {
            fTrim = -1;
            iEvent.fTime = 0;
        }
        else
            fTrim = 0; // also NaN: no trim rather than the last take's
        if (isTraceEnabled())
            tracePrintf("midi scratch pad trim: %d, %f, %d", static_cast<int>(fTrim),
                        static_cast<double>(trimSeconds), static_cast<int>(iEvent.fTime));
    }
    else if (kind == kNoteOff)
        fNoteOffSeen = true;

    if (fTrim < 0)
    {
        iEvent.fTime = 0;
        if (kind == kNoteOn)
            fTrim = 0;
    }
    else if (fTrim > 0 && kind != kNoteOff)
    {
        const auto time = static_cast<uint32_t>(iEvent.fTime);
        if (time < static_cast<uint32_t>(fTrim))
        {
            fTrim -= iEvent.fTime;
            iEvent.fTime = 0;
        }
        else
        {
            iEvent.fTime = static_cast<int32_t>(time - static_cast<uint32_t>(fTrim));
            fTrim = 0;
        }
    }

    fRecordingFile.fTracks.front().fEvents.push_back(iEvent);
    // Wrapping arithmetic: a corrupt delta cannot make this undefined.
    fRecordedTotal =
        static_cast<int32_t>(static_cast<uint32_t>(fRecordedTotal) + static_cast<uint32_t>(iEvent.fTime));
    iEvent.fTime = fRecordedTotal;
    fRecordedEvents.push_back(iEvent);
}

void cGUIIdle::publishRecording(bool iStopped)
{
    std::vector<char> text;
    if (!iStopped || hasNoteOn(fRecordingFile))
    {
        cMidiTrack& track = fRecordingFile.fTracks.front();
        if (value(fRecordedMidiTrimBegSecsId) < 0.0f && !track.fEvents.empty())
            track.fEvents.front().fTime = 0;
        if (iStopped && !(value(fRecordedMidiTrimEndId) > 0.5f))
            padToQuarterNote();
        cMidiParserWriteTextMem writer(text);
        writeMidiFile(fRecordingFile, &writer, 0);
    }
    text.push_back('\0');
    // The marker first: listeners see a change even when the text repeats.
    fModel->setString(fRecordedMidiTextId, "force notification", -1);
    fModel->setString(fRecordedMidiTextId, text.data(), -1);
}

void cGUIIdle::padToQuarterNote()
{
    // The position counts the file's own ticks (1920 per quarter note), so
    // the take is padded to a whole quarter note of the file.
    const float position = value(fRecordedMidiPositionId);
    if (!std::isfinite(position))
        return;
    const double quarter = kTicksPerQuarter;
    double end = std::round(static_cast<double>(position) / quarter) * quarter;
    if (end < fRecordedTotal)
        end = std::ceil(static_cast<double>(fRecordedTotal) / quarter) * quarter;
    if (end > fRecordedTotal)
        fRecordingFile.fTracks.front().fEndPadding = Block::toIntSaturated(end - fRecordedTotal);
}

void cGUIIdle::setRecordedEvents(std::vector<PlugWrap::cMidiEvent> iEvents)
{
    fRecordedEvents = std::move(iEvents);
    fModel->setString(fRecordedMidiEventsId, reinterpret_cast<const char*>(fRecordedEvents.data()),
                      static_cast<int32_t>(fRecordedEvents.size() * sizeof(PlugWrap::cMidiEvent)));
}
