#include "storage/config.h"

#include <cstring>
#include <vector>

#include "platform/log.h"
#include "storage/container.h"
#include "storage/file_io.h"
#include "storage/gbk_text.h"
#include "storage/scene_file.h"
#include "storage/workspace.h"

namespace kv {
namespace {
ConfigRecord g_config{};
RecentSceneTable g_recent{};

bool EntryEmpty(const RecentScene& e) { return e.name[0] == 0 || e.path[0] == 0; }

// A damaged or foreign table can carry texts without their zero; keep every text
// field terminated inside its own bytes so readers never run past it.
void TerminateEntry(RecentScene* e) {
  e->name[sizeof e->name - 1] = 0;
  e->path[sizeof e->path - 1] = 0;
}
}  // namespace

ConfigRecord& Config() { return g_config; }
ConfigProfile& ActiveProfile() { return g_config.profiles[kActiveProfile]; }

void ResetConfig(ConfigRecord* c) {
  std::memset(c, 0, sizeof *c);
  c->activeProfile = kActiveProfile;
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
  const std::string& path = Workspace().configCfg;
  // A missing or short file (shorter than the bare record) starts from new values.
  long long size = FileSize(path);
  int result = 0;
  if (size < static_cast<long long>(sizeof(ConfigRecord))) {
    ResetConfig(&g_config);
    if (SaveConfig() != 0) return -1;
    result = 1;
  }
  ConfigRecord loaded;
  int rc = LoadRecordFile(path, &loaded, sizeof loaded);
  if (rc != kContainerOk) {
    // Damaged: run with new values; the next save replaces the file.
    KV_LOG_WARN("config.cfg cannot be opened (%d); using new values", rc);
    ResetConfig(&g_config);
    return -2;
  }
  g_config = loaded;
  return result;
}

int SaveConfig() {
  g_config.activeProfile = kActiveProfile;
  ProgramVersion v = CurrentProgramVersion();
  ActiveProfile().major = v.major;
  ActiveProfile().minor = v.minor;
  ActiveProfile().patch = v.patch;
  return SaveRecordFile(Workspace().configCfg, &g_config, sizeof g_config);
}

RecentSceneTable& RecentScenes() { return g_recent; }

int LoadRecentScenes() {
  const std::string& path = Workspace().tableCfg;
  int result = 0;
  if (!FileExists(path)) {
    std::memset(&g_recent, 0, sizeof g_recent);
    SaveRecentScenes();
    result = 1;
  }
  RecentSceneTable loaded;
  int rc = LoadRecordFile(path, &loaded, sizeof loaded);
  if (rc != kContainerOk) {
    KV_LOG_WARN("table.cfg cannot be opened (%d); starting with an empty list", rc);
    std::memset(&g_recent, 0, sizeof g_recent);
    return -1;
  }
  g_recent = loaded;
  if (g_recent.count > kMaxRecentScenes) g_recent.count = kMaxRecentScenes;
  for (RecentScene& e : g_recent.entries) TerminateEntry(&e);
  return result;
}

int SaveRecentScenes() {
  int rc = SaveRecordFile(Workspace().tableCfg, &g_recent, sizeof g_recent);
  if (rc != 0) KV_LOG_WARN("table.cfg could not be written (%d)", rc);
  return 0;
}

int PruneRecentScenes() {
  uint32_t count = g_recent.count > kMaxRecentScenes ? kMaxRecentScenes : g_recent.count;
  int removed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    RecentScene& e = g_recent.entries[i];
    if (e.path[0] != 0 && !FileExists(e.path)) {
      e.name[0] = 0;
      e.path[0] = 0;
      std::memset(e.name, 0, sizeof e.name);
      std::memset(e.path, 0, sizeof e.path);
      ++removed;
    }
  }
  if (removed == 0) return 0;
  RecentSceneTable packed{};
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count && kept < kMaxRecentScenes; ++i) {
    if (!EntryEmpty(g_recent.entries[i])) packed.entries[kept++] = g_recent.entries[i];
  }
  packed.count = kept;
  g_recent = packed;
  SaveRecentScenes();
  return removed;
}

int FindRecentScene(const char* path) {
  if (!path) return -1;
  uint32_t count = g_recent.count > kMaxRecentScenes ? kMaxRecentScenes : g_recent.count;
  size_t len = std::strlen(path);
  if (len >= sizeof(RecentScene::path)) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    const char* p = g_recent.entries[i].path;
    if (FieldLength(p, sizeof g_recent.entries[i].path) == len && std::memcmp(p, path, len) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

int AddRecentScene(const char* name, const char* path) {
  if (!path || std::strlen(path) >= sizeof(RecentScene::path)) return -1;  // never cut a path
  if (!name) name = "";
  int index;
  if (g_recent.count < kMaxRecentScenes) {
    index = static_cast<int>(g_recent.count);
    ++g_recent.count;
  } else {
    g_recent.count = kMaxRecentScenes;
    index = kMaxRecentScenes - 1;
  }
  RecentScene& e = g_recent.entries[index];
  std::memset(&e, 0, sizeof e);
  // Drop the last four characters (".dv4"), counted as GBK characters.
  size_t len = std::strlen(name);
  std::vector<size_t> starts;
  for (size_t i = 0; i < len;) {
    starts.push_back(i);
    i += (IsGbkLead(static_cast<unsigned char>(name[i])) && i + 1 < len) ? 2 : 1;
  }
  size_t keep = starts.size() > 4 ? starts[starts.size() - 4] : 0;
  size_t n = GbkFitLength(name, keep, sizeof e.name - 1);
  std::memcpy(e.name, name, n);
  CopyGbkField(e.path, sizeof e.path, path);
  return index;
}

void MoveRecentSceneToTop(int index) {
  uint32_t count = g_recent.count > kMaxRecentScenes ? kMaxRecentScenes : g_recent.count;
  if (index <= 0 || count < 2 || static_cast<uint32_t>(index) >= count) return;
  RecentSceneTable moved{};
  moved.count = g_recent.count;
  moved.entries[0] = g_recent.entries[index];
  uint32_t k = 1;
  for (uint32_t i = 0; i < count && k < kMaxRecentScenes; ++i) {
    if (static_cast<int>(i) == index || EntryEmpty(g_recent.entries[i])) continue;
    moved.entries[k++] = g_recent.entries[i];
  }
  g_recent = moved;
  SaveRecentScenes();
}

void ExamineRecentScenes() {
  uint32_t count = g_recent.count > kMaxRecentScenes ? kMaxRecentScenes : g_recent.count;
  for (uint32_t i = 0; i < count; ++i) {
    RecentScene& e = g_recent.entries[i];
    if (e.path[0] == 0) continue;
    e.inUse = IsSceneFileInUse(e.path) ? 1 : 0;
    SceneFileHeader header;
    e.locked = (ReadSceneFileHeader(e.path, &header) == 0 && HasScenePassword(header)) ? 1 : 0;
  }
}

}  // namespace kv
