#pragma once
// The script binding's exceptions. Every failure of the interpreter reaches
// native code as one of these; all derive from LuaError, which derives from
// std::runtime_error.
#include <stdexcept>
#include <string>

struct lua_State;

namespace Diluculum {

class LuaError : public std::runtime_error
{
public:
    explicit LuaError(const std::string& iMessage) : std::runtime_error(iMessage) {}
    explicit LuaError(const char* iMessage) : std::runtime_error(iMessage) {}
};

/// A script raised an error while running (status 2).
class LuaRunTimeError : public LuaError
{
public:
    using LuaError::LuaError;
};

/// A chunk did not compile (status 3).
class LuaSyntaxError : public LuaError
{
public:
    using LuaError::LuaError;
};

/// The interpreter ran out of memory (status 4).
class LuaMemoryError : public LuaError
{
public:
    using LuaError::LuaError;
};

/// The error handler itself failed (status 5).
class LuaErrorError : public LuaError
{
public:
    using LuaError::LuaError;
};

/// A script file could not be opened or read (status 6).
class LuaFileError : public LuaError
{
public:
    using LuaError::LuaError;
};

/// A value was read as a kind that it is not.
class TypeMismatchError : public LuaError
{
public:
    /// "Type mismatch: '<expected>' was expected but '<found>' was found."
    TypeMismatchError(const std::string& iExpectedKind, const std::string& iFoundKind);
    const std::string& getExpectedType() const { return fExpected; }
    const std::string& getFoundType() const { return fFound; }

private:
    std::string fExpected;
    std::string fFound;
};

/// Turns the status of a failed load or call into its exception: the message
/// is the string on top of the stack (which is popped), or a fixed text when
/// the top holds no string. Status 0 returns without touching the stack.
void throwOnLuaError(lua_State* ioState, int iStatus);

} // namespace Diluculum
