// The element model: frames, scenes and fragments in memory (the tables live in
// storage/scene_store.h), the current scene with its view state, and fragment
// creation.
//
// All fragment operations run on the UI thread; CreateFragment holds
// kv::DataLock() from its limit check to its return.
#pragma once

#include <cstdint>
#include <functional>

#include "storage/records.h"
#include "storage/scene_store.h"
#include "storage/stamp.h"

namespace kv {

// One per scene slot of frame 0.
struct ViewRecord {
  int32_t viewX = 0, viewY = 0;    // subtracted from placement positions; stays (0, 0)
  int32_t pressX = 0, pressY = 0;  // copy of the view offset at every right-button press
  int32_t mouseX = 0, mouseY = 0;  // last mouse position: where boxes open and new fragments go
};

struct ElementModelState {
  int currentScene = 0;      // index within frame 0; from the header when the main window is built
  int fragmentsInScene = 0;  // `FragmentsInScene`
  ViewRecord views[kSceneRoom];
  // Window size in pixels for placing new fragments. The shell wires this once;
  // unset means 0 x 0.
  std::function<void(int* width, int* height)> windowSize;
};
ElementModelState& ElementModel();

// The current scene's view record.
ViewRecord& CurrentView();
int& FragmentsInScene();

// When the main window is built: current scene from the header, FragmentsInScene
// from that scene's fragment count (0 when it has no loaded record).
void BeginElementModel(int currentScene);

// New fragment in the current scene; returns its index, or -1 when the scene holds
// the storage state's fragmentLimit fragments, has no loaded record, or a file cannot be written.
// kind 102 is stored as 0.
int CreateFragment(const char* name, const Stamp& stamp, int kind);

// At shutdown for frame 0 and the current scene: copies the view offset into the
// scene record when it differs (and saves the scene), sets FragmentsInScene to 0.
void StoreViewState(int frame, int scene);

}  // namespace kv
