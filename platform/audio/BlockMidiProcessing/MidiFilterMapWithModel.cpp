/*
 * Binds the parameters of a drum mapping filter to model keys. The constructor configures the
 * filter from the table, builds the key names, creates missing keys, subscribes to them and copies
 * their values in. Later changes wait at the observer handle until syncParameters delivers them to
 * objectChanged, which sets the filter.
 */
#include "BlockMidiProcessing/MidiFilterMapWithModel.h"

#include "BlockSystem/ParamBinding.h"
#include "StringUtils/TextTable.h"

cMidiFilterMapWithModel::cMidiFilterMapWithModel(const std::shared_ptr<Model::iStore>& iModel,
                                                 const std::string& iPrefix, const std::string& iArguments)
    : fHolder(iModel, iPrefix), fModel(iModel)
{
    // The stroke types first: the parameter count includes them.
    const cTextTable table(iArguments.c_str(), static_cast<int>(iArguments.size()), ',', '"', '\r', '\n');
    cKWMidiFilterEdrummingandCustomMapping& filter = fHolder.get();
    fConfigureResult = filter.configureFromTable(table);

    const int count = filter.getNumMapParams();
    fParamKeys.reserve(static_cast<std::size_t>(count));
    char name[64];
    for (int i = 0; i < count; ++i)
    {
        filter.getMapParamName(i, name, sizeof(name));
        // The position in this list is the filter's parameter index, which also serves as the
        // listener's user id below.
        fParamKeys.push_back(iPrefix + name);
    }
    // Without a model the key names are still listed, but nothing is created or followed.
    if (!fModel)
        return;
    fHandle = fModel->createObserverHandle(this, false);
    fSampleRateId = Block::findOrCreateKey(*fModel, "SampleRate", 44100.0f, false);
    for (int i = 0; i < count; ++i)
    {
        // A missing key starts at the filter's own setting, not at 0: a 0
        // modifier or velocity range would turn every velocity into 1.
        const int32_t own = Block::findOrCreateKey(*fModel, fParamKeys[static_cast<std::size_t>(i)],
                                                   filter.getMapParamInitialValue(i), false);
        // The sample-rate parameter's own key is created too, but only the shared key is read and
        // listened to.
        const int32_t source =
            i == cKWMidiFilterEdrummingandCustomMapping::kParamSampleRate ? fSampleRateId : own;
        fListeners.listen(fModel, fHandle, source, i, this);
        filter.setMapParam(i, fModel->getFloat(source));
    }
}

cMidiFilterMapWithModel::~cMidiFilterMapWithModel() = default;

void cMidiFilterMapWithModel::objectChanged(int32_t iObjectId, int32_t iUserId)
{
    if (fModel)
        fHolder.get().setMapParam(iUserId, fModel->getFloat(iObjectId));
}

int cMidiFilterMapWithModel::syncParameters()
{
    return fModel ? fModel->sendNotifications(fHandle) : 0;
}
