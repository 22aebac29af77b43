#pragma once
// The parameter table "Params.csv" (domain "app"): every row after the header
// row makes one model object with its default, its kind and its host text
// style in child objects; every column whose header begins with "Set_" (from
// the fourth column on) makes one member set of the rows marked in it.
#include "Model/Store.h"
#include "Resources/Params/ParamResources.h"

#include <cstdint>
#include <string_view>

/// Row kinds of the "Type" column; strings are string objects, the others
/// are held as floats.
enum eParamKind : int32_t
{
    kParamFloat = 0,
    kParamString = 1,
    kParamBool = 2,
    kParamInt = 3
};

/// Fills the store from the table's text. Rows without a SymbolName make no
/// object. A full store throws std::runtime_error and stops the fill.
void fillModelFromParamTable(Model::iStore& ioStore, std::string_view iTableText);

/// What a product without a parameter table gets: "Set_State" (an empty
/// value), "PlugWidth" 640 and "PlugHeight" 480.
void fillModelWithParamDefaults(Model::iStore& ioStore);

/// A new store of iCapacity objects, filled from "Params.csv" of domain
/// "app" (flat) when it exists and with the defaults otherwise. Read errors
/// and a full store propagate.
Model::tStorePtr createModelFromParams(int32_t iCapacity, iParamResources& ioResources);
