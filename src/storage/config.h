// config.cfg (option toggles, daily article target) and table.cfg (the recent
// scene files), both fixed-size records in the record container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

#pragma pack(push, 1)
struct ConfigProfile {
  uint32_t major;         // version of the program that last saved the configuration
  uint32_t minor;
  uint32_t patch;
  uint8_t reserved0[136];
  uint8_t options[9];     // option toggles 0..8, each 0 or 1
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
  char reservedText0[32];    // shown in grey by the daily-target box when its field is empty
  char reservedText1[32];
  uint8_t reserved3[81];
};

struct RecentScene {
  uint8_t locked;  // 1: the scene file's header holds a password
  uint8_t inUse;   // 1: another running instance holds the scene file
  uint8_t reserved[2];
  char name[128];  // file name without folder and without ".dv4"
  char path[2048]; // full path of the scene file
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

// --- configuration ----------------------------------------------------------------
ConfigRecord& Config();
ConfigProfile& ActiveProfile();
// Resets the record to the new-file values (all 13 profiles alike).
void ResetConfig(ConfigRecord* config);
// Missing, short or unreadable config.cfg: new-file values, saved at once. Returns 0
// when the file was read, 1 when it was (re)created, negative when it could not
// be written.
int LoadConfig();
// Byte 0 = active profile, program version into the active profile, seal, write.
int SaveConfig();

// --- recent scene files ----------------------------------------------------------
RecentSceneTable& RecentScenes();
// A missing table.cfg is created from a zeroed record. A damaged one opens to an
// empty list (the file is left as it is until the next save). The count is bounded
// to 20. Returns 0 read, 1 created, negative on a damaged file.
int LoadRecentScenes();
int SaveRecentScenes();  // always 0
// Blanks entries whose file is gone, packs the rest to the front and saves when
// anything was blanked. Returns the number of entries removed.
int PruneRecentScenes();
int FindRecentScene(const char* path);  // index or -1
// Appends, or overwrites entry 19 when the list is full. name loses its last four
// characters (".dv4"). Does not save. Returns the index.
int AddRecentScene(const char* name, const char* path);
// Puts the entry first, the other non-empty entries after it in their order, and
// saves. Index 0 or fewer than two entries: nothing happens.
void MoveRecentSceneToTop(int index);
// Start-up examination of every entry: in-use flag from IsSceneFileInUse, locked
// flag from the header's password. Does not save.
void ExamineRecentScenes();

}  // namespace kv
