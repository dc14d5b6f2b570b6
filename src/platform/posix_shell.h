// Starting other programs and the desktop's file dialogs on a POSIX host. Nothing
// here goes through a shell: every program gets an argument vector, so a path or a
// web address can never turn into a command.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace kv {

// Starts argv[0] (looked up in PATH when `searchPath`) with the given arguments and
// does not wait for it; the child is reaped in the background. False when it could
// not be started.
bool SpawnDetached(const std::vector<std::string>& argv, bool searchPath);

// Runs argv (looked up in PATH), collects at most `maxOutput` bytes of its standard
// output and waits for it. Returns false when it could not be started; *exitCode is
// the exit status, or -1 when it ended by a signal.
bool RunAndCapture(const std::vector<std::string>& argv, std::string* output, int* exitCode, size_t maxOutput = 65536);

// `xdg-open <target>`. A target that starts with '-' gets "./" in front so it can
// never be read as an option.
bool PosixOpenInShell(const std::string& gbkPathOrUrl);
// Starts the program at the path with no arguments.
bool PosixLaunchProgram(const std::string& gbkPath);

// The argument vectors for the two dialog programs (exposed for tests).
std::vector<std::string> ZenityDialogArgs(const FileDialogRequest& request);
std::vector<std::string> KdialogDialogArgs(const FileDialogRequest& request);

// An open or save dialog through zenity (kdialog when zenity is missing). Returns
// the chosen path as GBK; empty on cancel, on failure, and for a path GBK cannot
// spell (the program could not open it anyway). When KORVALIN_DIALOG_ANSWER is set
// its value (UTF-8) is the answer and no program is started.
std::string PosixFileDialog(const FileDialogRequest& request);

}  // namespace kv
