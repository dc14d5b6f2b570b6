// The dialog boxes' hooks into the stores: the element model for the anchor and new
// fragments, the scene file for the password, config.cfg for the daily target.
#include <cstring>

#include "board/element_model.h"
#include "storage/config.h"
#include "storage/scene_file.h"
#include "storage/scene_store.h"
#include "storage/stamp.h"
#include "ui/boxes/dialog_box.h"

namespace kv {

BoxHooks DefaultBoxHooks() {
  BoxHooks hooks;
  hooks.anchor = [](int* x, int* y) {
    const ViewRecord& view = CurrentView();
    *x = view.mouseX;
    *y = view.mouseY;
  };
  hooks.frameHasScenes = [] {
    const SceneTable* table = SceneTableOf(0);
    return table != nullptr && table->count > 0;
  };
  hooks.createFragment = [](const std::string& name, int kind) {
    const Stamp stamp = MakeStamp(kind);
    return CreateFragment(name.c_str(), stamp, kind);
  };
  hooks.checkScenePassword = [](const std::string& text) { return CheckScenePassword(text.c_str()); };
  hooks.dailyTargetBound = [] { return static_cast<long long>(Config().dailyTargetBound); };
  hooks.storeDailyTarget = [](long long target) {
    Config().dailyTarget = target;
    (void)SaveConfig();
  };
  hooks.dailyTargetHint = [] {
    const char* text = Config().reservedText0;
    return std::string(text, strnlen(text, sizeof(Config().reservedText0)));
  };
  return hooks;
}

}  // namespace kv
