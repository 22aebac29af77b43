#pragma once
// The sample services a block test hands its blocks instead of the framework
// globals: lookups over a kit-piece set the test makes itself, published when
// the test assigns it (null: nothing loaded yet). The lookups neither lock nor
// allocate, as the globals' do.
#include "SampleServices/SampleServices.h"

#include <memory>
#include <string>

namespace PevrelTest {

class cFakeSampleServices final : public iSampleServices
{
public:
    cFakeSampleServices() = default;
    explicit cFakeSampleServices(sKitPieceStackSet iSet)
        : fStacks(std::make_shared<const sKitPieceStackSet>(std::move(iSet)))
    {
    }

    std::shared_ptr<iAESampleManager> getSampleManager() override
    {
        return fStacks == nullptr ? nullptr : fStacks->fSampleManager;
    }
    std::shared_ptr<iMultiSample> getKitPieceStack(int32_t iKitPieceId, int32_t iStrokeId) override
    {
        return findKitPieceStack(fStacks.get(), iKitPieceId, iStrokeId);
    }
    int32_t strokeTypeNameToId(const std::string& iName) override { return findStrokeTypeId(fStacks.get(), iName); }

    /// What the services serve; set it before the blocks run, as the
    /// kit-piece load publishes before anyone looks.
    std::shared_ptr<const sKitPieceStackSet> fStacks;
};

} // namespace PevrelTest
