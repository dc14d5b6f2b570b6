#include "app/scene_link.h"

#include "app/app_state.h"
#include "board/element_model.h"
#include "platform/log.h"
#include "storage/config.h"
#include "storage/scene_file.h"
#include "storage/scene_store.h"
#include "storage/stamp.h"

namespace kv {

namespace {
// The header is saved as the user works. A failed write is reported and the next
// save tries again; no scene file, or one not held for update (the save reports
// that itself), leaves nothing to do.
void SaveHeader() {
  const SceneFileResult saved = SaveSceneFileHeader();
  if (saved == SceneFileResult::kCannotWrite) KV_LOG_WARN("scene file header could not be written");
}
}  // namespace

int SceneViewModeByte() { return SceneHeader().viewMode; }

bool SceneHasPassword() { return HasScenePassword(SceneHeader()); }

bool SceneDailyPanelOpen() { return (SceneHeader().counterPanel & 1) != 0; }

void SceneMarkEnginePanelsShown() {
  SceneHeader().enginePanels |= 1;
  SaveHeader();
}

std::string SceneWindowTitle() { return SceneCaption(); }

void SceneStoreOnClose() {
  SceneFileHeader& h = SceneHeader();
  h.currentScene = static_cast<uint32_t>(ElementModel().currentScene);
  h.major = kVersionMajor;
  h.minor = kVersionMinor;
  h.patch = kVersionBuild;
  // The size the window was given by a resize drag lives in the shell until now;
  // the header carries it to the next run.
  if (App().savedWidth != 0 && App().savedHeight != 0) {
    h.width = App().savedWidth;
    h.height = App().savedHeight;
  }
  SaveHeader();
}

void SceneStoreSavedSize() {
  SceneFileHeader& h = SceneHeader();
  h.width = App().savedWidth;
  h.height = App().savedHeight;
  SaveHeader();
}

void ViewSetLastMouse(int x, int y) {
  ViewRecord& v = CurrentView();
  v.mouseX = x;
  v.mouseY = y;
}

void ViewLastMouse(int* x, int* y) {
  const ViewRecord& v = CurrentView();
  *x = v.mouseX;
  *y = v.mouseY;
}

void ViewKeepOffset() {
  ViewRecord& v = CurrentView();
  v.pressX = v.viewX;
  v.pressY = v.viewY;
}

bool QuickCreateOn() { return ActiveProfile().options[kOptionQuickCreate] != 0; }

int CreateFragmentNow(const std::string& gbkName, int kind) {
  const Stamp stamp = MakeStamp(kind);
  return CreateFragment(gbkName.c_str(), stamp, kind);
}

}  // namespace kv
