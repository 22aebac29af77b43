#pragma once
// The script methods of `cpp`, in groups. Each group lives in its own source
// file under Methods/ and adds its methods to the class table:
//
//   void addModelValueMethods(tLuaWithModelClass& ioClass)
//   {
//       ioClass.add("get", &methodGet);
//   }
//
// A method receives the connection, the calling script thread and the
// arguments after the object, and returns its results. Argument checks come
// first; failures use PEVREL_LUA_FAIL (LuaWithModelConnection.h), so the
// script sees "Error found when calling '<name>': <message>". A method that
// runs script code does so in protected mode (lua_pcall) and raises the
// failure as an exception: the interpreter unwinds with longjmp, which must
// never cross a native frame.
//
// A new group is declared here and listed once in LuaWithModelMethods.cpp.
#include "Scripting/LuaWithModel/LuaWithModelConnection.h"

/// get, set, create: reading, writing and creating model values by name.
void addModelValueMethods(tLuaWithModelClass& ioClass);
/// createMeta, getName, nameToId, objectExists, getParamSet,
/// getRawDataState, setRawDataState, truncToFloat.
void addModelObjectMethods(tLuaWithModelClass& ioClass);
/// onChangeHook, onChangeUnhook, flushCustomObserver.
void addModelHookMethods(tLuaWithModelClass& ioClass);
/// proc, trace, traceEnable, alert, luaThrow, debug, modelDebugDump.
void addScriptServiceMethods(tLuaWithModelClass& ioClass);
/// luaDebugHookEnable.
void addDebugHookMethods(tLuaWithModelClass& ioClass);
/// getRawResource, getTextResource, saveTextResource, saveTableResource,
/// removeResource, resourceExists, isResourceLocked, getResourceSize,
/// getResourceModifiedTime, getResourceHash, getFlatFileList, scanDomain,
/// getFullPath, clearCache.
void addResourceMethods(tLuaWithModelClass& ioClass);
