/*
 * Turns a stamp (a kind, a date and time, and a serial) into the path of its file under the scene
 * folder, and draws new stamps from the clock and the shared serial generator. The path is
 * computed from the stamp's fields alone, so whoever keeps the stamp can find the file again.
 * FormatPath does the formatting for the three path functions, which differ in their side effects:
 * StampPath may create folders, StampReadPath touches nothing on disk, and StampPathMigrating may
 * rename a file. The forms without a state use the current one.
 */
#include "storage/stamp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/encoding.h"
#include "platform/files.h"
#include "storage/clock.h"
#include "storage/serial.h"
#include "storage/storage_state.h"

namespace kv {
namespace {

// Sub-folder of the scene folder for a kind's dated folders, or null.
const char* DatedRoot(int kind) {
  if (kind == kKindScene) return "0/frame/";
  if (IsFragmentKind(kind)) return "1/case/";
  if (kind == kKindImage) return "1/img/";
  return nullptr;
}

// Makes the year, month and day folders one level at a time, extending the same buffer. A path
// that would not fit ends the work before a cut-off name could be created.
void MakeFoldersForKind(const std::string& s, int kind, const Stamp* stamp) {
  if (s.empty() || !stamp) return;
  // Frame lists lie directly in 0/frame/, with the date in the file name, so they need no dated
  // folders.
  if (kind == kKindFrameList) {
    MakeFolder(s + "0/frame/");
    return;
  }
  const char* sub = DatedRoot(kind);
  if (!sub) return;
  char path[kPathSize];
  int n = std::snprintf(path, sizeof path, "%s%s%04u/", s.c_str(), sub, unsigned{stamp->year});
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
  MakeFolder(path);
  size_t len = static_cast<size_t>(n);
  n = std::snprintf(path + len, sizeof path - len, "%02u/", unsigned{stamp->month});
  if (n < 0 || len + static_cast<size_t>(n) >= sizeof path) return;
  MakeFolder(path);
  len += static_cast<size_t>(n);
  n = std::snprintf(path + len, sizeof path - len, "%02u/", unsigned{stamp->day});
  if (n < 0 || len + static_cast<size_t>(n) >= sizeof path) return;
  MakeFolder(path);
}

// Formats the path of kind/stamp with the given fragment extension. Returns a
// path code; the buffer is never cut: a path that does not fit gives
// kPathTooLong and an empty string.
int FormatPath(const std::string& s, int kind, const Stamp* stamp, int body, const char* fragmentExt, char* out,
               size_t outSize, bool* known) {
  *known = true;
  // Without this test the result would be a path relative to the working directory. It comes
  // before the kind is looked at, so an unknown kind also gives kPathNoScene here, with *known
  // still true.
  if (s.empty()) {
    out[0] = 0;
    return kPathNoScene;
  }
  unsigned y = stamp->year, mo = stamp->month, d = stamp->day, h = stamp->hour, mi = stamp->minute, se = stamp->second,
           serial = stamp->serial;
  int n;
  if (kind == kKindFrameList) {
    n = std::snprintf(out, outSize, "%s%s%04u_%02u_%02u_%02u%02u%02u_%08X", s.c_str(), "0/frame/", y, mo, d, h, mi, se,
                      serial);
  } else if (kind == kKindScene) {
    // For example, 2024-03-05 07:08:09 with serial 0x1A2B gives
    // 0/frame/2024/03/05/07_08_09_00001A2B.frame.
    n = std::snprintf(out, outSize, "%s%s%04u/%02u/%02u/%02u_%02u_%02u_%08X.frame", s.c_str(), "0/frame/", y, mo, d, h,
                      mi, se, serial);
  } else if (IsFragmentKind(kind)) {
    n = std::snprintf(out, outSize, "%s%s%04u/%02u/%02u/%02u_%02u_%02u_%08X%s%s", s.c_str(), "1/case/", y, mo, d, h, mi,
                      se, serial, body == 1 ? "_BODY" : "", fragmentExt);
  } else if (kind == kKindImage) {
    n = std::snprintf(out, outSize, "%s%s%04u/%02u/%02u/%02u_%02u_%02u_%08X.jpg", s.c_str(), "1/img/", y, mo, d, h, mi,
                      se, serial);
  } else {
    *known = false;
    out[0] = 0;
    return kPathOk;
  }
  // snprintf returns the full length without the terminator, so a result equal to outSize is
  // already cut.
  if (n < 0 || static_cast<size_t>(n) >= outSize) {
    out[0] = 0;
    return kPathTooLong;
  }
  return kPathOk;
}

}  // namespace

Stamp MakeStamp(int kind) { return MakeStamp(Storage(), kind); }

Stamp MakeStamp(StorageState& state, int kind) {
  LocalTime t = LocalNow();
  int32_t serial = NextSerial(state);
  Stamp st{};
  st.kind = static_cast<uint16_t>(kind);
  st.zero = 0;
  st.second = static_cast<uint8_t>(t.second);
  // Only the low 16 bits are kept: 0x12345678 becomes 0x5678 and appears in file names as
  // 00005678. Stamps of one kind and second differ only by these bits.
  st.serial = static_cast<uint16_t>(serial & 0xFFFF);
  st.year = static_cast<uint16_t>(t.year);
  st.month = static_cast<uint8_t>(t.month);
  st.day = static_cast<uint8_t>(t.day);
  st.hour = static_cast<uint8_t>(t.hour);
  st.minute = static_cast<uint8_t>(t.minute);
  return st;
}

void MakeStampFolders(const Stamp* stamp) { MakeStampFolders(Storage(), stamp); }
void MakeStampFolders(const StorageState& state, const Stamp* stamp) {
  // The kind comes from the stamp itself here, while the path functions take it as an argument.
  if (stamp) MakeFoldersForKind(state.scene.sceneFolder, stamp->kind, stamp);
}

int StampPath(int kind, const Stamp* stamp, int body, char* out, size_t outSize) {
  return StampPath(Storage(), kind, stamp, body, out, outSize);
}
int StampPath(const StorageState& state, int kind, const Stamp* stamp, int body, char* out, size_t outSize) {
  if (!out || outSize == 0) return kPathNoBuffer;
  out[0] = 0;
  if (!stamp) return kPathNoStamp;
  const std::string& s = state.scene.sceneFolder;
  // Scene and frame list folders are not made here; MakeStampFolders does that.
  if (IsFragmentKind(kind) || kind == kKindImage) MakeFoldersForKind(s, kind, stamp);
  bool known = false;
  // An unknown kind gives kPathOk with an empty string, unlike in StampReadPath.
  return FormatPath(s, kind, stamp, body, ".case", out, outSize, &known);
}

int StampReadPath(int kind, const Stamp* stamp, int body, char* out, size_t outSize) {
  return StampReadPath(Storage(), kind, stamp, body, out, outSize);
}
int StampReadPath(const StorageState& state, int kind, const Stamp* stamp, int body, char* out, size_t outSize) {
  if (!out || outSize == 0) return kPathNoBuffer;
  out[0] = 0;
  if (!stamp) return kPathNoStamp;
  bool known = false;
  int rc = FormatPath(state.scene.sceneFolder, kind, stamp, body, ".case", out, outSize, &known);
  return known ? rc : kPathUnknownKind;
}

int StampPathMigrating(int kind, const Stamp* stamp, int body, char* out, size_t outSize) {
  return StampPathMigrating(Storage(), kind, stamp, body, out, outSize);
}
int StampPathMigrating(const StorageState& state, int kind, const Stamp* stamp, int body, char* out, size_t outSize) {
  if (!out || outSize == 0) return kPathNoBuffer;
  out[0] = 0;
  if (!stamp) return kPathNoStamp;
  const std::string& s = state.scene.sceneFolder;
  // Only reads follow: folders that are missing hold nothing to read, so none are
  // made here.
  if (!IsFragmentKind(kind)) {
    bool known = false;
    int rc = FormatPath(s, kind, stamp, body, ".case", out, outSize, &known);
    return known ? rc : kPathUnknownKind;
  }
  // Both extensions have the same length, so the legacy path is exactly as long as the one written
  // to out.
  char legacy[kPathSize * 2];
  bool known = false;
  int rc = FormatPath(s, kind, stamp, body, ".pass", legacy, sizeof legacy, &known);
  if (rc != kPathOk) return rc;
  rc = FormatPath(s, kind, stamp, body, ".case", out, outSize, &known);
  if (rc != kPathOk) return rc;
  if (!PathExists(legacy)) return 0;
  // Legacy name: give it the ".case" name, but never replace an existing ".case"
  // file (plain rename would overwrite it on this platform).
  RenameNoReplace(legacy, out);
  return 1;
}

// Any path code other than kPathOk becomes an empty string. Going through StampPath, it also
// creates the dated folders of fragments and images.
std::string StampPathString(int kind, const Stamp& stamp, int body) {
  char buf[kPathSize];
  if (StampPath(kind, &stamp, body, buf, sizeof buf) != kPathOk) return std::string();
  return buf;
}

}  // namespace kv
