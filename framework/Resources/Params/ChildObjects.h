#pragma once
// Named values attached to a model object: the child "Default" of the object
// "Gain" is the object "Gain.Default". Used by the parameter table, the
// relation specs and the plug-in instance.
#include "Model/Store.h"

#include <cstdint>
#include <string>

/// The id of the child object (parent's name, ".", child name). A missing
/// child is created with iType (0 float, 1 string) when iCreate is set;
/// otherwise -1.
int32_t findOrCreateChildRow(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, bool iCreate,
                             int32_t iType);

/// Creates the child as a float object when needed, then sets it.
void setChildFloat(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, float iValue);
/// Creates the child as a string object when needed, then sets it to the
/// text with its terminating NUL.
void setChildString(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, const char* iText);

/// The child's float, or iDefault when there is no such child.
float getChildFloat(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, float iDefault);
/// oText becomes the child's text, or iDefault ("" when null) when there is
/// no such child.
std::string& getChildString(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, std::string& oText,
                            const char* iDefault = nullptr);
