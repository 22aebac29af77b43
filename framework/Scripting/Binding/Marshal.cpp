/*
 * Turns script values into a byte string and back for the functions of the global marshal table.
 * Encoding walks the value on the Lua stack, collects the bytes in a std::string and pushes them
 * as one Lua string; decoding reads the bytes recursively and builds the value on the stack. Both
 * directions number tables in order of first appearance, which is what lets a written reference
 * find its table again. Failures travel up as return values, and only the entry points raise them
 * as script errors.
 */
#include "Scripting/Binding/Marshal.h"

#include "Scripting/Binding/LuaState.h"

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

// The Lua entry points below raise their errors with lua_error/luaL_error,
// which unwind with longjmp. Every C++ object is therefore confined to a helper
// that has returned before an error is raised; the helpers report failure as a
// static text.

namespace Diluculum {

namespace {

const unsigned char kMagic[4] = {'P', 'V', 'M', 1};

// These numbers are part of the data, so renumbering them breaks bytes already encoded.
// kTagTableEnd is no value: where a value must stand, such as after a key, decodeValue rejects it
// as an unknown tag.
enum eTag : unsigned char
{
    kTagNil = 0,
    kTagFalse = 1,
    kTagTrue = 2,
    kTagNumber = 3,
    kTagString = 4,
    kTagTable = 5,
    kTagTableEnd = 6,
    kTagReference = 7
};

// A null fReason means success. Both members point to static text, so the struct can outlive the
// helper's C++ objects and still be used when the error is raised.
struct sFailure
{
    const char* fReason = nullptr;
    const char* fDetail = ""; // a static text, such as a type name
};

// ---------------------------------------------------------------- encoding

struct sEncoder
{
    lua_State* fState;
    std::string fOut;
    // Maps a table's address to its number, 0 for the first one met.
    std::unordered_map<const void*, uint32_t> fTables;
    sFailure fFailure;
};

// Lowest byte first on every host: 258 becomes 02 01 00 00.
void putUInt32(std::string& ioOut, uint32_t iValue)
{
    for (int shift = 0; shift < 32; shift += 8)
        ioOut.push_back(static_cast<char>((iValue >> shift) & 0xFF));
}

// Appends one value to fOut. iIndex must be absolute, since the table branch pushes keys and
// values and a negative index would then name another slot. On failure fOut holds a partial
// encoding that the caller discards.
bool encodeValue(sEncoder& ioEncoder, int iIndex, int iDepth)
{
    lua_State* state = ioEncoder.fState;
    const int type = lua_type(state, iIndex);
    switch (type)
    {
    case LUA_TNONE:
    case LUA_TNIL:
        ioEncoder.fOut.push_back(static_cast<char>(kTagNil));
        return true;
    case LUA_TBOOLEAN:
        ioEncoder.fOut.push_back(static_cast<char>(lua_toboolean(state, iIndex) ? kTagTrue : kTagFalse));
        return true;
    case LUA_TNUMBER:
    {
        const double number = lua_tonumber(state, iIndex);
        uint64_t bits = 0;
        // Copies the bit pattern, so the double survives exactly. 1.0 is 0x3FF0000000000000 and is
        // written as six zero bytes, then F0 3F.
        std::memcpy(&bits, &number, sizeof(bits));
        ioEncoder.fOut.push_back(static_cast<char>(kTagNumber));
        for (int shift = 0; shift < 64; shift += 8)
            ioEncoder.fOut.push_back(static_cast<char>((bits >> shift) & 0xFF));
        return true;
    }
    case LUA_TSTRING:
    {
        size_t length = 0;
        // The type test above guarantees a real string, so this converts nothing in place;
        // converting a numeric key would confuse the lua_next loop that holds it.
        const char* bytes = lua_tolstring(state, iIndex, &length);
        if (length > 0xFFFFFFFFu)
        {
            ioEncoder.fFailure.fReason = "marshal.encode: string too long";
            return false;
        }
        ioEncoder.fOut.push_back(static_cast<char>(kTagString));
        putUInt32(ioEncoder.fOut, static_cast<uint32_t>(length));
        ioEncoder.fOut.append(bytes, length);
        return true;
    }
    case LUA_TTABLE:
    {
        const void* identity = lua_topointer(state, iIndex);
        auto found = ioEncoder.fTables.find(identity);
        // Tested before the depth limit, so a cycle ends in a reference instead of running into
        // that limit.
        if (found != ioEncoder.fTables.end())
        {
            ioEncoder.fOut.push_back(static_cast<char>(kTagReference));
            putUInt32(ioEncoder.fOut, found->second);
            return true;
        }
        // The outermost table has depth 0, so 200 nested levels pass and the 201st is refused.
        if (iDepth >= kMaxMarshalDepth)
        {
            ioEncoder.fFailure.fReason = "marshal.encode: tables nested too deeply";
            return false;
        }
        if (!lua_checkstack(state, 3))
        {
            ioEncoder.fFailure.fReason = "marshal.encode: stack overflow";
            return false;
        }
        // The size before insertion is the new number. Registering the table ahead of its contents
        // lets a table that contains itself write a reference to its own number.
        const uint32_t number = static_cast<uint32_t>(ioEncoder.fTables.size());
        ioEncoder.fTables.emplace(identity, number);
        ioEncoder.fOut.push_back(static_cast<char>(kTagTable));
        lua_pushnil(state);
        // Traverses raw, without metamethods. Pairs come in lua_next's order, so equal tables may
        // encode to different bytes.
        while (lua_next(state, iIndex) != 0)
        {
            const int top = lua_gettop(state);
            if (!encodeValue(ioEncoder, top - 1, iDepth + 1) || !encodeValue(ioEncoder, top, iDepth + 1))
            {
                lua_pop(state, 2);
                return false;
            }
            // Drops the value only; lua_next needs the key to find the next pair.
            lua_pop(state, 1);
        }
        ioEncoder.fOut.push_back(static_cast<char>(kTagTableEnd));
        return true;
    }
    default:
        ioEncoder.fFailure.fReason = "marshal.encode: cannot encode a value of type ";
        ioEncoder.fFailure.fDetail = lua_typename(state, type);
        return false;
    }
}

/// Pushes the encoded bytes of the value at iIndex, or returns the failure.
sFailure encodeToString(lua_State* ioState, int iIndex)
{
    // Growing the string or the map can throw, and a C++ exception must not pass through the
    // interpreter's C frames.
    try
    {
        sEncoder encoder{ioState, std::string(), {}, {}};
        encoder.fOut.append(reinterpret_cast<const char*>(kMagic), sizeof(kMagic));
        const int index = iIndex > 0 ? iIndex : lua_gettop(ioState) + iIndex + 1;
        if (!encodeValue(encoder, index, 0))
            return encoder.fFailure;
        lua_pushlstring(ioState, encoder.fOut.data(), encoder.fOut.size());
        return {};
    }
    catch (...)
    {
        // An interrupted walk may leave keys and values on the stack; both callers raise an error
        // at once, so nothing is cleaned up here.
        sFailure failure;
        failure.fReason = "marshal.encode: out of memory";
        return failure;
    }
}

// ---------------------------------------------------------------- decoding

struct sDecoder
{
    lua_State* fState;
    // Next unread byte; it never moves past fEnd, which is one beyond the last byte.
    const unsigned char* fAt;
    const unsigned char* fEnd;
    int fReferences; // stack index of the table of decoded tables
    // Tables started so far, including those still being filled.
    uint32_t fTableCount;
    const char* fFailure;
};

bool take(sDecoder& ioDecoder, size_t iCount, const unsigned char*& oBytes)
{
    // Compares with the bytes left instead of advancing first, so a huge count from the data
    // cannot carry the pointer past the end.
    if (static_cast<size_t>(ioDecoder.fEnd - ioDecoder.fAt) < iCount)
    {
        ioDecoder.fFailure = "marshal.decode: truncated data";
        return false;
    }
    oBytes = ioDecoder.fAt;
    ioDecoder.fAt += iCount;
    return true;
}

bool takeUInt32(sDecoder& ioDecoder, uint32_t& oValue)
{
    const unsigned char* bytes = nullptr;
    if (!take(ioDecoder, 4, bytes))
        return false;
    // Each byte is widened before its shift, as a high byte shifted by 24 would not fit an int.
    oValue = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
             (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

/// Pushes one value on success; on failure the caller resets the stack.
bool decodeValue(sDecoder& ioDecoder, int iDepth)
{
    lua_State* state = ioDecoder.fState;
    const unsigned char* tag = nullptr;
    if (!take(ioDecoder, 1, tag))
        return false;
    // Checked at every level, because each open table keeps itself and a pending key on the stack
    // while its contents are decoded.
    if (!lua_checkstack(state, 4))
    {
        ioDecoder.fFailure = "marshal.decode: stack overflow";
        return false;
    }
    switch (*tag)
    {
    case kTagNil:
        lua_pushnil(state);
        return true;
    case kTagFalse:
    case kTagTrue:
        lua_pushboolean(state, *tag == kTagTrue);
        return true;
    case kTagNumber:
    {
        const unsigned char* bytes = nullptr;
        if (!take(ioDecoder, 8, bytes))
            return false;
        uint64_t bits = 0;
        // Starts at the last byte, the most significant one, undoing the encoder's order.
        for (int i = 7; i >= 0; --i)
            bits = (bits << 8) | bytes[i];
        double number = 0.0;
        std::memcpy(&number, &bits, sizeof(number));
        lua_pushnumber(state, number);
        return true;
    }
    case kTagString:
    {
        uint32_t length = 0;
        const unsigned char* bytes = nullptr;
        // The length is checked against the remaining input before Lua allocates, so a short input
        // claiming gigabytes just fails as truncated.
        if (!takeUInt32(ioDecoder, length) || !take(ioDecoder, length, bytes))
            return false;
        lua_pushlstring(state, reinterpret_cast<const char*>(bytes), length);
        return true;
    }
    case kTagReference:
    {
        uint32_t number = 0;
        if (!takeUInt32(ioDecoder, number))
            return false;
        if (number >= ioDecoder.fTableCount)
        {
            ioDecoder.fFailure = "marshal.decode: reference to an unknown table";
            return false;
        }
        // References count from 0 and the Lua array from 1, so number 0 is in slot 1.
        lua_rawgeti(state, ioDecoder.fReferences, static_cast<int>(number) + 1);
        return true;
    }
    case kTagTable:
    {
        if (iDepth >= kMaxMarshalDepth)
        {
            ioDecoder.fFailure = "marshal.decode: tables nested too deeply";
            return false;
        }
        // Keeps the count within int, the index type of lua_rawseti and lua_rawgeti.
        if (ioDecoder.fTableCount >= 0x7FFFFFFFu)
        {
            ioDecoder.fFailure = "marshal.decode: too many tables";
            return false;
        }
        lua_newtable(state);
        const int table = lua_gettop(state);
        // Registered before its contents, so that they may refer back to it.
        lua_pushvalue(state, table);
        // The first table raises the count to 1 and goes into slot 1. The call pops the extra copy
        // and leaves the table itself on the stack.
        lua_rawseti(state, ioDecoder.fReferences, static_cast<int>(++ioDecoder.fTableCount));
        for (;;)
        {
            if (ioDecoder.fAt >= ioDecoder.fEnd)
            {
                ioDecoder.fFailure = "marshal.decode: truncated data";
                return false;
            }
            // Only peeked at, since any other byte is the tag of the next key and decodeValue has
            // to read it.
            if (*ioDecoder.fAt == kTagTableEnd)
            {
                ++ioDecoder.fAt;
                return true;
            }
            if (!decodeValue(ioDecoder, iDepth + 1))
                return false;
            const int keyType = lua_type(state, -1);
            // lua_rawset would raise its own error for such a key; testing here turns it into an
            // ordinary decode failure.
            if (keyType == LUA_TNIL || (keyType == LUA_TNUMBER && std::isnan(lua_tonumber(state, -1))))
            {
                ioDecoder.fFailure = "marshal.decode: table key is nil or NaN";
                return false;
            }
            if (!decodeValue(ioDecoder, iDepth + 1))
                return false;
            // Pops key and value, leaving the table on top for the next pair. A repeated key
            // overwrites the earlier entry, and a nil value removes it.
            lua_rawset(state, table);
        }
    }
    default:
        ioDecoder.fFailure = "marshal.decode: unknown value tag";
        return false;
    }
}

/// Pushes the decoded value, or returns the failure text with the stack as it
/// was.
const char* decodeBytes(lua_State* ioState, const char* iBytes, size_t iLength)
{
    // Only gives these bytes a message of their own: the next test would refuse them too, as the
    // magic starts with 'P'.
    if (looksPrecompiled(iBytes, iLength))
        return "marshal.decode: precompiled chunks are refused";
    // The length test comes first so that memcmp never reads beyond a short input.
    if (iLength < sizeof(kMagic) || std::memcmp(iBytes, kMagic, sizeof(kMagic)) != 0)
        return "marshal.decode: not marshalled data";
    const int height = lua_gettop(ioState);
    if (!lua_checkstack(ioState, 4))
        return "marshal.decode: stack overflow";
    lua_newtable(ioState);
    const auto* start = reinterpret_cast<const unsigned char*>(iBytes);
    sDecoder decoder{ioState, start + sizeof(kMagic), start + iLength, lua_gettop(ioState), 0, nullptr};
    const bool decoded = decodeValue(decoder, 0);
    if (decoded && decoder.fAt != decoder.fEnd)
        decoder.fFailure = "marshal.decode: trailing bytes after the value";
    if (decoder.fFailure != nullptr)
    {
        // Drops the reference table together with any half-built values.
        lua_settop(ioState, height);
        return decoder.fFailure;
    }
    // The result slides down into slot height + 1, so the caller sees exactly one new value.
    lua_remove(ioState, height + 1); // the reference table
    return nullptr;
}

// ---------------------------------------------------------------- entry points

int marshalEncode(lua_State* ioState)
{
    // Pads a missing argument with nil and drops extra ones, so encode() returns the encoding of
    // nil: the four magic bytes and one zero tag.
    lua_settop(ioState, 1);
    const sFailure failure = encodeToString(ioState, 1);
    if (failure.fReason != nullptr)
        return luaL_error(ioState, "%s%s", failure.fReason, failure.fDetail);
    return 1;
}

int marshalDecode(lua_State* ioState)
{
    size_t length = 0;
    const char* bytes = luaL_checklstring(ioState, 1, &length);
    const char* failure = decodeBytes(ioState, bytes, length);
    if (failure != nullptr)
        return luaL_error(ioState, "%s", failure);
    return 1;
}

int marshalClone(lua_State* ioState)
{
    lua_settop(ioState, 1);
    const sFailure failure = encodeToString(ioState, 1);
    if (failure.fReason != nullptr)
        return luaL_error(ioState, "%s%s", failure.fReason, failure.fDetail);
    size_t length = 0;
    // Slot 2 holds the string encodeToString pushed above the argument. It stays there while
    // decodeBytes runs, which keeps the bytes alive.
    const char* bytes = lua_tolstring(ioState, 2, &length);
    const char* decodeFailure = decodeBytes(ioState, bytes, length);
    if (decodeFailure != nullptr)
        return luaL_error(ioState, "%s", decodeFailure);
    return 1;
}

const luaL_Reg kMarshalFunctions[] = {
    {"encode", &marshalEncode},
    {"decode", &marshalDecode},
    {"clone", &marshalClone},
    {nullptr, nullptr},
};

} // namespace

void openMarshal(lua_State* ioState)
{
    lua_newtable(ioState);
    // With a null library name the functions go into the table on top of the stack, which
    // rawSetGlobal then pops, leaving the stack as it was.
    luaL_register(ioState, nullptr, kMarshalFunctions);
    rawSetGlobal(ioState, "marshal");
}

} // namespace Diluculum
