#pragma once
// Model listener registrations owned by the object that made them. The model
// keeps a registration until it is removed or its observer handle dies, and
// blocks die before the handles whenever a graph is replaced: a set of these
// removes every registration of its owner when the owner is destroyed, so no
// later notification reaches freed memory. (Bound handles, Model::cFloatWrap
// and Model::cFloatParam, remove their own registrations.)
#include <cstdint>
#include <memory>
#include <vector>

#include "Model/Observer.h"

namespace Block {

class cModelListenerSet
{
public:
    cModelListenerSet() = default;
    ~cModelListenerSet() { removeAll(); }
    cModelListenerSet(const cModelListenerSet&) = delete;
    cModelListenerSet& operator=(const cModelListenerSet&) = delete;

    /// Registers a listener and keeps the registration.
    void listen(const std::shared_ptr<Model::iStore>& iStore, const Model::tObserverHandlePtr& iHandle, int32_t iId,
                int32_t iUserId, Model::iObserver* iObserver, bool iDirect = false);
    /// Removes every kept registration, newest first.
    void removeAll() noexcept;

    std::size_t size() const { return fRegistrations.size(); }

private:
    std::vector<Model::cListenerRegistration> fRegistrations;
};

} // namespace Block
