// config.cfg (option toggles, daily article target) and table.cfg (the recent
// scene files), both fixed-size records in the record container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kv {

#pragma pack(push, 1)
struct ConfigProfile {
  uint32_t major;  // version of the program that last saved the configuration
  uint32_t minor;
  uint32_t patch;
  uint8_t reserved0[136];
  uint8_t options[9];  // option toggles 0..8, each 0 or 1
  uint8_t reserved1[143];
};

struct ConfigRecord {
  uint8_t activeProfile;  // always 7
  uint8_t reserved0;
  ConfigProfile profiles[13];  // only profile 7 is used
  uint8_t reserved1[25];
  int64_t dailyTarget;       // daily article target
  int64_t dailyTargetBound;  // its upper bound; the main window sets 9,999
  uint8_t reserved2[8];
  char reservedText0[32];  // shown in grey by the daily-target box when its field is empty
  char reservedText1[32];
  uint8_t reserved3[81];
};

struct RecentScene {
  uint8_t locked;  // 1: the scene file's header holds a password
  uint8_t inUse;   // 1: another running instance holds the scene file
  uint8_t reserved[2];
  char name[128];   // file name without folder and without ".dv4"
  char path[2048];  // full path of the scene file
};

struct RecentSceneTable {
  uint32_t count;  // 0..20
  RecentScene entries[20];
};
#pragma pack(pop)

static_assert(sizeof(ConfigProfile) == 300);
static_assert(offsetof(ConfigProfile, options) == 148);
static_assert(offsetof(ConfigProfile, reserved1) == 157);
static_assert(sizeof(ConfigRecord) == 4096);
static_assert(offsetof(ConfigRecord, profiles) == 2);
static_assert(offsetof(ConfigRecord, reserved1) == 3902);
static_assert(offsetof(ConfigRecord, dailyTarget) == 3927);
static_assert(offsetof(ConfigRecord, dailyTargetBound) == 3935);
static_assert(offsetof(ConfigRecord, reservedText0) == 3951);
static_assert(offsetof(ConfigRecord, reservedText1) == 3983);
static_assert(offsetof(ConfigRecord, reserved3) == 4015);
static_assert(sizeof(RecentScene) == 2180);
static_assert(offsetof(RecentScene, name) == 4);
static_assert(offsetof(RecentScene, path) == 132);
static_assert(sizeof(RecentSceneTable) == 43604);

inline constexpr int kActiveProfile = 7;
inline constexpr int kMaxRecentScenes = 20;
// Option toggle bytes of a profile.
enum : int {
  kOptionHighPerformance = 2,  // "高性能模式"
  kOptionQuickCreate = 4,      // "快速建立元素": Ctrl+N creates a fragment without asking
};

// --- settings files ------------------------------------------------------------------
// config.cfg, table.cfg and service.cfg are read only when they are regular files.
// Anything else under such a name (a folder, a FIFO, a device) is never read, never
// waited on and never replaced (ReadSettingsFile, SettingsFileKind in platform/files.h).

// --- configuration ----------------------------------------------------------------
ConfigRecord& Config();
ConfigProfile& ActiveProfile();
// Resets the record to the new-file values (all 13 profiles alike).
void ResetConfig(ConfigRecord* config);
// Missing config.cfg: new-file values, saved at once. Returns 0 when the file was
// read, 1 when it was (re)created, negative when it could not be written or read.
// A damaged one (empty, cut short, of the wrong size or not opening) is reported,
// and the configuration starts from new values; a short one is replaced at once
// (returns 1), one of the full size at the next save (returns -2). Anything but a
// regular file under the name is reported once and left alone: the configuration
// runs on new values and is not saved this run (returns -3).
[[nodiscard]] int LoadConfig();
// Byte 0 = active profile, program version into the active profile, seal, write.
// Returns 0, or negative when the file could not be written; a failure is reported
// the first time it happens after a successful save (or the load's report).
[[nodiscard]] int SaveConfig();

// --- recent scene files ----------------------------------------------------------
RecentSceneTable& RecentScenes();
// A missing table.cfg is created from a zeroed record. A damaged one opens to an
// empty list (the file is left as it is until the next save). The count is bounded
// to 20. Anything but a regular file under the name is reported and left alone: the
// list starts empty and is not saved this run. Returns 0 read, 1 created, negative
// on a damaged file or one that is not a regular file.
[[nodiscard]] int LoadRecentScenes();
int SaveRecentScenes();  // always 0
// Blanks entries whose file is gone, packs the rest to the front and saves when
// anything was blanked. Returns the number of entries removed.
int PruneRecentScenes();
[[nodiscard]] int FindRecentScene(const char* path);  // index or -1
// Appends, or overwrites entry 19 when the list is full. name loses its last four
// characters (".dv4"). Does not save. Returns the index.
int AddRecentScene(const char* name, const char* path);
// Puts the entry first, the other non-empty entries after it in their order, and
// saves. Index 0 or fewer than two entries: nothing happens.
void MoveRecentSceneToTop(int index);
// Start-up examination of the entries in order: the in-use flag from
// IsSceneFileInUse; then, when the scene file opens for update, the locked flag from
// its header's password. The first file that does not open for update ends the
// examination: its locked flag and both flags of the entries after it stay as
// stored in table.cfg.
// Does not save.
void ExamineRecentScenes();

}  // namespace kv
