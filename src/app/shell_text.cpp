/*
 * Converts the shell's texts to GBK on the first Get call; later calls return the same object.
 */
#include "app/shell_text.h"

#include <algorithm>
#include <cstring>

#include "platform/encoding.h"

namespace kv {

const ShellText& ShellText::Get() {
  static const ShellText text = [] {
    ShellText t;
    t.yahei = Utf8ToGbk("微软雅黑");
    t.wizardTitle = Utf8ToGbk("Korvalin 设置");
    t.dateFormat = Utf8ToGbk("%d月%d日, %s");
    static const char* const kNames[7] = {"星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"};
    for (int i = 0; i < 7; ++i) {
      std::memset(t.weekdays[i], 0, sizeof t.weekdays[i]);
      const std::string g = Utf8ToGbk(kNames[i]);
      // Copies at most 15 bytes into the 16 zeroed ones, so a terminator remains; 星期一 takes 6.
      std::memcpy(t.weekdays[i], g.data(), std::min(g.size(), sizeof t.weekdays[i] - 1));
    }
    return t;
  }();
  return text;
}

}  // namespace kv
