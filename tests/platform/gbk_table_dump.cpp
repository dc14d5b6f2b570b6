// Writes this system's code page 936 table (gbk_table.h) to the file named by the
// first argument, for the Windows build's test to compare against.
#include <cstdio>

#include "platform/gbk_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gbk_table_dump FILE\n");
    return 2;
  }
  const std::vector<uint8_t> table = kvtest::GbkTable();
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  bool ok = std::fwrite(table.data(), 1, table.size(), f) == table.size();
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : 1;
}
