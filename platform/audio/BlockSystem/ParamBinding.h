#pragma once
// Block parameters in the model. A parameter's key is the block's prefix
// followed directly by the name; beside it may stand key + ".Default",
// key + ".AudioToGui" and key + ".meta". New keys join the block's set
// ("Set_" + the prefix without its last character) and "Set_State" as the
// construct record's flags say.
//
// A parameter whose maths holds only inside a range is bound with that range
// (Model/ValueRange.h): the block reads the key held to it whatever a script,
// a table or a state wrote, and the range stands beside the key in the model
// (key + ".Min", key + ".Max"), where every way a value comes in holds it.
// One declaration at the binding, nothing on the audio path. Every binding
// holds the key's value and ".Default" to the range in force, the product's
// own rows' too.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BlockSystem/BlockInterfaces.h"
#include "BlockSystem/ModelListeners.h"
#include "Model/FloatWrap.h"
#include "Model/Store.h"
#include "Model/ValueRange.h"

namespace Block {

/// A default of exactly this value creates no ".Default" object.
constexpr float kNoDefault = -9876.0f;

/// The name of a block's set: the prefix without its last character.
std::string blockSetName(const std::string& iPrefix);

/// The id of the name; a missing one is created as a float set to the
/// default, with the flag also name + ".AudioToGui" (default 1).
int32_t findOrCreateKey(Model::iStore& ioStore, const std::string& iName, float iDefault, bool iWithAudioToGui);
/// The id of the name; a missing one is created as a string holding the text.
int32_t findOrCreateStringKey(Model::iStore& ioStore, const std::string& iName, const std::string& iText);

/// Binds the wrap to prefix + name on the record's second observer handle,
/// creating the key with the default when missing; a new key joins the sets
/// the record asks for; a missing ".Default" is created unless the default is
/// kNoDefault: with the default for a new key, with the value an existing
/// key holds (the product's) for one made before. Returns the key's id.
int32_t bindFloatParam(Model::cFloatWrap& ioWrap, const cConstructInfo& iInfo, const std::string& iName,
                       float iDefault);
/// bindFloatParam for a parameter the block's maths defines only inside
/// iRange: the wrap reads the key held to the range in force, and that range
/// is declared beside the key. A range declared before (by another binding,
/// or by the product's own ".Min" and ".Max" rows) is narrowed to the part
/// it shares with iRange; one that shares nothing gives way to iRange, with
/// the trace "Block parameter KEY: the range MIN to MAX declared beside it
/// shares nothing with its block's MIN to MAX: the block's kept". A key that
/// already holds a value outside the range in force is set to the nearer end
/// as registerNewParam says; later writes are only read held.
int32_t bindFloatParam(Model::cFloatWrap& ioWrap, const cConstructInfo& iInfo, const std::string& iName,
                       float iDefault, const Model::sValueRange& iRange);
/// As bindFloatParam without set membership and without ".Default".
int32_t bindFloatKey(Model::cFloatWrap& ioWrap, const cConstructInfo& iInfo, const std::string& iName,
                     float iDefault, bool iWithAudioToGui);
/// Binds a mapped parameter: ".meta" is created with the text only when
/// missing, the key with the metadata's default only when missing; a new key
/// joins the sets the record asks for; never a ".Default". Returns the id.
int32_t bindMappedParam(Model::cFloatParam& ioParam, const cConstructInfo& iInfo, const std::string& iName,
                        const std::string& iMetaText);
/// bindMappedParam with a range, as bindFloatParam with a range: the stored
/// value (the curve's position) is held to it before the curve maps it.
int32_t bindMappedParam(Model::cFloatParam& ioParam, const cConstructInfo& iInfo, const std::string& iName,
                        const std::string& iMetaText, const Model::sValueRange& iRange);

/// Set membership (a key joins "Set_State" only together with its block's
/// set) and the ".Default" object; then the float key's value and ".Default"
/// are held to its range in force (Model::holdKeyToRange: "Block parameter
/// KEY holds V, outside MIN to MAX: set to H" when a block declared the end,
/// the product's rows' warning otherwise).
void registerNewParam(Model::iStore& ioStore, bool iAddToSets, const std::string& iSetName, const std::string& iKey,
                      float iDefault, bool iAddToState);
/// Adds the key's id to "Set_" + set name once.
void appendToSetList(Model::iStore& ioStore, const std::string& iSetName, const std::string& iKey);

/// Reads a string object's bytes as 8-byte elements.
template <class tElement>
void readModelVector(Model::iStore& ioStore, int32_t iId, std::vector<tElement>& oValues)
{
    static_assert(sizeof(tElement) == 8, "8-byte elements");
    std::size_t count = static_cast<std::size_t>(ioStore.getStringSize(iId)) / 8;
    while (oValues.size() != count)
    {
        oValues.resize(count);
        count = static_cast<std::size_t>(ioStore.getStringSize(iId)) / 8;
    }
    if (count != 0)
        ioStore.copyString(iId, oValues.data(), static_cast<int32_t>(count * 8));
}

/// Base of blocks whose parameters are described by a table of the block
/// itself. The block drains its own observer handle (syncParameters) once per
/// batch; its registrations are removed when it is destroyed.
class abcModelSyncedParameters : public Model::iObserver
{
public:
    enum eKind
    {
        kKindFloat = 0,
        kKindBool = 1
    };

    abcModelSyncedParameters(const std::shared_ptr<Model::iStore>& iModel, const std::string& iKeyPrefix,
                             int iParameterCount);
    ~abcModelSyncedParameters() override;

    void objectChanged(int32_t iObjectId, int32_t iUserId) override;
    /// Called after every delivered change.
    virtual void parameterChanged(int iUserId, int iKind, int32_t iObjectId);
    /// Serves only the non-null pointers: the name, the kind (0 float, 1 bool,
    /// other: the block handles the value itself) and the default; a non-null
    /// value (float for kind 0, bool for kind 1) sets the parameter.
    virtual void describeParameter(int iIndex, std::string* oName, void* iReserved, const void* iValue, int* oKind,
                                   float* oDefault) = 0;

    /// Binds the whole table on a queued handle of the block's own.
    void bindParameters(bool iAddToSets, bool iAddToState);
    /// Binds count keys named by the format printed with 1 .. count to the
    /// elements of the array; returns the user id of the first.
    int bindFloatArray(bool iAddToSets, bool iAddToState, float* ioValues, const char* iNameFormat, int iCount,
                       float iDefault);
    Model::tObserverHandlePtr getObserverHandle() const { return fOwnHandle; }
    /// Delivers the changes queued since the last call (audio thread, once
    /// per batch); returns how many.
    int syncParameters();
    const std::vector<int32_t>& getIds() const { return fIds; }

protected:
    std::shared_ptr<Model::iStore> fModel;
    Model::tObserverHandlePtr fOwnHandle;
    std::string fKeyPrefix;
    int fParameterCount;
    std::vector<int32_t> fIds;
    std::map<int, float*> fExtraValues;

private:
    int32_t bindOne(bool iAddToSets, bool iAddToState, const std::string& iName, float iDefault, int iUserId);
    void ensureHandle();

    cModelListenerSet fListeners; // removed before the handle is released
};

} // namespace Block
