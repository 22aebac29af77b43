/*
 * Connects block parameters to float keys in the model. Most bind functions look the key up,
 * create it if missing, attach the caller's wrap and finish in registerNewParam, which sees to the
 * sets, the default and the range. A range has to be declared before that call, since it holds the
 * stored value to it. abcModelSyncedParameters binds a table its subclass describes: objectChanged
 * loads each value at binding and again whenever syncParameters delivers a queued change.
 */
#include "BlockSystem/ParamBinding.h"

#include <cstdio>
#include <stdexcept>

#include "LogUtils/HostEvents.h"
#include "LogUtils/Trace.h"
#include "Model/ModelVector.h"

namespace Block {

namespace {

Model::iStore& storeOf(const cConstructInfo& iInfo)
{
    if (!iInfo.fModel)
        PEVREL_THROW(std::runtime_error("Block parameter without a model: " + iInfo.fPath));
    return *iInfo.fModel;
}

/// Declares the range beside the key and returns the one now in force (the
/// part an earlier declaration shares with the block's, else the block's).
/// The value and ".Default" the key holds are held to it where the binding
/// registers the key (registerNewParam).
Model::sValueRange declareRange(Model::iStore& ioStore, int32_t iId, const Model::sValueRange& iRange)
{
    // Read before the declaration, which may overwrite the stored range, so that the trace can
    // still name the one replaced.
    Model::sValueRange earlier;
    Model::readValueRange(ioStore, iId, earlier);
    bool replaced = false;
    const Model::sValueRange range = Model::declareValueRange(ioStore, iId, iRange, &replaced);
    if (replaced)
        traceHostEvent(eHostEvent::BlockParameter, "",
                       "Block parameter %s: the range %g to %g declared beside it shares nothing with its block's "
                       "%g to %g: the block's kept",
                       ioStore.getName(iId), static_cast<double>(earlier.fMin), static_cast<double>(earlier.fMax),
                       static_cast<double>(iRange.fMin), static_cast<double>(iRange.fMax));
    return range;
}

/// bindFloatParam, with the block's range when iRange is given: declared
/// before the key is registered, so the key is held once, to the range in
/// force.
int32_t bindFloatWithRange(Model::cFloatWrap& ioWrap, const cConstructInfo& iInfo, const std::string& iName, float iDefault,
                  const Model::sValueRange* iRange)
{
    Model::iStore& store = storeOf(iInfo);
    const std::string key = iInfo.fParamPrefix + iName;
    // Must be asked before findOrCreateKey, after which the key always exists; the answer decides
    // set membership and which default is recorded.
    const bool isNew = store.nameToId(key.c_str()) == -1;
    const int32_t id = findOrCreateKey(store, key, iDefault, false);
    // The wrap gets the range in force, which may be narrower than the block's: 0 to 10 declared
    // earlier and 5 to 20 here leave 5 to 10.
    if (iRange != nullptr)
        ioWrap.setRange(declareRange(store, id, *iRange));
    ioWrap.bind(iInfo.fModel, id, iInfo.fSecondObserverHandle);
    // A key the product made before (a table row, a script) has the
    // product's default, the value it holds now; a table leaves ".Default"
    // out for a default of 0, which the block's own would otherwise replace.
    const float productDefault = isNew || iDefault == kNoDefault ? iDefault : store.getFloat(id);
    // If the product's key holds 0.3 and the block's default is 0.5, a missing ".Default" is
    // created from 0.3.
    registerNewParam(store, iInfo.fInSet && isNew, blockSetName(iInfo.fParamPrefix), key, productDefault,
                     iInfo.fInState && isNew);
    return id;
}

int32_t bindMappedWithRange(Model::cFloatParam& ioParam, const cConstructInfo& iInfo, const std::string& iName,
                   const std::string& iMetaText, const Model::sValueRange* iRange)
{
    Model::iStore& store = storeOf(iInfo);
    const std::string key = iInfo.fParamPrefix + iName;
    const bool isNew = store.nameToId(key.c_str()) == -1;
    // The bind creates a missing key itself, so isNew has to be settled before it, and the id that
    // declareRange needs is known only after it.
    ioParam.bind(iInfo.fModel, key.c_str(), -1, iInfo.fSecondObserverHandle, iMetaText.c_str(), false);
    if (iRange != nullptr)
        ioParam.setRange(declareRange(store, ioParam.getId(), *iRange));
    // kNoDefault only skips the ".Default" object; the call is still needed for the sets and to
    // hold the stored value to its range.
    registerNewParam(store, iInfo.fInSet && isNew, blockSetName(iInfo.fParamPrefix), key, kNoDefault,
                     iInfo.fInState && isNew);
    return ioParam.getId();
}

} // namespace

std::string blockSetName(const std::string& iPrefix)
{
    // The last character goes whatever it is: "Amp." gives "Amp", and a prefix of one character
    // gives an empty name.
    return iPrefix.empty() ? std::string() : iPrefix.substr(0, iPrefix.size() - 1);
}

int32_t findOrCreateKey(Model::iStore& ioStore, const std::string& iName, float iDefault, bool iWithAudioToGui)
{
    int32_t id = ioStore.nameToId(iName.c_str());
    if (id == -1)
    {
        id = ioStore.create(iName.c_str(), Model::kTypeFloat);
        ioStore.setFloat(id, iDefault);
    }
    // Runs for an existing key too, so a companion missing beside it is added; passing false ends
    // the recursion after one level.
    if (iWithAudioToGui)
        findOrCreateKey(ioStore, iName + ".AudioToGui", 1.0f, false);
    return id;
}

int32_t findOrCreateStringKey(Model::iStore& ioStore, const std::string& iName, const std::string& iText)
{
    int32_t id = ioStore.nameToId(iName.c_str());
    if (id == -1)
    {
        id = ioStore.create(iName.c_str(), Model::kTypeString);
        ioStore.setString(id, iText.c_str(), -1);
    }
    return id;
}

void appendToSetList(Model::iStore& ioStore, const std::string& iSetName, const std::string& iKey)
{
    const std::string setKey = "Set_" + iSetName;
    int32_t setId = ioStore.nameToId(setKey.c_str());
    if (setId == -1)
        setId = ioStore.create(setKey.c_str(), Model::kTypeString);
    const int32_t keyId = Model::nameToIdOrThrow(ioStore, iKey.c_str());
    Model::writeModelVector(ioStore, setId, std::vector<int32_t>{keyId}, true);
}

void registerNewParam(Model::iStore& ioStore, bool iAddToSets, const std::string& iSetName, const std::string& iKey,
                      float iDefault, bool iAddToState)
{
    if (iAddToSets)
    {
        if (iAddToState)
            appendToSetList(ioStore, "State", iKey);
        appendToSetList(ioStore, iSetName, iKey);
    }
    if (iDefault != kNoDefault)
    {
        const std::string defaultKey = iKey + ".Default";
        // An existing ".Default" stays, so binding a key a second time with another default does
        // not change it.
        if (ioStore.nameToId(defaultKey.c_str()) == -1)
            ioStore.setFloat(ioStore.create(defaultKey.c_str(), Model::kTypeFloat), iDefault);
    }
    // A block's default, or one a product row gave before a block declared
    // its range, may lie outside the range in force; a state saved from the
    // key must load again.
    Model::holdKeyToRange(ioStore, ioStore.nameToId(iKey.c_str()));
}

int32_t bindFloatParam(Model::cFloatWrap& ioWrap, const cConstructInfo& iInfo, const std::string& iName,
                       float iDefault)
{
    return bindFloatWithRange(ioWrap, iInfo, iName, iDefault, nullptr);
}

int32_t bindFloatParam(Model::cFloatWrap& ioWrap, const cConstructInfo& iInfo, const std::string& iName,
                       float iDefault, const Model::sValueRange& iRange)
{
    return bindFloatWithRange(ioWrap, iInfo, iName, iDefault, &iRange);
}

int32_t bindFloatKey(Model::cFloatWrap& ioWrap, const cConstructInfo& iInfo, const std::string& iName,
                     float iDefault, bool iWithAudioToGui)
{
    Model::iStore& store = storeOf(iInfo);
    const int32_t id = findOrCreateKey(store, iInfo.fParamPrefix + iName, iDefault, iWithAudioToGui);
    ioWrap.bind(iInfo.fModel, id, iInfo.fSecondObserverHandle);
    return id;
}

int32_t bindMappedParam(Model::cFloatParam& ioParam, const cConstructInfo& iInfo, const std::string& iName,
                        const std::string& iMetaText)
{
    return bindMappedWithRange(ioParam, iInfo, iName, iMetaText, nullptr);
}

int32_t bindMappedParam(Model::cFloatParam& ioParam, const cConstructInfo& iInfo, const std::string& iName,
                        const std::string& iMetaText, const Model::sValueRange& iRange)
{
    return bindMappedWithRange(ioParam, iInfo, iName, iMetaText, &iRange);
}

// ---------------------------------------------------------------------------
// abcModelSyncedParameters

abcModelSyncedParameters::abcModelSyncedParameters(const std::shared_ptr<Model::iStore>& iModel,
                                                   const std::string& iKeyPrefix, int iParameterCount)
    : fModel(iModel), fKeyPrefix(iKeyPrefix), fParameterCount(iParameterCount)
{
}

abcModelSyncedParameters::~abcModelSyncedParameters()
{
    // Handed-out copies may keep the handle alive: nothing may reach us.
    fListeners.removeAll();
}

void abcModelSyncedParameters::parameterChanged(int, int, int32_t) {}

void abcModelSyncedParameters::ensureHandle()
{
    if (!fModel)
        PEVREL_THROW(std::runtime_error("Block parameters without a model: " + fKeyPrefix));
    // Created once and then reused, so the table and every bound array share one handle and one
    // syncParameters call serves them all.
    if (!fOwnHandle)
        fOwnHandle = fModel->createObserverHandle(this, false);
}

int32_t abcModelSyncedParameters::bindOne(bool iAddToSets, bool iAddToState, const std::string& iName,
                                          float iDefault, int iUserId)
{
    const std::string key = fKeyPrefix + iName;
    const int32_t id = findOrCreateKey(*fModel, key, iDefault, false);
    fIds.push_back(id);
    fListeners.listen(fModel, fOwnHandle, id, iUserId, this, false);
    // Loads the current value at once instead of waiting for a notification; for a key that
    // existed before, that is its stored value, not iDefault.
    objectChanged(id, iUserId);
    // Here a key joins the sets whether or not it existed before.
    registerNewParam(*fModel, iAddToSets, blockSetName(fKeyPrefix), key, iDefault, iAddToState);
    return id;
}

// Needs the derived object: describeParameter is pure virtual here, so this cannot be called from
// the base constructor. Each table index becomes the user id objectChanged receives.
void abcModelSyncedParameters::bindParameters(bool iAddToSets, bool iAddToState)
{
    ensureHandle();
    for (int i = 0; i < fParameterCount; ++i)
    {
        std::string name;
        float defaultValue = -1.0f;
        describeParameter(i, &name, nullptr, nullptr, nullptr, &defaultValue);
        bindOne(iAddToSets, iAddToState, name, defaultValue, i);
    }
}

int abcModelSyncedParameters::bindFloatArray(bool iAddToSets, bool iAddToState, float* ioValues,
                                             const char* iNameFormat, int iCount, float iDefault)
{
    ensureHandle();
    const int first = fParameterCount + static_cast<int>(fExtraValues.size());
    for (int i = 0; i < iCount; ++i)
    {
        char name[256];
        // The format must take one int: "Gain%d" gives "Gain1" for the first element. A name
        // longer than 255 characters is cut.
        std::snprintf(name, sizeof(name), iNameFormat, i + 1);
        // Ids continue after the table's: with 10 table parameters and 4 values already bound, the
        // next is 14. The map grows by one each round, so the ids are consecutive.
        const int userId = fParameterCount + static_cast<int>(fExtraValues.size());
        // Has to precede bindOne, whose objectChanged call looks the pointer up. The array must
        // stay in place as long as changes are delivered.
        fExtraValues[userId] = &ioValues[i];
        bindOne(iAddToSets, iAddToState, name, iDefault, userId);
    }
    return first;
}

void abcModelSyncedParameters::objectChanged(int32_t iObjectId, int32_t iUserId)
{
    int kind = kKindFloat;
    if (iUserId >= 0 && iUserId < fParameterCount)
    {
        // The kind is asked first because it decides what type the untyped value pointer of the
        // second call points to.
        describeParameter(iUserId, nullptr, nullptr, nullptr, &kind, nullptr);
        if (kind == kKindFloat)
        {
            const float value = fModel->getFloat(iObjectId);
            describeParameter(iUserId, nullptr, nullptr, &value, nullptr, nullptr);
        }
        else if (kind == kKindBool)
        {
            // Any value other than zero counts as true, 0.5 and -1 included.
            const bool value = fModel->getFloat(iObjectId) != 0.0f;
            describeParameter(iUserId, nullptr, nullptr, &value, nullptr, nullptr);
        }
    }
    else
    {
        auto found = fExtraValues.find(iUserId);
        // An id from neither the table nor an array is dropped, without a parameterChanged call.
        if (found == fExtraValues.end())
            return;
        *found->second = fModel->getFloat(iObjectId);
    }
    // Comes after the value is stored, so an override already sees the new one. Table entries of
    // other kinds arrive here with nothing written.
    parameterChanged(iUserId, kind, iObjectId);
}

int abcModelSyncedParameters::syncParameters()
{
    // Before the first binding there is no handle, and so nothing to deliver.
    return fOwnHandle ? fModel->sendNotifications(fOwnHandle) : 0;
}

} // namespace Block
