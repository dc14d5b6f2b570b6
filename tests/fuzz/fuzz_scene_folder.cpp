// Loads a scene folder damaged by the fuzz input. A small valid folder (two
// scenes, three fragments with links) is built once and kept in memory; each
// input is a list of edits (overwrite bytes in a file, cut a file, extend a file,
// delete a file, fill a whole file with noise of its own size) applied to a fresh
// copy on disk before the check and the load.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"
#include "storage/scene_store.h"
#include "storage/serial.h"
#include "storage/storage_state.h"
#include "storage/workspace.h"

namespace fs = std::filesystem;

namespace {

std::string g_folder;

// The storage state every input loads into, over a clock that stands at one moment.
struct Harness {
  static kv::HeadlessOptions Options() {
    kv::HeadlessOptions o;
    o.startTime.year = 2025, o.startTime.month = 3, o.startTime.day = 3;
    o.startTime.hour = 9, o.startTime.minute = 5, o.startTime.second = 7;
    return o;
  }
  kv::HeadlessPlatform clock{Options()};
  kv::StorageState storage;
  kv::CurrentStorage current{storage};
  Harness() { kv::SetPlatform(&clock); }
};
Harness* g_harness = nullptr;                                       // made once, lives for the whole run
std::vector<std::pair<std::string, std::vector<uint8_t>>> g_files;  // relative path, content

std::vector<uint8_t> Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string g_base;
void RemoveBase() {
  std::error_code ec;
  fs::remove_all(g_base, ec);
}

void BuildTemplate() {
  // A memory-backed folder when there is one: every save syncs its file.
  char tmpl[] = "/dev/shm/kv_fuzz_scene_XXXXXX";
  char fallback[] = "/tmp/kv_fuzz_scene_XXXXXX";
  char* made = mkdtemp(tmpl);
  if (!made) made = mkdtemp(fallback);
  if (!made) std::abort();
  g_base = made;
  std::atexit(RemoveBase);
  const char* tmplPath = made;
  g_folder = std::string(tmplPath) + "/plan/";
  fs::create_directories(g_folder);
  g_harness = new Harness();
  kv::SeedSerial(99);
  kv::SetScenePathsForFolder(std::string(tmplPath) + "/plan.dv4", g_folder);
  (void)kv::LoadSceneFile();
  (void)kv::CreateFrame();
  for (int s = 0; s < 2; ++s) {
    kv::Stamp st = kv::MakeStamp(kv::kKindScene);
    (void)kv::CreateScene("scene", &st, -1, s, 0, nullptr, nullptr);
  }
  for (int i = 0; i < 3; ++i) {
    int index = -1;
    (void)kv::AppendFragmentRecord("frag", kv::MakeStamp(101 + i), 0, i % 2, &index);
    kv::FragmentAddress a = kv::MakeFragmentAddress(0, i % 2, index);
    kv::FragmentRecord* r = kv::FragmentAt(a);
    r->linkCount = 2;
    r->linkAddresses[0] = kv::MakeFragmentAddress(0, 0, 0);
    r->linkStamps[0] = kv::FragmentAt(kv::MakeFragmentAddress(0, 0, 0))->own;
    r->linkAddresses[1] = kv::MakeFragmentAddress(0, 1, 0);
    r->autoStatusDue = 20250101;
    r->autoStatus = i - 1;
    std::strcpy(kv::FragmentBodyOf(r)->text, "body");
    (void)kv::SaveFragment(2, a);
  }
  kv::CloseSceneFile();
  for (auto& e : fs::recursive_directory_iterator(g_folder)) {
    if (e.is_regular_file()) g_files.emplace_back(fs::relative(e.path(), g_folder).string(), Read(e.path()));
  }
  std::sort(g_files.begin(), g_files.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_folder.empty()) BuildTemplate();
  fs::remove_all(g_folder);
  std::vector<std::vector<uint8_t>> contents;
  for (auto& f : g_files) contents.push_back(f.second);
  std::vector<bool> present(g_files.size(), true);

  // Edits: op, file, 16-bit offset, length, bytes.
  size_t i = 0;
  while (i + 5 <= size) {
    uint8_t op = data[i] % 5;
    size_t file = data[i + 1] % g_files.size();
    size_t off = static_cast<size_t>(data[i + 2]) | static_cast<size_t>(data[i + 3]) << 8;
    size_t len = data[i + 4];
    i += 5;
    std::vector<uint8_t>& c = contents[file];
    switch (op) {
      case 0: {  // overwrite bytes at a scaled offset
        size_t at = c.empty() ? 0 : (off * 17) % c.size();
        for (size_t k = 0; k < len && i < size && at + k < c.size(); ++k) c[at + k] = data[i++];
        break;
      }
      case 1: c.resize(std::min(c.size(), off)); break;   // cut
      case 2: c.resize(c.size() + len + 1, 0xCD); break;  // extend
      case 3: present[file] = false; break;               // delete
      case 4: {                                           // the whole file: noise from a generator seeded by the edit
        uint32_t x = static_cast<uint32_t>(off) << 8 | static_cast<uint32_t>(len) | 1u;
        for (uint8_t& b : c) {
          x ^= x << 13;
          x ^= x >> 17;
          x ^= x << 5;
          b = static_cast<uint8_t>(x);
        }
        break;
      }
    }
  }
  for (size_t f = 0; f < g_files.size(); ++f) {
    if (!present[f]) continue;
    fs::path p = fs::path(g_folder) / g_files[f].first;
    fs::create_directories(p.parent_path());
    Write(p.string(), contents[f]);
  }
  (void)kv::CheckSceneFile();
  (void)kv::LoadSceneFile();
  kv::CloseSceneFile();
  return 0;
}
