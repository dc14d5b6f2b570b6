// The price box ("价格"): the price table per model, yuan per million tokens for
// input, cached input and output, with an optional tier above a prompt size; the
// daily budget in yuan ("每日预算 ￥…") and the date the prices were taken. "保存"
// checks and writes prices.cfg and costs every later request by it; "恢复默认"
// puts back the built-in prices. Opened through the dialog box object.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ai/price_table.h"
#include "gfx/image.h"
#include "gfx/painter.h"

namespace kv {

class PriceBox {
 public:
  static constexpr int kWidth = 760, kHeight = 600;
  static constexpr int kColumns = 8;  // model, in, cached, out, tier above, tier in, tier cached, tier out
  static constexpr int kVisibleRows = 14;

  std::function<std::string()> workDir;  // GBK
  std::function<int()> blinkPhase;

  void Open(int windowWidth, int windowHeight);
  void Layout(int windowWidth, int windowHeight);
  // Returns false when the box should close (Esc).
  bool Key(int code);
  void Hover(int x, int y);
  // Returns false when the box should close (its close button).
  bool Release(int x, int y);
  void Wheel(int delta);
  void Draw(Painter& p);

  // The cells as a table (rows with an empty model are left out); false with
  // `status` saying which cell is wrong.
  [[nodiscard]] bool Collect(PriceTable* out);
  bool Save();
  void RestoreDefaults();
  void Fill(const PriceTable& t);

  // --- state (drawing, tests) ---
  std::vector<std::array<std::string, kColumns>> cells;  // ASCII; one empty row at the end for a new model
  std::string budget;                                    // yuan, ASCII
  std::string takenOn;
  int focusRow = 0, focusColumn = 0;  // focusRow -1: the budget line
  int firstRow = 0;                   // scrolled
  std::string status;                 // UTF-8
  int left = 0, top = 0;
  int hover = -1;
  struct Button {
    int id, x, y, w, h;  // 0 close, 1 save, 2 defaults
  };
  std::vector<Button> Buttons() const;
  // The cell under (x, y): true with its row (-1 the budget) and column.
  bool CellAt(int x, int y, int* row, int* column) const;

 private:
  void MarkDirty() const;
  std::string& Focused();
  void KeepOneEmptyRow();
  int imageTheme_ = -1;
  Image close_[2];
};

}  // namespace kv
