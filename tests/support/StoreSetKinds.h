#pragma once
// The store's kinds of write of one object, for the tests that race each of
// them against another thread in turn: the store's thread tests and the
// schedule explorer's scenarios of the same races.
#include "Model/Store.h"

#include <cstdint>

namespace ModelTest {

struct sSetKind
{
    const char* fName;
    /// Sets the object to 1 (a float, or the text "1"); iWriter is the
    /// writing thread's handle, which a set through it does not tell.
    void (*fSet)(Model::iStore& ioStore, int32_t iId, const Model::tObserverHandlePtr& iWriter);
};

inline const sSetKind kSetKinds[] = {
    {"setFloat",
     [](Model::iStore& ioStore, int32_t iId, const Model::tObserverHandlePtr&) { ioStore.setFloat(iId, 1.0f); }},
    {"setFloatFrom",
     [](Model::iStore& ioStore, int32_t iId, const Model::tObserverHandlePtr& iWriter) {
         ioStore.setFloatFrom(iId, 1.0f, iWriter);
     }},
    {"setString",
     [](Model::iStore& ioStore, int32_t iId, const Model::tObserverHandlePtr&) { ioStore.setString(iId, "1", -1); }},
};

} // namespace ModelTest
