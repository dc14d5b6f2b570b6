// Loading a scene folder of 50 scenes x 50 fragments (2,500 records and bodies,
// about 320 MB) with a warm page cache, against reading the same files raw in the
// same run. Target: the load within 1.5 times the raw read. Each is measured two
// ways: into reused memory (the raw read's buffer; a load over an open scene,
// whose fragment memory the pool reuses) and into fresh memory that the kernel
// must zero (raw reads kept in a new mapping; a load after a close).
//
// The folder is generated in a temporary directory before the benchmarks and
// removed afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "storage/clock.h"
#include "storage/records.h"
#include "storage/scene_store.h"
#include "storage/serial.h"
#include "storage/stamp.h"
#include "storage/storage_state.h"
#include "storage/workspace.h"

namespace {

constexpr int kScenes = 50;
constexpr int kFragmentsPerScene = 50;
std::string g_root;
std::vector<std::string> g_files;  // every file the loader reads

void WritePlain(const std::string& path, const void* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
  g_files.push_back(path);
}

void Generate() {
  char tmpl[] = "/tmp/kv_bench_scene_XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  g_root = tmpl;
  const std::string folder = g_root + "/plan/";
  kv::SetScenePathsForFolder(g_root + "/plan.dv4", folder);
  kv::SeedSerial(4711);
  for (const char* sub : {"", "0", "0/frame", "1", "1/case", "1/img"}) kv::MakeFolder(folder + sub);

  kv::RootFrame root{};
  root.count = 1;
  std::strcpy(root.names[0], "new");
  root.stamps[0] = kv::MakeStamp(kv::kKindFrameList);
  kv::FrameList list{};
  list.count = kScenes;
  auto scene = std::make_unique<kv::SceneRecord>();
  auto frag = std::make_unique<kv::FragmentRecord>();
  auto body = std::make_unique<kv::FragmentBody>();
  std::memset(body->text, 'x', sizeof body->text - 1);
  body->text[sizeof body->text - 1] = 0;

  for (int s = 0; s < kScenes; ++s) {
    kv::Stamp st = kv::MakeStamp(kv::kKindScene);
    list.stamps[s] = st;
    std::memset(scene.get(), 0, sizeof *scene);
    scene->size = kv::kSceneRecordSize;
    scene->own = scene->saved = st;
    std::snprintf(scene->name, sizeof scene->name, "scene %d", s);
    scene->fragmentCount = kFragmentsPerScene;
    for (int i = 0; i < kFragmentsPerScene; ++i) {
      kv::Stamp fs = kv::MakeStamp(101);
      fs.order = static_cast<uint16_t>(i + 1);
      scene->fragments[i] = fs;
      std::memset(frag.get(), 0, sizeof *frag);
      frag->size = kv::kFragmentRecordSize;
      frag->version = 1;
      frag->own = frag->saved = fs;
      std::snprintf(frag->name, sizeof frag->name, "fragment %d.%d", s, i);
      WritePlain(kv::StampPathString(101, fs, 0), frag.get(), sizeof *frag);
      WritePlain(kv::StampPathString(101, fs, 1), body.get(), sizeof *body);
    }
    kv::MakeStampFolders(&st);
    WritePlain(kv::StampPathString(kv::kKindScene, st, 0), scene.get(), sizeof *scene);
  }
  WritePlain(kv::StampPathString(kv::kKindFrameList, root.stamps[0], 0), &list, sizeof list);
  WritePlain(kv::RootFramePath(), &root, sizeof root);
}

void BM_LoadSceneFile(benchmark::State& state) {
  // The folder loaded again over the open one, as when a scene file is reopened:
  // the fragments' memory is reused, as the raw reads reuse theirs.
  for (auto _ : state) {
    if (kv::LoadSceneFile() != 0) state.SkipWithError("load failed");
  }
  kv::CloseSceneFile();
  state.SetBytesProcessed(state.iterations() * int64_t{2 * kScenes * kFragmentsPerScene} * 65536);
}

void BM_LoadSceneFileFresh(benchmark::State& state) {
  // The first load of a process: every fragment page is new and zeroed by the kernel.
  for (auto _ : state) {
    kv::CloseSceneFile();
    if (kv::LoadSceneFile() != 0) state.SkipWithError("load failed");
  }
  kv::CloseSceneFile();
  state.SetBytesProcessed(state.iterations() * int64_t{2 * kScenes * kFragmentsPerScene} * 65536);
}

void BM_RawRead(benchmark::State& state) {
  // The same files, each opened, read whole into a fresh buffer and closed.
  for (auto _ : state) {
    for (const std::string& p : g_files) {
      int fd = ::open(p.c_str(), O_RDONLY);
      std::unique_ptr<char[]> buf(new char[65536]);
      ssize_t n = ::read(fd, buf.get(), 65536);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(buf.get());
      ::close(fd);
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t{2 * kScenes * kFragmentsPerScene} * 65536);
}

void BM_RawReadKept(benchmark::State& state) {
  // The same files read into fresh memory that is kept until the end of the pass,
  // as a first load must keep them: one new mapping per pass (advised for huge
  // pages like the fragment pool), so the kernel zeroes every page once.
  const size_t total = g_files.size() * size_t{65536};
  for (auto _ : state) {
    void* raw = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) std::abort();
#ifdef MADV_HUGEPAGE
    ::madvise(raw, total, MADV_HUGEPAGE);
#endif
    char* at = static_cast<char*>(raw);
    for (const std::string& p : g_files) {
      int fd = ::open(p.c_str(), O_RDONLY);
      ssize_t n = ::read(fd, at, 65536);
      benchmark::DoNotOptimize(n);
      at += 65536;
      ::close(fd);
    }
    ::munmap(raw, total);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{2 * kScenes * kFragmentsPerScene} * 65536);
}

BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawReadKept)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadSceneFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadSceneFileFresh)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kv::StorageState storage;
  kv::CurrentStorage currentStorage(storage);
  Generate();
  // Warm the page cache once.
  (void)kv::LoadSceneFile();
  kv::CloseSceneFile();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
  return 0;
}
