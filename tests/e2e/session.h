// Pieces the acceptance runs in the real window share: helper processes (an X
// server, a session bus, an input method) that end with the test whatever happens,
// a temporary folder, and the user's road into a new scene: the start page's
// create button, the wizard's pages, the console's batch button.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "e2e/x11_driver.h"

namespace kv::e2e {

// A helper process started from an argument vector (searched in PATH) with extra
// environment entries ("NAME=value", replacing inherited ones). Its standard output
// and error go to `logFile` (or /dev/null), except that with `readFirstLine` the
// first line of its standard output is read back (the address of a bus, the number
// of a display). The process is killed and reaped when the object goes away.
class HelperProcess {
 public:
  HelperProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& logFile = "", bool readFirstLine = false, int firstLineTimeoutMs = 20000);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  pid_t Pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }
  bool Running();
  const std::string& FirstLine() const { return firstLine_; }
  void Stop();  // SIGTERM, then SIGKILL after a short grace

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  std::string firstLine_;
};

// A fresh folder under /tmp, removed when the test passed (kept for a look otherwise).
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// DayFolderName and FilesIn: x11_driver.h.
std::string ReadFileBytes(const std::string& path);

void TypeText(const std::string& utf8);
void Key(const std::string& name);

// From the start page (already shown): "创建场景" with the scripted save dialog's
// answer, then waits until the scene's main window has its size. Returns the
// window's geometry (width 0 when the scene did not open).
Geometry CreateSceneFromStartPage(const std::string& sceneName, int timeoutMs = 30000);
// Waits for the start page of a program just started; returns its geometry
// (width 0 when no start page showed).
Geometry WaitForStartPage(int timeoutMs = 90000);
// The wizard's text view is clicked on every page, the page's lines typed (lines
// joined by Return), and next / finish clicked. Empty pages stay empty.
void FillWizard(const Geometry& g, const std::vector<std::vector<std::string>>& pages);
// The wizard's text view (a click gives it the keys) and its next / finish button.
void ClickWizardText(const Geometry& g);
void ClickWizardNext(const Geometry& g);
// The console's batch button (starts, and a second click stops, batch writing).
void ClickBatchButton(const Geometry& g);

}  // namespace kv::e2e
