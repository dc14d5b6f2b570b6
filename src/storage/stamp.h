// Stamps: the 16-byte identity of every stored object and the file name it gives
// in the scene folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

struct StorageState;

#pragma pack(push, 1)
struct Stamp {
  uint16_t kind;    // StampKind
  uint8_t zero;     // always 0
  uint8_t second;   // 0..59, local time
  uint16_t serial;  // low 16 bits of a serial-generator value
  uint16_t order;   // display position 1..n, only inside a scene's fragment list
  uint16_t spare;   // not interpreted
  uint16_t year;
  uint8_t month;  // 1..12
  uint8_t day;    // 1..31
  uint8_t hour;
  uint8_t minute;
};
#pragma pack(pop)
static_assert(sizeof(Stamp) == 16);
static_assert(offsetof(Stamp, second) == 3);
static_assert(offsetof(Stamp, serial) == 4);
static_assert(offsetof(Stamp, order) == 6);
static_assert(offsetof(Stamp, year) == 10);
static_assert(offsetof(Stamp, month) == 12);
static_assert(offsetof(Stamp, minute) == 15);

enum StampKind : int {
  kKindFrameList = 1,
  kKindScene = 0x7FF1,
  kKindFragmentFirst = 101,  // fragment kinds 101..108 and 110
  kKindImage = 109,
  kKindFragmentLast = 110,
  kKindFreeSlot = 0x8000,  // a free slot in a frame's scene list
  kKindNow = 0xFFFF,       // date comparisons only, never stored
};

inline bool IsFragmentKind(int kind) {
  return kind >= kKindFragmentFirst && kind <= kKindFragmentLast && kind != kKindImage;
}

// Result codes of the path builders.
enum : int {
  kPathOk = 0,
  kPathNoBuffer = -1,
  kPathNoStamp = -2,
  kPathUnknownKind = -3,  // StampPathMigrating only (StampPath gives 0 and an empty path)
  kPathTooLong = -4,      // the path would not fit the buffer; nothing is cut
  kPathNoScene = -5,      // no scene folder is set
};

// Reads the local time, advances the serial generator once and fills kind, byte 2,
// second, serial, year, month, day, hour, minute. Bytes 6..9 are left 0.
Stamp MakeStamp(int kind);
Stamp MakeStamp(StorageState& state, int kind);

// The forms without a state work on the current one (storage_state.h).
//
// Path of the object inside the current scene folder, written into out (outSize
// bytes, normally kPathSize). body = 1 adds "_BODY" for fragment kinds. For fragment
// and image kinds the dated folders are created first. An unknown kind gives 0 and
// an empty path.
int StampPath(int kind, const Stamp* stamp, int body, char* out, size_t outSize);
int StampPath(const StorageState& state, int kind, const Stamp* stamp, int body, char* out, size_t outSize);
// As StampPath for loading and checking: for a fragment kind a legacy ".pass" file
// is renamed to ".case" first (code 1); otherwise code 0. Unknown kind: -3.
int StampPathMigrating(int kind, const Stamp* stamp, int body, char* out, size_t outSize);
int StampPathMigrating(const StorageState& state, int kind, const Stamp* stamp, int body, char* out, size_t outSize);
// The path StampPath gives, for reading: no folder is made and nothing renamed.
// Unknown kind: -3.
int StampReadPath(int kind, const Stamp* stamp, int body, char* out, size_t outSize);
int StampReadPath(const StorageState& state, int kind, const Stamp* stamp, int body, char* out, size_t outSize);
// Creates the dated folders of a stamp (by its own kind) under the scene folder.
void MakeStampFolders(const Stamp* stamp);
void MakeStampFolders(const StorageState& state, const Stamp* stamp);

// Convenience forms returning "" on any failure.
std::string StampPathString(int kind, const Stamp& stamp, int body);

}  // namespace kv
