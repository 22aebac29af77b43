/*
 * Collects listener registrations in a vector and drops them from the back one by one, because
 * vector::clear does not specify the order of destruction.
 */
#include "BlockSystem/ModelListeners.h"

#include "Model/Store.h"

namespace Block {

void cModelListenerSet::listen(const std::shared_ptr<Model::iStore>& iStore, const Model::tObserverHandlePtr& iHandle,
                               int32_t iId, int32_t iUserId, Model::iObserver* iObserver, bool iDirect)
{
    fRegistrations.emplace_back(iStore, iHandle, iId, iUserId, iObserver, iDirect);
}

void cModelListenerSet::removeAll() noexcept
{
    while (!fRegistrations.empty())
        fRegistrations.pop_back();
}

} // namespace Block
