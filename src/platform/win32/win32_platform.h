// The real-window backend on Win32. Callers see only the Platform interface and the
// factory; the window's own files (window_*.cpp) share the few helpers below.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kv {

// Registers the window class; null when the system refuses (no desktop to draw on).
std::unique_ptr<Platform> CreateWin32Platform();

// [SECTION] shared by window_platform.cpp and window_shell.cpp
// The common dialogs' filter list: "label\0pattern\0" per filter, ended by a second
// zero. A filter without a label shows its pattern.
std::wstring DialogFilterList(const std::vector<FileFilter>& filters);
// A path as the system shows it ('\' between names) and back as the program keeps
// it ('/'). Done on UTF-16, where '\' can never be the second byte of a GBK character.
std::wstring SystemSeparators(std::wstring path);
std::wstring ProgramSeparators(std::wstring path);
// How many characters (code points) the first `units` UTF-16 units of `text` hold;
// an input method counts its cursor in units.
int CodePointsBefore(std::wstring_view text, int units);

// The open or save dialog with `owner` (a window handle, may be null) as its parent.
std::string Win32FileDialog(const FileDialogRequest& request, void* owner);
bool Win32OpenInShell(const std::string& gbkPathOrUrl);
bool Win32LaunchProgram(const std::string& gbkPath);
bool Win32SetClipboardText(const std::string& gbk, void* owner);
std::string Win32ClipboardText(void* owner);

}  // namespace kv
