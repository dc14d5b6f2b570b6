// Shared helpers of the tests: a temporary folder of their own, fixed times and
// whole-file reads and writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kvtest {

// A fresh folder under the system temp folder, named "<prefix>_XXXXXX" with a part
// made unique by the system, so runs that overlap never share one; removed with
// everything in it when the object goes. Path() ends without a separator.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kv_test") {
    // Created, not found: a name another run took makes create_directory say no.
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty() && !ec; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "_%08x", static_cast<unsigned>(random()));
      const fs::path p = base / (prefix + suffix);
      if (fs::create_directory(p, ec) && !ec) {
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
        ec.clear();
        path_ = p.generic_string();
      }
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool Ok() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  // A name inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Monday 4 March 2024, 09:05:00: the day the tests' clocks stand on.
inline constexpr kv::LocalTime kTestMonday{2024, 3, 4, 9, 5, 0, 1, 0};

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Writes (replacing) the file; false when it cannot be written.
inline bool WriteBytes(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}
inline bool WriteText(const std::string& path, const std::string& text) {
  return WriteBytes(path, text.data(), text.size());
}

}  // namespace kvtest
