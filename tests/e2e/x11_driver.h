// Drives the real program under an X display from outside, as a user would: starts
// the process, finds its window, reads the screen, moves and clicks the pointer
// (xdotool), and waits for the process to end. For tests labelled "xvfb".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv::e2e {

struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;
  uint32_t At(int x, int y) const {
    return (x >= 0 && y >= 0 && x < width && y < height) ? argb[size_t(y) * width + x] : 0;
  }
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class Program {
 public:
  // Starts `exe` in `cwd` with extra environment entries ("NAME=value"), which replace
  // inherited entries of the same name.
  Program(const std::string& exe, const std::string& cwd, const std::vector<std::string>& env);
  ~Program();  // kills the process if it still runs
  pid_t Pid() const { return pid_; }
  // Waits for the process to end; returns its exit code, or -1000 on time-out
  // (-signal when it was killed by a signal).
  int Wait(int timeoutMs);
  bool Running();

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool done_ = false;
};

// This process's environment with the given "NAME=value" entries replacing the
// inherited ones of the same name (and added where there were none).
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& env);

// Runs a command (argument vector, no shell) and returns its standard output.
std::string Run(const std::vector<std::string>& argv, int* exitCode = nullptr);

// The day's folder name of the local time, YYYYMMDD.
std::string DayFolderName();
// Names of the regular files in a folder (none when it does not exist).
std::vector<std::string> FilesIn(const std::string& dir);
// The article files ("*.txt") among them: not the near-copy index, not a temporary file.
std::vector<std::string> ArticlesIn(const std::string& dir);

// xdotool's --delay for typing `utf8`. A character that the keyboard map lacks is
// typed through a key that xdotool maps for it and maps back once the key is up; a
// program that reads the press only after that sees the wrong character. Such
// characters get a long press (half the delay), so a busy machine still reads them
// in time.
std::string TypeDelayFor(const std::string& utf8);

// The first visible window whose name matches (xdotool search --name); 0 on time-out.
unsigned long WaitForWindow(const std::string& nameRegex, int timeoutMs);
Geometry WindowGeometry(unsigned long window);
Screenshot TakeScreenshot();  // the whole root window
bool SaveScreenshotPng(const std::string& path);
void MoveMouse(int x, int y);
void MouseDown(int button = 1);
void MouseUp(int button = 1);
void Click(int x, int y, int button = 1);
void SleepMs(int ms);
// Polls until the pixel at (x, y) has the RGB of `argb` (alpha ignored).
bool WaitForPixel(int x, int y, uint32_t argb, int timeoutMs);

}  // namespace kv::e2e
