#pragma once
// Exporting a native class to scripts as a class table of methods.
//
// One process-wide cLuaClass<T> per exported class holds the methods (name to
// native function). registerInState copies it into a state as the class table:
// one wrapper per method, plus "classname", "new", "delete", "__gc" and
// "__index" (the table itself); the table becomes the global named after the
// class and the entry of that name in "__Diluculum__Class_Metatables".
// pushObject makes a script object (a userdata whose metatable is the class
// table) that refers to a native object, so `obj:method(a, b)` calls the
// native method with the argument list {a, b}.
//
// The wrappers check that the first argument is one of the objects made for
// this class in this state (in its object set, with the class table as its
// metatable, and marked as made by the class); a script handing in anything
// else, even a userdata it forged into place through the debug library, gets
// a script error, never a native call on a foreign pointer. A failing method reaches
// the script as the error "Error found when calling '<name>': <message>".
#include "Scripting/Binding/LuaValue.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct lua_State;

namespace Diluculum {

/// Name of the global table mapping each exported class name to its table.
extern const char* const kClassMetatablesGlobal;

/// The untyped part of a class export; see cLuaClass below.
class cLuaClassCore
{
public:
    /// iObject is null for objects a script made with "new".
    using tInvoke = std::function<LuaValueList(void* iObject, lua_State* iCallingState, const LuaValueList& iArgs)>;

    explicit cLuaClassCore(std::string iClassName);
    cLuaClassCore(const cLuaClassCore&) = delete;
    cLuaClassCore& operator=(const cLuaClassCore&) = delete;

    const std::string& getClassName() const { return fClassName; }

    /// Adds a method; throws std::logic_error for a name already present or a
    /// name reserved for the class table's own entries.
    void addMethod(const std::string& iName, tInvoke iInvoke);
    size_t getMethodCount() const { return fMethods.size(); }
    bool hasMethod(const std::string& iName) const;

    /// Adds the class entries ("classname", "new", "delete", "__gc",
    /// "__index") once; later calls do nothing. Call it before states on
    /// several threads register the class, so that registering only reads.
    void complete();

    /// Builds the class table in the state (see above), completing the class
    /// first when nobody did.
    void registerInState(lua_State* ioState);
    /// How often the class entries were added in this process: 0 or 1.
    int getCompletionCount() const { return fCompletions; }

    /// Pushes a script object referring to iObject. The script never owns it:
    /// "delete" and collection leave the native object alone. Needs a state
    /// in which registerInState ran.
    struct sScriptObject;
    sScriptObject* pushObject(lua_State* ioState, void* iObject);

    /// The native object of the script object at iIndex, or null when the
    /// value is no object of this class in this state.
    void* toObject(lua_State* ioState, int iIndex);

    /// The userdata behind a script object; clearing fObject cuts the object
    /// off its native object (its methods then fail cleanly).
    struct sScriptObject
    {
        void* fObject;
        bool fOwned;
        const cLuaClassCore* fClass; ///< the class that made it
    };

private:
    struct sMethod
    {
        std::string fName;
        tInvoke fInvoke;
    };
    struct sEntry
    {
        enum eKind
        {
            kMethod,
            kClassName,
            kConstructor,
            kDestructor,
            kIndex
        } fKind;
        std::string fName;
        size_t fMethod; // for kMethod
    };

    static int methodWrapper(lua_State* ioState);
    static int constructorWrapper(lua_State* ioState);
    static int destructorWrapper(lua_State* ioState);
    int callMethod(lua_State* ioState, size_t iMethod, bool& oFailed);
    bool findObject(lua_State* ioState, int iIndex, sScriptObject*& oObject);
    void pushObjectsTable(lua_State* ioState);
    void pushClassTable(lua_State* ioState);
    sScriptObject* newObject(lua_State* ioState, void* iObject, bool iOwned);

    std::string fClassName;
    std::vector<sMethod> fMethods;
    std::vector<sEntry> fEntries;
    bool fCompleted = false;
    int fCompletions = 0;
    // Registry keys (their addresses) of this class's table and object set.
    char fClassKey = 0;
    char fObjectsKey = 0;
};

/// The typed face of a class export.
template <class T>
class cLuaClass : public cLuaClassCore
{
public:
    /// A method gets the object, the state of the calling script thread (the
    /// main state or a coroutine) and the arguments after the object.
    using tMethod = LuaValueList (*)(T& ioObject, lua_State* iCallingState, const LuaValueList& iArgs);

    using cLuaClassCore::cLuaClassCore;

    void add(const std::string& iName, tMethod iMethod)
    {
        addMethod(iName, [iMethod](void* iObject, lua_State* iState, const LuaValueList& iArgs) -> LuaValueList {
            if (iObject == nullptr)
                throw LuaError("no native object behind this script object");
            return iMethod(*static_cast<T*>(iObject), iState, iArgs);
        });
    }

    sScriptObject* pushObject(lua_State* ioState, T* iObject) { return cLuaClassCore::pushObject(ioState, iObject); }
    T* toObject(lua_State* ioState, int iIndex) { return static_cast<T*>(cLuaClassCore::toObject(ioState, iIndex)); }
};

} // namespace Diluculum
