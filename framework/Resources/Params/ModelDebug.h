#pragma once
// The model dump: every object of a model with its value, one
// "name,value" line each in id order, written to "Settings/model_debug.txt"
// of domain "user" for inspection.
#include "Model/Store.h"
#include "Resources/Params/ParamResources.h"

#include <cstdint>
#include <string>
#include <vector>

/// The dump's text; appends each object's id to oIds when given. Values are
/// cut to 127 characters and their line breaks removed, so each object
/// stays on one line.
std::string makeModelDebugText(Model::iStore& ioStore, std::vector<int32_t>* oIds);

/// Replaces the dump file with the store's dump. An empty store writes
/// nothing unless iForce is set (then the file is empty). A failing write is
/// reported in an alert box and not thrown: the dump is a debugging aid.
void modelDebug(Model::iStore& ioStore, bool iForce, std::vector<int32_t>* oIds, iParamResources& ioResources);
