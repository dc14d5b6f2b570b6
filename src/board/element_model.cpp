/*
 * Keeps the current scene index, the view offsets per scene and a running fragment count in the
 * shared board state, and moves them to and from the scene store. BeginElementModel sets the index
 * and count that CreateFragment relies on to pick the scene and the position. StoreViewState
 * writes the view offset back and clears the count.
 */
#include "board/element_model.h"

#include <cstring>
#include <mutex>

#include "board/board_state.h"
#include "platform/log.h"
#include "storage/scene_store.h"
#include "storage/storage_state.h"

namespace kv {

ElementModelState& ElementModel() { return Board().elements; }

ViewRecord& CurrentView() {
  BoardState& b = Board();
  ElementModelState& m = b.elements;
  // The current scene comes from the scene file's header as it stands; an index
  // outside the table gets a scratch view so nothing reads past it.
  if (m.currentScene < 0 || m.currentScene >= kSceneRoom) return b.scratchView;
  return m.views[m.currentScene];
}

int& FragmentsInScene() { return ElementModel().fragmentsInScene; }

void BeginElementModel(int currentScene) {
  ElementModelState& m = ElementModel();
  m.currentScene = currentScene;
  SceneRecord* rec = SceneAt(0, currentScene);
  m.fragmentsInScene = rec ? static_cast<int>(rec->fragmentCount) : 0;
}

int CreateFragment(const char* name, const Stamp& stamp, int kind) {
  ElementModelState& m = ElementModel();
  // The limit is checked under the lock so two creations cannot both pass it.
  std::lock_guard<std::mutex> lock(DataLock());
  SceneRecord* rec = SceneAt(0, m.currentScene);
  if (!rec || rec->fragmentCount >= static_cast<uint32_t>(Storage().fragmentLimit)) return -1;

  int index = -1;
  if (AppendFragmentRecord(name ? name : "", stamp, 0, m.currentScene, &index) != 0) return -1;
  const FragmentAddress address = MakeFragmentAddress(0, m.currentScene, index);
  Fragment* frag = FragmentEntryAt(address);
  if (!frag) return -1;
  FragmentRecord& r = frag->record;
  r.editorTab = 0;
  r.textSizeLevel = 0;
  r.kind = static_cast<int16_t>(kind == kFragmentCreated ? kFragmentNone : kind);

  int width = 0, height = 0;
  if (m.windowSize) m.windowSize(&width, &height);
  const ViewRecord& view = CurrentView();
  // The first fragment is placed from the window centre, later ones at the last mouse position,
  // both less the view offset. With a 1000 x 700 window and view (0, 0) the first lands at (367,
  // 284); with windowSize unset it lands at (-133, -66).
  if (m.fragmentsInScene == 0) {
    r.x = width / 2 - view.viewX - 133;
    r.y = height / 2 - view.viewY - 66;
  } else {
    r.x = view.mouseX - view.viewX;
    r.y = view.mouseY - view.viewY;
  }

  // Clearing the whole buffer also supplies the terminator, since the copy below takes just the
  // three line feeds.
  std::memset(frag->body.text, 0, sizeof frag->body.text);
  std::memcpy(frag->body.text, "\n\n\n", 3);
  // Both saves run before either result is tested, so a failed body save does not skip the record.
  // A failure is logged, and the fragment still counts and its index is returned.
  const int bodySaved = SaveFragment(1, address);
  const int recordSaved = SaveFragment(0, address);
  if (bodySaved != 0 || recordSaved != 0) KV_LOG_WARN("new fragment %d could not be saved", index);
  ++m.fragmentsInScene;
  return index;
}

void StoreViewState(int frame, int scene) {
  SceneRecord* rec = SceneAt(frame, scene);
  ElementModelState& m = ElementModel();
  const ViewRecord& view = (scene >= 0 && scene < kSceneRoom) ? m.views[scene] : CurrentView();
  bool copied = false;
  if (rec && (rec->viewX != view.viewX || rec->viewY != view.viewY)) {
    rec->viewX = view.viewX;
    rec->viewY = view.viewY;
    copied = true;
  }
  // Reset even when the scene has no record or its offset is unchanged; the save below depends on
  // the copy alone.
  m.fragmentsInScene = 0;
  if (copied && SaveScene(frame, scene) != 0) KV_LOG_WARN("scene %d: view position could not be saved", scene);
}

}  // namespace kv
