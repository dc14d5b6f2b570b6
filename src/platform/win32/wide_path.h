// The program's GBK paths as the UTF-16 the Windows file system speaks, converted
// with the system's code page 936 at the boundary.
#pragma once

#include <string>
#include <string_view>

namespace kv {

std::wstring WidePath(std::string_view gbkPath);
// UTF-16 from the system back to the program's GBK ('?' for what GBK lacks).
std::string GbkFromWide(std::wstring_view wide);
// UTF-8 <-> UTF-16 for texts that are not file names (clipboard, dialogs, URLs).
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

}  // namespace kv
