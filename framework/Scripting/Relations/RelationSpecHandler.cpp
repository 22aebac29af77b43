#include "Scripting/Relations/RelationSpecHandler.h"

#include "LogUtils/Trace.h"
#include "Model/MetaData.h"
#include "Scripting/Binding/LuaExceptions.h"
#include "Scripting/Relations/RelationLaws.h"

#include <cstring>
#include <string>

namespace {

constexpr float kFixedPointScale = 1.52587890625e-05f; // 2^-16
// Operands a relation kind reads, in text order.
constexpr int kMaxOperands = 7;

int operandCount(int32_t iKind)
{
    switch (iKind)
    {
    case 'c': case 'k': case 'l': case 's': case 't': case 'S': case 'U':
        return 2;
    case 'a': case 'm': case 'n': case 'o': case 'p': case 'X': case 'q':
        return 3;
    case 'b':
        return 4;
    case 'K': case 'N': case 'O':
        return 6;
    case 'M': case 'f': case 'F':
        return 7;
    default:
        return 0;
    }
}

float fromFixedPoint(uint32_t iWord)
{
    return static_cast<float>(static_cast<int32_t>(iWord)) * kFixedPointScale;
}

bool isNoiseKind(int32_t iKind)
{
    return iKind == 'N' || iKind == 'O';
}

// "limited to [lo, hi]": the lower bound first; NaN passes.
float limit(float iValue, float iLow, float iHigh)
{
    if (iValue < iLow)
        return iLow;
    if (iValue > iHigh)
        return iHigh;
    return iValue;
}

float curved(float iValue, float iShape)
{
    return iShape == 0.5f ? iValue : relationBias(iValue, iShape);
}

// The modes of b: a NaN mode takes the first row.
float modulateAndClamp(float iMode, float iA, float iD)
{
    if (!(iMode > 0.25f))
        return limit((iD + 1.0f) * iA, 0.0f, 1.0f);
    if (iMode <= 0.5f)
        return limit((1.0f - iD) * iA, 0.0f, 1.0f);
    if (iMode <= 0.6f)
        return limit(iD * iA, 0.0f, 1.0f);
    if (iMode <= 0.75f)
        return limit(iD + iA, 0.0f, 1.0f);
    if (iMode <= 0.85f)
        return limit(iD + iA, -1.0f, 1.0f);
    if (iMode <= 0.9f)
    {
        float value = iA - iD;
        if (value < 0.1f * iA)
            value = 0.1f * iA;
        if (value > iA)
            value = iA;
        return value;
    }
    if (iMode <= 0.95f)
    {
        float value = limit(iD + 1.0f, 0.0f, 1.0f) * iA;
        if (value < 0.0f)
            value = 0.0f;
        if (value > iA)
            value = iA;
        return value;
    }
    return limit(iA - iD, 0.0f, 1.0f);
}

// Direct relations run inside the setFloat of whoever sets one of their
// sources, so relations that feed each other directly (A = A + 1) would call
// themselves until the value stops changing and overflow the stack long
// before. Nested evaluations on one thread are cut at this depth, far beyond
// any chain a product builds on purpose. Depth alone does not bound the work:
// a loop that also fans out (A feeds A and B, B feeds A) doubles at every
// level, so the evaluations that one outermost change sets off are counted
// too.
constexpr int kMaxNestedEvaluations = 32;
constexpr int kMaxChainEvaluations = 4096;
thread_local int tNestedEvaluations = 0;
thread_local int tChainEvaluations = 0;

class cNestedEvaluation
{
public:
    cNestedEvaluation()
    {
        if (tNestedEvaluations++ == 0)
            tChainEvaluations = 0;
        ++tChainEvaluations;
    }
    ~cNestedEvaluation() { --tNestedEvaluations; }
    cNestedEvaluation(const cNestedEvaluation&) = delete;
    cNestedEvaluation& operator=(const cNestedEvaluation&) = delete;
};

[[noreturn]] void failMissingBlank(int iLine, const char* iSpec)
{
    PEVREL_THROW(Diluculum::LuaError("Expected space at LuaWithModel:" + std::to_string(iLine) +
                                     ", spec=" + std::string(iSpec)));
}

} // namespace

float cRelation::paramFloat(int iSlot) const
{
    float value;
    std::memcpy(&value, &fParams[iSlot], sizeof(value));
    return value;
}

void cRelation::setParamFloat(int iSlot, float iValue)
{
    std::memcpy(&fParams[iSlot], &iValue, sizeof(iValue));
}

uint32_t parseHexOperand(const char*& ioText)
{
    uint32_t word = 0;
    while (*ioText != ' ' && *ioText != '\0')
    {
        int digit = static_cast<unsigned char>(*ioText) - 48;
        if (digit < 0 || digit > 9)
            digit -= 7;
        word = (word << 4) | (static_cast<uint32_t>(digit) & 0xFu);
        ++ioText;
    }
    return word;
}

void cRelationSpecHandler::release()
{
    for (cRelation& relation : fRelations)
        relation.fMeta.reset();
    fStore.reset();
}

void cRelationSpecHandler::removeRelations(const Model::tObserverHandlePtr& iHandle)
{
    for (int32_t index = 0; index < fCount; ++index)
    {
        cRelation& relation = fRelations[index];
        fStore->removeListener(iHandle, relation.fSource, index, this);
        if (relation.fSource2 != -1)
        {
            fStore->removeListener(iHandle, relation.fSource2, index, this);
            relation.fSource2 = -1;
        }
        if (isNoiseKind(relation.fOpcode))
        {
            fStore->removeListener(iHandle, relation.paramId(0), index, this);
            fStore->removeListener(iHandle, relation.paramId(1), index, this);
            relation.setParamId(0, -1);
            relation.setParamId(1, -1);
            if (relation.paramId(2) != -1)
                fStore->removeListener(iHandle, relation.paramId(2), index, this);
            relation.setParamId(2, -1);
        }
        else if (relation.fOpcode == 'b' || relation.fOpcode == 'M')
        {
            fStore->removeListener(iHandle, relation.paramId(0), index, this);
            relation.setParamId(0, -1);
        }
        relation.fMeta.reset();
        relation.fNext = nullptr;
    }
    fCount = 0;
    fNoiseList = nullptr;
}

void cRelationSpecHandler::relationSpecUpdated(const char* iText, const Model::tObserverHandlePtr& iHandle)
{
    removeRelations(iHandle);
    fFeedbackReported.store(false, std::memory_order_relaxed);

    const char* spec = iText;
    const char* at = iText;
    bool immediate = false;
    if (*at == 'I')
    {
        immediate = true;
        if (at[1] != ' ')
            failMissingBlank(__LINE__, spec);
        at += 2;
    }

    cRelation* lastNoise = nullptr;
    const int32_t objectCount = fStore->getObjectCount();
    while (*at != '\0')
    {
        if (fCount >= kMaxRelationsPerSpec)
            PEVREL_THROW("relationSpecUpdated()  fCount >= kMaxRelationsPerSpec");

        bool direct = false;
        if (*at == 'D')
        {
            direct = true;
            ++at;
        }
        const int32_t index = fCount;
        cRelation& relation = fRelations[index];
        const int32_t kind = static_cast<unsigned char>(*at);
        if (*at != '\0')
            ++at;

        const int count = operandCount(kind);
        if (count == 0)
            PEVREL_THROW(std::string("No such operand relationSpecUpdated, spec=") + at);

        uint32_t operands[kMaxOperands] = {};
        for (int i = 0; i < count; ++i)
        {
            if (*at != ' ')
                failMissingBlank(__LINE__, spec);
            ++at;
            operands[i] = parseHexOperand(at);
        }
        if (*at != ' ')
            failMissingBlank(__LINE__, spec);
        ++at;

        // Every object operand must name an object before anything is stored
        // or registered: the text comes from scripts and restored state.
        int32_t objects[6];
        int objectTotal = 0;
        auto object = [&](int iOperand) {
            const int32_t id = static_cast<int32_t>(operands[iOperand]);
            objects[objectTotal++] = id;
            return id;
        };
        int32_t source = -1, source2 = -1, target = -1, extra = -1, extra2 = -1;
        int32_t reset = -1;
        switch (kind)
        {
        case 'c': case 'k': case 'l': case 's': case 't': case 'S': case 'U': case 'q': case 'f':
        case 'F': case 'K':
            source = object(0);
            target = object(kind == 'f' ? 3 : 1);
            break;
        case 'a': case 'm': case 'n': case 'o': case 'p':
            source = object(0);
            source2 = object(1);
            target = object(2);
            break;
        case 'M':
            source = object(0);
            source2 = object(1);
            extra = object(2);
            target = object(3);
            break;
        case 'b':
            source = object(0);
            source2 = object(1);
            target = object(2);
            extra = object(3);
            break;
        case 'X':
            source = object(0);
            extra = object(1);
            extra2 = object(2);
            break;
        default: // N, O
            target = object(0);
            source = object(1);
            source2 = object(2);
            extra2 = object(3); // smooth
            extra = object(4);  // decay
            reset = static_cast<int32_t>(operands[5]);
            if (reset < 0)
                reset = -1;
            else
                objects[objectTotal++] = reset;
            break;
        }
        for (int i = 0; i < objectTotal; ++i)
            if (objects[i] < 0 || objects[i] >= objectCount)
                PEVREL_THROW(Diluculum::LuaError("relationSpecUpdated() no such model object " +
                                                 std::to_string(objects[i]) + ", spec=" + std::string(spec)));

        std::shared_ptr<Model::cMetaData> meta;
        if (kind == 'S' || kind == 'U')
        {
            // A missing ".meta" leaves the default metadata (the identity).
            meta = std::make_shared<Model::cMetaData>();
            const std::string metaName = std::string(fStore->getName(kind == 'S' ? source : target)) + ".meta";
            const int32_t metaId = fStore->nameToId(metaName.c_str());
            if (metaId != -1)
            {
                std::string text;
                fStore->getString(metaId, text);
                Model::cMetaData::parse(text.c_str(), *meta, true);
            }
        }

        relation.fOpcode = kind;
        relation.fSource = source;
        relation.fSource2 = source2;
        relation.fTarget = target;
        relation.fNext = nullptr;
        for (uint32_t& param : relation.fParams)
            param = 0;
        switch (kind)
        {
        case 'M':
            relation.setParamId(0, extra);
            relation.setParamFloat(1, fromFixedPoint(operands[4]));
            relation.setParamFloat(2, fromFixedPoint(operands[5]));
            relation.setParamFloat(3, fromFixedPoint(operands[6]));
            break;
        case 'b':
            relation.setParamId(0, extra);
            break;
        case 'X':
            relation.setParamId(0, extra);
            relation.setParamId(1, extra2);
            break;
        case 'f':
            relation.setParamFloat(0, fromFixedPoint(operands[1]));
            relation.setParamFloat(1, fromFixedPoint(operands[2]));
            relation.setParamFloat(2, fromFixedPoint(operands[4]));
            relation.setParamFloat(3, fromFixedPoint(operands[5]));
            relation.setParamFloat(4, fromFixedPoint(operands[6]));
            break;
        case 'F':
            relation.setParamFloat(0, fromFixedPoint(operands[2]));
            relation.setParamFloat(2, fromFixedPoint(operands[3]));
            relation.setParamFloat(1, fromFixedPoint(operands[4]));
            relation.setParamFloat(3, fromFixedPoint(operands[5]));
            relation.setParamFloat(4, fromFixedPoint(operands[6]));
            break;
        case 'K':
            relation.setParamFloat(1, fromFixedPoint(operands[2]));
            relation.setParamFloat(0, fromFixedPoint(operands[3]));
            relation.setParamFloat(3, fromFixedPoint(operands[4]));
            relation.setParamFloat(2, fromFixedPoint(operands[5]));
            break;
        case 'q':
            relation.setParamFloat(0, fromFixedPoint(operands[2]));
            break;
        case 'N': case 'O':
            relation.setParamId(1, extra2);
            relation.setParamId(0, extra);
            relation.setParamId(2, reset);
            break;
        default:
            break;
        }
        relation.fMeta = std::move(meta);

        // Listeners in the order of the kind's sources. Should the handle run
        // out of registrations, the ones of this relation are taken back, so
        // an uncounted relation never leaves a listener behind.
        int32_t listened[5];
        int listenedTotal = 0;
        try
        {
            auto listen = [&](int32_t iId) {
                fStore->addListener(iHandle, iId, index, this, direct);
                listened[listenedTotal++] = iId;
            };
            if (isNoiseKind(kind))
            {
                if (reset != -1)
                    listen(reset);
                listen(source);
                listen(source2);
                listen(extra); // decay
                listen(extra2); // smooth
            }
            else
            {
                listen(source);
                if (source2 != -1)
                    listen(source2);
                if (kind == 'b' || kind == 'M')
                    listen(extra);
            }
        }
        catch (...)
        {
            for (int i = 0; i < listenedTotal; ++i)
                fStore->removeListener(iHandle, listened[i], index, this);
            relation.fSource2 = -1;
            relation.fMeta.reset();
            throw;
        }

        if (isNoiseKind(kind))
        {
            relation.setParamFloat(3, 0.0f);
            relation.setResetPending(false);
            relation.fSeed = index;
            relation.fLastRate = -1.0f;
            InitRelationNoise(relation.fNoise, index);
            if (lastNoise != nullptr)
                lastNoise->fNext = &relation;
            else
                fNoiseList = &relation;
            lastNoise = &relation;
        }

        if (immediate)
            objectChanged(relation.fSource, index);
        ++fCount;
    }
}

void cRelationSpecHandler::objectChanged(int32_t /*iObjectId*/, int32_t iUserId)
{
    if (iUserId < 0 || iUserId >= kMaxRelationsPerSpec || !fStore)
        return;
    if (tNestedEvaluations >= kMaxNestedEvaluations ||
        (tNestedEvaluations > 0 && tChainEvaluations >= kMaxChainEvaluations))
    {
        // Once per parse: a loop driven every batch must not flood the log.
        if (!fFeedbackReported.exchange(true, std::memory_order_relaxed))
            tracePrintf("cRelationSpecHandler::objectChanged() relation %d of %s feeds back into itself: "
                        "cut after %d nested or %d chained evaluations",
                        iUserId, fStore->getName(fSpecId), kMaxNestedEvaluations, kMaxChainEvaluations);
        return;
    }
    const cNestedEvaluation nesting;
    cRelation& relation = fRelations[iUserId];
    evaluate(relation);
    if (relation.fTarget != -1 && isTraceEnabled())
        tracePrintf("=> %s set to %f", fStore->getName(relation.fTarget),
                    static_cast<double>(fStore->getFloat(relation.fTarget)));
}

void cRelationSpecHandler::evaluate(cRelation& ioRelation)
{
    Model::iStore& store = *fStore;
    const int32_t target = ioRelation.fTarget;
    switch (ioRelation.fOpcode)
    {
    case 'c':
        store.setFloat(target, store.getFloat(ioRelation.fSource));
        break;
    case 'a':
    {
        const float a = store.getFloat(ioRelation.fSource);
        store.setFloat(target, store.getFloat(ioRelation.fSource2) + a);
        break;
    }
    case 'm':
    {
        const float a = store.getFloat(ioRelation.fSource);
        store.setFloat(target, store.getFloat(ioRelation.fSource2) * a);
        break;
    }
    case 'n':
    {
        const float a = store.getFloat(ioRelation.fSource);
        const float b = store.getFloat(ioRelation.fSource2);
        store.setFloat(target, (a - 0.5f) * b + 0.5f);
        break;
    }
    case 'o':
    {
        const float a = store.getFloat(ioRelation.fSource);
        const float b = store.getFloat(ioRelation.fSource2);
        store.setFloat(target, ((a - 0.5f) * (b - 0.5f)) * 2.0f + 0.5f);
        break;
    }
    case 'p':
    {
        const float a = store.getFloat(ioRelation.fSource);
        const float b = store.getFloat(ioRelation.fSource2);
        store.setFloat(target, a * b + (1.0f - b));
        break;
    }
    case 'M':
    {
        const float a = curved(store.getFloat(ioRelation.fSource), ioRelation.paramFloat(1));
        const float b = curved(store.getFloat(ioRelation.fSource2), ioRelation.paramFloat(2));
        const float z = curved(store.getFloat(ioRelation.paramId(0)), ioRelation.paramFloat(3));
        store.setFloat(target, (b * a) * z);
        break;
    }
    case 'b':
    {
        const float a = store.getFloat(ioRelation.fSource);
        const float d = store.getFloat(ioRelation.fSource2);
        const float mode = store.getFloat(ioRelation.paramId(0));
        store.setFloat(target, modulateAndClamp(mode, a, d));
        break;
    }
    case 'X':
    {
        const float a = store.getFloat(ioRelation.fSource);
        store.setFloat(ioRelation.paramId(0), a < 0.5f ? 1.0f : 2.0f * (1.0f - a));
        store.setFloat(ioRelation.paramId(1), a > 0.5f ? 1.0f : 2.0f * a);
        break;
    }
    case 'f':
    {
        const float a = store.getFloat(ioRelation.fSource);
        const float inLow = ioRelation.paramFloat(0);
        const float inHigh = ioRelation.paramFloat(1);
        const float outLow = ioRelation.paramFloat(2);
        const float outHigh = ioRelation.paramFloat(3);
        float t = (a - inLow) / (inHigh - inLow);
        if (!(t >= 0.0f)) // below, or NaN from an empty input range
            t = 0.0f;
        else if (t > 1.0f)
            t = 1.0f;
        store.setFloat(target, outLow + (outHigh - outLow) * relationBias(t, ioRelation.paramFloat(4)));
        break;
    }
    case 'F':
    {
        const float a = store.getFloat(ioRelation.fSource);
        const float low = ioRelation.paramFloat(0);
        const float high = ioRelation.paramFloat(1);
        const float mid = ioRelation.paramFloat(2);
        if (a < 0.5f)
            store.setFloat(target, low + (mid - low) * relationBias(2.0f * a, ioRelation.paramFloat(3)));
        else
            store.setFloat(target,
                           mid + (high - mid) * relationBias(2.0f * (a - 0.5f), ioRelation.paramFloat(4)));
        break;
    }
    case 'k':
        store.setFloat(target, gainLaw18(store.getFloat(ioRelation.fSource)));
        break;
    case 'l':
        store.setFloat(target, gain2Knob(store.getFloat(ioRelation.fSource)));
        break;
    case 's':
        store.setFloat(target, gainLaw40(store.getFloat(ioRelation.fSource)));
        break;
    case 't':
        store.setFloat(target, gain2Slider(store.getFloat(ioRelation.fSource)));
        break;
    case 'K':
        store.setFloat(target, knob2AnyGain(store.getFloat(ioRelation.fSource), ioRelation.paramFloat(1),
                                            ioRelation.paramFloat(0), ioRelation.paramFloat(3),
                                            ioRelation.paramFloat(2)));
        break;
    case 'q':
    {
        const float a = store.getFloat(ioRelation.fSource);
        const float step = ioRelation.paramFloat(0);
        if (step >= 1.0f)
            store.setFloat(target, static_cast<float>(truncToInt32(a * step + 0.5f)));
        else
            store.setFloat(target, static_cast<float>(truncToInt32(a + 0.5f)) * step);
        break;
    }
    case 'S':
        if (ioRelation.fMeta)
            store.setFloat(target, ioRelation.fMeta->fCurve.forward(store.getFloat(ioRelation.fSource)));
        break;
    case 'U':
        // Only the named-value curve has an inverse; without one the target
        // keeps its value rather than receiving a position that means nothing.
        if (ioRelation.fMeta && ioRelation.fMeta->fCurve.hasInverse())
            store.setFloat(target, ioRelation.fMeta->fCurve.inverse(store.getFloat(ioRelation.fSource)));
        break;
    case 'N':
    case 'O':
    {
        ioRelation.fLastRate = -1.0f;
        const int32_t reset = ioRelation.paramId(2);
        if (reset != -1)
        {
            const float value = store.getFloat(reset);
            if (value != ioRelation.paramFloat(3))
            {
                ioRelation.setParamFloat(3, value);
                ioRelation.setResetPending(true);
            }
        }
        break;
    }
    default:
        break;
    }
}

void cRelationSpecHandler::stepNoiseRelations(float iRate)
{
    if (!(iRate > 0.0f) || !fStore)
        return;
    Model::iStore& store = *fStore;
    for (cRelation* relation = fNoiseList; relation != nullptr; relation = relation->fNext)
    {
        if (!isNoiseKind(relation->fOpcode))
            continue;
        if (iRate != relation->fLastRate)
        {
            relation->fLastRate = iRate;
            SetupRelationNoise(relation->fNoise, store.getFloat(relation->fSource), store.getFloat(relation->fSource2),
                               store.getFloat(relation->paramId(1)), store.getFloat(relation->paramId(0)),
                               relation->fOpcode == 'O', iRate);
        }
        if (relation->resetPending())
        {
            InitRelationNoise(relation->fNoise, relation->fSeed);
            relation->setResetPending(false);
        }
        store.setFloat(relation->fTarget, 16.0f * NextRelationNoise(relation->fNoise));
    }
}
