// The filter's audio side: preparation, the processed and the bypassed
// block, transport and MIDI conversion. Nothing here allocates, locks or
// traces after prepareToPlay.
#include "PlugWrap/JUCE/JuceWrapFilter.h"

#include "BlockSystem/Block.h"
#include "LogUtils/Trace.h"
#include "PlugWrap/EntryGuard.h"
#include "TakThreads/TakThreads.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

/// Flush-to-zero and denormals-are-zero for one call, restored after it.
class cDenormalGuard
{
public:
    cDenormalGuard()
    {
#if defined(__SSE__)
        fSaved = _mm_getcsr();
        fChanged = (fSaved & kFlags) != kFlags;
        if (fChanged)
            _mm_setcsr(fSaved | kFlags);
#endif
    }
    ~cDenormalGuard()
    {
#if defined(__SSE__)
        if (fChanged)
            _mm_setcsr(fSaved);
#endif
    }
    cDenormalGuard(const cDenormalGuard&) = delete;
    cDenormalGuard& operator=(const cDenormalGuard&) = delete;

private:
    static constexpr unsigned kFlags = 0x8040;
    unsigned fSaved = 0;
    bool fChanged = false;
};

/// How far a playing host's quarter notes may stray from where the blocks
/// before led and still continue them: hosts count in ticks of their own
/// (1/960 or 1/1920 of a quarter note) and round each block's position to
/// one, and a tempo ramp moves a block's end from where its first tempo
/// leads (by 7e-4 over 4096 frames of a ramp of 10 BPM a second). A jump of
/// a thousandth of a bar, 1/250 of a quarter note, lies beyond.
constexpr double kPpqRounding = 1.0 / 512.0;

/// How far a playing host's sample position may stand from where the blocks
/// before led and still continue them: a host that holds its place between
/// samples, or in musical time, rounds it to a frame for each block, so its
/// blocks start a frame apart from the frames played, either way, as often
/// as not. Told as jumps, each would step a synced LFO by a frame and send
/// every listener of the resync keys a change, block after block. A jump of a
/// thousandth of a bar is 6 frames at 300 BPM and 8 kHz, and more at any
/// slower tempo or higher rate.
constexpr int64_t kSampleRounding = 1;

/// Where the count of quiet frames stops.
constexpr int kQuietCap = 1 << 30;

/// Frames from the last sample of the first iCount channels above the
/// ring-out level to the end of the first iFrames frames; iBefore + iFrames
/// (to kQuietCap) when none in them is.
int quietAfter(const float* const* iChannels, int iCount, int iFrames, int iBefore)
{
    for (int i = iFrames - 1; i >= 0; --i)
        for (int c = 0; c < iCount; ++c)
            if (std::fabs(iChannels[c][i]) > Block::kRingOutLevel)
                return iFrames - 1 - i;
    return std::min(iBefore, kQuietCap - iFrames) + iFrames;
}

/// ioWet[k] := its share iShares[k] blended with the rest of iDry's: each
/// side exact where its share is whole, and so are samples the two sides
/// agree on (a plug that passes its input on makes no fade at all).
void blendWithDry(float* ioWet, const float* iDry, const float* iShares, int iCount)
{
    for (int k = 0; k < iCount; ++k)
        ioWet[k] = iShares[k] == 1.0f ? ioWet[k] : iDry[k] + (ioWet[k] - iDry[k]) * iShares[k];
}

} // namespace

void JuceWrapFilter::prepareToPlay(double iSampleRate, int iMaximumBlockSize)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::prepareToPlay");
    if (!fPlug)
        return;
    guardedEntry("JuceWrapFilter::prepareToPlay", [&] {
        int latency = 0;
        prepareBetweenBlocks(iSampleRate, iMaximumBlockSize, latency);
        setLatencySamples(latency);
    });
}

void JuceWrapFilter::prepareBetweenBlocks(double iSampleRate, int iMaximumBlockSize, int& oLatency)
{
    // A host that prepares on another thread while it still processes waits
    // here for the block in flight: the engine's batch phase and the delays
    // restart between two blocks, never inside one.
    const juce::ScopedLock lock(getCallbackLock());
    fSampleRate = iSampleRate;
    fBlockSize = iMaximumBlockSize;
    const int inputs = getTotalNumInputChannels();
    fPlug->prepare(inputs, getTotalNumOutputChannels(), static_cast<float>(iSampleRate), iMaximumBlockSize);
    oLatency = std::max(0, fPlug->getLatencySamples(static_cast<float>(fSampleRate)));
    fPreparedLatency = oLatency;
    fBypassFade = Block::cSwitchFade();
    fBypassFade.prepare(static_cast<float>(iSampleRate));
    fInputQuiet = kQuietCap;
    fOutputQuiet = kQuietCap;
    prepareBypassLines(static_cast<std::size_t>(std::max(inputs, 2)), oLatency);
    fRunningStatus = 0;
}

void JuceWrapFilter::prepareBypassLines(std::size_t iLines, int iLatency)
{
    std::vector<std::unique_ptr<cFixedDelayLineBase<float>>> lines;
    std::vector<std::vector<float>> scratch;
    fDryAfterBypass = 0;
    // A fade into the plug's output starts a latency into the first block
    // after the bypass at the latest; a fade out of it plays a whole block.
    const int fadeFrames = static_cast<int>(std::ceil(fSampleRate * Block::kSwitchFadeSeconds));
    const int capacity = std::max(fBlockSize, iLatency + fadeFrames + Block::kBatchFrames);
    try
    {
        lines.reserve(iLines);
        for (std::size_t k = 0; k < iLines; ++k)
        {
            lines.push_back(std::make_unique<cFixedDelayLineBase<float>>());
            lines.back()->setCapacity(iLatency);
            lines.back()->setLength(iLatency);
        }
        scratch.assign(iLines, std::vector<float>(static_cast<std::size_t>(capacity)));
    }
    catch (const std::bad_alloc&)
    {
        fBypassLines.clear();
        fDryScratch.clear();
        fDryCapacity = 0;
        fBypassLatency = 0;
        tracePrintf("JuceWrapFilter: no memory for the bypass delay of %d samples; bypass plays silence", iLatency);
        return;
    }
    fBypassLines = std::move(lines);
    fDryScratch = std::move(scratch);
    fDryCapacity = capacity;
    fBypassLatency = iLatency;
}

void JuceWrapFilter::releaseResources()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::releaseResources");
    if (!fPlug)
        return;
    // No block runs while the callback lock is held: this thread stands in
    // for the audio thread once more, so what that thread held back lands
    // before the host saves a state or leaves the plug-in stopped.
    const juce::ScopedLock lock(getCallbackLock());
    TakThreads::AudioThreadScope audioThread;
    guardedEntry("JuceWrapFilter::releaseResources", [&] {
        fPlug->stopTransport();
        takePendingWithoutAudio();
    });
}

void JuceWrapFilter::updateTransport(int iFrames)
{
    juce::AudioPlayHead* head = getPlayHead();
    const juce::Optional<juce::AudioPlayHead::PositionInfo> info =
        head != nullptr ? head->getPosition() : juce::nullopt;
    if (!info.hasValue())
    {
        // An LV2 host tells its position when it changes: a playing one that
        // tells none plays on, and the next position is held against that.
        movePredictionOn(fLastPosition, iFrames);
        return;
    }
    const sHostPosition position = sHostPosition::fromJuce(*info);
    // Seconds and bar start move with every block: they never count.
    fLastPosition.fTimeInSeconds = position.fTimeInSeconds;
    fLastPosition.fPpqPositionOfLastBarStart = position.fPpqPositionOfLastBarStart;
    // A block a frame off the prediction continues the frames played, not
    // its rounded position: re-based on each such position, a host a frame
    // off the same way block after block (a transport that runs ahead of its
    // audio) would drift untold for good, a frame a block.
    bool keepsPrediction = false;
    if (!position.sameAs(fLastPosition))
    {
        bool resync;
        if (position.fIsPlaying)
            resync = !fLastPosition.fIsPlaying || !continuesTheLastBlock(position);
        else
            resync = !(position.fPpqPosition == fLastPosition.fPpqPosition ||
                       (std::isnan(position.fPpqPosition) && std::isnan(fLastPosition.fPpqPosition)));
        keepsPrediction = position.fIsPlaying && !resync && position.fHasTimeInSamples &&
                          fLastPosition.fHasTimeInSamples && position.fTimeInSamples != fLastPosition.fTimeInSamples;
        fPlug->updateTransport(static_cast<float>(position.fBpm), position.fNumerator, position.fDenominator,
                               position.fIsPlaying, position.fPpqPosition, resync);
        fLastPosition = position;
    }
    // Otherwise also after a block that stood where the prediction said (a
    // host that tells no sample position), or the next would count the block
    // as a jump.
    if (!keepsPrediction)
        fNextTimeInSamples = position.fTimeInSamples;
    movePredictionOn(position, iFrames);
}

void JuceWrapFilter::movePredictionOn(const sHostPosition& iPosition, int iFrames)
{
    if (!fLastPosition.fIsPlaying)
        return;
    fLastPosition.fPpqPosition += static_cast<double>(iFrames) / fSampleRate * (iPosition.fBpm * (1.0 / 60.0));
    fNextTimeInSamples += iFrames;
}

bool JuceWrapFilter::continuesTheLastBlock(const sHostPosition& iPosition) const
{
    // Without quarter notes there is no place to jump to.
    if (!iPosition.fHasPpqPosition || !fLastPosition.fHasPpqPosition)
        return true;
    // A sample position that stood (Ardour holds it at 0 through its
    // pre-roll while the quarter notes run) says nothing; one that moved
    // elsewhere than the frames played led, beyond a host's rounding, is a
    // jump.
    const int64_t samples = iPosition.fTimeInSamples;
    if (iPosition.fHasTimeInSamples && fLastPosition.fHasTimeInSamples && samples != fLastPosition.fTimeInSamples &&
        std::llabs(samples - fNextTimeInSamples) > kSampleRounding)
        return false;
    // A position that is no number jumps nowhere.
    return !(std::fabs(iPosition.fPpqPosition - fLastPosition.fPpqPosition) > kPpqRounding);
}

int JuceWrapFilter::convertMidi(const juce::MidiBuffer& iMidi, int iFrames)
{
    int count = 0;
    for (const juce::MidiMessageMetadata meta : iMidi)
    {
        if (count >= kMaxEvents)
            break;
        uint8_t data[2] = {};
        const int taken = readHostMessage(meta.data, meta.numBytes, fRunningStatus, data);
        if (taken == 0)
            continue;
        const int time = std::clamp(meta.samplePosition, 0, std::max(iFrames - 1, 0));
        fEvents[static_cast<std::size_t>(count)] =
            PlugWrap::makeHostMidiEvent(time, fRunningStatus, data[0], taken > 1 ? data[1] : 0);
        ++count;
    }
    return count;
}

int JuceWrapFilter::readHostMessage(const uint8_t* iBytes, int iSize, uint8_t& ioRunningStatus, uint8_t (&oData)[2])
{
    int taken = 0;
    for (int i = 0; i < iSize; ++i)
    {
        const uint8_t byte = iBytes[i];
        if (byte >= 0xF8)
            continue; // real-time: may stand anywhere, leaves the running status
        if (taken != 0 && taken >= PlugWrap::midiDataByteCount(ioRunningStatus))
            break; // the message is complete; what follows is ignored
        if (PlugWrap::isMidiDataByte(byte))
            oData[taken++] = byte;
        else if (byte >= 0xF0)
        {
            ioRunningStatus = 0; // system common and exclusive cancel it; the rest is theirs
            return 0;
        }
        else
        {
            // A status before the data is complete starts a new message.
            ioRunningStatus = byte;
            taken = 0;
        }
    }
    // Data without a status, or a message cut short, never was a message: a
    // note-on without its velocity is no note-off, a controller without its
    // value no 0.
    if (ioRunningStatus == 0 || taken < PlugWrap::midiDataByteCount(ioRunningStatus))
        return 0;
    return taken;
}

JuceWrapFilter::sPlugBlock JuceWrapFilter::startPlugBlock(juce::AudioBuffer<float>& ioBuffer,
                                                           const juce::MidiBuffer& iMidi)
{
    sPlugBlock block;
    block.fFrames = ioBuffer.getNumSamples();
    block.fChannels = ioBuffer.getNumChannels();
    updateTransport(block.fFrames);
    block.fEvents = iMidi.isEmpty() ? 0 : convertMidi(iMidi, block.fFrames);
    block.fOutputs = std::min(block.fChannels, getTotalNumOutputChannels());
    // A host buffer narrower than the inputs: the missing channels are
    // neither delayed nor handed to the plug.
    block.fInputs = std::min(block.fChannels, getTotalNumInputChannels());
    block.fFed = std::min(block.fInputs, static_cast<int>(fBypassLines.size()));
    block.fData = ioBuffer.getArrayOfWritePointers();
    return block;
}

void JuceWrapFilter::processBlock(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer& iMidi)
{
    if (!fPlug)
        return;
    cDenormalGuard denormals;
    // The whole call, the transport update included: its model sets must not
    // wait for a reader either (the engine marks only its own process).
    TakThreads::AudioThreadScope audioThread;
    try
    {
        const auto [frames, channels, inputs, outputs, fed, events, data] = startPlugBlock(ioBuffer, iMidi);

        // After the host's bypass the bypass delay plays on for dryLeft
        // frames; the switch to the plug's output falls after them.
        const int dryLeft = fBypassLatency > 0 && fed > 0 ? std::min(frames, fDryAfterBypass) : 0;
        if (dryLeft < frames && !fBypassFade.isOn())
        {
            const int inputQuiet = quietAfter(data, inputs, dryLeft, fInputQuiet);
            fBypassFade.heard(canFadeBypass(fed, 0) && metSound(inputQuiet, fOutputQuiet + dryLeft));
            fBypassFade.follow(true);
        }
        else if (fBypassFade.isFading() && !canFadeBypass(fed, 0))
        {
            // A block without the input channels the fade played: the rest
            // of the switch goes through at once.
            fBypassFade.heard(false);
            fBypassFade.follow(true);
        }
        const int dry = fBypassFade.isFading() ? std::min(frames, fDryCapacity) : dryLeft;
        feedBypassLines(data, frames, fed, dry);
        fInputQuiet = quietAfter(data, inputs, frames, fInputQuiet);

        fPlug->process(frames, const_cast<float**>(data), inputs, outputs, events, fEvents.data());
        if (dryLeft > 0)
            playDryAfterBypass(ioBuffer, dryLeft, fed, outputs);
        if (fBypassFade.isFading() && fadeWithBypass(data, dryLeft, dry, fed, outputs) < frames &&
            fBypassFade.isFading())
        {
            // Past the room for the bypass delay's frames (a fade lasts
            // less): the rest of the switch goes through at once.
            fBypassFade.heard(false);
            fBypassFade.follow(true);
        }
        fDryAfterBypass -= std::min(frames, fDryAfterBypass);

        for (int c = outputs; c < channels; ++c)
            ioBuffer.clear(c, 0, frames);
        fOutputQuiet = quietAfter(data, outputs, frames, fOutputQuiet);
    }
    catch (...)
    {
        // Never traced here: the count tells the message thread.
        ++fAudioFailures;
    }
}

void JuceWrapFilter::takePendingWithoutAudio()
{
    fPlug->process(0, nullptr, 0, 0, 0, nullptr);
}

void JuceWrapFilter::takePendingBeforeFlush()
{
    TakThreads::AudioThreadScope audioThread;
    if (!fPlug)
        return;
    try
    {
        takePendingWithoutAudio();
    }
    catch (...)
    {
        ++fAudioFailures;
    }
}

bool JuceWrapFilter::metSound(int iInputQuiet, int iOutputQuiet) const
{
    // The bypass delay plays the input a latency late.
    return iInputQuiet < fBypassLatency + Block::kBatchFrames || iOutputQuiet < Block::kBatchFrames;
}

bool JuceWrapFilter::canFadeBypass(int iFed, int iFrames) const
{
    return iFed > 0 && iFrames <= fDryCapacity;
}

void JuceWrapFilter::feedBypassLines(float* const* iInput, int iFrames, int iFed, int iDry)
{
    if (fBypassLatency == 0)
    {
        for (int k = 0; k < iFed && iDry > 0; ++k)
            std::copy_n(iInput[k], iDry, fDryScratch[static_cast<std::size_t>(k)].data());
        return;
    }
    for (int k = 0; k < iFed; ++k)
    {
        cFixedDelayLineBase<float>& line = *fBypassLines[static_cast<std::size_t>(k)];
        float* read = fDryScratch[static_cast<std::size_t>(k)].data();
        const float* samples = iInput[k];
        for (int i = 0; i < iFrames; ++i)
        {
            if (i < iDry)
                read[i] = *line.fCursor;
            *line.fCursor = samples[i];
            line.advance();
        }
    }
}

int JuceWrapFilter::fadeWithBypass(float* const* ioOutput, int iFrom, int iTo, int iFed, int iOutputs)
{
    float shares[Block::kBatchFrames];
    int done = iFrom;
    while (done < iTo && fBypassFade.isFading())
    {
        const int n = std::min(Block::kBatchFrames, iTo - done);
        fBypassFade.shares(shares, n);
        for (int c = 0; c < iOutputs; ++c)
            blendWithDry(ioOutput[c] + done, fDryScratch[static_cast<std::size_t>(c % iFed)].data() + done, shares, n);
        done += n;
    }
    return done;
}

void JuceWrapFilter::fadeIntoBypass(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer& iMidi)
{
    cDenormalGuard denormals;
    try
    {
        const auto [frames, channels, inputs, outputs, fed, events, data] = startPlugBlock(ioBuffer, iMidi);
        // The plug runs in place: the bypass delay takes the input after it,
        // from a copy, and leaves what it plays there.
        for (int k = 0; k < fed; ++k)
            std::copy_n(data[k], frames, fDryScratch[static_cast<std::size_t>(k)].data());
        fInputQuiet = quietAfter(data, inputs, frames, fInputQuiet);
        fPlug->process(frames, const_cast<float**>(data), inputs, outputs, events, fEvents.data());
        if (fBypassLatency > 0)
            for (int k = 0; k < fed; ++k)
            {
                cFixedDelayLineBase<float>& line = *fBypassLines[static_cast<std::size_t>(k)];
                float* samples = fDryScratch[static_cast<std::size_t>(k)].data();
                for (int i = 0; i < frames; ++i)
                {
                    const float x = samples[i];
                    samples[i] = *line.fCursor;
                    *line.fCursor = x;
                    line.advance();
                }
            }
        const int faded = fadeWithBypass(data, 0, frames, fed, outputs);
        for (int c = 0; c < outputs; ++c)
            std::copy(fDryScratch[static_cast<std::size_t>(c % fed)].data() + faded,
                      fDryScratch[static_cast<std::size_t>(c % fed)].data() + frames, data[c] + faded);
        for (int c = outputs; c < channels; ++c)
            ioBuffer.clear(c, 0, frames);
        fOutputQuiet = quietAfter(data, outputs, frames, fOutputQuiet);
    }
    catch (...)
    {
        ++fAudioFailures;
    }
}

void JuceWrapFilter::playDryAfterBypass(juce::AudioBuffer<float>& ioBuffer, int iFrames, int iFed, int iOutputs)
{
    for (int c = 0; c < iOutputs; ++c)
        std::copy_n(fDryScratch[static_cast<std::size_t>(c % iFed)].data(), iFrames, ioBuffer.getWritePointer(c));
}

void JuceWrapFilter::playBypassDelay(juce::AudioBuffer<float>& ioBuffer, int iInputs, int iOutputs, bool iDelayed)
{
    const int frames = ioBuffer.getNumSamples();
    const int channels = ioBuffer.getNumChannels();
    float* const* data = ioBuffer.getArrayOfWritePointers();
    for (int i = 0; i < frames; ++i)
        // Downwards, so an output above the inputs (1 in, 2 out) reads its
        // source line before that line advances.
        for (int c = channels - 1; c >= 0; --c)
        {
            if (c >= iOutputs)
            {
                if (i == 0)
                    ioBuffer.clear(c, 0, frames);
                continue;
            }
            if (!iDelayed)
            {
                data[c][i] = data[c % iInputs][i];
                continue;
            }
            const float x = data[c][i];
            data[c][i] = *fBypassLines[static_cast<std::size_t>(c % iInputs)]->fCursor;
            if (c < iInputs)
            {
                cFixedDelayLineBase<float>& line = *fBypassLines[static_cast<std::size_t>(c)];
                *line.fCursor = x;
                line.advance();
            }
        }
}

void JuceWrapFilter::processBlockBypassed(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer& iMidi)
{
    // The host's audio thread for the whole call, as in a processed block.
    TakThreads::AudioThreadScope audioThread;
    const int frames = ioBuffer.getNumSamples();
    const int channels = ioBuffer.getNumChannels();
    const int fed = std::min({channels, getTotalNumInputChannels(), static_cast<int>(fBypassLines.size())});
    // The switch from the plug's output to the bypass delay's; a fade that
    // cannot go on (a block beyond the room prepared) ends at once.
    const bool fades = fPlug != nullptr && canFadeBypass(fed, frames);
    if (fBypassFade.isOn() || !fades)
    {
        fBypassFade.heard(fades && metSound(fInputQuiet, fOutputQuiet));
        fBypassFade.follow(false);
    }
    if (fBypassFade.isFading())
    {
        fadeIntoBypass(ioBuffer, iMidi);
        return;
    }
    // The plug-in plays nothing while bypassed, but what its audio thread
    // held back and what the host's changes could not tell must land all the
    // same: a state the host saves meanwhile holds the last values.
    takePendingBeforeFlush();
    const int inputs = std::min(getTotalNumInputChannels(), static_cast<int>(fBypassLines.size()));
    const int outputs = getTotalNumOutputChannels();
    float* const* data = ioBuffer.getArrayOfWritePointers();
    // Before the first prepare the lines hold nothing to play.
    const bool delayed = fBypassLatency > 0 && inputs > 0 && fBypassLines[0]->fCursor != nullptr;
    fInputQuiet = quietAfter(data, std::min(channels, getTotalNumInputChannels()), frames, fInputQuiet);

    if (inputs <= 0 || (fBypassLatency > 0 && !delayed))
    {
        ioBuffer.clear();
        fOutputQuiet = std::min(fOutputQuiet, kQuietCap - frames) + frames;
        return;
    }
    fDryAfterBypass = fBypassLatency;
    playBypassDelay(ioBuffer, inputs, outputs, delayed);
    fOutputQuiet = quietAfter(data, std::min(channels, outputs), frames, fOutputQuiet);
}
