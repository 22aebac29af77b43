#pragma once
// An ordered chain of plugs run over one block, mono or stereo, with model
// objects mapped onto plug parameters ("[enabled]" rows switch plugs off
// while a value lies outside a range; switched during sound, a plug fades,
// Block::cSwitchFade) and plug meters published back.
//
// Threads: the table parser (PlugChain/PlugChainFile.h) builds the chain on
// the thread that builds the graph; afterwards Process, Reset, objectChanged
// and GetFeedback run on the audio thread (the engine drains the observer
// handle at the start of each batch), Prepare when the graph is prepared.
// The chain owns its plugs, rows and listener registrations; the store and
// the handle are shared with the engine. The registrations are removed when
// the chain is destroyed, so a chain freed by a root swap is never notified.
//
// The audio path only walks what the parser built: no allocation, no lock.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "BlockSystem/ModelListeners.h"
#include "BlockSystem/SwitchFade.h"
#include "Model/Observer.h"
#include "Model/Store.h"
#include "PlugChain/Plug.h"

/// How a row turns a model value 0..1 into a parameter value.
enum eMapScale
{
    kScaleLin = 0,
    kScaleLog = 1,
    kScalePlog = 2,
    kScaleSqr = 3,
    kScaleCube = 4,
    kScaleSym = 5,
    kScaleLogcut = 6
};

/// One model object mapped onto one plug parameter.
struct cPlugChainMapRow
{
    int fPlugIndex = 0;
    int fParamIndex = 0; ///< -1: an "[enabled]" row
    float fPlugMin = 0.0f;
    float fPlugMax = 1.0f;
    float fMin = 0.0f; ///< max may be below min: the mapping is inverted
    float fMax = 1.0f;
    int fScale = kScaleLin;
    float fCurve = 0.0f; ///< sym only
    bool fOutOfRange = false;
};

/// One plug meter published into the model, mapped from min..max to 0..1.
struct cPlugChainFeedback
{
    int32_t fModelId = -1;
    int fPlugIndex = 0;
    int fMeterIndex = 0;
    float fMin = 0.0f;
    float fMax = 1.0f;
};

class scAEPlugChain : public Model::iObserver
{
public:
    scAEPlugChain(std::shared_ptr<Model::iStore> iStore, Model::tObserverHandlePtr iHandle);
    ~scAEPlugChain() override;
    scAEPlugChain(const scAEPlugChain&) = delete;
    scAEPlugChain& operator=(const scAEPlugChain&) = delete;

    /// Prepares every plug (the right instance too when it is another one).
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo);
    /// Runs the plugs in order; ioLeft == ioRight runs the chain in mono.
    /// In stereo, ioSilent ends true only when both instances of a split
    /// plug ended silent.
    void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight);
    void Reset();
    /// Re-applies every row of the id, in the order they were added.
    void ApplyModelValue(int32_t iModelId, float iValue);
    /// The row's scale. x = 0 gives the row's min and x = 1 its max on every
    /// scale but plog and logcut; lin, log, sqr, cube and sym are clamped to
    /// the row's and the plug's range (the plug's upper end winning a clash);
    /// plog is clamped to 0..max; logcut is not clamped.
    static float MapRowValue(const cPlugChainMapRow& iRow, float iX);
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;
    /// The "[enabled]" test: x >= min, and x <= max for a whole max, x < max
    /// otherwise.
    static bool IsInEnabledRange(const cPlugChainMapRow& iRow, float iX);

    int GetNumFeedbacks() const { return static_cast<int>(fFeedbacks.size()); }
    /// The meter of the left instance mapped into 0..1.
    void GetFeedback(int iIndex, int32_t& oModelId, float& oValue);

    // Building, on the parser's thread.
    /// Appends a plug; iRight may be iLeft. Returns the new plug's index.
    int AppendPlug(tPlugPtr iLeft, tPlugPtr iRight);
    void IncrementBypass(int iPlugIndex) { ++fBypassCounters[static_cast<std::size_t>(iPlugIndex)]; }
    /// Registers the chain for the id on its first row, inserts the row and
    /// applies the id's current value.
    void AddMapRow(int32_t iModelId, const cPlugChainMapRow& iRow);
    void AddFeedback(const cPlugChainFeedback& iFeedback) { fFeedbacks.push_back(iFeedback); }

    int GetNumPlugs() const { return static_cast<int>(fLeftPlugs.size()); }
    const tPlugPtr& GetLeftPlug(int iIndex) const { return fLeftPlugs[static_cast<std::size_t>(iIndex)]; }
    const tPlugPtr& GetRightPlug(int iIndex) const { return fRightPlugs[static_cast<std::size_t>(iIndex)]; }
    bool IsBypassed(int iIndex) const { return fBypassCounters[static_cast<std::size_t>(iIndex)] > 0; }
    const std::multimap<int32_t, cPlugChainMapRow>& GetMapRows() const { return fMapRows; }

private:
    void setParam(int iPlugIndex, int iParamIndex, float iValue);
    /// One plug over the frames, both instances of a split one.
    void processPlug(std::size_t iPlug, int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight);
    /// The same while its "[enabled]" switch fades (Block::cSwitchFade): run
    /// on, its output blended with its input.
    void processFading(std::size_t iPlug, int iCount, bool iBypass, bool& ioSilent, float* ioLeft,
                       float* ioRight);

    std::vector<int> fBypassCounters;
    /// Per plug: the fade of its "[enabled]" switch, and whether it has one
    /// (only then is its output heard for the fade).
    std::vector<Block::cSwitchFade> fSwitchFades;
    std::vector<char> fSwitched;
    /// A slice of a fading plug's input.
    alignas(16) std::array<std::array<float, Block::kBatchFrames>, 2> fInput{};
    std::vector<tPlugPtr> fLeftPlugs;
    std::vector<tPlugPtr> fRightPlugs;
    std::multimap<int32_t, cPlugChainMapRow> fMapRows;
    std::vector<cPlugChainFeedback> fFeedbacks;
    Model::tObserverHandlePtr fHandle;
    std::shared_ptr<Model::iStore> fStore;
    Block::cModelListenerSet fListeners; // removed first on destruction
};
