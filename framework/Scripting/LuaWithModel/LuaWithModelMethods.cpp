#include "Scripting/LuaWithModel/LuaWithModelMethods.h"
#include "Scripting/Relations/RelationSpecMethods.h"

const char* const kLuaWithModelClassName = "cLuaWithModelConnection";

namespace {

using tMethodGroup = void (*)(tLuaWithModelClass&);

// Every method group, one line each. Listed here rather than registered by
// static initialisers in their own files, which a static library would drop
// when nothing else in those files is referenced.
const tMethodGroup kMethodGroups[] = {
    &addModelValueMethods,
    &addModelObjectMethods,
    &addModelHookMethods,
    &addScriptServiceMethods,
    &addDebugHookMethods,
    &addResourceMethods,
    &addRelationSpecMethods,
};

} // namespace

tLuaWithModelClass& getLuaWithModelClass()
{
    static tLuaWithModelClass* sClass = [] {
        auto* table = new tLuaWithModelClass(kLuaWithModelClassName);
        for (tMethodGroup group : kMethodGroups)
            group(*table);
        // Complete now, under the guard of this initialisation, so that
        // connections made later on any thread only read the table.
        table->complete();
        return table;
    }();
    return *sClass;
}
