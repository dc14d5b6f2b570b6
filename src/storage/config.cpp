/*
 * Holds the configuration and the recent scene list as fixed-size records in Storage() and moves
 * them to and from their sealed files. Loading opens the bytes into a local record and copies it
 * over on success; otherwise the shared record gets new or zeroed values. Saving first checks what
 * stands under the file name, so a folder or device is not replaced. A report flag per file keeps
 * repeated save failures to one log line. PruneRecentScenes and MoveRecentSceneToTop save their
 * changes themselves, while AddRecentScene and ExamineRecentScenes leave that to the caller.
 */
#include "storage/config.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/log.h"
#include "storage/container.h"
#include "storage/gbk_text.h"
#include "storage/scene_file.h"
#include "storage/storage_state.h"
#include "storage/workspace.h"

namespace kv {
namespace {
const char* KindText(SettingsFileRead kind) {
  return kind == SettingsFileRead::kFolder ? "a folder" : "not a regular file";
}

// A missing, overlong or unreadable file does not count here, so a save may still create or
// replace it.
bool Unwritable(SettingsFileRead kind) {
  return kind == SettingsFileRead::kFolder || kind == SettingsFileRead::kNotRegular;
}

// One blank text is enough: an entry with a path but no name is also dropped when the list is
// packed or reordered.
bool EntryEmpty(const RecentScene& e) { return e.name[0] == 0 || e.path[0] == 0; }

// A damaged or foreign table can carry texts without their zero; keep every text
// field terminated inside its own bytes so readers never run past it.
void TerminateEntry(RecentScene* e) {
  e->name[sizeof e->name - 1] = 0;
  e->path[sizeof e->path - 1] = 0;
}
}  // namespace

ConfigRecord& Config() { return Storage().config; }
ConfigProfile& ActiveProfile() { return Storage().config.profiles[kActiveProfile]; }

void ResetConfig(ConfigRecord* c) {
  // Zeroing first gives the reserved bytes a defined value too, since the whole record is sealed
  // and written.
  std::memset(c, 0, sizeof *c);
  c->activeProfile = kActiveProfile;
  // Toggles 0, 2, 7 and 8 start on, so kOptionHighPerformance is on and kOptionQuickCreate is off.
  static const uint8_t kOptions[9] = {1, 0, 1, 0, 0, 0, 0, 1, 1};
  for (ConfigProfile& p : c->profiles) {
    p.major = 0;
    p.minor = 0;
    p.patch = 1;
    std::memcpy(p.options, kOptions, sizeof kOptions);
  }
  c->dailyTarget = 20;
  c->dailyTargetBound = 200;
}

int LoadConfig() {
  StorageState& s = Storage();
  const std::string& path = Workspace().configCfg;
  constexpr size_t kRecord = sizeof(ConfigRecord);
  // Cleared before anything can fail, so that a save made by this load can report its own failure.
  s.configSaveReported = false;
  std::vector<uint8_t> bytes;
  const SettingsFileRead read = ReadSettingsFile(path, SealedSize(kRecord), &bytes);
  switch (read) {
    case SettingsFileRead::kMissing: ResetConfig(&s.config); return SaveConfig() == 0 ? 1 : -1;
    case SettingsFileRead::kFolder:
    case SettingsFileRead::kNotRegular:
      KV_LOG_WARN(
          "config.cfg is %s: the configuration runs on new values and is not saved this run "
          "(move it away to keep the settings)",
          KindText(read));
      // The warning above counts as the report; later saves that fail stay silent until one
      // succeeds.
      s.configSaveReported = true;
      ResetConfig(&s.config);
      return -3;
    case SettingsFileRead::kTooLong:
      KV_LOG_WARN("config.cfg is damaged (longer than %zu bytes); the configuration starts from new values",
                  SealedSize(kRecord));
      ResetConfig(&s.config);
      return -2;
    case SettingsFileRead::kReadFailed:
      KV_LOG_WARN("config.cfg cannot be read; the configuration starts from new values");
      ResetConfig(&s.config);
      return -2;
    case SettingsFileRead::kOk: break;
  }
  // The limit is the plain record size, 4096, not the sealed 4376. A file of 4000 bytes is
  // replaced here at once, while one of 4200 goes on to OpenRecord, fails there and stays on disk
  // until the next save.
  if (bytes.size() < kRecord) {
    // Empty or cut short: new values, written at once.
    KV_LOG_WARN("config.cfg is damaged (%zu of %zu bytes); the configuration starts from new values", bytes.size(),
                SealedSize(kRecord));
    ResetConfig(&s.config);
    return SaveConfig() == 0 ? 1 : -1;
  }
  // Left uninitialised because OpenRecord fills all of it on success, and on any other result it
  // is not read.
  ConfigRecord loaded;
  const int rc = OpenRecord(bytes.data(), bytes.size(), &loaded, sizeof loaded);
  if (rc != kContainerOk) {
    // The next save replaces it.
    KV_LOG_WARN("config.cfg is damaged (%zu bytes, does not open: %d); the configuration starts from new values",
                bytes.size(), rc);
    ResetConfig(&s.config);
    return -2;
  }
  s.config = loaded;
  return 0;
}

int SaveConfig() {
  StorageState& s = Storage();
  // The profile index and the version are stamped on every save, so whatever a loaded file held
  // there is overwritten before sealing.
  s.config.activeProfile = kActiveProfile;
  ProgramVersion v = CurrentProgramVersion();
  ActiveProfile().major = v.major;
  ActiveProfile().minor = v.minor;
  ActiveProfile().patch = v.patch;
  const std::string& path = Workspace().configCfg;
  // Asked afresh at each save rather than remembered from the load, so saving resumes once the
  // obstacle is gone.
  const SettingsFileRead kind = SettingsFileKind(path);
  // Only a regular file (or nothing) is replaced.
  const int rc = Unwritable(kind) ? -3 : SaveRecordFile(path, &s.config, sizeof s.config);
  if (rc == 0) {
    s.configSaveReported = false;
    return 0;
  }
  if (!s.configSaveReported) {
    if (Unwritable(kind))
      KV_LOG_WARN("config.cfg is %s: the configuration is not saved", KindText(kind));
    else
      KV_LOG_WARN("config.cfg could not be written (%d): the configuration is not saved", rc);
    s.configSaveReported = true;
  }
  return rc;
}

RecentSceneTable& RecentScenes() { return Storage().recent; }

int LoadRecentScenes() {
  StorageState& s = Storage();
  const std::string& path = Workspace().tableCfg;
  s.tableSaveReported = false;
  std::vector<uint8_t> bytes;
  const SettingsFileRead read = ReadSettingsFile(path, SealedSize(sizeof s.recent), &bytes);
  if (read == SettingsFileRead::kMissing) {
    std::memset(&s.recent, 0, sizeof s.recent);
    SaveRecentScenes();
    return 1;
  }
  if (Unwritable(read)) {
    KV_LOG_WARN(
        "table.cfg is %s: the recent scene list starts empty and is not saved this run "
        "(move it away to keep the list)",
        KindText(read));
    // Set after the warning so that SaveRecentScenes does not report the same obstacle again.
    s.tableSaveReported = true;
    std::memset(&s.recent, 0, sizeof s.recent);
    return -2;
  }
  RecentSceneTable loaded;
  // Read failures are turned into container codes so that one branch below handles them all.
  // OpenRecord runs only for kOk, because the other outcomes give no complete file to open.
  const int rc = read == SettingsFileRead::kOk        ? OpenRecord(bytes.data(), bytes.size(), &loaded, sizeof loaded)
                 : read == SettingsFileRead::kTooLong ? kContainerBadTrailer
                                                      : kContainerNoFile;
  if (rc != kContainerOk) {
    KV_LOG_WARN("table.cfg cannot be opened (%d); starting with an empty list", rc);
    std::memset(&s.recent, 0, sizeof s.recent);
    return -1;
  }
  s.recent = loaded;
  // The count comes from the file and may exceed the array: a stored 25 becomes 20, which keeps
  // loops over the entries inside the table.
  if (s.recent.count > kMaxRecentScenes) s.recent.count = kMaxRecentScenes;
  for (RecentScene& e : s.recent.entries) TerminateEntry(&e);
  return 0;
}

int SaveRecentScenes() {
  StorageState& s = Storage();
  const std::string& path = Workspace().tableCfg;
  const SettingsFileRead kind = SettingsFileKind(path);
  // Only a regular file (or nothing) is replaced.
  const int rc = Unwritable(kind) ? -3 : SaveRecordFile(path, &s.recent, sizeof s.recent);
  if (rc == 0) {
    s.tableSaveReported = false;
  } else if (!s.tableSaveReported) {
    if (Unwritable(kind))
      KV_LOG_WARN("table.cfg is %s: the recent scene list is not saved", KindText(kind));
    else
      KV_LOG_WARN("table.cfg could not be written (%d)", rc);
    s.tableSaveReported = true;
  }
  return 0;
}

int PruneRecentScenes() {
  StorageState& s = Storage();
  // Bounded again here because RecentScenes() hands out a modifiable reference, so the count may
  // have changed since the load.
  uint32_t count = s.recent.count > kMaxRecentScenes ? kMaxRecentScenes : s.recent.count;
  int removed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    RecentScene& e = s.recent.entries[i];
    // An entry whose path is already blank is not counted as removed; it disappears only when the
    // packing below runs for another entry.
    if (e.path[0] != 0 && !FileExists(e.path)) {
      e.name[0] = 0;
      e.path[0] = 0;
      std::memset(e.name, 0, sizeof e.name);
      std::memset(e.path, 0, sizeof e.path);
      ++removed;
    }
  }
  if (removed == 0) return 0;
  // Packing into a zeroed table leaves nothing of the old entries behind the kept ones. With A, a
  // vanished B and C, the result is A, C, a count of 2 and a return value of 1.
  RecentSceneTable packed{};
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count && kept < kMaxRecentScenes; ++i) {
    if (!EntryEmpty(s.recent.entries[i])) packed.entries[kept++] = s.recent.entries[i];
  }
  packed.count = kept;
  s.recent = packed;
  SaveRecentScenes();
  return removed;
}

int FindRecentScene(const char* path) {
  StorageState& s = Storage();
  if (!path) return -1;
  uint32_t count = s.recent.count > kMaxRecentScenes ? kMaxRecentScenes : s.recent.count;
  size_t len = std::strlen(path);
  // A path this long cannot have been stored, as AddRecentScene refuses it by the same limit.
  if (len >= sizeof(RecentScene::path)) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    const char* p = s.recent.entries[i].path;
    // Lengths are compared first, so a stored path that merely begins with the wanted one does not
    // match. The comparison is by bytes, so another spelling or letter case of the same file is a
    // different entry.
    if (FieldLength(p, sizeof s.recent.entries[i].path) == len && std::memcmp(p, path, len) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

int AddRecentScene(const char* name, const char* path) {
  StorageState& s = Storage();
  if (!path || std::strlen(path) >= sizeof(RecentScene::path)) return -1;  // never cut a path
  if (!name) name = "";
  int index;
  // With 5 entries the new one gets index 5 and the count becomes 6; with 20 the count stays and
  // index 19 is overwritten.
  if (s.recent.count < kMaxRecentScenes) {
    index = static_cast<int>(s.recent.count);
    ++s.recent.count;
  } else {
    s.recent.count = kMaxRecentScenes;
    index = kMaxRecentScenes - 1;
  }
  RecentScene& e = s.recent.entries[index];
  // Clears the flags of an overwritten entry and supplies the terminating zero for the name copied
  // below. name and path must therefore not point into this slot.
  std::memset(&e, 0, sizeof e);
  // Drop the last four characters (".dv4"), counted as GBK characters.
  size_t keep = GbkStartOfLastChars(name, 4);
  // The ending itself is not checked; whatever the last four characters are, they go. "scene.dv4"
  // keeps 5 bytes, and a longer name is limited to 127 so that the final byte stays zero.
  size_t n = GbkFitLength(std::string_view(name, keep), sizeof e.name - 1);
  std::memcpy(e.name, name, n);
  CopyGbkField(e.path, sizeof e.path, path);
  return index;
}

void MoveRecentSceneToTop(int index) {
  StorageState& s = Storage();
  uint32_t count = s.recent.count > kMaxRecentScenes ? kMaxRecentScenes : s.recent.count;
  // The sign is tested before the cast, as a negative index would turn into a huge unsigned one.
  if (index <= 0 || count < 2 || static_cast<uint32_t>(index) >= count) return;
  // Built in a second table because shifting in place would overwrite entries not yet copied.
  // Index 2 of A, B, C, D gives C, A, B, D.
  RecentSceneTable moved{};
  moved.count = s.recent.count;
  moved.entries[0] = s.recent.entries[index];
  uint32_t k = 1;
  for (uint32_t i = 0; i < count && k < kMaxRecentScenes; ++i) {
    if (static_cast<int>(i) == index || EntryEmpty(s.recent.entries[i])) continue;
    moved.entries[k++] = s.recent.entries[i];
  }
  s.recent = moved;
  SaveRecentScenes();
}

void ExamineRecentScenes() {
  StorageState& s = Storage();
  uint32_t count = s.recent.count > kMaxRecentScenes ? kMaxRecentScenes : s.recent.count;
  for (uint32_t i = 0; i < count; ++i) {
    RecentScene& e = s.recent.entries[i];
    // A blank entry is passed over without ending the examination.
    if (e.path[0] == 0) continue;
    e.inUse = IsSceneFileInUse(e.path) ? 1 : 0;
    // A file that does not open for update ends the examination; the entries from
    // here on keep the flags table.cfg gave them (the start page asks again before
    // it refuses one as in use).
    if (!OpensForUpdate(e.path)) break;
    SceneFileHeader header;
    // A header that cannot be read clears the flag instead of keeping the stored one.
    e.locked = (ReadSceneFileHeader(e.path, &header) == 0 && HasScenePassword(header)) ? 1 : 0;
  }
}

}  // namespace kv
