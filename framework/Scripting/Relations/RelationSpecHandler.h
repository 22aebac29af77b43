#pragma once
// One relation spec: the relations parsed from one hooked model string and
// evaluated natively whenever one of their sources changes.
//
// The spec text: an optional "I " (evaluate every relation once as soon as it
// is parsed), then relations back to back, each an optional D (direct
// listeners), a kind letter and its operands, each operand preceded by one
// blank and the last one followed by one. Operands are 32-bit hex words:
// object ids, or numbers in signed 16.16 fixed point. "I Dc 1A 2B a 1A 2B 3 "
// copies object 0x1A into 0x2B directly and writes their sum into object 3.
//
// Records are embedded and reused by every parse; only the metadata of the
// scaled kinds (S, U) is allocated, and only while parsing. Evaluation and the
// noise step allocate nothing.
#include "Model/MetaData.h"
#include "Model/Observer.h"
#include "Model/Store.h"
#include "Scripting/Relations/RelationNoise.h"

#include <atomic>
#include <cstdint>
#include <memory>

constexpr int32_t kMaxRelationsPerSpec = 768;

/// One relation record. Which parameter slot holds what depends on the kind;
/// slots hold object ids or 32-bit floats, kept as raw words.
class cRelation
{
public:
    int32_t fSource = -1;  // first source (noise kinds: the gain object)
    int32_t fSource2 = -1; // second source, -1 when the kind has none
    int32_t fTarget = -1;  // target, -1 when unset
    uint32_t fParams[5] = {0, 0, 0, 0, 0};
    int32_t fSeed = 0;          // noise kinds: the relation's index
    float fLastRate = -1.0f;    // noise kinds: rate of the last set-up; -1 forces one
    cRelationNoise fNoise = {}; // noise kinds
    std::shared_ptr<Model::cMetaData> fMeta; // S and U: read at parse time
    int32_t fOpcode = 'c';
    cRelation* fNext = nullptr; // noise kinds: next noise relation of the spec

    int32_t paramId(int iSlot) const { return static_cast<int32_t>(fParams[iSlot]); }
    float paramFloat(int iSlot) const;
    void setParamId(int iSlot, int32_t iId) { fParams[iSlot] = static_cast<uint32_t>(iId); }
    void setParamFloat(int iSlot, float iValue);
    // Noise kinds: P4 is the last seen reset value, P5's first byte the
    // pending-reset flag.
    bool resetPending() const { return (fParams[4] & 0xFFu) != 0; }
    void setResetPending(bool iPending) { fParams[4] = (fParams[4] & ~0xFFu) | (iPending ? 1u : 0u); }
};

/// Reads one hex operand starting at ioText, up to the next blank or NUL,
/// and leaves ioText there. Every character contributes its low four bits
/// after the digit mapping, so both letter cases read alike and only the last
/// eight digits count; an empty operand is 0.
uint32_t parseHexOperand(const char*& ioText);

/// The model objects one relation names, by role (-1 where its kind has
/// none), and all of them in operand order.
struct sRelationObjects
{
    int32_t fSource = -1;
    int32_t fSource2 = -1;
    int32_t fTarget = -1;
    int32_t fExtra = -1;  // b, M: the third source; X: the first extra target; noise: decay
    int32_t fExtra2 = -1; // X: the second extra target; noise: smooth
    int32_t fReset = -1;  // noise kinds: the reset object
    int32_t fAll[6] = {};
    int fTotal = 0;
};

class cRelationSpecHandler final : public Model::iObserver
{
public:
    cRelationSpecHandler() = default;
    ~cRelationSpecHandler() override = default;
    cRelationSpecHandler(const cRelationSpecHandler&) = delete;
    cRelationSpecHandler& operator=(const cRelationSpecHandler&) = delete;

    void setStore(const Model::tStorePtr& iStore) { fStore = iStore; }
    /// Lets go of the store and of every record's metadata, without removing
    /// listeners: the caller destroys the handle that holds them.
    void release();

    /// Replaces this spec's relations by those of iText (NUL-terminated).
    /// Failures are raised by the throw convention:
    ///  - a missing blank: Diluculum::LuaError "Expected space at
    ///    LuaWithModel:<line>, spec=<text>";
    ///  - an operand naming no model object: Diluculum::LuaError
    ///    "relationSpecUpdated() no such model object <id>, spec=<text>";
    ///  - a 769th relation: the plain text "relationSpecUpdated()  fCount >=
    ///    kMaxRelationsPerSpec" (const char*);
    ///  - an unknown kind letter: a std::string "No such operand
    ///    relationSpecUpdated, spec=" + the text after the letter.
    /// Relations before the failing one stay in force; the failing one has
    /// registered no listener.
    void relationSpecUpdated(const char* iText, const Model::tObserverHandlePtr& iHandle);

    /// A source of relation number iUserId changed: evaluate it. Evaluations
    /// nested more than 32 deep on one thread (direct relations feeding each
    /// other) are skipped, with one trace line per parse.
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// Advances every noise relation by one step and writes its target.
    /// A rate that is not positive (or NaN) steps nothing: the coefficients
    /// divide by it.
    void stepNoiseRelations(float iRate);

    int32_t fSpecId = -1; // the spec's string object; -1 while the slot is free

    int32_t getCount() const { return fCount; }
    const cRelation& getRelation(int32_t iIndex) const { return fRelations[iIndex]; }

private:
    void removeRelations(const Model::tObserverHandlePtr& iHandle);
    void evaluate(cRelation& ioRelation);
    void listenToSources(cRelation& ioRelation, int32_t iIndex, const sRelationObjects& iObjects,
                         const Model::tObserverHandlePtr& iHandle, bool iDirect);
    void linkNoise(cRelation& ioRelation, int32_t iIndex, cRelation*& ioLastNoise);

    Model::tStorePtr fStore;
    cRelation fRelations[kMaxRelationsPerSpec];
    cRelation* fNoiseList = nullptr;
    int32_t fCount = 0;
    // Direct relations may run on any thread that sets a source.
    std::atomic<bool> fFeedbackReported{false};
};
