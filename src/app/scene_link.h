// What the main window reads from and writes to the open scene and the
// configuration: the scene file header bytes it owns, the current scene's view
// record, fragment creation and the option toggles. Kept in one place so the
// window code reads as the window's own rules.
#pragma once

#include <string>

namespace kv {

// Byte 13 of the scene header: 1 once the scene was shown in the board view.
int SceneViewModeByte();
bool SceneHasPassword();
// Bit 0 of the header's daily-panel byte: the daily counter panel starts open.
bool SceneDailyPanelOpen();
// Records in the header that the engine panels were shown, and writes it.
void SceneMarkEnginePanelsShown();
// The window title set when the scene was opened (GBK).
std::string SceneWindowTitle();
// Stores the current scene index, the program version and the saved window size
// and writes the header.
void SceneStoreOnClose();
// Writes the saved window size (App().savedWidth/Height) into the header and saves it.
void SceneStoreSavedSize();

// The current scene's view record.
void ViewSetLastMouse(int x, int y);
void ViewLastMouse(int* x, int* y);
// Copies the view offset into the record's second offset pair (a right press).
void ViewKeepOffset();

// Option toggles of the current configuration profile.
bool QuickCreateOn();

// A stamp of the kind and a fragment with that name and stamp in the current scene:
// the fragment's index, -1 when the scene is full or nothing could be created.
int CreateFragmentNow(const std::string& gbkName, int kind);

}  // namespace kv
