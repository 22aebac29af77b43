/*
 * Holds one script value as a kind tag plus one payload field per kind, and gives it copying,
 * checked access and ordering. A value of kind kLuaTable owns a non-null map; the constructors,
 * copies and moves keep this rule, and the table code dereferences the map relying on it. Copies
 * are deep, while a move takes the map and turns its source into nil. The comparisons also order
 * the keys of LuaValueMap, so less-than and equality have to agree for every kind.
 */
#include "Scripting/Binding/LuaValue.h"

#include <cmath>
#include <cstring>

namespace Diluculum {

const LuaValue Nil;

namespace {

// Rank of each kind in the order of the text of its name.
int kindRank(eLuaValueKind iKind)
{
    // The number key 10 (rank 3) therefore sorts before the string key "2" (rank 4), whatever
    // their contents.
    switch (iKind)
    {
    case kLuaBoolean:
        return 0;
    case kLuaFunction:
        return 1;
    case kLuaNil:
        return 2;
    case kLuaNumber:
        return 3;
    case kLuaString:
        return 4;
    case kLuaTable:
        return 5;
    case kLuaUserData:
        return 6;
    }
    return 7;
}

// A total order on doubles, so that a NaN a caller put into a key cannot break
// the map: NaN sorts after every number and equals itself.
bool numberLess(double iLeft, double iRight)
{
    const bool leftNaN = std::isnan(iLeft);
    const bool rightNaN = std::isnan(iRight);
    // True just when a number meets a NaN on its right. With a plain < a NaN would be equivalent
    // to every number, and map lookups would find the wrong entries.
    if (leftNaN || rightNaN)
        return !leftNaN && rightNaN;
    return iLeft < iRight;
}

// Agrees with numberLess: two doubles are equal here exactly when neither sorts before the other,
// so 0.0 and -0.0 are one key and so are two NaNs.
bool numberEqual(double iLeft, double iRight)
{
    if (std::isnan(iLeft) || std::isnan(iRight))
        return std::isnan(iLeft) && std::isnan(iRight);
    return iLeft == iRight;
}

} // namespace

// A null pointer becomes the empty string, because std::string must not be built from null. The
// text ends at its first zero byte; the overload with a length keeps embedded zeros.
LuaValue::LuaValue(const char* iText) : fKind(kLuaString), fString(iText != nullptr ? iText : "") {}
LuaValue::LuaValue(const std::string& iBytes) : fKind(kLuaString), fString(iBytes) {}
LuaValue::LuaValue(std::string&& iBytes) : fKind(kLuaString), fString(std::move(iBytes)) {}
LuaValue::LuaValue(const char* iBytes, size_t iLength) : fKind(kLuaString), fString(iBytes, iLength) {}
LuaValue::LuaValue(const LuaValueMap& iTable) : fKind(kLuaTable), fTable(std::make_unique<LuaValueMap>(iTable)) {}
LuaValue::LuaValue(LuaValueMap&& iTable)
    : fKind(kLuaTable), fTable(std::make_unique<LuaValueMap>(std::move(iTable)))
{
}

LuaValue LuaValue::makeOpaque(eLuaValueKind iKind, uintptr_t iIdentity)
{
    LuaValue value;
    // Every kind but function becomes userdata, so a caller cannot make a kLuaTable value that has
    // no map.
    value.fKind = (iKind == kLuaFunction) ? kLuaFunction : kLuaUserData;
    value.fIdentity = iIdentity;
    return value;
}

LuaValue::LuaValue(const LuaValue& iOther)
{
    copyFrom(iOther);
}

LuaValue::LuaValue(LuaValue&& iOther) noexcept
    : fKind(iOther.fKind),
      fBoolean(iOther.fBoolean),
      fNumber(iOther.fNumber),
      fIdentity(iOther.fIdentity),
      fString(std::move(iOther.fString)),
      fTable(std::move(iOther.fTable))
{
    // The members above still leave iOther with its old kind; without this reset a moved-from
    // table would be a kLuaTable with a null map.
    iOther.release();
}

LuaValue& LuaValue::operator=(const LuaValue& iOther)
{
    if (this != &iOther)
    {
        // Copy first: iOther may live inside our own table.
        LuaValue copy(iOther);
        *this = std::move(copy);
    }
    return *this;
}

LuaValue& LuaValue::operator=(LuaValue&& iOther) noexcept
{
    if (this != &iOther)
    {
        // Detach our table before taking iOther's: iOther may be one of its
        // elements.
        std::unique_ptr<LuaValueMap> old = std::move(fTable);
        fKind = iOther.fKind;
        fBoolean = iOther.fBoolean;
        fNumber = iOther.fNumber;
        fIdentity = iOther.fIdentity;
        fString = std::move(iOther.fString);
        fTable = std::move(iOther.fTable);
        // The old map dies at the end of this block, after the last use of iOther, which may live
        // inside it.
        iOther.release();
    }
    return *this;
}

LuaValue::~LuaValue() = default;

// Runs only from the copy constructor, where fTable is still null. Copying the map copies each key
// and value through that constructor again, so recursion goes as deep as the tables nest.
void LuaValue::copyFrom(const LuaValue& iOther)
{
    fKind = iOther.fKind;
    fBoolean = iOther.fBoolean;
    fNumber = iOther.fNumber;
    fIdentity = iOther.fIdentity;
    fString = iOther.fString;
    if (iOther.fTable)
        fTable = std::make_unique<LuaValueMap>(*iOther.fTable);
}

void LuaValue::release() noexcept
{
    fKind = kLuaNil;
    fBoolean = false;
    fNumber = 0.0;
    fIdentity = 0;
    fString.clear();
    fTable.reset();
}

const char* LuaValue::kindName(eLuaValueKind iKind)
{
    switch (iKind)
    {
    case kLuaNil:
        return "nil";
    case kLuaBoolean:
        return "boolean";
    case kLuaNumber:
        return "number";
    case kLuaString:
        return "string";
    case kLuaTable:
        return "table";
    case kLuaFunction:
        return "function";
    case kLuaUserData:
        return "userdata";
    }
    return "unknown";
}

void LuaValue::mismatch(eLuaValueKind iExpected) const
{
    throw TypeMismatchError(kindName(iExpected), typeName());
}

bool LuaValue::asBoolean() const
{
    if (fKind != kLuaBoolean)
        mismatch(kLuaBoolean);
    return fBoolean;
}

double LuaValue::asNumber() const
{
    if (fKind != kLuaNumber)
        mismatch(kLuaNumber);
    return fNumber;
}

int32_t LuaValue::asInteger() const
{
    const double number = asNumber();
    // The limits lie one beyond the int32_t range because truncation comes afterwards:
    // 2147483647.9 gives 2147483647 and -2147483648.9 gives -2147483648. The negated test also
    // catches NaN, which fails both comparisons.
    if (!(number > -2147483649.0 && number < 2147483648.0))
        return 0;
    return static_cast<int32_t>(number);
}

const std::string& LuaValue::asString() const
{
    if (fKind != kLuaString)
        mismatch(kLuaString);
    return fString;
}

const LuaValueMap& LuaValue::asTable() const
{
    if (fKind != kLuaTable)
        mismatch(kLuaTable);
    return *fTable;
}

LuaValueMap& LuaValue::asTable()
{
    if (fKind != kLuaTable)
        mismatch(kLuaTable);
    return *fTable;
}

uintptr_t LuaValue::asOpaqueIdentity() const
{
    if (fKind != kLuaFunction && fKind != kLuaUserData)
        mismatch(kLuaUserData);
    return fIdentity;
}

const LuaValue& LuaValue::operator[](const LuaValue& iKey) const
{
    const LuaValueMap& table = asTable();
    // Uses find so that reading never inserts; a missing key yields a reference to the shared Nil.
    auto found = table.find(iKey);
    return found == table.end() ? Nil : found->second;
}

LuaValue& LuaValue::operator[](const LuaValue& iKey)
{
    // Reading a missing key through this overload adds an entry, and assigning Nil keeps the entry
    // with a nil value instead of erasing it.
    return asTable()[iKey];
}

bool LuaValue::operator<(const LuaValue& iOther) const
{
    if (fKind != iOther.fKind)
        return kindRank(fKind) < kindRank(iOther.fKind);
    switch (fKind)
    {
    case kLuaNil:
        return false;
    case kLuaBoolean:
        return !fBoolean && iOther.fBoolean;
    case kLuaNumber:
        return numberLess(fNumber, iOther.fNumber);
    case kLuaString:
        // Byte-wise, a proper prefix first (std::string compares unsigned
        // bytes through char_traits<char>::compare, which uses memcmp).
        return fString < iOther.fString;
    case kLuaTable:
        // Size decides first, so a table of two entries precedes one of three whatever they hold.
        // Equal sizes compare entry by entry in key order, key before value, recursing into nested
        // tables.
        if (fTable->size() != iOther.fTable->size())
            return fTable->size() < iOther.fTable->size();
        return *fTable < *iOther.fTable;
    case kLuaFunction:
    case kLuaUserData:
        return fIdentity < iOther.fIdentity;
    }
    return false;
}

bool LuaValue::operator==(const LuaValue& iOther) const
{
    if (fKind != iOther.fKind)
        return false;
    switch (fKind)
    {
    case kLuaNil:
        return true;
    case kLuaBoolean:
        return fBoolean == iOther.fBoolean;
    case kLuaNumber:
        return numberEqual(fNumber, iOther.fNumber);
    case kLuaString:
        return fString == iOther.fString;
    case kLuaTable:
        return *fTable == *iOther.fTable;
    case kLuaFunction:
    case kLuaUserData:
        return fIdentity == iOther.fIdentity;
    }
    return false;
}

} // namespace Diluculum
