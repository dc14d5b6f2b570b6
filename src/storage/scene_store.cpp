// The scene folder: frame table, frame lists, scene records, fragments.
//
// [SECTION] model and lookups
// [SECTION] file helpers
// [SECTION] frames and scenes
// [SECTION] fragments
// [SECTION] check and load
// [SECTION] progress
#include "storage/scene_store.h"

#include <cstring>
#include <mutex>

#include "platform/log.h"
#include "platform/sync.h"
#include "storage/clock.h"
#include "storage/file_io.h"
#include "storage/gbk_text.h"
#include "storage/serial.h"
#include "storage/workspace.h"

namespace kv {

int SceneLimit = 50;
int FragmentLimit = 50;

namespace {
std::atomic<float> g_percent{0.0f};
std::mutex g_nameMutex;
char g_name[64] = {};

void PublishName(const char* field, size_t size) {
  std::lock_guard<std::mutex> lock(g_nameMutex);
  size_t n = GbkFitLength(field, FieldLength(field, size), sizeof g_name - 1);
  std::memcpy(g_name, field, n);
  g_name[n] = 0;
}
}  // namespace

// ============================================================================
// [SECTION] model and lookups
// ============================================================================

SceneTable::SceneTable() {
  for (int& f : fileSlots) f = -1;
}

SceneModel& Model() {
  static SceneModel* model = new SceneModel();
  return *model;
}

void ClearSceneModel() {
  SceneModel& m = Model();
  std::memset(&m.root, 0, sizeof m.root);
  for (auto& t : m.frames) t.reset();
}

SceneTable* SceneTableOf(int frame) {
  if (frame < 0 || frame >= kFrameRoom) return nullptr;
  return Model().frames[frame].get();
}

SceneRecord* SceneAt(int frame, int slot) {
  SceneTable* t = SceneTableOf(frame);
  if (!t || slot < 0 || slot >= kSceneRoom) return nullptr;
  return t->scenes[slot].get();
}

Fragment* FragmentEntryAt(const FragmentAddress& a) {
  if (a.flag != 0) return nullptr;
  SceneTable* t = SceneTableOf(a.frame);
  if (!t || a.scene < 0 || a.scene >= kSceneRoom || a.index < 0 || a.index >= kFragmentRoom) return nullptr;
  return t->fragments[a.scene][a.index].get();
}

FragmentRecord* FragmentAt(const FragmentAddress& a) {
  Fragment* f = FragmentEntryAt(a);
  return f ? &f->record : nullptr;
}

// ============================================================================
// [SECTION] file helpers
// ============================================================================

std::string FrameFolderPath() {
  const std::string& s = CurrentScenePaths().sceneFolder;
  return s.empty() ? std::string() : s + "0/frame/";
}

std::string RootFramePath() {
  const std::string& s = CurrentScenePaths().sceneFolder;
  return s.empty() ? std::string() : s + "0/frame/root.frame";
}

namespace {

bool PathFor(int kind, const Stamp& st, int body, bool migrate, std::string* out) {
  char buf[kPathSize];
  int rc = migrate ? StampPathMigrating(kind, &st, body, buf, sizeof buf)
                   : StampPath(kind, &st, body, buf, sizeof buf);
  if (rc < 0 || buf[0] == 0) return false;
  *out = buf;
  return true;
}

int WriteRoot() {
  std::string p = RootFramePath();
  if (p.empty()) return kNoPath;
  return WriteFileAtomic(p, &Model().root, sizeof(RootFrame));
}

int WriteFrameList(int frame) {
  SceneTable* t = SceneTableOf(frame);
  if (!t) return -1;
  FrameList list{};
  list.count = t->count;
  std::memcpy(list.stamps, t->stamps, sizeof list.stamps);
  std::string p;
  if (!PathFor(kKindFrameList, Model().root.stamps[frame], 0, false, &p)) return kNoPath;
  MakeFolder(FrameFolderPath());
  return WriteFileAtomic(p, &list, sizeof list);
}

int WriteSceneRecord(const Stamp& slotStamp, const SceneRecord& rec) {
  std::string p;
  if (!PathFor(kKindScene, slotStamp, 0, false, &p)) return kNoPath;
  return WriteFileAtomic(p, &rec, sizeof rec);
}

// Writes the scene record's fragment count and one stamp slot into the file at
// their offsets, the rest of the file kept as it is on disk (whole file replaced
// atomically). Falls back to the whole in-memory record when the file is unreadable.
int WriteSceneListSlot(const Stamp& slotStamp, const SceneRecord& rec, int index) {
  std::string p;
  if (!PathFor(kKindScene, slotStamp, 0, false, &p)) return kNoPath;
  auto disk = std::make_unique<SceneRecord>();
  if (ReadFileExact(p, disk.get(), sizeof(SceneRecord)) != kIoOk) return WriteFileAtomic(p, &rec, sizeof rec);
  disk->fragmentCount = rec.fragmentCount;
  disk->fragments[index] = rec.fragments[index];
  return WriteFileAtomic(p, disk.get(), sizeof(SceneRecord));
}

int WriteFragmentRecordFile(const Stamp& listStamp, const FragmentRecord& rec) {
  std::string p;
  if (!PathFor(listStamp.kind, listStamp, 0, false, &p)) return kNoPath;
  return WriteFileAtomic(p, &rec, sizeof rec);
}

int WriteFragmentBodyFile(const Stamp& listStamp, const FragmentBody& body) {
  std::string p;
  if (!PathFor(listStamp.kind, listStamp, 1, false, &p)) return kNoPath;
  return WriteFileAtomic(p, &body, sizeof body);
}

// A stamp of the given one's kind and serial, dated now (the serial generator is
// not advanced).
Stamp SavedStampNow(const Stamp& own) {
  LocalTime t = LocalNow();
  Stamp st{};
  st.kind = own.kind;
  st.serial = own.serial;
  st.second = static_cast<uint8_t>(t.second);
  st.year = static_cast<uint16_t>(t.year);
  st.month = static_cast<uint8_t>(t.month);
  st.day = static_cast<uint8_t>(t.day);
  st.hour = static_cast<uint8_t>(t.hour);
  st.minute = static_cast<uint8_t>(t.minute);
  return st;
}

}  // namespace

// ============================================================================
// [SECTION] frames and scenes
// ============================================================================

int CreateFrame() {
  SceneModel& m = Model();
  if (m.root.count > kFrameRoom) m.root.count = kFrameRoom;
  if (m.root.count >= static_cast<uint32_t>(kFrameLimit)) return -1;
  for (uint32_t i = 0; i < m.root.count; ++i) {
    if (std::strncmp(m.root.names[i], "new", sizeof m.root.names[i]) == 0) return -3;
  }
  const int index = static_cast<int>(m.root.count);
  Stamp st = MakeStamp(kKindFrameList);
  st.serial = static_cast<uint16_t>(NextSerial() & 0xFFFF);
  std::memset(m.root.names[index], 0, sizeof m.root.names[index]);
  std::strcpy(m.root.names[index], "new");
  m.root.stamps[index] = st;
  m.root.count = index + 1;
  MakeStampFolders(&st);
  int rc = WriteRoot();
  if (rc != 0) {
    m.root.count = index;
    std::memset(m.root.names[index], 0, sizeof m.root.names[index]);
    std::memset(&m.root.stamps[index], 0, sizeof(Stamp));
    return rc < 0 ? rc : -4;
  }
  m.frames[index] = std::make_unique<SceneTable>();
  WriteFrameList(index);
  return index;
}

int CreateScene(const char* name, Stamp* stamp, int slot, int category, int frame, int* outFrame,
                int* outSlot) {
  SceneTable* t = SceneTableOf(frame);
  if (!t || !stamp || slot < -1 || slot >= kSceneRoom) return -1;
  const uint32_t oldCount = t->count;
  if (slot == -1) {
    for (uint32_t i = 0; i < t->count; ++i) {
      if (t->stamps[i].kind == kKindFreeSlot) {
        slot = static_cast<int>(i);
        break;
      }
    }
    if (slot == -1) {
      if (t->count >= static_cast<uint32_t>(SceneLimit) || t->count >= static_cast<uint32_t>(kSceneRoom))
        return -3;
      slot = static_cast<int>(t->count);
    }
  }
  stamp->serial = static_cast<uint16_t>(NextSerial() & 0xFFFF);

  auto rec = std::make_unique<SceneRecord>();
  rec->size = kSceneRecordSize;
  rec->zero = 0;
  rec->own = *stamp;
  rec->saved = *stamp;
  rec->word280 = -1;
  rec->word284 = -1;
  CopyGbkField(rec->name, sizeof rec->name, name ? name : "");
  rec->category = static_cast<uint8_t>(category);

  Stamp slotStamp = *stamp;
  slotStamp.kind = kKindScene;
  MakeStampFolders(&slotStamp);
  int rc = WriteSceneRecord(slotStamp, *rec);
  if (rc != 0) return rc < 0 ? rc : -4;

  for (uint32_t i = t->count; i < static_cast<uint32_t>(slot); ++i) t->stamps[i].kind = kKindFreeSlot;
  if (static_cast<uint32_t>(slot) >= t->count) t->count = slot + 1;
  t->stamps[slot] = *stamp;
  t->scenes[slot] = std::move(rec);
  for (auto& f : t->fragments[slot]) f.reset();
  rc = WriteFrameList(frame);
  if (rc != 0) {
    KV_LOG_WARN("frame list of frame %d could not be written (%d)", frame, rc);
    (void)oldCount;
  }
  if (outFrame) *outFrame = frame;
  if (outSlot) *outSlot = slot;
  return 0;
}

int DeleteScene(int frame, int slot) {
  SceneTable* t = SceneTableOf(frame);
  if (!t || t->count == 0) return -1;
  if (frame == 0 && slot == 0 && t->count == 1) return -2;
  if (slot < 0 || static_cast<uint32_t>(slot) >= t->count) return -1;
  t->stamps[slot].kind = kKindFreeSlot;
  if (t->scenes[slot]) t->scenes[slot]->fragmentCount = 0;
  for (auto& f : t->fragments[slot]) f.reset();
  return WriteFrameList(frame);
}

int SaveScene(int frame, int slot) {
  SceneTable* t = SceneTableOf(frame);
  if (!t || t->count == 0) return -2;
  if (slot < 0 || static_cast<uint32_t>(slot) >= t->count || !t->scenes[slot]) return -2;
  SceneRecord& rec = *t->scenes[slot];
  rec.saved = SavedStampNow(rec.own);
  Stamp slotStamp = t->stamps[slot];
  slotStamp.kind = kKindScene;
  return WriteSceneRecord(slotStamp, rec);
}

// ============================================================================
// [SECTION] fragments
// ============================================================================

int AppendFragmentRecord(const char* name, const Stamp& stamp, int frame, int scene, int* outIndex) {
  SceneTable* t = SceneTableOf(frame);
  SceneRecord* rec = SceneAt(frame, scene);
  if (!t || !rec || !IsFragmentKind(stamp.kind)) return -1;
  const uint32_t count = rec->fragmentCount;
  if (count >= static_cast<uint32_t>(kFragmentRoom)) return -3;

  auto frag = std::make_unique<Fragment>();
  FragmentRecord& fr = frag->record;
  fr.size = kFragmentRecordSize;
  fr.version = 1;
  fr.own = stamp;
  fr.saved = stamp;
  fr.word2628 = -1;
  fr.word2632 = -1;
  CopyGbkField(fr.name, sizeof fr.name, name ? name : "");

  Stamp listStamp = stamp;
  listStamp.order = static_cast<uint16_t>(count + 1);
  int rc = WriteFragmentRecordFile(listStamp, fr);
  if (rc != 0) return rc < 0 ? rc : -4;

  rec->fragments[count] = listStamp;
  rec->fragmentCount = count + 1;
  Stamp slotStamp = t->stamps[scene];
  slotStamp.kind = kKindScene;
  rc = WriteSceneListSlot(slotStamp, *rec, static_cast<int>(count));
  if (rc != 0) KV_LOG_WARN("scene record could not be updated (%d)", rc);
  t->fragments[scene][count] = std::move(frag);
  if (outIndex) *outIndex = static_cast<int>(count);
  return 0;
}

int SaveFragment(int mode, const FragmentAddress& address) {
  Fragment* f = FragmentEntryAt(address);
  SceneRecord* rec = SceneAt(address.frame, address.scene);
  if (!f || !rec || mode < 0 || mode > 2) return -1;
  Stamp listStamp = f->record.own;
  if (address.index < static_cast<int>(rec->fragmentCount)) listStamp = rec->fragments[address.index];
  f->record.saved = SavedStampNow(f->record.own);
  int rc = 0;
  if (mode == 0 || mode == 2) rc = WriteFragmentRecordFile(listStamp, f->record);
  if (rc == 0 && (mode == 1 || mode == 2)) rc = WriteFragmentBodyFile(listStamp, f->body);
  return rc;
}

int SaveFragmentLocked(int mode, const FragmentAddress& address) {
  std::lock_guard<std::mutex> lock(DataLock());
  return SaveFragment(mode, address);
}

// ============================================================================
// [SECTION] check and load
// ============================================================================

namespace {

// Removes entry i of a scene's fragment list: later stamps move down one slot and
// the freed last slot is zeroed.
void RemoveFragmentStamp(SceneRecord* rec, uint32_t i) {
  uint32_t count = rec->fragmentCount;
  std::memmove(&rec->fragments[i], &rec->fragments[i + 1], (count - i - 1) * sizeof(Stamp));
  std::memset(&rec->fragments[count - 1], 0, sizeof(Stamp));
  rec->fragmentCount = count - 1;
}

// Removes link j from the three link arrays the same way.
void RemoveLink(FragmentRecord* r, uint32_t j) {
  uint32_t count = r->linkCount;
  uint32_t tail = count - j - 1;
  std::memmove(&r->linkStamps[j], &r->linkStamps[j + 1], tail * sizeof(Stamp));
  std::memmove(&r->linkAddresses[j], &r->linkAddresses[j + 1], tail * sizeof(FragmentAddress));
  std::memmove(&r->linkData[j], &r->linkData[j + 1], tail * sizeof r->linkData[0]);
  std::memset(&r->linkStamps[count - 1], 0, sizeof(Stamp));
  std::memset(&r->linkAddresses[count - 1], 0, sizeof(FragmentAddress));
  std::memset(&r->linkData[count - 1], 0, sizeof r->linkData[0]);
  r->linkCount = count - 1;
}

bool SameMoment(const Stamp& a, const Stamp& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

// Reads root.frame into the model. 0, or -1 when it is missing or damaged.
int ReadRoot() {
  SceneModel& m = Model();
  if (ReadFileExact(RootFramePath(), &m.root, sizeof(RootFrame)) != kIoOk) {
    std::memset(&m.root, 0, sizeof m.root);
    return -1;
  }
  if (m.root.count > kFrameRoom) m.root.count = kFrameRoom;
  return 0;
}

// Reads a frame list into a fresh scene table. false when missing or damaged.
bool ReadFrameList(int frame) {
  SceneModel& m = Model();
  std::string p;
  FrameList list;
  if (!PathFor(kKindFrameList, m.root.stamps[frame], 0, false, &p)) return false;
  if (ReadFileExact(p, &list, sizeof list) != kIoOk) return false;
  auto t = std::make_unique<SceneTable>();
  t->count = list.count > static_cast<uint32_t>(kSceneRoom) ? kSceneRoom : list.count;
  std::memcpy(t->stamps, list.stamps, sizeof t->stamps);
  m.frames[frame] = std::move(t);
  return true;
}

bool ReadSceneRecord(const Stamp& slotStamp, SceneRecord* rec) {
  std::string p;
  Stamp st = slotStamp;
  st.kind = kKindScene;
  if (!PathFor(kKindScene, st, 0, false, &p)) return false;
  if (ReadFileExact(p, rec, sizeof *rec) != kIoOk) return false;
  if (rec->fragmentCount > static_cast<uint32_t>(kFragmentRoom)) rec->fragmentCount = kFragmentRoom;
  return true;
}

bool TreeMissing() {
  return !FolderExists(FrameFolderPath()) || !FileExists(RootFramePath());
}

// The order numbers 1..count must each occur exactly once.
bool OrderNumbersValid(const SceneRecord& rec) {
  bool seen[kFragmentRoom + 1] = {};
  const uint32_t count = rec.fragmentCount;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t o = rec.fragments[i].order;
    if (o == 0 || o > count) continue;
    if (seen[o]) return false;
    seen[o] = true;
  }
  for (uint32_t o = 1; o <= count; ++o)
    if (!seen[o]) return false;
  return true;
}

// Automatic status: due date passed, status date before today, status differs.
// Returns true when the status was changed.
bool ApplyAutomaticStatus(FragmentRecord* r, int32_t today) {
  if (r->autoStatusDue == 0 || r->autoStatusDue >= today || r->statusDate >= today) return false;
  int32_t value = r->autoStatus % 4;  // remainder of a signed division, sign kept
  // A negative value has no status to give (statuses are 0..3); keep the record.
  if (value < 0) return false;
  if (r->status == static_cast<uint8_t>(value)) return false;
  r->status = static_cast<uint8_t>(value);
  return true;
}

// Reads a fragment file under its ".case" name. Only when that cannot be read is
// the legacy ".pass" name looked for (and renamed), so the usual load costs no
// extra lookup per file. Returns the ReadFileExact code.
int ReadFragmentFile(const Stamp& st, int body, void* buf, size_t size, std::string* path) {
  char p[kPathSize];
  if (StampReadPath(st.kind, &st, body, p, sizeof p) < 0 || p[0] == 0) return kIoOpenFailed;
  *path = p;
  int rc = ReadFileExact(*path, buf, size);
  if (rc == kIoOpenFailed && StampPathMigrating(st.kind, &st, body, p, sizeof p) == 1)
    rc = ReadFileExact(*path, buf, size);
  return rc;
}

// Reads one fragment (record and body) at slot i of the scene. 0, -4 or -5.
int ReadFragment(const Stamp& listStamp, std::unique_ptr<Fragment>* out) {
  std::string p;
  // Default-initialised: record and body are filled by the reads below.
  std::unique_ptr<Fragment> f(new Fragment);
  if (ReadFragmentFile(listStamp, 0, &f->record, sizeof f->record, &p) != kIoOk) return -4;
  // The body is text padded with zeros; a shorter body file reads as its text.
  int fd = ReadFragmentFile(listStamp, 1, &f->body, sizeof f->body, &p);
  if (fd == kIoReadFailed) {
    std::vector<uint8_t> bytes;
    if (ReadFileBounded(p, sizeof f->body, &bytes) != kIoOk) return -5;
    std::memcpy(f->body.text, bytes.data(), bytes.size());
    std::memset(f->body.text + bytes.size(), 0, sizeof f->body - bytes.size());
  } else if (fd != kIoOk) {
    return -5;
  }
  f->guard = 0;
  f->record.flags &= 0x3;
  *out = std::move(f);
  return 0;
}

}  // namespace

int CheckSceneFile() {
  if (CurrentScenePaths().sceneFolder.empty() || TreeMissing()) return -1;
  ClearSceneModel();
  SceneModel& m = Model();
  if (ReadRoot() != 0) return -3;  // present but damaged: leave it for the loader to report
  auto rec = std::make_unique<SceneRecord>();
  for (uint32_t f = 0; f < m.root.count; ++f) {
    if (m.root.names[f][0] == 0) continue;
    if (!ReadFrameList(static_cast<int>(f))) {
      ClearSceneModel();
      return -2;
    }
    SceneTable* t = m.frames[f].get();
    for (uint32_t s = 0; s < t->count; ++s) {
      if (t->stamps[s].kind == kKindFreeSlot) continue;
      if (!ReadSceneRecord(t->stamps[s], rec.get())) {
        DeleteScene(static_cast<int>(f), static_cast<int>(s));
        continue;
      }
      bool changed = false;
      for (uint32_t i = 0; i < rec->fragmentCount;) {
        const Stamp& fs = rec->fragments[i];
        char path[kPathSize];
        int rc = StampPathMigrating(fs.kind, &fs, 0, path, sizeof path);
        if (rc >= 0 && path[0] != 0 && FileExists(path)) {
          ++i;
          continue;
        }
        RemoveFragmentStamp(rec.get(), i);
        changed = true;
      }
      if (changed) {
        Stamp slotStamp = t->stamps[s];
        slotStamp.kind = kKindScene;
        WriteSceneRecord(slotStamp, *rec);
      }
    }
  }
  ClearSceneModel();
  return 0;
}

namespace {

int LoadSceneFolder() {
  if (CurrentScenePaths().sceneFolder.empty()) return -1;
  SceneModel& m = Model();
  g_percent.store(0.0f);
  if (TreeMissing()) {
    ClearSceneModel();
    const std::string& s = CurrentScenePaths().sceneFolder;
    MakeFolder(s);
    MakeFolder(s + "0/");
    MakeFolder(s + "0/frame/");
    if (WriteRoot() != 0) return -1;
    MakeFolder(s + "1/");
    MakeFolder(s + "1/case/");
    MakeFolder(s + "1/img/");
    return 1;
  }
  ClearSceneModel();
  if (ReadRoot() != 0) return -1;
  const int32_t today = TodayNumber();

  for (uint32_t f = 0; f < m.root.count; ++f) {
    if (m.root.names[f][0] == 0) continue;
    if (!ReadFrameList(static_cast<int>(f))) return -2;
    SceneTable* t = m.frames[f].get();
    g_percent.store(0.0f);
    const float share = t->count ? 100.0f / static_cast<float>(t->count) : 0.0f;
    float percent = 0.0f;
    for (uint32_t s = 0; s < t->count; ++s) {
      if (t->stamps[s].kind == kKindFreeSlot) {
        percent += share;
        g_percent.store(percent);
        continue;
      }
      auto rec = std::make_unique<SceneRecord>();
      if (!ReadSceneRecord(t->stamps[s], rec.get())) return -3;
      PublishName(rec->name, sizeof rec->name);
      SceneRecord* r = rec.get();
      t->scenes[s] = std::move(rec);
      if (!OrderNumbersValid(*r)) {
        for (uint32_t i = 0; i < r->fragmentCount; ++i) r->fragments[i].order = static_cast<uint16_t>(i + 1);
        SaveScene(static_cast<int>(f), static_cast<int>(s));
      }
      const uint32_t fc = r->fragmentCount;
      if (fc == 0) {
        percent += share;
        g_percent.store(percent);
        continue;
      }
      for (uint32_t i = 0; i < fc; ++i) {
        std::unique_ptr<Fragment> frag;
        int rc = ReadFragment(r->fragments[i], &frag);
        if (rc != 0) return rc;
        if (ApplyAutomaticStatus(&frag->record, today)) WriteFragmentRecordFile(r->fragments[i], frag->record);
        PublishName(frag->record.name, sizeof frag->record.name);
        t->fragments[s][i] = std::move(frag);
        percent += share / static_cast<float>(fc);
        g_percent.store(percent);
      }
    }
  }

  // Links: every target must be a loaded fragment whose stamp matches to the second.
  for (uint32_t f = 0; f < m.root.count; ++f) {
    SceneTable* t = m.frames[f].get();
    if (!t) continue;
    for (uint32_t s = 0; s < t->count; ++s) {
      SceneRecord* r = t->scenes[s].get();
      if (!r) continue;
      for (uint32_t i = 0; i < r->fragmentCount; ++i) {
        Fragment* frag = t->fragments[s][i].get();
        if (!frag) continue;
        FragmentRecord& fr = frag->record;
        bool changed = false;
        if (fr.linkCount > static_cast<uint32_t>(kLinkRoom)) {
          fr.linkCount = kLinkRoom;
          changed = true;
        }
        for (uint32_t j = 0; j < fr.linkCount;) {
          const FragmentAddress& a = fr.linkAddresses[j];
          FragmentRecord* target = a.flag != 0 ? nullptr : FragmentAt(a);
          if (target && SameMoment(target->own, fr.linkStamps[j])) {
            ++j;
            continue;
          }
          RemoveLink(&fr, j);
          changed = true;
        }
        if (changed)
          SaveFragment(0, MakeFragmentAddress(static_cast<int>(f), static_cast<int>(s), static_cast<int>(i)));
      }
    }
  }
  g_percent.store(100.0f);
  return 0;
}

}  // namespace

int LoadSceneFile() {
  const int rc = LoadSceneFolder();
  TrimFragmentPool();  // blocks the scene it replaced used and this one did not
  return rc;
}

void CloseSceneFile() {
  ClearSceneModel();
  TrimFragmentPool();
}

// ============================================================================
// [SECTION] progress
// ============================================================================

void ResetLoadProgress() {
  g_percent.store(0.0f);
  std::lock_guard<std::mutex> lock(g_nameMutex);
  g_name[0] = 0;
}

float LoadPercent() { return g_percent.load(); }

std::string LoadName() {
  std::lock_guard<std::mutex> lock(g_nameMutex);
  return g_name;
}

}  // namespace kv
