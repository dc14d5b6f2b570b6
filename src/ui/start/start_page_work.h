// What the start page keeps outside the page object: the art its workers build
// while the window system starts, and the workers themselves. Part of UiState.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "gfx/image.h"

namespace kv {

// The page's pictures that depend on nothing but the resources: the canvas, the
// background with its blurred wallpaper, the row highlight and the buttons.
struct StartPageArt {
  Image canvas, background, highlight;
  Image min[3], close[3], create[2], open[2], feat, abc, lock;
};

// The workers that build the art and warm the fonts while the window system
// starts. Joined when the page takes the art, or at the latest when the state that
// holds them goes.
struct StartPageWork {
  std::mutex mutex;
  std::thread art, fonts;
  std::unique_ptr<StartPageArt> result;

  StartPageWork() = default;
  StartPageWork(const StartPageWork&) = delete;
  StartPageWork& operator=(const StartPageWork&) = delete;
  ~StartPageWork() {
    if (art.joinable()) art.join();
    if (fonts.joinable()) fonts.join();
  }
};

}  // namespace kv
