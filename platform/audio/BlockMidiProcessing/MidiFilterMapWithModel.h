#pragma once
// A drum note-mapping filter whose every parameter lives in the model: the
// key prefix + parameter name ("Drums_MAP_KeyMap_038" ...) is created when
// missing, at the filter's own construction setting, and each change is applied to the filter when its
// owner drains the queued notifications; the sample-rate parameter follows the
// shared "SampleRate" key instead (created at 44100 when missing). The stroke
// types come from the arguments text, a comma-separated stroke-type table.
//
// Made on the building thread (it allocates and creates keys); after that its
// owner's thread alone (the filter-map block: the audio thread) drains the
// changes and calls the filter. The editor makes these without a block.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BlockSystem/ModelListeners.h"
#include "DrumMapping/DrumNoteFilter.h"
#include "Model/Store.h"

class cMidiFilterMapWithModel : public Model::iObserver
{
public:
    /// A null model gives a filter with its construction values only.
    cMidiFilterMapWithModel(const std::shared_ptr<Model::iStore>& iModel, const std::string& iPrefix,
                            const std::string& iArguments);
    ~cMidiFilterMapWithModel() override;
    cMidiFilterMapWithModel(const cMidiFilterMapWithModel&) = delete;
    cMidiFilterMapWithModel& operator=(const cMidiFilterMapWithModel&) = delete;

    /// Applies the parameter whose key changed (user id = parameter index).
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;
    /// Delivers the queued parameter changes on the calling thread; returns
    /// how many.
    int syncParameters();

    cKWMidiFilterEdrummingandCustomMapping& getFilter() { return fHolder.get(); }
    /// 1 when the arguments' every stroke-type row was taken.
    int getConfigureResult() const { return fConfigureResult; }
    /// The model key of each parameter, by index (244's own key included).
    const std::vector<std::string>& getParamKeys() const { return fParamKeys; }
    int32_t getSampleRateId() const { return fSampleRateId; }

private:
    pKWMidiFilterEdrummingandCustomMapping fHolder;
    std::shared_ptr<Model::iStore> fModel;
    Model::tObserverHandlePtr fHandle;
    int32_t fSampleRateId = -1;
    int fConfigureResult = 0;
    std::vector<std::string> fParamKeys;
    Block::cModelListenerSet fListeners; // removed before the handle is released
};
