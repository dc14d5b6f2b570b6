// The scene folder: frame table, frame lists, scene records, fragments.
//
// [SECTION] model and lookups
// [SECTION] file helpers
// [SECTION] frames and scenes
// [SECTION] fragments
// [SECTION] check and load
// [SECTION] progress
// [SECTION] on the current state
#include "storage/scene_store.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/log.h"
#include "storage/clock.h"
#include "storage/gbk_text.h"
#include "storage/serial.h"
#include "storage/stamp.h"
#include "storage/storage_state.h"

namespace kv {

std::mutex& DataLock() { return Storage().dataLock; }

namespace {
void PublishName(StorageState& state, const char* field, size_t size) {
  std::lock_guard<std::mutex> lock(state.nameMutex);
  size_t n = GbkFitLength(std::string_view(field, FieldLength(field, size)), sizeof state.name - 1);
  std::memcpy(state.name, field, n);
  state.name[n] = 0;
}
}  // namespace

// ============================================================================
// [SECTION] model and lookups
// ============================================================================

SceneTable::SceneTable() {
  for (int& f : fileSlots) f = -1;
}

void ClearSceneModel(StorageState& state) {
  SceneModel& m = state.model;
  std::memset(&m.root, 0, sizeof m.root);
  for (auto& t : m.frames) t.reset();
}

SceneTable* SceneTableOf(StorageState& state, int frame) {
  if (frame < 0 || frame >= kFrameRoom) return nullptr;
  return state.model.frames[frame].get();
}

SceneRecord* SceneAt(StorageState& state, int frame, int slot) {
  SceneTable* t = SceneTableOf(state, frame);
  if (!t || slot < 0 || slot >= kSceneRoom) return nullptr;
  return t->scenes[slot].get();
}

Fragment* FragmentEntryAt(StorageState& state, const FragmentAddress& a) {
  if (a.flag != 0) return nullptr;
  SceneTable* t = SceneTableOf(state, a.frame);
  if (!t || a.scene < 0 || a.scene >= kSceneRoom || a.index < 0 || a.index >= kFragmentRoom) return nullptr;
  return t->fragments[a.scene][a.index].get();
}

FragmentRecord* FragmentAt(StorageState& state, const FragmentAddress& a) {
  Fragment* f = FragmentEntryAt(state, a);
  return f ? &f->record : nullptr;
}

// ============================================================================
// [SECTION] file helpers
// ============================================================================

std::string FrameFolderPath(StorageState& state) {
  const std::string& s = state.scene.sceneFolder;
  return s.empty() ? std::string() : s + "0/frame/";
}

std::string RootFramePath(StorageState& state) {
  const std::string& s = state.scene.sceneFolder;
  return s.empty() ? std::string() : s + "0/frame/root.frame";
}

namespace {

bool PathFor(StorageState& state, int kind, const Stamp& st, int body, bool migrate, std::string* out) {
  char buf[kPathSize];
  int rc = migrate ? StampPathMigrating(state, kind, &st, body, buf, sizeof buf)
                   : StampPath(state, kind, &st, body, buf, sizeof buf);
  if (rc < 0 || buf[0] == 0) return false;
  *out = buf;
  return true;
}

int WriteRoot(StorageState& state) {
  std::string p = RootFramePath(state);
  if (p.empty()) return kNoPath;
  return WriteFileAtomic(p, &state.model.root, sizeof(RootFrame));
}

int WriteFrameList(StorageState& state, int frame) {
  SceneTable* t = SceneTableOf(state, frame);
  if (!t) return -1;
  FrameList list{};
  list.count = t->count;
  std::memcpy(list.stamps, t->stamps, sizeof list.stamps);
  std::string p;
  if (!PathFor(state, kKindFrameList, state.model.root.stamps[frame], 0, false, &p)) return kNoPath;
  MakeFolder(FrameFolderPath(state));
  return WriteFileAtomic(p, &list, sizeof list);
}

int WriteSceneRecord(StorageState& state, const Stamp& slotStamp, const SceneRecord& rec) {
  std::string p;
  if (!PathFor(state, kKindScene, slotStamp, 0, false, &p)) return kNoPath;
  return WriteFileAtomic(p, &rec, sizeof rec);
}

// Writes the scene record's fragment count and one stamp slot into the file at
// their offsets, the rest of the file kept as it is on disk (whole file replaced
// atomically). Falls back to the whole in-memory record when the file is unreadable.
int WriteSceneListSlot(StorageState& state, const Stamp& slotStamp, const SceneRecord& rec, int index) {
  std::string p;
  if (!PathFor(state, kKindScene, slotStamp, 0, false, &p)) return kNoPath;
  auto disk = std::make_unique<SceneRecord>();
  if (ReadFileExact(p, disk.get(), sizeof(SceneRecord)) != kIoOk) return WriteFileAtomic(p, &rec, sizeof rec);
  disk->fragmentCount = rec.fragmentCount;
  disk->fragments[index] = rec.fragments[index];
  return WriteFileAtomic(p, disk.get(), sizeof(SceneRecord));
}

int WriteFragmentRecordFile(StorageState& state, const Stamp& listStamp, const FragmentRecord& rec) {
  std::string p;
  if (!PathFor(state, listStamp.kind, listStamp, 0, false, &p)) return kNoPath;
  return WriteFileAtomic(p, &rec, sizeof rec);
}

int WriteFragmentBodyFile(StorageState& state, const Stamp& listStamp, const FragmentBody& body) {
  std::string p;
  if (!PathFor(state, listStamp.kind, listStamp, 1, false, &p)) return kNoPath;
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

int CreateFrame(StorageState& state) {
  SceneModel& m = state.model;
  if (m.root.count > kFrameRoom) m.root.count = kFrameRoom;
  if (m.root.count >= static_cast<uint32_t>(kFrameLimit)) return -1;
  for (uint32_t i = 0; i < m.root.count; ++i) {
    if (std::strncmp(m.root.names[i], "new", sizeof m.root.names[i]) == 0) return -3;
  }
  const int index = static_cast<int>(m.root.count);
  Stamp st = MakeStamp(state, kKindFrameList);
  st.serial = static_cast<uint16_t>(NextSerial(state) & 0xFFFF);
  std::memset(m.root.names[index], 0, sizeof m.root.names[index]);
  std::strcpy(m.root.names[index], "new");
  m.root.stamps[index] = st;
  m.root.count = index + 1;
  MakeStampFolders(state, &st);
  int rc = WriteRoot(state);
  if (rc != 0) {
    m.root.count = index;
    std::memset(m.root.names[index], 0, sizeof m.root.names[index]);
    std::memset(&m.root.stamps[index], 0, sizeof(Stamp));
    return rc < 0 ? rc : -4;
  }
  m.frames[index] = std::make_unique<SceneTable>();
  WriteFrameList(state, index);
  return index;
}

int CreateScene(StorageState& state, const char* name, Stamp* stamp, int slot, int category, int frame, int* outFrame,
                int* outSlot) {
  SceneTable* t = SceneTableOf(state, frame);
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
      if (t->count >= static_cast<uint32_t>(state.sceneLimit) || t->count >= static_cast<uint32_t>(kSceneRoom))
        return -3;
      slot = static_cast<int>(t->count);
    }
  }
  stamp->serial = static_cast<uint16_t>(NextSerial(state) & 0xFFFF);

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
  MakeStampFolders(state, &slotStamp);
  int rc = WriteSceneRecord(state, slotStamp, *rec);
  if (rc != 0) return rc < 0 ? rc : -4;

  for (uint32_t i = t->count; i < static_cast<uint32_t>(slot); ++i) t->stamps[i].kind = kKindFreeSlot;
  if (static_cast<uint32_t>(slot) >= t->count) t->count = slot + 1;
  t->stamps[slot] = *stamp;
  t->scenes[slot] = std::move(rec);
  for (auto& f : t->fragments[slot]) f.reset();
  rc = WriteFrameList(state, frame);
  if (rc != 0) {
    KV_LOG_WARN("frame list of frame %d could not be written (%d)", frame, rc);
    (void)oldCount;
  }
  if (outFrame) *outFrame = frame;
  if (outSlot) *outSlot = slot;
  return 0;
}

int DeleteScene(StorageState& state, int frame, int slot) {
  SceneTable* t = SceneTableOf(state, frame);
  if (!t || t->count == 0) return -1;
  if (frame == 0 && slot == 0 && t->count == 1) return -2;
  if (slot < 0 || static_cast<uint32_t>(slot) >= t->count) return -1;
  t->stamps[slot].kind = kKindFreeSlot;
  if (t->scenes[slot]) t->scenes[slot]->fragmentCount = 0;
  for (auto& f : t->fragments[slot]) f.reset();
  return WriteFrameList(state, frame);
}

int SaveScene(StorageState& state, int frame, int slot) {
  SceneTable* t = SceneTableOf(state, frame);
  if (!t || t->count == 0) return -2;
  if (slot < 0 || static_cast<uint32_t>(slot) >= t->count || !t->scenes[slot]) return -2;
  SceneRecord& rec = *t->scenes[slot];
  rec.saved = SavedStampNow(rec.own);
  Stamp slotStamp = t->stamps[slot];
  slotStamp.kind = kKindScene;
  return WriteSceneRecord(state, slotStamp, rec);
}

// ============================================================================
// [SECTION] fragments
// ============================================================================

int AppendFragmentRecord(StorageState& state, const char* name, const Stamp& stamp, int frame, int scene,
                         int* outIndex) {
  SceneTable* t = SceneTableOf(state, frame);
  SceneRecord* rec = SceneAt(state, frame, scene);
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
  int rc = WriteFragmentRecordFile(state, listStamp, fr);
  if (rc != 0) return rc < 0 ? rc : -4;

  rec->fragments[count] = listStamp;
  rec->fragmentCount = count + 1;
  Stamp slotStamp = t->stamps[scene];
  slotStamp.kind = kKindScene;
  rc = WriteSceneListSlot(state, slotStamp, *rec, static_cast<int>(count));
  if (rc != 0) KV_LOG_WARN("scene record could not be updated (%d)", rc);
  t->fragments[scene][count] = std::move(frag);
  if (outIndex) *outIndex = static_cast<int>(count);
  return 0;
}

int SaveFragment(StorageState& state, int mode, const FragmentAddress& address) {
  Fragment* f = FragmentEntryAt(state, address);
  SceneRecord* rec = SceneAt(state, address.frame, address.scene);
  if (!f || !rec || mode < 0 || mode > 2) return -1;
  Stamp listStamp = f->record.own;
  if (address.index < static_cast<int>(rec->fragmentCount)) listStamp = rec->fragments[address.index];
  f->record.saved = SavedStampNow(f->record.own);
  int rc = 0;
  if (mode == 0 || mode == 2) rc = WriteFragmentRecordFile(state, listStamp, f->record);
  if (rc == 0 && (mode == 1 || mode == 2)) rc = WriteFragmentBodyFile(state, listStamp, f->body);
  return rc;
}

int SaveFragmentLocked(StorageState& state, int mode, const FragmentAddress& address) {
  std::lock_guard<std::mutex> lock(state.dataLock);
  return SaveFragment(state, mode, address);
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
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

// Reads root.frame into the model (the stored bytes up to its size, the rest zero).
// 0, or -1 when it cannot be opened.
int ReadRoot(StorageState& state) {
  SceneModel& m = state.model;
  if (ReadFileUpTo(RootFramePath(state), &m.root, sizeof(RootFrame)) != kIoOk) {
    std::memset(&m.root, 0, sizeof m.root);
    return -1;
  }
  if (m.root.count > kFrameRoom) m.root.count = kFrameRoom;
  return 0;
}

// Notes a record read from a file of the wrong length.
void NoteStoredSize(StorageState& state, long long stored, size_t size) {
  if (stored != static_cast<long long>(size)) ++state.repair.recordsResized;
}

// Reads a frame list into a fresh scene table. false when it cannot be opened.
bool ReadFrameList(StorageState& state, int frame, bool noteSize) {
  SceneModel& m = state.model;
  std::string p;
  FrameList list;
  if (!PathFor(state, kKindFrameList, m.root.stamps[frame], 0, false, &p)) return false;
  long long stored = 0;
  if (ReadFileUpTo(p, &list, sizeof list, &stored) != kIoOk) return false;
  if (noteSize) NoteStoredSize(state, stored, sizeof list);
  auto t = std::make_unique<SceneTable>();
  t->count = list.count > static_cast<uint32_t>(kSceneRoom) ? kSceneRoom : list.count;
  std::memcpy(t->stamps, list.stamps, sizeof t->stamps);
  m.frames[frame] = std::move(t);
  return true;
}

std::string SceneRecordPath(StorageState& state, const Stamp& slotStamp) {
  std::string p;
  Stamp st = slotStamp;
  st.kind = kKindScene;
  if (!PathFor(state, kKindScene, st, 0, false, &p)) return std::string();
  return p;
}

// Every field the program reads from a scene record stays inside its range, whatever
// the file held: the fragment count within its room, the name terminated, the
// category one of the three.
void BoundSceneRecord(SceneRecord* rec) {
  if (rec->fragmentCount > static_cast<uint32_t>(kFragmentRoom)) rec->fragmentCount = kFragmentRoom;
  rec->name[sizeof rec->name - 1] = 0;
  if (rec->category > kSceneKnowledge) rec->category = kSceneStructure;
}

// Reads a scene record the lenient way. false when it cannot be opened.
bool ReadSceneRecord(StorageState& state, const Stamp& slotStamp, SceneRecord* rec, bool noteSize) {
  std::string p = SceneRecordPath(state, slotStamp);
  if (p.empty()) return false;
  long long stored = 0;
  if (ReadFileUpTo(p, rec, sizeof *rec, &stored) != kIoOk) return false;
  if (noteSize) NoteStoredSize(state, stored, sizeof *rec);
  BoundSceneRecord(rec);
  return true;
}

bool TreeMissing(StorageState& state) {
  return !FolderExists(FrameFolderPath(state)) || !FileExists(RootFramePath(state));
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

// Reads a fragment file under its ".case" name, the lenient way. Only when that
// cannot be opened is the legacy ".pass" name looked for (and renamed), so the
// usual load costs no extra lookup per file. Returns the ReadFileUpTo code.
int ReadFragmentFile(StorageState& state, const Stamp& st, int body, void* buf, size_t size, long long* stored) {
  char p[kPathSize];
  if (StampReadPath(state, st.kind, &st, body, p, sizeof p) < 0 || p[0] == 0) return kIoOpenFailed;
  int rc = ReadFileUpTo(p, buf, size, stored);
  if (rc == kIoOpenFailed && StampPathMigrating(state, st.kind, &st, body, p, sizeof p) == 1)
    rc = ReadFileUpTo(p, buf, size, stored);
  return rc;
}

// Reads one fragment (record and body). 0, or -4 when its record cannot be opened.
// A body that is missing or cannot be read leaves the text empty: the record, which
// holds the fragment's place, name and links, is never given up for it.
int ReadFragment(StorageState& state, const Stamp& listStamp, std::unique_ptr<Fragment>* out) {
  // Default-initialised: record and body are filled by the reads below.
  std::unique_ptr<Fragment> f(new Fragment);
  long long stored = 0;
  if (ReadFragmentFile(state, listStamp, 0, &f->record, sizeof f->record, &stored) != kIoOk) return -4;
  NoteStoredSize(state, stored, sizeof f->record);
  // The body is text padded with zeros; a shorter body file reads as its text.
  if (ReadFragmentFile(state, listStamp, 1, &f->body, sizeof f->body, &stored) != kIoOk) {
    std::memset(&f->body, 0, sizeof f->body);
    ++state.repair.emptyBodies;
    KV_LOG_WARN("a fragment body cannot be read; the fragment loads with an empty text");
  }
  f->guard = 0;
  f->record.flags &= 0x3;
  *out = std::move(f);
  return 0;
}

// The check's view of a fragment: can the loader open its record? Legacy ".pass"
// files are renamed on the way.
bool FragmentRecordReadable(StorageState& state, const Stamp& fs) {
  char path[kPathSize];
  int rc = StampPathMigrating(state, fs.kind, &fs, 0, path, sizeof path);
  return rc >= 0 && path[0] != 0 && CanReadFile(path);
}

// --- rebuilding root.frame ------------------------------------------------------

bool ParseDigits(const std::string& s, size_t at, size_t n, unsigned* out) {
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[at + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  *out = v;
  return true;
}

bool ParseSerial(const std::string& s, size_t at, uint16_t* out) {
  unsigned v = 0;
  for (size_t i = 0; i < 8; ++i) {
    char c = s[at + i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    v = v << 4 | d;
  }
  if (v > 0xFFFF) return false;  // serials have 16 bits; the name prints eight digits
  *out = static_cast<uint16_t>(v);
  return true;
}

bool ValidDate(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned sec) {
  return mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h <= 23 && mi <= 59 && sec <= 59 && y <= 9999;
}

// A stamp from the parts its file name gives (already checked by ValidDate).
Stamp StampFromParts(uint16_t kind, unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned sec,
                     uint16_t serial) {
  Stamp s{};
  s.kind = kind;
  s.serial = serial;
  s.year = static_cast<uint16_t>(y);
  s.month = static_cast<uint8_t>(mo);
  s.day = static_cast<uint8_t>(d);
  s.hour = static_cast<uint8_t>(h);
  s.minute = static_cast<uint8_t>(mi);
  s.second = static_cast<uint8_t>(sec);
  return s;
}

// "YYYY_MM_DD_hhmmss_XXXXXXXX": a frame list's file name.
bool ParseFrameListName(const std::string& n, Stamp* st) {
  if (n.size() != 26 || n[4] != '_' || n[7] != '_' || n[10] != '_' || n[17] != '_') return false;
  unsigned y, mo, d, h, mi, sec;
  Stamp s{};
  if (!ParseDigits(n, 0, 4, &y) || !ParseDigits(n, 5, 2, &mo) || !ParseDigits(n, 8, 2, &d) ||
      !ParseDigits(n, 11, 2, &h) || !ParseDigits(n, 13, 2, &mi) || !ParseDigits(n, 15, 2, &sec) ||
      !ParseSerial(n, 18, &s.serial) || !ValidDate(y, mo, d, h, mi, sec))
    return false;
  *st = StampFromParts(kKindFrameList, y, mo, d, h, mi, sec, s.serial);
  return true;
}

// "hh_mm_ss_XXXXXXXX.frame" inside YYYY/MM/DD: a scene record's file name.
bool ParseSceneRecordName(unsigned y, unsigned mo, unsigned d, const std::string& n, Stamp* st) {
  if (n.size() != 23 || n[2] != '_' || n[5] != '_' || n[8] != '_' || n.compare(17, 6, ".frame") != 0) return false;
  unsigned h, mi, sec;
  Stamp s{};
  if (!ParseDigits(n, 0, 2, &h) || !ParseDigits(n, 3, 2, &mi) || !ParseDigits(n, 6, 2, &sec) ||
      !ParseSerial(n, 9, &s.serial) || !ValidDate(y, mo, d, h, mi, sec))
    return false;
  *st = StampFromParts(kKindScene, y, mo, d, h, mi, sec, s.serial);
  return true;
}

bool StampBefore(const Stamp& a, const Stamp& b) {
  auto key = [](const Stamp& s) {
    return std::make_tuple(s.year, s.month, s.day, s.hour, s.minute, s.second, s.serial);
  };
  return key(a) < key(b);
}

// Entries looked at per folder level of the scene tree; far beyond what the frame
// and scene tables can hold, so only a hostile tree is cut.
constexpr size_t kTreeListingBound = 1u << 16;

bool NumberName(const std::string& name, size_t width, unsigned* v) {
  return name.size() == width && ParseDigits(name, 0, width, v);
}

// Frame list files in S/0/frame/, oldest first.
std::vector<Stamp> FrameListsOnDisk(StorageState& state) {
  std::vector<Stamp> out;
  Stamp st;
  for (const std::string& name : ListFolderFiles(FrameFolderPath(state), kTreeListingBound))
    if (ParseFrameListName(name, &st)) out.push_back(st);
  std::sort(out.begin(), out.end(), StampBefore);
  return out;
}

// Scene record files in S/0/frame/YYYY/MM/DD/, oldest first.
std::vector<Stamp> SceneRecordsOnDisk(StorageState& state) {
  std::vector<Stamp> out;
  const std::string base = FrameFolderPath(state);
  if (base.empty()) return out;
  unsigned y, mo, d;
  Stamp st;
  for (const std::string& yn : ListFolderFolders(base, kTreeListingBound)) {
    if (!NumberName(yn, 4, &y)) continue;
    const std::string yp = base + yn + "/";
    for (const std::string& mn : ListFolderFolders(yp, kTreeListingBound)) {
      if (!NumberName(mn, 2, &mo)) continue;
      const std::string mp = yp + mn + "/";
      for (const std::string& dn : ListFolderFolders(mp, kTreeListingBound)) {
        if (!NumberName(dn, 2, &d)) continue;
        for (const std::string& name : ListFolderFiles(mp + dn, kTreeListingBound))
          if (ParseSceneRecordName(y, mo, d, name, &st)) out.push_back(st);
      }
    }
  }
  std::sort(out.begin(), out.end(), StampBefore);
  return out;
}

// root.frame points at a frame list that exists.
bool RootPointsAtAList(StorageState& state, const RootFrame& root) {
  const uint32_t count = std::min<uint32_t>(root.count, kFrameRoom);
  for (uint32_t f = 0; f < count; ++f) {
    if (root.names[f][0] == 0) continue;
    std::string p;
    if (PathFor(state, kKindFrameList, root.stamps[f], 0, false, &p) && FileExists(p)) return true;
  }
  return false;
}

// Builds root.frame again from the frame lists on disk; when there are none, first
// gathers the scene records on disk into a new frame list. The damaged root.frame,
// if any, is kept beside as "root.frame.damaged". false when there is nothing to
// rebuild from (or the new file cannot be written).
bool RebuildRootFrame(StorageState& state) {
  std::vector<Stamp> lists = FrameListsOnDisk(state);
  if (lists.empty()) {
    std::vector<Stamp> scenes = SceneRecordsOnDisk(state);
    if (scenes.empty()) return false;
    Stamp st = MakeStamp(state, kKindFrameList);
    st.serial = static_cast<uint16_t>(NextSerial(state) & 0xFFFF);
    FrameList list{};
    list.count = static_cast<uint32_t>(std::min<size_t>(scenes.size(), kSceneRoom));
    for (uint32_t i = 0; i < list.count; ++i) list.stamps[i] = scenes[i];
    std::string p;
    if (!PathFor(state, kKindFrameList, st, 0, false, &p) || WriteFileAtomic(p, &list, sizeof list) != kIoOk)
      return false;
    lists.push_back(st);
  }
  auto root = std::make_unique<RootFrame>();
  std::memset(root.get(), 0, sizeof *root);
  root->count = static_cast<uint32_t>(std::min<size_t>(lists.size(), kFrameRoom));
  for (uint32_t f = 0; f < root->count; ++f) {
    std::strcpy(root->names[f], "new");
    root->stamps[f] = lists[f];
  }
  const std::string path = RootFramePath(state);
  if (FileExists(path)) (void)RenameReplacing(path, path + ".damaged");
  if (WriteFileAtomic(path, root.get(), sizeof *root) != kIoOk) return false;
  KV_LOG_WARN("root.frame was missing or damaged; rebuilt with %u frame(s)", root->count);
  state.repair.rootRebuilt = true;
  return true;
}

// Makes sure root.frame leads to the frame lists on disk. 0 as it is (usable, or
// nothing on disk to do better with), 1 rebuilt, -1 it cannot be opened and there is
// nothing to rebuild it from.
int EnsureRootFrame(StorageState& state) {
  if (state.scene.sceneFolder.empty()) return -1;
  auto root = std::make_unique<RootFrame>();
  const bool readable = ReadFileUpTo(RootFramePath(state), root.get(), sizeof *root) == kIoOk;
  if (readable && RootPointsAtAList(state, *root)) return 0;
  if (RebuildRootFrame(state)) return 1;
  return readable ? 0 : -1;
}

}  // namespace

int CheckSceneFile(StorageState& state) {
  if (state.scene.sceneFolder.empty()) return -1;
  if (EnsureRootFrame(state) < 0 || TreeMissing(state)) return -1;
  ClearSceneModel(state);
  SceneModel& m = state.model;
  if (ReadRoot(state) != 0) return -3;  // present but unreadable: leave it for the loader to report
  auto rec = std::make_unique<SceneRecord>();
  for (uint32_t f = 0; f < m.root.count; ++f) {
    if (m.root.names[f][0] == 0) continue;
    if (!ReadFrameList(state, static_cast<int>(f), false)) {
      ClearSceneModel(state);
      return -2;
    }
    SceneTable* t = m.frames[f].get();
    for (uint32_t s = 0; s < t->count; ++s) {
      if (t->stamps[s].kind == kKindFreeSlot) continue;
      if (!ReadSceneRecord(state, t->stamps[s], rec.get(), false)) {
        // The loader cannot open it either: the slot is freed, the file (if any) stays.
        if (DeleteScene(state, static_cast<int>(f), static_cast<int>(s)) == 0) ++state.repair.scenesFreed;
        continue;
      }
      bool changed = false;
      for (uint32_t i = 0; i < rec->fragmentCount;) {
        if (FragmentRecordReadable(state, rec->fragments[i])) {
          ++i;
          continue;
        }
        RemoveFragmentStamp(rec.get(), i);
        ++state.repair.fragmentsDropped;
        changed = true;
      }
      if (changed) {
        Stamp slotStamp = t->stamps[s];
        slotStamp.kind = kKindScene;
        WriteSceneRecord(state, slotStamp, *rec);
      }
    }
  }
  ClearSceneModel(state);
  return 0;
}

namespace {

int LoadSceneFolder(StorageState& state) {
  if (state.scene.sceneFolder.empty()) return -1;
  SceneModel& m = state.model;
  state.percent.store(0.0f);
  // A missing or damaged root.frame is rebuilt from what is on disk; only when there
  // is nothing is the tree created anew.
  if (EnsureRootFrame(state) < 0 && TreeMissing(state)) {
    ClearSceneModel(state);
    const std::string& s = state.scene.sceneFolder;
    MakeFolder(s);
    MakeFolder(s + "0/");
    MakeFolder(s + "0/frame/");
    if (WriteRoot(state) != 0) return -1;
    MakeFolder(s + "1/");
    MakeFolder(s + "1/case/");
    MakeFolder(s + "1/img/");
    return 1;
  }
  ClearSceneModel(state);
  if (ReadRoot(state) != 0) return -1;
  const int32_t today = TodayNumber();

  for (uint32_t f = 0; f < m.root.count; ++f) {
    if (m.root.names[f][0] == 0) continue;
    if (!ReadFrameList(state, static_cast<int>(f), true)) return -2;
    SceneTable* t = m.frames[f].get();
    state.percent.store(0.0f);
    const float share = t->count ? 100.0f / static_cast<float>(t->count) : 0.0f;
    float percent = 0.0f;
    for (uint32_t s = 0; s < t->count; ++s) {
      if (t->stamps[s].kind == kKindFreeSlot) {
        percent += share;
        state.percent.store(percent);
        continue;
      }
      auto rec = std::make_unique<SceneRecord>();
      if (!ReadSceneRecord(state, t->stamps[s], rec.get(), true)) return -3;
      PublishName(state, rec->name, sizeof rec->name);
      SceneRecord* r = rec.get();
      t->scenes[s] = std::move(rec);
      if (!OrderNumbersValid(*r)) {
        for (uint32_t i = 0; i < r->fragmentCount; ++i) r->fragments[i].order = static_cast<uint16_t>(i + 1);
        (void)SaveScene(state, static_cast<int>(f), static_cast<int>(s));
      }
      const uint32_t fc = r->fragmentCount;
      if (fc == 0) {
        percent += share;
        state.percent.store(percent);
        continue;
      }
      for (uint32_t i = 0; i < fc; ++i) {
        std::unique_ptr<Fragment> frag;
        int rc = ReadFragment(state, r->fragments[i], &frag);
        if (rc != 0) return rc;
        if (ApplyAutomaticStatus(&frag->record, today)) WriteFragmentRecordFile(state, r->fragments[i], frag->record);
        PublishName(state, frag->record.name, sizeof frag->record.name);
        t->fragments[s][i] = std::move(frag);
        percent += share / static_cast<float>(fc);
        state.percent.store(percent);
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
          FragmentRecord* target = a.flag != 0 ? nullptr : FragmentAt(state, a);
          if (target && SameMoment(target->own, fr.linkStamps[j])) {
            ++j;
            continue;
          }
          RemoveLink(&fr, j);
          changed = true;
        }
        if (changed)
          (void)SaveFragment(state, 0,
                             MakeFragmentAddress(static_cast<int>(f), static_cast<int>(s), static_cast<int>(i)));
      }
    }
  }
  state.percent.store(100.0f);
  return 0;
}

}  // namespace

int LoadSceneFile(StorageState& state) {
  const int rc = LoadSceneFolder(state);
  TrimFragmentPool();  // blocks the scene it replaced used and this one did not
  return rc;
}

void CloseSceneFile(StorageState& state) {
  ClearSceneModel(state);
  TrimFragmentPool();
}

// ============================================================================
// [SECTION] repair report and creation
// ============================================================================

const SceneRepairReport& SceneRepair(StorageState& state) { return state.repair; }
void ResetSceneRepair(StorageState& state) { state.repair = SceneRepairReport{}; }

namespace {
std::string CreationMarkPath(StorageState& state) {
  const std::string f = FrameFolderPath(state);
  return f.empty() ? std::string() : f + "unfinished";
}

}  // namespace

bool SceneTreeMissing(StorageState& state) {
  if (state.scene.sceneFolder.empty()) return false;
  return TreeMissing(state) && FrameListsOnDisk(state).empty() && SceneRecordsOnDisk(state).empty();
}

int BeginSceneCreation(StorageState& state) {
  const std::string& s = state.scene.sceneFolder;
  const std::string mark = CreationMarkPath(state);
  if (s.empty() || mark.empty()) return kNoPath;
  MakeFolder(s);
  MakeFolder(s + "0/");
  MakeFolder(FrameFolderPath(state));
  // An empty file: its presence is the whole message.
  return WriteFileAtomic(mark, "", 0);
}

void FinishSceneCreation(StorageState& state) {
  const std::string mark = CreationMarkPath(state);
  if (!mark.empty()) RemoveFile(mark);
}

bool DiscardUnfinishedCreation(StorageState& state) {
  const std::string mark = CreationMarkPath(state);
  if (mark.empty() || !FileExists(mark)) return false;
  // The creation began only when the folder held no frame table, frame list or scene
  // record, so every one of them here was written by it. The mark goes last: a
  // discard cut short is simply done again.
  KV_LOG_WARN("the scene folder's creation was interrupted; it is created again");
  for (const Stamp& st : SceneRecordsOnDisk(state)) {
    std::string p;
    if (PathFor(state, kKindScene, st, 0, false, &p)) RemoveFile(p);
  }
  for (const Stamp& st : FrameListsOnDisk(state)) {
    std::string p;
    if (PathFor(state, kKindFrameList, st, 0, false, &p)) RemoveFile(p);
  }
  RemoveFile(RootFramePath(state));
  FinishSceneCreation(state);
  state.repair.creationRedone = true;
  return true;
}

int RemoveStaleSceneTempFiles(StorageState& state) {
  const ScenePaths& paths = state.scene;
  int removed = 0;
  if (!paths.sceneFolder.empty()) removed += RemoveDeadTempFiles(paths.sceneFolder, true);
  if (!paths.sceneFile.empty()) {
    const size_t slash = paths.sceneFile.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : paths.sceneFile.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? paths.sceneFile : paths.sceneFile.substr(slash + 1);
    if (!name.empty()) removed += RemoveDeadTempFiles(folder, false, name + ".~");
  }
  state.repair.tempFilesRemoved += removed;
  return removed;
}

// ============================================================================
// [SECTION] progress
// ============================================================================

void ResetLoadProgress(StorageState& state) {
  state.percent.store(0.0f);
  std::lock_guard<std::mutex> lock(state.nameMutex);
  state.name[0] = 0;
}

float LoadPercent(StorageState& state) { return state.percent.load(); }

std::string LoadName(StorageState& state) {
  std::lock_guard<std::mutex> lock(state.nameMutex);
  return state.name;
}

// ============================================================================
// [SECTION] on the current state
// ============================================================================

SceneModel& Model() { return Storage().model; }
void ClearSceneModel() { ClearSceneModel(Storage()); }
SceneTable* SceneTableOf(int frame) { return SceneTableOf(Storage(), frame); }
SceneRecord* SceneAt(int frame, int slot) { return SceneAt(Storage(), frame, slot); }
FragmentRecord* FragmentAt(const FragmentAddress& address) { return FragmentAt(Storage(), address); }
Fragment* FragmentEntryAt(const FragmentAddress& address) { return FragmentEntryAt(Storage(), address); }
int CreateFrame() { return CreateFrame(Storage()); }
int CreateScene(const char* name, Stamp* stamp, int slot, int category, int frame, int* outFrame, int* outSlot) {
  return CreateScene(Storage(), name, stamp, slot, category, frame, outFrame, outSlot);
}
int DeleteScene(int frame, int slot) { return DeleteScene(Storage(), frame, slot); }
int SaveScene(int frame, int slot) { return SaveScene(Storage(), frame, slot); }
int AppendFragmentRecord(const char* name, const Stamp& stamp, int frame, int scene, int* outIndex) {
  return AppendFragmentRecord(Storage(), name, stamp, frame, scene, outIndex);
}
int SaveFragment(int mode, const FragmentAddress& address) { return SaveFragment(Storage(), mode, address); }
int SaveFragmentLocked(int mode, const FragmentAddress& address) {
  return SaveFragmentLocked(Storage(), mode, address);
}
int CheckSceneFile() { return CheckSceneFile(Storage()); }
int LoadSceneFile() { return LoadSceneFile(Storage()); }
void CloseSceneFile() { CloseSceneFile(Storage()); }
const SceneRepairReport& SceneRepair() { return SceneRepair(Storage()); }
void ResetSceneRepair() { ResetSceneRepair(Storage()); }
bool SceneTreeMissing() { return SceneTreeMissing(Storage()); }
int BeginSceneCreation() { return BeginSceneCreation(Storage()); }
void FinishSceneCreation() { FinishSceneCreation(Storage()); }
bool DiscardUnfinishedCreation() { return DiscardUnfinishedCreation(Storage()); }
int RemoveStaleSceneTempFiles() { return RemoveStaleSceneTempFiles(Storage()); }
std::string RootFramePath() { return RootFramePath(Storage()); }
std::string FrameFolderPath() { return FrameFolderPath(Storage()); }
void ResetLoadProgress() { ResetLoadProgress(Storage()); }
float LoadPercent() { return LoadPercent(Storage()); }
std::string LoadName() { return LoadName(Storage()); }

}  // namespace kv
