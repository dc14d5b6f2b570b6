// The service settings box ("接口设置"): the endpoint, the model, the API keys
// (masked, with their count and today's figures; add, remove, replace), the
// time-outs and the daily token budget; "测试连接" sends one small streamed request
// with the settings as typed, "保存" checks and writes them. Opened through the
// dialog box object as its own type, so keys and the pointer reach it the same way.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ai/connection_test.h"
#include "gfx/image.h"
#include "gfx/painter.h"
#include "platform/secret_store.h"

namespace kv {

class ServiceBox {
 public:
  static constexpr int kWidth = 640, kHeight = 600;
  static constexpr int kVisibleKeys = 6;

  // One line of ASCII input (the settings are ASCII); a masked line shows stars.
  struct Line {
    std::string text;
    size_t caret = 0;
    bool masked = false;
    std::string problem;  // UTF-8, shown under the field
    int x = 0, y = 0, w = 0;
  };
  enum Field { kUrl, kModel, kConnect, kStall, kBudget, kNewKey, kFieldCount };

  std::function<std::string()> workDir;  // GBK
  std::function<int()> blinkPhase;

  // Loads the file's settings into the fields (the keys into the list).
  void Open(int windowWidth, int windowHeight);
  void Layout(int windowWidth, int windowHeight);
  void Close();

  // Returns false when the box should close (Esc).
  bool Key(int code);
  void Press(int x, int y);
  void Hover(int x, int y);
  // Returns false when the box should close (its close button).
  bool Release(int x, int y);
  void Draw(Painter& p);

  // --- actions (buttons, tests) ---
  void AddKey();               // the new-key line joins the list
  void ReplaceKey(int index);  // the new-key line replaces key `index`
  void RemoveKey(int index);
  void TestConnection();
  // Checks and writes; true when saved (or, with the keyring, when the keys are on
  // their way there: the file follows once it answered).
  bool Save();
  // The keys leave service.cfg for the keyring (saved at once).
  void MoveKeysToKeyring();

  // Where the keys are kept.
  enum class Keyring { None, Checking, Available, Missing };
  Keyring keyring = Keyring::None;
  bool keysInKeyring = false;  // the file says the keys live in the keyring
  bool savingToKeyring = false;
  // The line that says where the keys are (UTF-8).
  std::string StoreLine() const;

  // --- state (drawing, tests) ---
  Line lines[kFieldCount];
  int focus = kUrl;
  std::vector<std::string> keys;  // secret: shown masked only
  int selectedKey = -1;
  std::string keysProblem;      // UTF-8
  std::string status;           // UTF-8: saved, not saved, the test's outcome
  std::string environmentNote;  // UTF-8, empty when the environment overrides nothing
  ConnectionTest test;
  bool testing = false;
  int left = 0, top = 0;
  int hover = -1;  // the button under the pointer

  // Buttons: 0 close, 1 test, 2 save, 3 add, 4 replace, 5 move to the keyring,
  // 10 + i remove key i.
  struct Button {
    int id, x, y, w, h;
  };
  std::vector<Button> Buttons() const;
  // The masked key rows as drawn (UTF-8), for tests.
  std::vector<std::string> KeyRows() const;

 private:
  void MarkDirty() const;
  std::string Text(Field f) const { return lines[f].text; }
  int imageTheme_ = -1;
  Image close_[2];
  std::string shownReport_;
  void FinishSave(bool inKeyring);
  SecretTask probe_, store_;
};

}  // namespace kv
