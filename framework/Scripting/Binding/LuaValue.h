#pragma once
// The value exchanged between native code and scripts: nil, boolean, number,
// string, table, function or userdata. Kind numbers are Lua's own type numbers.
// Tables are ordered maps; keys order first by the text of their kind's name
// ("boolean" < "function" < "nil" < "number" < "string" < "table" <
// "userdata"), then by value. Function and userdata values only carry the
// identity of the script value they were read from: native code can compare
// them but never calls them or hands them back to a script.
#include "Scripting/Binding/LuaExceptions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Diluculum {

class LuaValue;
using LuaValueMap = std::map<LuaValue, LuaValue>;
using LuaValueList = std::vector<LuaValue>;

/// Lua's type numbers; light userdata (2) and threads (8) are not represented.
enum eLuaValueKind : int
{
    kLuaNil = 0,
    kLuaBoolean = 1,
    kLuaNumber = 3,
    kLuaString = 4,
    kLuaTable = 5,
    kLuaFunction = 6,
    kLuaUserData = 7
};

class LuaValue
{
public:
    LuaValue() = default;
    LuaValue(bool iValue) : fKind(kLuaBoolean), fBoolean(iValue) {}
    template <typename tNumber,
              typename = std::enable_if_t<std::is_arithmetic_v<tNumber> && !std::is_same_v<tNumber, bool>>>
    LuaValue(tNumber iValue) : fKind(kLuaNumber), fNumber(static_cast<double>(iValue))
    {
    }
    LuaValue(const char* iText);
    LuaValue(const std::string& iBytes);
    LuaValue(std::string&& iBytes);
    LuaValue(const char* iBytes, size_t iLength);
    LuaValue(const LuaValueMap& iTable);
    LuaValue(LuaValueMap&& iTable);

    /// A function or userdata value known only by its identity in a script.
    static LuaValue makeOpaque(eLuaValueKind iKind, uintptr_t iIdentity);

    LuaValue(const LuaValue& iOther);
    LuaValue(LuaValue&& iOther) noexcept;
    LuaValue& operator=(const LuaValue& iOther);
    LuaValue& operator=(LuaValue&& iOther) noexcept;
    ~LuaValue();

    eLuaValueKind type() const { return fKind; }
    /// "nil", "boolean", "number", "string", "table", "function", "userdata".
    const char* typeName() const { return kindName(fKind); }
    static const char* kindName(eLuaValueKind iKind);

    bool isNil() const { return fKind == kLuaNil; }

    /// Each throws TypeMismatchError when the value is of another kind.
    bool asBoolean() const;
    double asNumber() const;
    /// The number truncated toward zero; out-of-range numbers and NaN give 0
    /// instead of undefined behaviour.
    int32_t asInteger() const;
    const std::string& asString() const;
    const LuaValueMap& asTable() const;
    LuaValueMap& asTable();
    /// Identity of a function or userdata value.
    uintptr_t asOpaqueIdentity() const;

    /// Element of a table (nil when missing); throws on other kinds.
    const LuaValue& operator[](const LuaValue& iKey) const;
    /// Element of a table, created as nil when missing; throws on other kinds.
    LuaValue& operator[](const LuaValue& iKey);

    bool operator<(const LuaValue& iOther) const;
    bool operator>(const LuaValue& iOther) const { return iOther < *this; }
    bool operator==(const LuaValue& iOther) const;
    bool operator!=(const LuaValue& iOther) const { return !(*this == iOther); }

private:
    [[noreturn]] void mismatch(eLuaValueKind iExpected) const;
    void copyFrom(const LuaValue& iOther);
    void release() noexcept;

    eLuaValueKind fKind = kLuaNil;
    bool fBoolean = false;
    double fNumber = 0.0;
    uintptr_t fIdentity = 0;
    std::string fString;
    std::unique_ptr<LuaValueMap> fTable;
};

extern const LuaValue Nil;

} // namespace Diluculum
