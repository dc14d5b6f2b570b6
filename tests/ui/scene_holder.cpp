// A second instance in miniature: opens a scene file the way a running program does
// (which holds it until the process ends), says "held" on stdout, and waits until
// its stdin closes.
#include <unistd.h>
#include <cstdio>

#include "storage/scene_file.h"
#include "storage/storage_state.h"
#include "storage/workspace.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  kv::StorageState storage;
  kv::CurrentStorage currentStorage(storage);
  kv::SetWorkspacePaths(kv::MakeWorkspacePaths(argv[1], true));
  if (kv::SetSceneFilePath(argv[2]) != kv::SceneFileResult::kOk ||
      kv::LoadSceneFileHeader() != kv::SceneFileResult::kOk)
    return 1;
  std::printf("held\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}
