#pragma once
// The script methods of `cpp` that reach the model sync:
//   cpp:createRelationSpecParam(id)  hooks a string object as a relation spec
//   cpp:flushModelSync()             runs the sync now (no rate: noise holds)
#include "Scripting/LuaWithModel/LuaWithModelConnection.h"

void addRelationSpecMethods(tLuaWithModelClass& ioClass);
