#pragma once
// The parameter table "Params.csv" (domain "app"): every row after the header
// row makes one model object with its default, its kind and its host text
// style in child objects; every column whose header begins with "Set_" (from
// the fourth column on) makes one member set of the rows marked in it.
//
// What the table holds is the product's, but nothing in it may put a value
// that is not a number on the audio path: a row the table cannot stand for
// is skipped and a default out of range is refused, each with a trace line
// that starts "Params.csv: ", which a tool that boots a product hears as an
// event (LogUtils/HostEvents.h).
//
// Rows named KEY.Min and KEY.Max give KEY the product's range
// (Model/ValueRange.h), which every value KEY takes is held to, its default
// here included.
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

/// The model set whose members the instance publishes as host parameters.
constexpr char kHostExposedSet[] = "Set_HostExposed";

/// Whether a host parameter (a member of "Set_HostExposed") may hold the
/// value: a finite number from 0 to 1, the range hosts automate.
bool isHostParamValue(float iValue);

/// Why a float model value may not be taken, or null when it may: "not a
/// number", "not a finite number", or for a host parameter "a host parameter
/// holds 0 to 1".
const char* paramValueRefusal(float iValue, bool iHostExposed);

/// iValue in single precision; magnitudes beyond the float range become
/// infinities rather than an undefined conversion.
float toParamFloat(double iValue);

/// Fills the store from the table's text. Rows without a SymbolName make no
/// object. Skipped, each traced as "Params.csv: row N skipped: <why>" (N
/// counts the header as row 1): a name holding a control character ("the
/// name holds a control character"), and a name that an earlier row already
/// made ("\"NAME\" repeats row M", the first row wins and the set cells of
/// the repeat count for nothing). A float default that is no finite number,
/// or one outside 0..1 on a row marked in "Set_HostExposed", is refused,
/// traced as "Params.csv: row N: default \"TEXT\" of NAME refused (<why> as
/// paramValueRefusal says), 0 used", and the row holds 0. Taken as before but
/// traced: a Type cell naming no kind ("Params.csv: row N: type \"TEXT\"
/// names no kind, the kind before it kept") and a float default with more
/// than a number in it ("Params.csv: row N: default \"TEXT\" of NAME is no
/// plain number, %g used", its leading number or 0). A UTF-8 byte-order
/// mark at the start of the text is skipped. Float rows KEY.Min and KEY.Max,
/// in any order and place, give KEY a range (their values as the rows hold
/// them, a refused one 0); a lone end gives none. Both rows are skipped,
/// "Params.csv: row N skipped: the range MIN to MAX of KEY holds no value"
/// when MIN is above MAX, or "... shares nothing with 0 to 1, which a host
/// parameter holds" for a KEY marked in "Set_HostExposed" (a range partly
/// outside 0..1 stays: a host parameter's values are held inside both).
/// Once every row is made, a KEY row's value outside its range is held to it
/// with Model::holdToRange's warning ("Params.csv: KEY holds V, outside MIN
/// to MAX (KEY.Min, KEY.Max): set to H"), and its "Default" child too. A
/// full store throws std::runtime_error and stops the fill.
void fillModelFromParamTable(Model::iStore& ioStore, std::string_view iTableText);

/// What a product without a parameter table gets: "Set_State" (an empty
/// value), "PlugWidth" 640 and "PlugHeight" 480.
void fillModelWithParamDefaults(Model::iStore& ioStore);

/// A new store of iCapacity objects, filled from "Params.csv" of domain
/// "app" (flat) when it exists and with the defaults otherwise. Read errors
/// and a full store propagate.
Model::tStorePtr createModelFromParams(int32_t iCapacity, iParamResources& ioResources);
