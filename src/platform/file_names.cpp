// The file names every system forms alike: the temporary files of a replacement
// and the day's folder.
#include <string>

#include "platform/clock.h"
#include "platform/files.h"

namespace kv {

bool IsTempFileName(const std::string& name, long* pid) {
  // The last ".~" counts, so a name that holds an earlier one still parses: "a.txt.~412_7" gives
  // process 412. A mark at position 0 is refused, since no file name stands before it.
  const size_t mark = name.rfind(".~");
  if (mark == std::string::npos || mark == 0) return false;
  const size_t under = name.find('_', mark + 2);
  if (under == std::string::npos || under == mark + 2 || under + 1 >= name.size()) return false;
  long value = 0;
  for (size_t i = mark + 2; i < under; ++i) {
    // Tested before the multiplication: value is at most 100000000 there, so the result stays
    // within 1000000009 and fits a 32-bit long.
    if (name[i] < '0' || name[i] > '9' || value > 100000000L) return false;
    value = value * 10 + (name[i] - '0');
  }
  for (size_t i = under + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  if (value <= 0) return false;
  if (pid) *pid = value;
  return true;
}

std::string MakeDateFolder(const std::string& parentGbk, const LocalTime& date, bool* made) {
  std::string folder = parentGbk;
  // An empty parent gets no slash, so the folder stays relative.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  folder += std::to_string(DateNumber(date));
  const bool ok = MakeFolder(folder);
  if (made) *made = ok;
  return folder;
}

}  // namespace kv
