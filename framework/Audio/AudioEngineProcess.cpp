// The engine's preparation, the cutting of host blocks into 64-frame batches,
// one batch of graph work, and the host and own transport.
#include "Audio/AudioEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "BlockSystem/PortManager.h"
#include "LogUtils/HostEvents.h"
#include "LogUtils/Trace.h"
#include "TakThreads/TakThreads.h"

namespace {

constexpr float kDefaultSampleRate = 44100.0f;
/// Ticks of the transport per quarter note.
constexpr double kTicksPerQuarter = 1920.0;

/// The channel count of the container's own port, 0 when it has none.
int rootPortChannels(Block::iBlock& ioRoot, const char* iName)
{
    std::shared_ptr<Block::cPortManager> ports = ioRoot.getPortManager();
    const int id = ports ? ports->findPort(iName) : -1;
    return id < 0 ? 0 : ports->getChannelCount(id);
}

/// Whether anything inside the root feeds its "outAudio": a block, or its
/// own input passed straight on.
bool rootFeedsOutput(Block::iBlock& ioRoot)
{
    std::shared_ptr<Block::cPortManager> ports = ioRoot.getPortManager();
    const int id = ports ? ports->findPort("outAudio") : -1;
    return id >= 0 && !ports->getPortSources(id).empty();
}

} // namespace

bool isInputAudible(const Block::cAudioBatchBuffer& iBatch, int iChannels)
{
    for (int c = 0; c < iChannels; ++c)
    {
        const float* samples = iBatch.channel(c);
        // No early exit inside the batch, and an int (not a bool) to gather
        // the answer: GCC then vectorises the loop.
        int loud = 0;
        for (int k = 0; k < Block::kBatchFrames; ++k)
            loud |= std::fabs(samples[k]) > kSilenceThreshold ? 1 : 0;
        if (loud != 0)
            return true;
    }
    return false;
}

namespace {

/// The exponent bits of a float: all set for infinities and NaNs alone.
constexpr uint32_t kExponentBits = 0x7f800000u;

bool isFiniteBits(uint32_t iBits)
{
    return (iBits & kExponentBits) != kExponentBits;
}

} // namespace

bool isBatchFinite(const Block::cAudioBatchBuffer& iBatch, int iChannels)
{
    for (int c = 0; c < iChannels; ++c)
    {
        uint32_t bits[Block::kBatchFrames];
        std::memcpy(bits, iBatch.channel(c), sizeof(bits));
        // Integer tests gathered in an int, with no early exit: GCC
        // vectorises the loop (a float test of NaN would not be).
        int notFinite = 0;
        for (int k = 0; k < Block::kBatchFrames; ++k)
            notFinite |= isFiniteBits(bits[k]) ? 0 : 1;
        if (notFinite != 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Preparation

float acceptedSampleRate(float iRequested, float iCurrent)
{
    if (iRequested >= 500.0f && iRequested <= 500000.0f)
        return iRequested;
    return iCurrent > 0.0f ? iCurrent : kDefaultSampleRate;
}

void cPevrelAudioEngine::prepare(int iNumIn, int iNumOut, float iSampleRate, int)
{
    cTraceScope scope(true);
    scope.open("cPevrelAudioEngine::prepare");
    // Until the whole graph stands prepared, process keeps out of it: a
    // block that failed part-way may hold a delay line without storage.
    fPrepareFailed = true;
    try
    {
        prepareUnchecked(iNumIn, iNumOut, iSampleRate);
        fPrepareFailed = false;
    }
    catch (const std::bad_alloc& error)
    {
        fPendingOutOfMemoryAlert.post("cPevrelAudioEngine::prepare exception: ", error.what());
    }
    catch (const std::exception& error)
    {
        fPendingAlert->post("cPevrelAudioEngine::prepare exception: ", error.what());
    }
    catch (...)
    {
        fPendingAlert->post("cPevrelAudioEngine::prepare exception: ", "unknown exception");
    }
}

void cPevrelAudioEngine::prepareUnchecked(int iNumIn, int iNumOut, float iSampleRate)
{
    // An init that failed part-way (a full model, say) leaves the instance
    // running without root or input block: nothing to prepare, and process
    // keeps clearing its outputs because no rate was taken.
    if (!fModel || !fRoot.get() || !fInputBlock)
        PEVREL_THROW(std::logic_error("cPevrelAudioEngine::prepare before init"));
    iNumIn = std::max(iNumIn, 0);
    iNumOut = std::max(iNumOut, 0);

    const float rate = acceptedSampleRate(iSampleRate, fSampleRate);
    if (rate != iSampleRate && isTraceEnabled())
        tracePrintf("Warning! Ignoring bogus sample rate info received from host!");
    if (rate != fSampleRate)
    {
        fSampleRate = rate;
        setKey(kSampleRate, rate);
        if (isTraceEnabled())
            tracePrintf("Sample rate: %f", static_cast<double>(rate));
    }

    setKey(kNumInChannels, static_cast<float>(iNumIn));
    setKey(kNumOutChannels, static_cast<float>(iNumOut));
    if (isTraceEnabled())
        tracePrintf("Channel config: %d In -> %d Out", iNumIn, iNumOut);

    adoptPublishedRoot();
    // A product whose scripts built no graph (or never published it) plays
    // silence whatever comes in; a tool hosting it tells its user, once.
    if (!fToldNoAudioGraph && !rootFeedsOutput(*fRoot.get()))
    {
        fToldNoAudioGraph = true;
        traceHostEvent(eHostEvent::NoAudioGraph, "", "Audio graph: nothing feeds the root's output; the plug-in "
                                                     "plays silence");
    }

    fOutAudioChannels = rootPortChannels(*fRoot.get(), "outAudio");
    fOutputBatch.setChannelCount(std::max(fOutAudioChannels, iNumOut));
    fOutputBatch.clear();
    fOutputBatch.setGain(0.0f);
    fInAudioChannels = rootPortChannels(*fRoot.get(), "inAudio");
    fInputBatch.setChannelCount(std::max(fInAudioChannels, iNumIn));
    fInputBatch.clear();
    fInputBatch.setGain(0.0f);
    fFramesGathered = 0;

    fRoot->prepare(fSampleRate);
    fInputBlock->prepare(fSampleRate);
    fInputBlock->getPortManager()->prepareAll(fSampleRate);

    if (fDriveManager)
        fDriveManager->buildTickList();

    if (fAudioScript)
        fAudioScript->sendNotifications(fSampleRate * Block::kInverseBatchFrames, fModelSyncDriveEnable.get() == 1.0f);

    const int32_t syncId = fModel->nameToId("DoSyncEveryBatch");
    fSyncEveryBatch = syncId >= 0 && fModel->getFloat(syncId) != 0.0f;

    fMidiEvents.clear();
    fMidiEvents.reserve(kMidiEventCapacity);
}

void cPevrelAudioEngine::adoptPublishedRoot()
{
    readPublishedRootAddresses(*fModel, fKeyIds[kAudioRootPtr], fPublishedRoots);
    if (fPublishedRoots.empty())
        return;
    std::shared_ptr<Block::iBlock> candidate;
    if (!findPublishedRoot(fPublishedRoots[0], candidate))
    {
        // Scripts and state loads can write anything into the key; only the
        // addresses of live published roots are ever followed.
        tracePrintf("AudioRootPtr: ignoring 0x%llx, not a published root",
                    static_cast<unsigned long long>(fPublishedRoots[0]));
        return;
    }
    if (candidate == fRoot.get())
        return;
    if (!candidate || !candidate->asConstruct() || candidate->getModel() != fModel)
    {
        tracePrintf("AudioRootPtr: ignoring a published root that is no container of this model");
        return;
    }

    // The old root may live on in the editor's hands: cut our edge into it
    // while we still hold it.
    disconnectInput();
    fMonitorRecord.reset();
    fRootOutput.reset();
    fRoot.set(std::move(candidate));
    connectInputTo(*fRoot.get());
    updateRootOutput();
    updateMonitor();
    setKey(kAudioRootPtrCount, getKey(kAudioRootPtrCount) + 1.0f);
    if (isTraceEnabled())
        tracePrintf("AudioRootPtr: adopted a published root");
}

void cPevrelAudioEngine::connectInputTo(Block::iBlock& ioRoot)
{
    std::shared_ptr<Block::cPortManager> rootPorts = ioRoot.getPortManager();
    const int inId = rootPorts ? rootPorts->findPort("inAudio") : -1;
    if (inId < 0 || !fInputBlock)
        return;
    std::shared_ptr<Block::cPortManager> inputPorts = fInputBlock->getPortManager();
    const int outId = inputPorts->findPort("out");
    const Block::cPortConnection record(inputPorts->getPortProcessor(outId), outId,
                                        rootPorts->getPortProcessor(inId), inId, true);
    Block::cPortManager::ownerOf(record.fDestination)->connect(record);
    fInputConnection = record;
}

void cPevrelAudioEngine::disconnectInput()
{
    if (!fInputConnection.isConnected())
        return;
    const Block::cPortConnection record = fInputConnection;
    fInputConnection.reset();
    if (Block::cPortManager* owner = Block::cPortManager::ownerOf(record.fDestination))
        owner->disconnect(record);
}

void cPevrelAudioEngine::updateRootOutput()
{
    fRootOutput.reset();
    if (!fRoot.get())
        return;
    std::shared_ptr<Block::cPortManager> ports = fRoot->getPortManager();
    const int id = ports ? ports->findPort("outAudio") : -1;
    if (id >= 0)
        fRootOutput = Block::cPortConnection(ports->getPortProcessor(id), id, nullptr, -1, true);
}

// ---------------------------------------------------------------------------
// Processing

void cPevrelAudioEngine::process(int iFrames, float** iBuffers, int iNumIn, int iNumOut, int, const PlugWrap::cMidiEvent*)
{
    TakThreads::AudioThreadScope audioThread;
    if (iFrames <= 0 || !iBuffers)
    {
        // A host's flush of parameters and transport while it plays nothing:
        // what this thread held back lands all the same, instead of waiting
        // for the next call that has frames.
        try
        {
            if (fModel)
                fModel->retryHeldBackSets();
        }
        catch (...)
        {
            fPendingAlert->post("cPevrelAudioEngine::process exception: ", "unknown exception");
        }
        return;
    }
    iNumIn = std::max(iNumIn, 0);
    iNumOut = std::max(iNumOut, 0);
    if (!fModel || fSampleRate <= 0.0f || fPrepareFailed)
    {
        // No batch runs (not prepared: the batches have no room yet; a
        // failed prepare: the input passes through), yet the block's frames
        // are taken in: what the host placed in them lands now rather than
        // wait for a batch.
        if (fHostFrameListener)
            fHostFrameListener->beforeBatch(iFrames);
        if (!fModel || fSampleRate <= 0.0f)
            clearOutputs(iFrames, iBuffers, iNumOut);
        else
            passThrough(iFrames, iBuffers, iNumIn, iNumOut);
        return;
    }
    try
    {
        processUnchecked(iFrames, iBuffers, iNumIn, iNumOut);
    }
    catch (const std::exception& error)
    {
        fPendingAlert->post("cPevrelAudioEngine::process exception: ", error.what());
        fOutputBatch.clear();
        fOutputBatch.setGain(0.0f);
        clearOutputs(iFrames, iBuffers, iNumOut);
    }
    catch (...)
    {
        fPendingAlert->post("cPevrelAudioEngine::process exception: ", "unknown exception");
        fOutputBatch.clear();
        fOutputBatch.setGain(0.0f);
        clearOutputs(iFrames, iBuffers, iNumOut);
    }
}

void cPevrelAudioEngine::clearOutputs(int iFrames, float** iBuffers, int iNumOut)
{
    for (int c = 0; c < iNumOut; ++c)
        if (float* samples = iBuffers[c])
            std::fill(samples, samples + iFrames, 0.0f);
}

void cPevrelAudioEngine::passThrough(int iFrames, float** iBuffers, int iNumIn, int iNumOut)
{
    if (iNumIn == 0)
    {
        clearOutputs(iFrames, iBuffers, iNumOut);
        return;
    }
    // The channels below the inputs hold their input already (in place).
    for (int c = iNumIn; c < iNumOut; ++c)
        if (iBuffers[c] && iBuffers[c % iNumIn])
            std::copy(iBuffers[c % iNumIn], iBuffers[c % iNumIn] + iFrames, iBuffers[c]);
}

int cPevrelAudioEngine::framesToRun(int iFrames, int& oMul)
{
    const float value = fProcessDriveMul.get();
    int& mul = oMul;
    mul = 1;
    if (std::isfinite(value))
        mul = static_cast<int>(std::clamp(value, static_cast<float>(kMinDriveMul), static_cast<float>(kMaxDriveMul)));
    if (mul == 1)
        return iFrames;
    if (mul >= 1)
        return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(iFrames) * mul, 1 << 30));
    if (mul < 0)
        return -mul;
    // A pseudo-random 0..32767, as the C library's rand would give.
    fRandomState = fRandomState * 1103515245u + 12345u;
    const int r = static_cast<int>((fRandomState >> 16) & 0x7FFF);
    return 1 + r * 1024 / 32767;
}

void cPevrelAudioEngine::notifyScript(bool iStep)
{
    if (fAudioScript)
        fAudioScript->sendNotifications(fSampleRate * Block::kInverseBatchFrames, iStep);
}

void cPevrelAudioEngine::processUnchecked(int iFrames, float** iBuffers, int iNumIn, int iNumOut)
{
    // Sets this thread held back last time (the transport's among them), for
    // a reader that still held the version they needed, land now if that
    // reader has let go; every batch retries again.
    fModel->retryHeldBackSets();
    const bool step = fModelSyncDriveEnable.get() == 1.0f;
    int mul = 1;
    const int run = framesToRun(iFrames, mul);
    const bool testMode = mul != 1;
    if (isTraceEnabled())
        tracePrintf("process numSamples %d", run);

    if (static_cast<int>(getKey(kNumInChannels)) != iNumIn || static_cast<int>(getKey(kNumOutChannels)) != iNumOut)
    {
        setKey(kNumInChannels, static_cast<float>(iNumIn));
        setKey(kNumOutChannels, static_cast<float>(iNumOut));
        if (isTraceEnabled())
            tracePrintf("Channel config changed during process: %d In -> %d Out", iNumIn, iNumOut);
    }

    bool playing = getKey(kHostIsPlaying) != 0.0f;

    const float ownTransport = getKey(kOverrideHostTransport);
    if (ownTransport != fLastOverride)
    {
        if (ownTransport != 0.0f)
        {
            fOwnTransportTicks = 0;
            fOwnTransportFraction = getKey(kHostPosition);
            setKey(kHostIsPlaying, 1.0f);
            playing = true;
        }
        else
        {
            setKey(kForceResync, 1.0f);
        }
        fLastOverride = ownTransport;
    }
    if (ownTransport != 0.0f && playing)
    {
        const double x =
            fOwnTransportFraction + static_cast<double>(run) * getKey(kHostTempo) * 32.0 / fSampleRate;
        const double whole = std::floor(x);
        fOwnTransportTicks += static_cast<int64_t>(whole);
        fOwnTransportFraction = x - whole;
        setKey(kHostPosition, static_cast<float>(static_cast<double>(fOwnTransportTicks) + fOwnTransportFraction));
    }
    if (getKey(kForceResync) != 0.0f)
    {
        setKey(kHostResyncPosition, getKey(kHostPosition));
        setKey(kForceResync, 0.0f);
    }

    if (!fSyncEveryBatch)
        notifyScript(step);

    const double ticksPerSample = playing ? getKey(kHostTempo) * 32.0 / fSampleRate : 0.0;

    int done = 0;
    while (done < run)
    {
        if (fFramesGathered >= Block::kBatchFrames)
        {
            if (fHostFrameListener)
                fHostFrameListener->beforeBatch(testMode ? hostFramesOf(done, iFrames, run) : done);
            if (fSyncEveryBatch)
                notifyScript(step);
            fFramesGathered = 0;
            runBatch(iNumIn);
        }
        const int count = std::min(Block::kBatchFrames - fFramesGathered, run - done);
        if (testMode)
            exchangeTestMode(iBuffers, iFrames, iNumIn, iNumOut, run, done, count);
        else
            exchangeNormal(iBuffers, iNumIn, iNumOut, done, count);
        fFramesGathered += count;
        done += count;
        if (playing)
            setKey(kHostPosition, static_cast<float>(getKey(kHostPosition) + count * ticksPerSample));
    }
}

int cPevrelAudioEngine::hostFramesOf(int iRunFrames, int iFrames, int iRun)
{
    return static_cast<int>(static_cast<int64_t>(iRunFrames) * iFrames / iRun);
}

void cPevrelAudioEngine::exchangeNormal(float** iBuffers, int iNumIn, int iNumOut, int iDone, int iCount)
{
    const int g = fFramesGathered;
    // Inputs first: the host's channels are overwritten with the output below.
    const int direct = std::min(fInAudioChannels, iNumIn);
    for (int c = 0; c < direct; ++c)
        Block::copyFloats(iCount, fInputBatch.channel(c) + g, iBuffers[c] + iDone);
    for (int c = direct; c < fInAudioChannels; ++c)
    {
        float* target = fInputBatch.channel(c) + g;
        if (c == 1 && iNumIn == 1)
            Block::copyFloats(iCount, target, iBuffers[0] + iDone); // mono input feeds both channels
        else
            std::fill(target, target + iCount, 0.0f);
    }

    if (iNumOut == 1 && fOutAudioChannels > 1)
    {
        const float* left = fOutputBatch.channel(0) + g;
        const float* right = fOutputBatch.channel(1) + g;
        float* out = iBuffers[0] + iDone;
        // Summed in double: two large finite samples would overflow a float
        // sum to infinity after the guard. Wherever the float sum was finite,
        // the result is the same bits.
        for (int i = 0; i < iCount; ++i)
            out[i] = static_cast<float>((static_cast<double>(left[i]) + static_cast<double>(right[i])) * 0.5);
        return;
    }
    const int copied = std::min(fOutAudioChannels, iNumOut);
    for (int c = 0; c < copied; ++c)
        Block::copyFloats(iCount, iBuffers[c] + iDone, fOutputBatch.channel(c) + g);
    for (int c = copied; c < iNumOut; ++c)
        std::fill(iBuffers[c] + iDone, iBuffers[c] + iDone + iCount, 0.0f);
}

void cPevrelAudioEngine::exchangeTestMode(float** iBuffers, int iFrames, int iNumIn, int iNumOut, int64_t iRun,
                                          int iDone, int iCount)
{
    const int g = fFramesGathered;
    const int inputs = std::min(fInAudioChannels, iNumIn);
    const int outputs = std::min(fOutAudioChannels, iNumOut);
    // Host frames are spread over the frames run; 64-bit products, so large
    // test counts cannot overflow into a wrong index.
    for (int i = 0; i < iCount; ++i)
    {
        const int64_t frame = (static_cast<int64_t>(iDone) + i) * iFrames / iRun;
        for (int c = 0; c < inputs; ++c)
            fInputBatch.channel(c)[g + i] = iBuffers[c][frame];
    }
    for (int i = 0; i < iCount; ++i)
    {
        const int64_t frame = (static_cast<int64_t>(iDone) + i) * iFrames / iRun;
        for (int c = 0; c < outputs; ++c)
            iBuffers[c][frame] = fOutputBatch.channel(c)[g + i];
    }
}

void cPevrelAudioEngine::runBatch(int iNumIn)
{
    // What this thread held back in the batch before lands now if its reader
    // has let go, before the blocks read the model.
    fModel->retryHeldBackSets();
    setKey(kTimeStamp, static_cast<float>(Block::timeStampOf(fTick)));
    if (fHasProcess && fAudioScript)
        fAudioScript->callGlobalFunction("process");

    fMonitorSetCountMax.set(std::max(static_cast<float>(fModel->getSetCount()), fMonitorSetCountMax.get()));
    fMonitorGetCountMax.set(std::max(static_cast<float>(fModel->getGetCount()), fMonitorGetCountMax.get()));
    fModel->resetSetCount();
    fModel->resetGetCount();

    fOutputBatch.setGain(0.0f);
    if (fRootOutput.fSource)
    {
        fInputBatch.setGain(0.0f);
        fInputBatch.setTick(fTick);
        // The one door host audio comes in by (the test modes' too): a NaN
        // or an infinity taken into a filter's, a follower's or a feedback
        // line's memory stays there, so none gets past it. Such a sample
        // becomes 0, the value that adds nothing to any state and that
        // the output's last line of defence also gives.
        if (!isBatchFinite(fInputBatch, std::min(fInAudioChannels, fInputBatch.getChannelCount())))
            zeroNonFiniteInput();
        if (isInputAudible(fInputBatch, std::min(iNumIn, fInputBatch.getChannelCount())))
        {
            fInputBatch.setGain(1.0f);
            fInputBlock->wake(0, fTick);
        }

        if (fSecondHandle)
            fModel->sendNotifications(fSecondHandle);
        if (fFirstHandle)
            fModel->sendNotifications(fFirstHandle);

        if (fDriveManager)
            fDriveManager->tickAll(fTick);

        Block::cPortConnection& pulled = fMonitorRecord.fSource ? fMonitorRecord : fRootOutput;
        pulled.fActive = true;
        fOutputBatch.setTick(fTick);
        pulled.fSource->process(pulled.fSourcePort, fOutputBatch);
        if (fOutputBatch.isSilent())
            pulled.fActive = false;

        fTick += Block::kBatchFrames;
    }
    // The host gets samples, not a lazy gain: silence becomes zeros and any
    // gain still pending is applied here.
    fOutputBatch.applyGain();
    // The last line of defence: whatever a block's state ran into, a host's
    // bus, meters and files never get a NaN or an infinity from us.
    if (!isBatchFinite(fOutputBatch, std::min(fOutAudioChannels, fOutputBatch.getChannelCount())))
        silenceNonFiniteOutput();
}

uint64_t zeroNonFinite(Block::cAudioBatchBuffer& ioBatch, int iChannels)
{
    uint64_t replaced = 0;
    for (int c = 0; c < iChannels; ++c)
    {
        float* samples = ioBatch.channel(c);
        for (int k = 0; k < Block::kBatchFrames; ++k)
        {
            uint32_t bits = 0;
            std::memcpy(&bits, &samples[k], sizeof(bits));
            if (!isFiniteBits(bits))
            {
                samples[k] = 0.0f;
                ++replaced;
            }
        }
    }
    return replaced;
}

void cPevrelAudioEngine::zeroNonFiniteInput()
{
    const uint64_t replaced = zeroNonFinite(fInputBatch, std::min(fInAudioChannels, fInputBatch.getChannelCount()));
    // Told once, as the output's are: a broken file or plug-in before us
    // may send such samples in every batch.
    if (fNonFiniteInput.fetch_add(replaced, std::memory_order_relaxed) == 0)
        tracePrintf("Audio input: %d samples were not finite numbers and were replaced by 0; later ones are only "
                    "counted",
                    static_cast<int>(replaced));
}

void cPevrelAudioEngine::silenceNonFiniteOutput()
{
    const uint64_t replaced =
        zeroNonFinite(fOutputBatch, std::min(fOutAudioChannels, fOutputBatch.getChannelCount()));
    // Told once: a state that ran away stays so, and a line per batch would
    // flood the log. The trace of an audio thread waits lock-free for idle.
    if (fNonFiniteOutput.fetch_add(replaced, std::memory_order_relaxed) == 0)
        tracePrintf("Audio output: %d samples were not finite numbers and were replaced by silence; later ones are "
                    "only counted",
                    static_cast<int>(replaced));
}

// ---------------------------------------------------------------------------
// Transport

void cPevrelAudioEngine::updateTransport(float iTempo, int iNumerator, int iDenominator, bool iPlaying,
                                         double iPpqPosition, bool iResync)
{
    if (!fModel || getKey(kOverrideHostTransport) != 0.0f)
        return;
    setKey(kHostTempo, iTempo);
    setKey(kHostIsPlaying, iPlaying ? 1.0f : 0.0f);

    const int numerator = iNumerator < 1 ? 4 : iNumerator;
    const int denominator = iDenominator < 1 ? 4 : iDenominator;
    const float ratio = static_cast<float>(numerator) / static_cast<float>(denominator);
    if (ratio != getKey(kHostTimeSignRatio))
    {
        char text[kTimeSignTextBytes];
        std::snprintf(text, sizeof(text), "%d/%d", numerator, denominator);
        fModel->setString(fKeyIds[kHostTimeSign], text, -1);
        setKey(kHostTimeSignRatio, ratio);
    }

    const float position = static_cast<float>(iPpqPosition * kTicksPerQuarter);
    if (isTraceEnabled())
        tracePrintf("new ppqPosition: %f", static_cast<double>(position));
    setKey(kHostPosition, position);

    if (iResync)
    {
        // Listeners must see a change even when the position is the same.
        if (getKey(kHostResyncPosition) == position)
            setKey(kHostResyncPosition, position + 1.0f);
        setKey(kHostResyncPosition, position);
        setKey(kHostResyncBeatPosition, static_cast<float>(iPpqPosition));
        setKey(kHostResyncTimeStamp, static_cast<float>(Block::timeStampOf(fTick) + fFramesGathered));
        if (getKey(kHostMarkFirstBeat) != 0.0f)
        {
            setKey(kHostFirstBeatOffset, position);
            setKey(kHostMarkFirstBeat, 0.0f);
        }
    }

    // The position belongs to the host block's first frame, the next one
    // gathered: a synced clock takes it on from there to its own batch.
    const double beat = std::floor(iPpqPosition);
    setKey(kHostPositionBeat, static_cast<float>(beat));
    setKey(kHostPositionFrac, static_cast<float>(iPpqPosition - beat));
    setKey(kHostPositionTimeStamp,
           static_cast<float>((Block::timeStampOf(fTick) + fFramesGathered) % Block::kTimeStampWrap));
}

void cPevrelAudioEngine::stop()
{
    if (fModel)
        setKey(kHostIsPlaying, 0.0f);
}
