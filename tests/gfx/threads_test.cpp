// The font library and the resource caches are process-wide; drawing into separate
// images from several threads at once must neither race nor mix results.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gfx/font.h"
#include "gfx/painter.h"
#include "gfx/resources.h"
#include "platform/encoding.h"

namespace kv {
namespace {

TEST(GfxThreadsTest, TextAndResourcesFromSeveralThreads) {
  const std::string text = Utf8ToGbk("并发绘制文字") + " abc";
  const std::vector<std::string_view> names = ResourceNames();
  Image reference(160, 40, 0xFF000000);
  {
    Painter p(&reference);
    p.SetFont(-16, 0, Utf8ToGbk("黑体"));
    p.Text(2, 2, text);
  }
  std::vector<Image> out(4, Image(160, 40, 0xFF000000));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        Painter p(&out[t]);
        p.SetFont(-16 - round % 3, 0, Utf8ToGbk("宋体"));  // new sizes: the caches grow
        p.Text(2, 2, text);
        (void)MeasureText({-20 - t, 0, "Consolas"}, text);
        (void)LoadResourceImage(names.empty() ? "NO_IMAGE" : names[(t + round) % names.size()]);
        (void)LoadResourceImage("NO_IMAGE_EITHER");
        out[t].Fill(0xFF000000);
        p.SetFont(-16, 0, Utf8ToGbk("黑体"));
        p.Text(2, 2, text);
      }
    });
  for (auto& th : threads) th.join();
  for (const Image& img : out)
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 160; ++x) ASSERT_EQ(img.At(x, y), reference.At(x, y));
}

}  // namespace
}  // namespace kv
