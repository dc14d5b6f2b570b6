// Opens arbitrary bytes as a container for each record size the program stores:
// a damaged container must be refused or opened, never read or written out of
// bounds. A sealed copy of the input must always open back to it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/config.h"
#include "storage/container.h"
#include "storage/scene_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const size_t kSizes[] = {sizeof(kv::ConfigRecord), sizeof(kv::RecentSceneTable), sizeof(kv::SceneFileHeader),
                                  1, 300};
  for (size_t L : kSizes) {
    // Exactly L bytes of record: the sanitizer catches a write past it.
    std::vector<uint8_t> record(L);
    (void)kv::OpenRecord(data, size, record.data(), L);
  }
  if (size > 0 && size <= 4096) {
    std::vector<uint8_t> sealed = kv::SealRecordWithSeed(data, size, static_cast<int32_t>(data[0]) + 1);
    std::vector<uint8_t> back(size);
    if (kv::OpenRecord(sealed.data(), sealed.size(), back.data(), size) != 0 ||
        std::memcmp(back.data(), data, size) != 0)
      __builtin_trap();
  }
  return 0;
}
