// Host parameters: the members of "Set_HostExposed" as the host's flat list,
// their readouts, host changes without echo, automation gestures opened by
// the GUI's scripts, and the automation mirror.
#include "Instance/PevrelInstance.h"

#include "LogUtils/Trace.h"
#include "Model/ModelVector.h"
#include "Model/ValueRange.h"
#include "Resources/Params/ChildObjects.h"
#include "Resources/Params/ParamTable.h"
#include "TakThreads/TakThreads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

bool namesSoloOrMute(const char* iName)
{
    return std::strstr(iName, "Solo") != nullptr || std::strstr(iName, "Mute") != nullptr;
}

/// A host parameter's change in the making on this thread: what it tells
/// on this thread is the host's own and goes back nowhere, while the
/// editor's and the audio thread's changes meanwhile still reach the host.
class cHostChangeScope
{
public:
    explicit cHostChangeScope(const cPevrelInstance& iInstance) noexcept : fInstance(&iInstance), fOuter(tInside)
    {
        tInside = this;
    }
    ~cHostChangeScope() { tInside = fOuter; }
    cHostChangeScope(const cHostChangeScope&) = delete;
    cHostChangeScope& operator=(const cHostChangeScope&) = delete;

    /// Whether this thread is inside a host change of iInstance.
    static bool isInside(const cPevrelInstance& iInstance) noexcept
    {
        return tInside != nullptr && tInside->fInstance == &iInstance;
    }

private:
    static thread_local cHostChangeScope* tInside;
    const cPevrelInstance* fInstance;
    cHostChangeScope* fOuter;
};

thread_local cHostChangeScope* cHostChangeScope::tInside = nullptr;

/// No host change waits for its telling.
constexpr float kNothingUntold = std::numeric_limits<float>::quiet_NaN();
/// No host change is held for a batch.
constexpr float kNothingPlaced = std::numeric_limits<float>::quiet_NaN();

} // namespace

void cPevrelInstance::publishHostParameters()
{
    const int32_t setId = fModel->nameToId("Set_HostExposed");
    std::vector<int32_t> members;
    if (setId >= 0)
        Model::readModelIntVector(*fModel, setId, members);
    for (const int32_t id : members)
    {
        const std::string name = fModel->getName(id);
        auto style = std::make_shared<cHostExposedParamTextStyle>();
        std::string readout;
        std::string text;
        const int32_t metaId = findOrCreateChildRow(*fModel, id, "meta", false, Model::kTypeString);
        if (metaId >= 0)
        {
            Model::cMetaData::parse(fModel->getString(metaId, text).c_str(), style->fMetaData, true);
            if (style->fMetaData.fFormat)
            {
                style->fUseHostTextStyle = false;
                readout = *style->fMetaData.fFormat;
            }
            else if (style->fMetaData.fCurve.fNamedValues)
            {
                style->fUseHostTextStyle = false;
                readout = "<options>";
            }
        }
        if (style->fUseHostTextStyle)
        {
            const int32_t styleId = findOrCreateChildRow(*fModel, id, "HostTextStyle", false, Model::kTypeString);
            if (styleId < 0)
                PEVREL_THROW(std::runtime_error("Automation parameter has no readout spec: " + name));
            fModel->getString(styleId, style->fHostTextStyle);
            readout = style->fHostTextStyle;
        }
        // The host's changes come where no name may be looked up: the
        // parameter's range (the product's rows) is remembered now.
        Model::sRangeInForce range;
        Model::findRangeInForce(*fModel, id, range);
        // All nine lists grow together, so a failed parameter leaves none of
        // its entries behind.
        const int index = static_cast<int>(fHostParamIds.size());
        const eHostSwitch switches = hostSwitchOf(name, *style);
        fListeners.emplace_back(fModel, fDirectHandle, id, index, nullptr, false);
        fHostParamIds.push_back(id);
        fHostParamNames.push_back(name);
        fAutomationMirror.emplace_back(0.0f);
        fHostParamTextStyles.push_back(std::move(style));
        fHostSwitches.push_back(switches);
        fEditingParams.emplace_back(false);
        fHostChangesUntold.emplace_back(kNothingUntold);
        fHostValuesPlaced.emplace_back(kNothingPlaced);
        fPlacedCounts.push_back(0);
        if (isTraceEnabled())
            tracePrintf("HostExposed parameter: %d: %s: %s", index, name.c_str(), readout.c_str());
    }
}

eHostSwitch cPevrelInstance::hostSwitchOf(const std::string& iName, const cHostExposedParamTextStyle& iStyle)
{
    if (getWrapperType() == "AAX" && namesSoloOrMute(iName.c_str()))
        return eHostSwitch::kOnAboveHalf;
    if (iStyle.fUseHostTextStyle && iStyle.fHostTextStyle == "swi")
        return eHostSwitch::kOnFromHalf;
    return eHostSwitch::kNone;
}

int cPevrelInstance::checkedIndex(int iIndex) const
{
    if (fHostParamIds.empty())
        return -1;
    return hasParam(iIndex) ? iIndex : 0;
}

bool cPevrelInstance::isMonitoredOrVerbose(int32_t iObjectId) const
{
    return isTraceEnabled() || (fModel && fModel->isMonitored(iObjectId));
}

int cPevrelInstance::getParamCount()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::getParamCount");
    return static_cast<int>(fHostParamIds.size());
}

const char* cPevrelInstance::getParamName(int iIndex)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::getParamName");
    const int index = checkedIndex(iIndex);
    return index < 0 ? "" : fHostParamNames[static_cast<std::size_t>(index)].c_str();
}

float cPevrelInstance::getParamDefault(int iIndex)
{
    const int index = checkedIndex(iIndex);
    if (index < 0)
        return 0.0f;
    cTraceScope scope(isMonitoredOrVerbose(fHostParamIds[static_cast<std::size_t>(index)]));
    scope.open("getParamDefault %d: %s", index, fHostParamNames[static_cast<std::size_t>(index)].c_str());
    return getParam(index);
}

int cPevrelInstance::getParamNumSteps(int iIndex)
{
    const int index = checkedIndex(iIndex);
    if (index < 0)
        return PlugWrap::kContinuousParamSteps;
    const char* name = getParamName(index);
    char wrapper[33] = {};
    fModel->copyString(fBinaryTypeId, wrapper, 32);
    if (std::strstr(wrapper, "AAX") != nullptr && namesSoloOrMute(name))
        return 2;
    const auto& named = fHostParamTextStyles[static_cast<std::size_t>(index)]->fMetaData.fCurve.fNamedValues;
    if (named)
        return static_cast<int>(named->size());
    // Told as a switch, a host draws a toggle and never ramps it through
    // values the sound would read as off.
    if (fHostSwitches[static_cast<std::size_t>(index)] != eHostSwitch::kNone)
        return 2;
    return PlugWrap::kContinuousParamSteps;
}

float cPevrelInstance::getParam(int iIndex)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::getParam");
    const int index = checkedIndex(iIndex);
    if (index < 0)
        return 0.0f;
    const int32_t id = fHostParamIds[static_cast<std::size_t>(index)];
    const float placed = fHostValuesPlaced[static_cast<std::size_t>(index)].load();
    const float value = std::isnan(placed) ? fModel->getFloat(id) : placed;
    cTraceScope param(isMonitoredOrVerbose(id));
    param.open("getParam %d: %s (%f)", index, fHostParamNames[static_cast<std::size_t>(index)].c_str(),
               static_cast<double>(value));
    return value;
}

std::string cPevrelInstance::getParamAsText(int iIndex, float iValue)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::getParamAsText");
    const int index = checkedIndex(iIndex);
    if (index < 0)
        return "";
    if (getWrapperType() == "AAX" && namesSoloOrMute(getParamName(index)))
        return iValue > 0.5f ? "On" : "Off";
    return formatHostParamText(*fHostParamTextStyles[static_cast<std::size_t>(index)], iValue);
}

void cPevrelInstance::setParam(int iIndex, float iValue)
{
    const int index = checkedIndex(iIndex);
    if (index < 0)
        return;
    // Hosts change parameters on their audio thread before the block (JUCE's
    // VST3 and LV2 clients) or on any other, and the plug-in cannot always
    // tell which: the change never waits for a reader or a registration, and
    // its listeners inherit that.
    const TakThreads::NoWaitScope noWait;
    try
    {
        {
            const cHostChangeScope fromHost(*this);
            const int32_t id = fHostParamIds[static_cast<std::size_t>(index)];
            // Read from the store: the wrapper's get() writes its cache, and
            // the host's audio thread (its placed changes) and an editor's
            // thread call this at once.
            const bool blocked = fBlockAutomationFromHost.isBound() &&
                                 fModel->getFloat(fBlockAutomationFromHost.getId()) != 0.0f;
            const float was = fModel->getFloat(id);
            cTraceScope scope(isMonitoredOrVerbose(id));
            scope.open("setParam %d: %s to %f (was %f) %s", index,
                       fHostParamNames[static_cast<std::size_t>(index)].c_str(), static_cast<double>(iValue),
                       static_cast<double>(was), blocked ? "BLOCKED" : "");
            // A host (or a project it read) can send anything; what lies
            // outside the range hosts automate never reaches the audio path.
            if (!isHostParamValue(iValue))
                tracePrintf("setParam %d: %s refused %f (a host parameter holds 0 to 1)", index,
                            fHostParamNames[static_cast<std::size_t>(index)].c_str(), static_cast<double>(iValue));
            else if (!blocked)
            {
                // A value between a switch's ends (a host's ramp, a fader
                // drawn over it) switches where its readout does.
                const float switched = switchedHostValue(fHostSwitches[static_cast<std::size_t>(index)], iValue);
                const float held = Model::holdToRange(*fModel, id, switched, "the host");
                // Owed (a registration was under way), the change is told
                // later on whatever thread delivers it, and is the host's
                // own there too. Noted before the set, so a delivery at once
                // on another thread finds the note. The note stays when the
                // change is told at once or changes nothing: an earlier
                // change's telling may still be owed, and reads this value.
                // Release is enough: the set's own exchanges, which come
                // after, are what a delivering thread synchronises with.
                fHostChangesUntold[static_cast<std::size_t>(index)].store(held, std::memory_order_release);
                fModel->setFloat(id, held);
            }
        }
        // A host that flushes its changes without a block (JUCE's VST3 client
        // calls none then) must not leave what this call could not tell
        // waiting for audio. It tells outside the host's own change: what
        // was owed (an audio thread's change, say) reaches the host as it
        // would from the next block.
        fModel->retryHeldBackSets();
    }
    catch (...)
    {
        tracePrintf("cPevrelInstance::setParam unknown exception");
    }
}

void cPevrelInstance::setParamAt(int iIndex, float iValue, int iFrame)
{
    const int index = checkedIndex(iIndex);
    // A partly booted instance runs no batches to place the change in.
    if (!fAudioEngine || index < 0)
    {
        setParam(iIndex, iValue);
        return;
    }
    forgetChangesBeforeLoad();
    // A value setParam will refuse is held all the same, to be refused (and
    // traced) where it would have been set.
    const std::size_t i = static_cast<std::size_t>(index);
    if (isHostParamValue(iValue))
    {
        ++fPlacedCounts[i];
        fHostValuesPlaced[i].store(switchedHostValue(fHostSwitches[i], iValue));
    }
    fTimedHostChanges.add(index, iValue, iFrame);
}

void cPevrelInstance::setPlacedParam(int iIndex, float iValue)
{
    setParam(iIndex, iValue);
    const std::size_t i = static_cast<std::size_t>(iIndex);
    if (isHostParamValue(iValue) && --fPlacedCounts[i] == 0)
        fHostValuesPlaced[i].store(kNothingPlaced);
}

void cPevrelInstance::forgetChangesBeforeLoad()
{
    const uint32_t loads = fStateLoads.load();
    if (loads == fStateLoadsSeen)
        return;
    fStateLoadsSeen = loads;
    fTimedHostChanges.dropAll();
    std::fill(fPlacedCounts.begin(), fPlacedCounts.end(), 0);
    forgetPlacedValues();
}

void cPevrelInstance::forgetPlacedValues()
{
    for (std::atomic<float>& placed : fHostValuesPlaced)
        placed.store(kNothingPlaced);
}

void cPevrelInstance::hostParamChanged(int iIndex)
{
    const std::size_t i = static_cast<std::size_t>(iIndex);
    const int32_t id = fHostParamIds[i];
    // The host's own change goes back nowhere. Unless it is traced, nothing
    // is read for it: a host that automates makes one every block.
    const bool toNobody = fHost == nullptr || cHostChangeScope::isInside(*this);
    if (toNobody && !isMonitoredOrVerbose(id))
        return;
    const float value = fModel->getFloat(id);
    const char* name = fHostParamNames[i].c_str();
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::objectChanged");
    cTraceScope change(isMonitoredOrVerbose(id));
    change.open("cPevrelInstance::objectChanged %d %s to %f", iIndex, name, static_cast<double>(value));
    if (toNobody)
        return;
    // The host's own change told late (it was owed), or the value the host
    // set last: not the user's touch, and nothing the host does not have.
    if (fHostChangesUntold[i].exchange(kNothingUntold) == value)
        return;
    const bool editing = fEditingParams[i].load();
    cTraceScope send(isMonitoredOrVerbose(id));
    send.open("setEditParam %d %s to %f (is editing: %s)", iIndex, name, static_cast<double>(value),
              editing ? "Yes" : "No");
    if (editing)
        fHost->setEditParam(iIndex, value);
    else if (fAlwaysPushAutomationToHost.isBound() && fAlwaysPushAutomationToHost.get() != 0.0f)
    {
        fHost->beginEditParam(iIndex);
        fHost->setEditParam(iIndex, value);
        fHost->endEditParam(iIndex);
    }
}

int cPevrelInstance::hostIndexOf(int32_t iObjectId) const
{
    for (std::size_t i = 0; i < fHostParamIds.size(); ++i)
        if (fHostParamIds[i] == iObjectId)
            return static_cast<int>(i);
    return -1;
}

void cPevrelInstance::beginEditAutomationParam(int32_t iObjectId)
{
    const int index = hostIndexOf(iObjectId);
    if (index < 0 || fEditingParams[static_cast<std::size_t>(index)].exchange(true))
        return;
    cTraceScope scope(isMonitoredOrVerbose(iObjectId));
    scope.open("beginEditAutomationParam %d %s", index, fHostParamNames[static_cast<std::size_t>(index)].c_str());
    if (fHost)
        fHost->beginEditParam(index);
}

void cPevrelInstance::setEditAutomationParam(int32_t iObjectId, float iValue)
{
    const int index = hostIndexOf(iObjectId);
    if (index < 0 || !fEditingParams[static_cast<std::size_t>(index)].load())
        return;
    cTraceScope scope(isMonitoredOrVerbose(iObjectId));
    scope.open("setEditAutomationParam %d %s to %f", index, fHostParamNames[static_cast<std::size_t>(index)].c_str(),
               static_cast<double>(iValue));
    if (fHost)
        fHost->setEditParam(index, iValue);
}

void cPevrelInstance::endEditAutomationParam(int32_t iObjectId)
{
    const int index = hostIndexOf(iObjectId);
    if (index < 0 || !fEditingParams[static_cast<std::size_t>(index)].load())
        return;
    cTraceScope scope(isMonitoredOrVerbose(iObjectId));
    scope.open("endEditAutomationParam %d %s", index, fHostParamNames[static_cast<std::size_t>(index)].c_str());
    if (fHost)
        fHost->endEditParam(index);
    fEditingParams[static_cast<std::size_t>(index)].store(false);
}

void cPevrelInstance::pushAutomationToHost()
{
    const bool fromMirror = fMirrorBackedUp.load();
    for (std::size_t i = 0; i < fHostParamIds.size(); ++i)
    {
        const int32_t id = fHostParamIds[i];
        if (fromMirror)
            fModel->setFloat(id, fAutomationMirror[i].load());
        const float value = fModel->getFloat(id);
        cTraceScope scope(isMonitoredOrVerbose(id));
        scope.open("pushAutomationToHost: (%3d) %s = %f", static_cast<int>(i), fHostParamNames[i].c_str(),
                   static_cast<double>(value));
        if (fHost)
        {
            fHost->beginEditParam(static_cast<int>(i));
            fHost->setEditParam(static_cast<int>(i), value);
            fHost->endEditParam(static_cast<int>(i));
        }
    }
}

void cPevrelInstance::backupAutomationMirror()
{
    const int32_t mirrorId = fModel->nameToId("Set_AutomationMirror");
    if (mirrorId < 0)
        return;
    std::vector<int32_t> members;
    Model::readModelIntVector(*fModel, mirrorId, members);
    if (members.size() != fHostParamIds.size())
    {
        if (isTraceEnabled())
            tracePrintf("WARNING Set_AutomationMirror: params.size() != fHostExposedParamIdToModelId.size()");
        return;
    }
    for (std::size_t i = 0; i < fHostParamIds.size(); ++i)
    {
        const float value = fModel->getFloat(fHostParamIds[i]);
        cTraceScope scope(isMonitoredOrVerbose(fHostParamIds[i]));
        scope.open("Set_AutomationMirror: backup (%3d) %s = %f", static_cast<int>(i), fHostParamNames[i].c_str(),
                   static_cast<double>(value));
        fAutomationMirror[i].store(value);
    }
    fMirrorBackedUp.store(true);
}
