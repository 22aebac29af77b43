#pragma once
// The scripts' serialisation library, the global table `marshal`:
//   marshal.encode(value)  -> byte string
//   marshal.decode(bytes)  -> value
//   marshal.clone(value)   -> a deep copy (decode(encode(value)))
// Values are nil, booleans, numbers, strings and tables; a table that is
// reached twice (shared or cyclic) is written once and referenced after that,
// so the copy has the same shape. Metatables are not written.
//
// Functions, userdata and threads are refused in both directions: encoded
// bytes never carry code, so bytes from a file or a peer can never make the
// interpreter run anything. decode checks its input completely and fails with
// a script error ("marshal.decode: ...") on anything malformed, including
// precompiled chunks.
//
// Format: "PVM" and the version byte 1, then one value. A value is a tag byte:
// 0 nil, 1 false, 2 true, 3 number (8 bytes, IEEE double, little-endian),
// 4 string (32-bit little-endian length, then the bytes), 5 table (key/value
// pairs, then tag 6), 7 reference (32-bit little-endian index of an earlier
// table, counted from 0 in order of appearance).
#include <cstddef>

struct lua_State;

namespace Diluculum {

/// Registers the global `marshal` in the state.
void openMarshal(lua_State* ioState);

/// Deepest table nesting that encode and decode accept.
constexpr int kMaxMarshalDepth = 200;

} // namespace Diluculum
