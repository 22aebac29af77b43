/*
 * Turns a relation spec text into records and keeps their targets up to date in the store.
 * relationSpecUpdated takes the old listeners off, then parses, checks and stores each relation
 * and listens to its sources under the record's index. A changed source comes back with that
 * index; objectChanged finds the record and evaluate computes it from the values now in the store.
 * Noise kinds only note the change there, and stepNoiseRelations produces their values along
 * fNoiseList. Listening and removal must name the same objects for each kind.
 */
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

// Counts object ids and fixed-point numbers alike. 0 marks an unknown kind, which parseRelation
// rejects. No count may exceed kMaxOperands, the size of the array the operands are read into.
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
    // The word is taken as signed before scaling: 00008000 gives 0.5 and FFFF0000 gives -1.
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
    // A shape written as 00008000 decodes to exactly 0.5, so the equality test is dependable and
    // spares the division.
    return iShape == 0.5f ? iValue : relationBias(iValue, iShape);
}

// The modes of b: a NaN mode takes the first row.
float modulateAndClamp(float iMode, float iA, float iD)
{
    if (!(iMode > 0.25f))
        return limit((iD + 1.0f) * iA, 0.0f, 1.0f);
    // Each mode row includes its upper bound, so a mode of exactly 0.5 lands here: iA 0.8 and iD
    // 0.25 give 0.6.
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
        // Subtracts but leaves at least a tenth of iA: iA 0.5 and iD 0.48 give 0.05, not 0.02. The
        // ceiling comes last, so a negative iA is returned unchanged.
        float value = iA - iD;
        if (value < 0.1f * iA)
            value = 0.1f * iA;
        if (value > iA)
            value = iA;
        return value;
    }
    if (iMode <= 0.95f)
    {
        // Only a negative iD has an effect: with iA 0.8, an iD of -0.25 gives 0.6, while 0 or more
        // leaves 0.8.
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

// Counts one evaluation for as long as it lives. The counters belong to the thread and not to a
// handler, so chains that run through several specs are counted together. The destructor brings
// the depth back down even when an evaluation throws.
class cNestedEvaluation
{
public:
    cNestedEvaluation()
    {
        // Only the outermost evaluation starts a new chain count; nested ones add to it.
        if (tNestedEvaluations++ == 0)
            tChainEvaluations = 0;
        ++tChainEvaluations;
    }
    ~cNestedEvaluation() { --tNestedEvaluations; }
    cNestedEvaluation(const cNestedEvaluation&) = delete;
    cNestedEvaluation& operator=(const cNestedEvaluation&) = delete;
};

// iLine tells which check in this source found the blank missing, not a position in the spec text.
// The whole spec is quoted to help find the place.
[[noreturn]] void failMissingBlank(int iLine, const char* iSpec)
{
    PEVREL_THROW(Diluculum::LuaError("Expected space at LuaWithModel:" + std::to_string(iLine) +
                                     ", spec=" + std::string(iSpec)));
}


/// Copies and combinations of two or three sources (c a m n o p M b X).
void evaluateArithmetic(Model::iStore& ioStore, cRelation& ioRelation)
{
    const int32_t target = ioRelation.fTarget;
    switch (ioRelation.fOpcode)
    {
    case 'c':
        ioStore.setFloat(target, ioStore.getFloat(ioRelation.fSource));
        break;
    case 'a':
    {
        const float a = ioStore.getFloat(ioRelation.fSource);
        ioStore.setFloat(target, ioStore.getFloat(ioRelation.fSource2) + a);
        break;
    }
    case 'm':
    {
        const float a = ioStore.getFloat(ioRelation.fSource);
        ioStore.setFloat(target, ioStore.getFloat(ioRelation.fSource2) * a);
        break;
    }
    case 'n':
    {
        const float a = ioStore.getFloat(ioRelation.fSource);
        const float b = ioStore.getFloat(ioRelation.fSource2);
        // Scales the distance from the middle: a 0.75 with b 0.5 gives 0.625, and b 0 gives 0.5
        // whatever a is.
        ioStore.setFloat(target, (a - 0.5f) * b + 0.5f);
        break;
    }
    case 'o':
    {
        const float a = ioStore.getFloat(ioRelation.fSource);
        const float b = ioStore.getFloat(ioRelation.fSource2);
        // Both inputs count from the middle, and the factor 2 restores full range: 1 and 1 give 1,
        // 1 and 0 give 0.
        ioStore.setFloat(target, ((a - 0.5f) * (b - 0.5f)) * 2.0f + 0.5f);
        break;
    }
    case 'p':
    {
        const float a = ioStore.getFloat(ioRelation.fSource);
        const float b = ioStore.getFloat(ioRelation.fSource2);
        // Here b sets how much a matters: b 0 gives 1, b 1 gives a, and a 0.4 with b 0.5 gives
        // 0.7.
        ioStore.setFloat(target, a * b + (1.0f - b));
        break;
    }
    case 'M':
    {
        const float a = curved(ioStore.getFloat(ioRelation.fSource), ioRelation.paramFloat(1));
        const float b = curved(ioStore.getFloat(ioRelation.fSource2), ioRelation.paramFloat(2));
        const float z = curved(ioStore.getFloat(ioRelation.paramId(0)), ioRelation.paramFloat(3));
        ioStore.setFloat(target, (b * a) * z);
        break;
    }
    case 'b':
    {
        const float a = ioStore.getFloat(ioRelation.fSource);
        const float d = ioStore.getFloat(ioRelation.fSource2);
        const float mode = ioStore.getFloat(ioRelation.paramId(0));
        ioStore.setFloat(target, modulateAndClamp(mode, a, d));
        break;
    }
    case 'X':
    {
        const float a = ioStore.getFloat(ioRelation.fSource);
        // This kind writes two targets, kept in parameter slots and not in fTarget. An a of 0.25
        // gives 1 and 0.5, 0.75 gives 0.5 and 1, and at 0.5 both are 1. Direct relations on the
        // first target run before the second is written.
        ioStore.setFloat(ioRelation.paramId(0), a < 0.5f ? 1.0f : 2.0f * (1.0f - a));
        ioStore.setFloat(ioRelation.paramId(1), a > 0.5f ? 1.0f : 2.0f * a);
        break;
    }
    default:
        break;
    }
}

/// Range maps, quantising and the metadata curves (f F q S U).
void evaluateMapping(Model::iStore& ioStore, cRelation& ioRelation)
{
    const int32_t target = ioRelation.fTarget;
    switch (ioRelation.fOpcode)
    {
    case 'f':
    {
        const float a = ioStore.getFloat(ioRelation.fSource);
        const float inLow = ioRelation.paramFloat(0);
        const float inHigh = ioRelation.paramFloat(1);
        const float outLow = ioRelation.paramFloat(2);
        const float outHigh = ioRelation.paramFloat(3);
        // A reversed input range works too: from 1 to 0, an input of 0.25 gives t = 0.75.
        float t = (a - inLow) / (inHigh - inLow);
        if (!(t >= 0.0f)) // below, or NaN from an empty input range
            t = 0.0f;
        else if (t > 1.0f)
            t = 1.0f;
        ioStore.setFloat(target, outLow + (outHigh - outLow) * relationBias(t, ioRelation.paramFloat(4)));
        break;
    }
    case 'F':
    {
        const float a = ioStore.getFloat(ioRelation.fSource);
        const float low = ioRelation.paramFloat(0);
        const float high = ioRelation.paramFloat(1);
        const float mid = ioRelation.paramFloat(2);
        // An input of 0.5 takes the upper half with a bias input of 0, so the result there is mid.
        if (a < 0.5f)
            ioStore.setFloat(target, low + (mid - low) * relationBias(2.0f * a, ioRelation.paramFloat(3)));
        else
            ioStore.setFloat(target,
                           mid + (high - mid) * relationBias(2.0f * (a - 0.5f), ioRelation.paramFloat(4)));
        break;
    }
    case 'q':
    {
        const float a = ioStore.getFloat(ioRelation.fSource);
        const float step = ioRelation.paramFloat(0);
        // From 1 up, step is a multiplier and the result a whole number: a 0.5 with step 4 gives
        // trunc(2.5) = 2. Below 1 it is the size of a unit: a 3.2 with step 0.25 gives 3 * 0.25 =
        // 0.75.
        if (step >= 1.0f)
            ioStore.setFloat(target, static_cast<float>(truncToInt32(a * step + 0.5f)));
        else
            ioStore.setFloat(target, static_cast<float>(truncToInt32(a + 0.5f)) * step);
        break;
    }
    case 'S':
        if (ioRelation.fMeta)
            ioStore.setFloat(target, ioRelation.fMeta->fCurve.forward(ioStore.getFloat(ioRelation.fSource)));
        break;
    case 'U':
        // Only the named-value curve has an inverse; without one the target
        // keeps its value rather than receiving a position that means nothing.
        if (ioRelation.fMeta && ioRelation.fMeta->fCurve.hasInverse())
            ioStore.setFloat(target, ioRelation.fMeta->fCurve.inverse(ioStore.getFloat(ioRelation.fSource)));
        break;
    default:
        break;
    }
}

/// The fixed gain laws and the free knob-to-gain law (k l s t K).
void evaluateGainLaw(Model::iStore& ioStore, cRelation& ioRelation)
{
    const int32_t target = ioRelation.fTarget;
    switch (ioRelation.fOpcode)
    {
    case 'k':
        ioStore.setFloat(target, gainLaw18(ioStore.getFloat(ioRelation.fSource)));
        break;
    case 'l':
        ioStore.setFloat(target, gain2Knob(ioStore.getFloat(ioRelation.fSource)));
        break;
    case 's':
        ioStore.setFloat(target, gainLaw40(ioStore.getFloat(ioRelation.fSource)));
        break;
    case 't':
        ioStore.setFloat(target, gain2Slider(ioStore.getFloat(ioRelation.fSource)));
        break;
    case 'K':
        // Slots 1, 0, 3, 2 undo the pairwise swap made in storeRelation, so the law gets low dB,
        // high dB, low shape and high shape.
        ioStore.setFloat(target, knob2AnyGain(ioStore.getFloat(ioRelation.fSource), ioRelation.paramFloat(1),
                                            ioRelation.paramFloat(0), ioRelation.paramFloat(3),
                                            ioRelation.paramFloat(2)));
        break;
    default:
        break;
    }
}

/// Noise kinds: a change marks the set-up stale and notes a new reset value; the noise itself runs in stepNoiseRelations.
void noteNoiseReset(Model::iStore& ioStore, cRelation& ioRelation)
{
    switch (ioRelation.fOpcode)
    {
    case 'N':
    case 'O':
    {
        // Steps run only at positive rates, so -1 never equals one and the next step recomputes
        // the coefficients.
        ioRelation.fLastRate = -1.0f;
        const int32_t reset = ioRelation.paramId(2);
        if (reset != -1)
        {
            const float value = ioStore.getFloat(reset);
            // Slot 3 remembers the reset value last seen. Comparing with it keeps a change of
            // gain, chaos, smooth or decay from restarting the sequence.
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

/// One relation as the spec text writes it: the direct mark, the kind letter
/// and its operands.
struct sParsedRelation
{
    bool fDirect = false;
    int32_t fKind = 0;
    uint32_t fOperands[kMaxOperands] = {};
};

/// Reads one relation at ioAt, up to and including the blank after its last
/// operand.
sParsedRelation parseRelation(const char*& ioAt, const char* iSpec)
{
    // As an example, "Dc 1A 2B " reads as a direct relation of kind c with operands 26 and 43. The
    // blank at the end is required even for the last relation in the text.
    sParsedRelation parsed;
    if (*ioAt == 'D')
    {
        parsed.fDirect = true;
        ++ioAt;
    }
    parsed.fKind = static_cast<unsigned char>(*ioAt);
    // At the end of the text the pointer stays on the NUL. The kind is then 0, which has no
    // operands and fails below.
    if (*ioAt != '\0')
        ++ioAt;

    const int count = operandCount(parsed.fKind);
    if (count == 0)
        PEVREL_THROW(std::string("No such operand relationSpecUpdated, spec=") + ioAt);

    for (int i = 0; i < count; ++i)
    {
        // parseHexOperand stops at a blank or at the end, so a text cut short is caught by the
        // next of these checks. Two blanks in a row read as an operand of 0.
        if (*ioAt != ' ')
            failMissingBlank(__LINE__, iSpec);
        ++ioAt;
        parsed.fOperands[i] = parseHexOperand(ioAt);
    }
    if (*ioAt != ' ')
        failMissingBlank(__LINE__, iSpec);
    ++ioAt;
    return parsed;
}

/// The model objects a relation's operands name, in their roles, and all of
/// them in operand order for the range check.
sRelationObjects relationObjects(const sParsedRelation& iParsed)
{
    sRelationObjects objects;
    // Taking an operand through this helper also enters it in fAll. An object read any other way
    // would escape checkObjects.
    auto object = [&](int iOperand) {
        const int32_t id = static_cast<int32_t>(iParsed.fOperands[iOperand]);
        objects.fAll[objects.fTotal++] = id;
        return id;
    };
    switch (iParsed.fKind)
    {
    case 'c': case 'k': case 'l': case 's': case 't': case 'S': case 'U': case 'q': case 'f':
    case 'F': case 'K':
        objects.fSource = object(0);
        // For f, operands 1 and 2 are the input range, so its target comes fourth.
        objects.fTarget = object(iParsed.fKind == 'f' ? 3 : 1);
        break;
    case 'a': case 'm': case 'n': case 'o': case 'p':
        objects.fSource = object(0);
        objects.fSource2 = object(1);
        objects.fTarget = object(2);
        break;
    case 'M':
        objects.fSource = object(0);
        objects.fSource2 = object(1);
        objects.fExtra = object(2);
        objects.fTarget = object(3);
        break;
    case 'b':
        objects.fSource = object(0);
        objects.fSource2 = object(1);
        objects.fTarget = object(2);
        objects.fExtra = object(3);
        break;
    case 'X':
        objects.fSource = object(0);
        objects.fExtra = object(1);
        objects.fExtra2 = object(2);
        break;
    default: // N, O
        // Noise kinds name their target first, unlike the others. The gain is the first source and
        // the chaos the second.
        objects.fTarget = object(0);
        objects.fSource = object(1);
        objects.fSource2 = object(2);
        objects.fExtra2 = object(3); // smooth
        objects.fExtra = object(4);  // decay
        // A reset operand with its top bit set, such as FFFFFFFF, means there is no reset object.
        // It stays out of fAll, since checkObjects would refuse the -1.
        objects.fReset = static_cast<int32_t>(iParsed.fOperands[5]);
        if (objects.fReset < 0)
            objects.fReset = -1;
        else
            objects.fAll[objects.fTotal++] = objects.fReset;
        break;
    }
    return objects;
}

void checkObjects(const sRelationObjects& iObjects, int32_t iObjectCount, const char* iSpec)
{
    // Operands are unsigned in the text, so one with its top bit set arrives here as a negative id
    // and is refused like one past the last object.
    for (int i = 0; i < iObjects.fTotal; ++i)
        if (iObjects.fAll[i] < 0 || iObjects.fAll[i] >= iObjectCount)
            PEVREL_THROW(Diluculum::LuaError("relationSpecUpdated() no such model object " +
                                             std::to_string(iObjects.fAll[i]) + ", spec=" + std::string(iSpec)));
}

/// The scaled kinds (S, U) read the ".meta" of their model side at parse
/// time; a missing ".meta" leaves the default metadata (the identity).
std::shared_ptr<Model::cMetaData> scaledMetaData(Model::iStore& iStore, int32_t iKind,
                                                 const sRelationObjects& iObjects)
{
    if (iKind != 'S' && iKind != 'U')
        return nullptr;
    auto meta = std::make_shared<Model::cMetaData>();
    // S goes from its source's scale, U to its target's, so each reads the metadata of that
    // object: one named "cutoff" is looked up as "cutoff.meta". A later change of that text has no
    // effect until the spec is parsed again.
    const std::string metaName = std::string(iStore.getName(iKind == 'S' ? iObjects.fSource : iObjects.fTarget)) + ".meta";
    const int32_t metaId = iStore.nameToId(metaName.c_str());
    if (metaId != -1)
    {
        std::string text;
        iStore.getString(metaId, text);
        Model::cMetaData::parse(text.c_str(), *meta, true);
    }
    return meta;
}

/// The record's kind, objects and parameter slots; each kind keeps its
/// extra objects and fixed-point numbers in its own slots.
void storeRelation(cRelation& ioRelation, const sParsedRelation& iParsed, const sRelationObjects& iObjects)
{
    const uint32_t* operands = iParsed.fOperands;
    ioRelation.fOpcode = iParsed.fKind;
    ioRelation.fSource = iObjects.fSource;
    ioRelation.fSource2 = iObjects.fSource2;
    ioRelation.fTarget = iObjects.fTarget;
    // Records are reused from parse to parse, so the old link and parameters have to be cleared;
    // linkNoise sets the link again where it is needed.
    ioRelation.fNext = nullptr;
    for (uint32_t& param : ioRelation.fParams)
        param = 0;
    switch (iParsed.fKind)
    {
    case 'M':
        ioRelation.setParamId(0, iObjects.fExtra);
        ioRelation.setParamFloat(1, fromFixedPoint(operands[4]));
        ioRelation.setParamFloat(2, fromFixedPoint(operands[5]));
        ioRelation.setParamFloat(3, fromFixedPoint(operands[6]));
        break;
    case 'b':
        ioRelation.setParamId(0, iObjects.fExtra);
        break;
    case 'X':
        ioRelation.setParamId(0, iObjects.fExtra);
        ioRelation.setParamId(1, iObjects.fExtra2);
        break;
    case 'f':
        ioRelation.setParamFloat(0, fromFixedPoint(operands[1]));
        ioRelation.setParamFloat(1, fromFixedPoint(operands[2]));
        ioRelation.setParamFloat(2, fromFixedPoint(operands[4]));
        ioRelation.setParamFloat(3, fromFixedPoint(operands[5]));
        ioRelation.setParamFloat(4, fromFixedPoint(operands[6]));
        break;
    case 'F':
        // The text has low, mid, high, but the slots hold low, high, mid, as evaluateMapping reads
        // them.
        ioRelation.setParamFloat(0, fromFixedPoint(operands[2]));
        ioRelation.setParamFloat(2, fromFixedPoint(operands[3]));
        ioRelation.setParamFloat(1, fromFixedPoint(operands[4]));
        ioRelation.setParamFloat(3, fromFixedPoint(operands[5]));
        ioRelation.setParamFloat(4, fromFixedPoint(operands[6]));
        break;
    case 'K':
        // The text has low dB, high dB, low shape, high shape; each pair is stored swapped and
        // evaluateGainLaw swaps it back. Change the two places together.
        ioRelation.setParamFloat(1, fromFixedPoint(operands[2]));
        ioRelation.setParamFloat(0, fromFixedPoint(operands[3]));
        ioRelation.setParamFloat(3, fromFixedPoint(operands[4]));
        ioRelation.setParamFloat(2, fromFixedPoint(operands[5]));
        break;
    case 'q':
        ioRelation.setParamFloat(0, fromFixedPoint(operands[2]));
        break;
    case 'N': case 'O':
        // The noise slots are 0 decay, 1 smooth, 2 reset object, and 3 the last reset value, which
        // linkNoise clears. removeRelations and stepNoiseRelations depend on this layout.
        ioRelation.setParamId(1, iObjects.fExtra2);
        ioRelation.setParamId(0, iObjects.fExtra);
        ioRelation.setParamId(2, iObjects.fReset);
        break;
    default:
        break;
    }
}

} // namespace

float cRelation::paramFloat(int iSlot) const
{
    float value;
    // A slot holds either an id or the bits of a float, with nothing to tell which. The copy moves
    // the bits without converting them, so a slot must be read the way its kind stored it.
    std::memcpy(&value, &fParams[iSlot], sizeof(value));
    return value;
}

void cRelation::setParamFloat(int iSlot, float iValue)
{
    std::memcpy(&fParams[iSlot], &iValue, sizeof(iValue));
}

// Stops on the blank or NUL and leaves the pointer there for the caller to check. No digits give
// 0, and beyond eight digits the earliest are shifted out.
uint32_t parseHexOperand(const char*& ioText)
{
    uint32_t word = 0;
    while (*ioText != ' ' && *ioText != '\0')
    {
        int digit = static_cast<unsigned char>(*ioText) - 48;
        // Letters land on their value: 'A' is 65 - 48 - 7 = 10. Lowercase 'a' gives 42, whose low
        // four bits are 10 as well. Other characters are not refused but add their low four bits.
        if (digit < 0 || digit > 9)
            digit -= 7;
        word = (word << 4) | (static_cast<uint32_t>(digit) & 0xFu);
        ++ioText;
    }
    return word;
}

// Takes no listeners off: cModelSync::release drops the handle, and with it the registrations,
// before it calls this. With the store gone, later changes and noise steps return early.
void cRelationSpecHandler::release()
{
    for (cRelation& relation : fRelations)
        relation.fMeta.reset();
    fStore.reset();
}

void cRelationSpecHandler::removeRelations(const Model::tObserverHandlePtr& iHandle)
{
    // Each removal repeats the object, index and receiver given in listenToSources. The ids must
    // therefore be read from the record before they are set to -1, and the kinds with extra
    // sources must match those listed there.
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
    // Emptying the noise list along with the count keeps a step from reaching records that are no
    // longer in force, even if the parse that follows fails.
    fCount = 0;
    fNoiseList = nullptr;
}

void cRelationSpecHandler::relationSpecUpdated(const char* iText, const Model::tObserverHandlePtr& iHandle)
{
    // The old relations go before the new text is looked at. A relation that fails to parse leaves
    // the ones before it counted and listening, and the rest of the text unread.
    removeRelations(iHandle);
    fFeedbackReported.store(false, std::memory_order_relaxed);

    const char* spec = iText;
    const char* at = iText;
    bool immediate = false;
    // A leading "I " has each relation evaluated as soon as it is set up, in text order, so a
    // later one can already use an earlier one's result.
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

        const int32_t index = fCount;
        cRelation& relation = fRelations[index];
        const sParsedRelation parsed = parseRelation(at, spec);
        // Every object operand must name an object before anything is stored
        // or registered: the text comes from scripts and restored state.
        const sRelationObjects objects = relationObjects(parsed);
        checkObjects(objects, objectCount, spec);

        // Built before the record is touched, as reading or parsing the metadata may throw. Other
        // kinds get null here, which also clears what the record held before.
        std::shared_ptr<Model::cMetaData> meta = scaledMetaData(*fStore, parsed.fKind, objects);
        storeRelation(relation, parsed, objects);
        relation.fMeta = std::move(meta);
        // The record is complete by now. The index passed here is what objectChanged later uses to
        // find it.
        listenToSources(relation, index, objects, iHandle, parsed.fDirect);
        if (isNoiseKind(parsed.fKind))
            linkNoise(relation, index, lastNoise);

        // Goes through objectChanged so that the nesting limits and the trace apply here too. A
        // noise relation only takes over its reset value; its target waits for the first step.
        if (immediate)
            objectChanged(relation.fSource, index);
        // Counted last, so a relation that failed to parse or register is not walked by
        // removeRelations.
        ++fCount;
    }
}

void cRelationSpecHandler::listenToSources(cRelation& ioRelation, int32_t iIndex, const sRelationObjects& iObjects,
                                           const Model::tObserverHandlePtr& iHandle, bool iDirect)
{
    // Listeners in the order of the kind's sources. Should the handle run
    // out of registrations, the ones of this relation are taken back, so
    // an uncounted relation never leaves a listener behind.
    const int32_t kind = ioRelation.fOpcode;
    // Five is the most a kind registers: a noise relation with reset, gain, chaos, decay and
    // smooth.
    int32_t listened[5];
    int listenedTotal = 0;
    try
    {
        auto listen = [&](int32_t iId) {
            fStore->addListener(iHandle, iId, iIndex, this, iDirect);
            listened[listenedTotal++] = iId;
        };
        if (isNoiseKind(kind))
        {
            if (iObjects.fReset != -1)
                listen(iObjects.fReset);
            // The same object may stand in several roles. It is then registered once for each, and
            // removed as often.
            listen(iObjects.fSource);
            listen(iObjects.fSource2);
            listen(iObjects.fExtra); // decay
            listen(iObjects.fExtra2); // smooth
        }
        else
        {
            listen(iObjects.fSource);
            if (iObjects.fSource2 != -1)
                listen(iObjects.fSource2);
            if (kind == 'b' || kind == 'M')
                listen(iObjects.fExtra);
        }
    }
    catch (...)
    {
        for (int i = 0; i < listenedTotal; ++i)
            fStore->removeListener(iHandle, listened[i], iIndex, this);
        // The failed record is not counted, so removeRelations will not tidy it; its second source
        // and metadata are dropped here before the failure goes on to the caller.
        ioRelation.fSource2 = -1;
        ioRelation.fMeta.reset();
        throw;
    }
}

void cRelationSpecHandler::linkNoise(cRelation& ioRelation, int32_t iIndex, cRelation*& ioLastNoise)
{
    ioRelation.setParamFloat(3, 0.0f);
    ioRelation.setResetPending(false);
    // The record's index is the seed. Noise relations within one spec thus differ, parsing the
    // same text again restarts the same sequences, and equal positions in two specs share a seed.
    ioRelation.fSeed = iIndex;
    // InitRelationNoise leaves the coefficients alone, so this must force a set-up before the
    // first value is made.
    ioRelation.fLastRate = -1.0f;
    InitRelationNoise(ioRelation.fNoise, iIndex);
    // Appending keeps the list in text order, so a noise relation steps after those written before
    // it.
    if (ioLastNoise != nullptr)
        ioLastNoise->fNext = &ioRelation;
    else
        fNoiseList = &ioRelation;
    ioLastNoise = &ioRelation;
}

// iUserId is the record's index. Which object changed does not matter, because the evaluation
// reads its sources again from the store.
void cRelationSpecHandler::objectChanged(int32_t /*iObjectId*/, int32_t iUserId)
{
    if (iUserId < 0 || iUserId >= kMaxRelationsPerSpec || !fStore)
        return;
    // The chain count is tested only when nested. At depth 0 it still holds the total of the
    // previous chain, and testing it there would block every new change after one chain had
    // reached the limit.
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
    // Created after the check, so a cut evaluation is not counted, and kept to the end of the
    // method, so whatever the evaluation sets off directly counts as nested.
    const cNestedEvaluation nesting;
    cRelation& relation = fRelations[iUserId];
    evaluate(relation);
    if (relation.fTarget != -1 && isTraceEnabled())
        tracePrintf("=> %s set to %f", fStore->getName(relation.fTarget),
                    static_cast<double>(fStore->getFloat(relation.fTarget)));
}

// Sends the record to the evaluator of its family. An unlisted kind does nothing, without an
// error, so a new kind needs a place here as well as in operandCount, relationObjects,
// storeRelation and its evaluator, and in listenToSources and removeRelations if it has extra
// sources.
void cRelationSpecHandler::evaluate(cRelation& ioRelation)
{
    Model::iStore& store = *fStore;
    switch (ioRelation.fOpcode)
    {
    case 'c': case 'a': case 'm': case 'n': case 'o': case 'p': case 'M': case 'b': case 'X':
        evaluateArithmetic(store, ioRelation);
        break;
    case 'f': case 'F': case 'q': case 'S': case 'U':
        evaluateMapping(store, ioRelation);
        break;
    case 'k': case 'l': case 's': case 't': case 'K':
        evaluateGainLaw(store, ioRelation);
        break;
    case 'N': case 'O':
        noteNoiseReset(store, ioRelation);
        break;
    default:
        break;
    }
}

// Makes one new value for each noise relation in the list. cModelSync::doSync calls this before it
// delivers queued changes, so a queued parameter or reset change shows from the following step on.
// A zero, negative or NaN rate makes no step, which keeps the division by the rate in the set-up
// valid.
void cRelationSpecHandler::stepNoiseRelations(float iRate)
{
    if (!(iRate > 0.0f) || !fStore)
        return;
    Model::iStore& store = *fStore;
    for (cRelation* relation = fNoiseList; relation != nullptr; relation = relation->fNext)
    {
        if (!isNoiseKind(relation->fOpcode))
            continue;
        // The set-up calls exp and pow, so it runs only when the rate differs from the last one or
        // noteNoiseReset has marked it stale.
        if (iRate != relation->fLastRate)
        {
            relation->fLastRate = iRate;
            SetupRelationNoise(relation->fNoise, store.getFloat(relation->fSource), store.getFloat(relation->fSource2),
                               store.getFloat(relation->paramId(1)), store.getFloat(relation->paramId(0)),
                               relation->fOpcode == 'O', iRate);
        }
        // Restarts from the stored seed just before the value is made. Several reset changes
        // between two steps therefore cause one restart, and the coefficients set above stay in
        // force.
        if (relation->resetPending())
        {
            InitRelationNoise(relation->fNoise, relation->fSeed);
            relation->setResetPending(false);
        }
        // The step result lies in [-1, 1], so the target gets at most 16 either way. At chaos 0
        // the set-up's factor of 0.0625 and this 16 cancel out.
        store.setFloat(relation->fTarget, 16.0f * NextRelationNoise(relation->fNoise));
    }
}
