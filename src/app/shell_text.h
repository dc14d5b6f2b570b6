// The shell's fixed texts and font faces, converted once to GBK (the program's
// narrow text everywhere).
#pragma once

#include <string>

namespace kv {

struct ShellText {
  std::string yahei;        // "微软雅黑"
  std::string wizardTitle;  // "Korvalin 设置"
  std::string dateFormat;   // "%d月%d日, %s"
  char weekdays[7][16];     // Monday first

  static const ShellText& Get();
};

}  // namespace kv
