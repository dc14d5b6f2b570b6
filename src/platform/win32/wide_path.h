// The program's GBK paths as the UTF-16 the Windows file system speaks, converted
// with the system's code page 936 at the boundary.
#pragma once

#include <string>
#include <string_view>

namespace kv {

std::wstring WidePath(std::string_view gbkPath);
// A GBK path as the file calls take it: '\\' between names, and, when it is long
// enough to pass MAX_PATH (or a folder made in it would), made absolute and given
// the extended-length prefix ("\\?\C:\..." or "\\?\UNC\server\share\...").
std::wstring SystemFilePath(std::string_view gbkPath);
// The same for a UTF-16 path; short paths come back with '\\' separators only.
std::wstring ExtendedLengthPath(std::wstring path);
// A path the system gave back (GetFinalPathNameByHandleW, which prefixes "\\?\")
// as the program keeps it: '/' between names, the prefix taken off so a disk path
// reads "C:/..." and a network one "//server/share/...". UTF-16 still.
std::wstring ProgramPathFromFinal(std::wstring_view finalPath);
// UTF-16 from the system back to the program's GBK ('?' for what GBK lacks).
std::string GbkFromWide(std::wstring_view wide);
// UTF-8 <-> UTF-16 for texts that are not file names (clipboard, dialogs, URLs).
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

}  // namespace kv
