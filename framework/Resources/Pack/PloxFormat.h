#pragma once
// Fixed values of the ".plox" pack container.
#include <cstdint>

namespace PloxFormat {

constexpr uint32_t kMagic = 0x192CE3F7u;
/// Upper bound of the table-of-contents area.
constexpr uint32_t kMaxTableSize = 10000000u;
constexpr uint32_t kMaxNameLength = 10000u;
/// Attribute bit of an entry that holds a nested pack.
constexpr uint32_t kAttributeSubPack = 16u;
/// Bytes of an entry record before its name.
constexpr uint32_t kRecordFixedSize = 56u;
/// Stage letters: checked at open, checked at the end, scrambled.
constexpr char kStageCrcEager = 'C';
constexpr char kStageCrcLazy = 'c';
constexpr char kStageScramble = 'x';
/// Longest stage string a reader accepts: real packs use two or three
/// letters, and every letter is one more stream in the reading chain.
constexpr int kMaxStages = 16;
/// Deepest nesting of packs a reader opens.
constexpr int kMaxNesting = 32;

} // namespace PloxFormat
