// [SECTION] opening and layout
// [SECTION] keys and keys list
// [SECTION] test and save
// [SECTION] pointer
// [SECTION] drawing
#include "ui/boxes/service_box.h"

#include <algorithm>
#include <cstdio>

#include "ai/key_pool.h"
#include "ai/service_settings.h"
#include "ai/writing_state.h"
#include "gfx/resources.h"
#include "gfx/theme.h"
#include "gfx/theme_colors.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/frame_damage.h"
#include "ui/boxes/dialog_box.h"

namespace kv {
namespace {

// Members such as status and problem hold UTF-8, and Draw passes them through here just before
// handing them to the painter. Text built elsewhere in the class should therefore stay UTF-8, or
// it would be converted twice.
std::string G(std::string_view utf8) { return Utf8ToGbk(utf8); }

constexpr int kLabelX = 20, kFieldX = 150, kFieldW = 460, kFieldH = 22;
constexpr int kAdvance = 8;  // Consolas 15: a fixed advance
constexpr uint32_t kFill = 0xFFF7F9FB, kBorder = 0xFFB8C4CE, kStrip = 0xFFEAEFF3, kFieldBorder = 0xFFC8D0D8,
                   kFocusBorder = 0xFF3C8CE7, kProblem = 0xFFD03030, kButton = 0xFFDCE4EB, kButtonHover = 0xFFC4D4E4,
                   kText = 0xFF1E1E1E, kGrey = 0xFF707070;
// Indexed by the Field enum: Draw pairs kLabels[i] with lines[i], so the order here must follow
// the enum, with the new-key label last.
const char* const kLabels[ServiceBox::kFieldCount] = {"服务地址",        "模型",  "连接超时（秒）", "停顿超时（秒）",
                                                      "每日 token 预算", "新密钥"};

// The right and bottom edges are excluded, so two rectangles that touch never both claim the same
// pixel.
bool Inside(int x, int y, int l, int t, int w, int h) { return x >= l && x < l + w && y >= t && y < t + h; }

// At most `n` bytes of UTF-8 text, never half a character.
std::string Cut(const std::string& s, size_t n) {
  // Past this test s.size() > n, so s[n] exists. The loop then steps back while s[n] is a
  // continuation byte. With two three-byte characters and n = 4, s[4] is the middle of the second
  // one and s[3] its lead byte, so n stops at 3 and the first character is returned whole.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// clear() alone sets the length to zero and can leave the characters in the buffer, so they are
// overwritten first. This reaches one string's own characters; each copy of a key has to be wiped
// by whoever holds it.
void Wipe(std::string* s) {
  std::fill(s->begin(), s->end(), '\0');
  s->clear();
}

}  // namespace

// ---------------------------------------------------------------------------------
// [SECTION] opening and layout
// ---------------------------------------------------------------------------------

void ServiceBox::Open(int windowWidth, int windowHeight) {
  // Every opening starts again from the settings file, so edits left unsaved in an earlier opening
  // are dropped.
  const ServiceSettings s = LoadServiceSettingsFile(workDir ? workDir() : std::string());
  // A fresh Line also has zero position and width, which is why Layout has to run before the box
  // is drawn or pressed.
  for (Line& l : lines) l = Line();
  lines[kUrl].text = s.url;
  lines[kModel].text = s.model;
  lines[kConnect].text = std::to_string(s.connectTimeoutSeconds);
  lines[kStall].text = std::to_string(s.stallTimeoutSeconds);
  lines[kBudget].text = std::to_string(s.dailyTokenBudget);
  lines[kNewKey].masked = true;
  for (Line& l : lines) l.caret = l.text.size();
  // The old keys are overwritten before the assignment below replaces them.
  for (std::string& k : keys) Wipe(&k);
  keys = s.keys;
  keysInKeyring = s.keysInKeyring;
  // Keys kept in the keyring: the ones read from it at start-up.
  if (keysInKeyring && keys.empty()) keys = CurrentServiceSettings().keys;
  savingToKeyring = false;
  keyring = Keyring::None;
  // The search for a keyring runs as a background task so that opening does not wait for it. The
  // state stays Checking until Hover polls probe_ and turns it into Available or Missing.
  if (CurrentSecretStore()) {
    keyring = Keyring::Checking;
    probe_.Start([](SecretStore& store) { return store.Available(); }, 3000);
  }
  selectedKey = -1;
  keysProblem.clear();
  status.clear();
  const std::string env = EnvironmentOverrides();
  environmentNote = env.empty() ? std::string()
                                : "环境变量 " + env + " 已设置：运行中以环境变量为准，此处显示并保存的是 service.cfg。";
  testing = false;
  hover = -1;
  focus = kUrl;
  Layout(windowWidth, windowHeight);
}

// Centres the box and places the fields; Buttons, Press and Draw all work from left, top and the
// line positions set here. A 1000 by 700 window gives left 180 and top 50. In a window smaller
// than the box the origin stays at 0, so the title strip and its top left corner remain in view.
void ServiceBox::Layout(int windowWidth, int windowHeight) {
  left = std::max(0, (windowWidth - kWidth) / 2);
  top = std::max(0, (windowHeight - kHeight) / 2);
  // The first five rows are 48 apart: 22 for the field and the rest for the problem text drawn
  // under it. The last value, 470, is the new-key row and must match the y of buttons 3 and 4 in
  // Buttons.
  const int ys[kFieldCount] = {44, 92, 140, 188, 236, 470};
  for (int i = 0; i < kFieldCount; ++i) {
    lines[i].x = left + kFieldX;
    lines[i].y = top + ys[i];
    // The new-key field is shorter to leave room for its two buttons: it ends 240 past kFieldX,
    // and the add button starts at 250.
    lines[i].w = i == kNewKey ? 240 : kFieldW;
  }
}

void ServiceBox::Close() {
  // A save on its way to the keyring is finished by the file alone.
  if (savingToKeyring) {
    savingToKeyring = false;
    // Has to come before the wipe below, because FinishSave writes the contents of keys; the other
    // way round an empty list would be saved.
    FinishSave(false);
  }
  for (std::string& k : keys) Wipe(&k);
  keys.clear();
  Wipe(&lines[kNewKey].text);
  lines[kNewKey].caret = 0;
  testing = false;
}

// The extra pixel takes in the border, which Draw places at left + kWidth and top + kHeight.
void ServiceBox::MarkDirty() const { Damage().MarkDirty(left, top, left + kWidth + 1, top + kHeight + 1); }

// ---------------------------------------------------------------------------------
// [SECTION] keys and keys list
// ---------------------------------------------------------------------------------

bool ServiceBox::Key(int code) {
  // Marked before the code is looked at, so every branch below may change text, caret, focus or
  // messages without marking again.
  MarkDirty();
  Line& l = lines[focus];
  if (code >= 32 && code < 127) {
    if (l.text.size() < 1024) {
      // Relies on caret never exceeding text.size(), since insert throws beyond the end. Every
      // place that shortens or replaces a line's text must bring the caret back into range.
      l.text.insert(l.caret, 1, static_cast<char>(code));
      ++l.caret;
    }
    return true;
  }
  switch (code) {
    case 8:
      // The caret moves first, so the character to its left is the one erased: in "abc" with the
      // caret at 2, it becomes 1 and "b" goes.
      if (l.caret > 0) l.text.erase(--l.caret, 1);
      break;
    case -1:
      if (l.caret < l.text.size()) l.text.erase(l.caret, 1);
      break;
    case -6:
      if (l.caret > 0) --l.caret;
      break;
    case -7:
      if (l.caret < l.text.size()) ++l.caret;
      break;
    case -2: l.caret = 0; break;
    case -3: l.caret = l.text.size(); break;
    // Wraps round: from kNewKey, 5, the next index is (5 + 1) % 6 = 0, the address field.
    case 9: focus = (focus + 1) % kFieldCount; break;
    case 22: {
      // Printable ASCII only: a pasted key loses its line end and blanks.
      TextBlock block = GetClipboardText();
      if (block.status != 1) break;
      std::string clean;
      for (char c : block.text)
        if (c > 0x20 && c < 0x7F && clean.size() < 1024) clean.push_back(c);
      l.text.insert(l.caret, clean);
      l.caret += clean.size();
      // The clipboard text may be a key, so this copy is overwritten once its characters are in
      // the line.
      Wipe(&block.text);
      break;
    }
    // On a filled new-key line Enter adds the key, and success empties the line, so a second Enter
    // there saves. A refused key stays in the line with its problem shown, and Enter tries it
    // again.
    case 13:
      if (focus == kNewKey && !l.text.empty())
        AddKey();
      else
        (void)Save();
      break;
    case 27: return false;
    default: break;
  }
  return true;
}

// Changes the list in memory; the file and the keyring are untouched until Save. On a refusal the
// typed text is kept so that it can be corrected.
void ServiceBox::AddKey() {
  Line& l = lines[kNewKey];
  if (l.text.empty()) return;
  if (!IsUsableApiKey(l.text)) {
    l.problem = "密钥须为可打印的 ASCII 字符、不含空格，最长 105 个字符";
    return;
  }
  if (static_cast<int>(keys.size()) >= kMaxApiKeys) {
    l.problem = "密钥最多 " + std::to_string(kMaxApiKeys) + " 个";
    return;
  }
  if (std::find(keys.begin(), keys.end(), l.text) != keys.end()) {
    l.problem = "这个密钥已在列表中";
    return;
  }
  // The list takes its own copy, so the field can be wiped straight after.
  keys.push_back(l.text);
  Wipe(&l.text);
  l.caret = 0;
  l.problem.clear();
  status = "已添加密钥，保存后生效。";
}

void ServiceBox::ReplaceKey(int index) {
  Line& l = lines[kNewKey];
  // The replace button passes selectedKey, which is -1 when no row is chosen; that case ends here
  // with a request to pick one.
  if (index < 0 || index >= static_cast<int>(keys.size())) {
    l.problem = "请先在列表中点选要替换的密钥";
    return;
  }
  if (!IsUsableApiKey(l.text)) {
    l.problem = "密钥须为可打印的 ASCII 字符、不含空格，最长 105 个字符";
    return;
  }
  // The old key is overwritten while the string still holds it; assigning the new one could
  // release or only partly cover its buffer.
  Wipe(&keys[static_cast<size_t>(index)]);
  keys[static_cast<size_t>(index)] = l.text;
  Wipe(&l.text);
  l.caret = 0;
  l.problem.clear();
  status = "已替换密钥 " + std::to_string(index + 1) + "，保存后生效。";
}

void ServiceBox::RemoveKey(int index) {
  if (index < 0 || index >= static_cast<int>(keys.size())) return;
  // Wiped before erase, which moves the later keys down over this place.
  Wipe(&keys[static_cast<size_t>(index)]);
  keys.erase(keys.begin() + index);
  if (selectedKey >= static_cast<int>(keys.size())) selectedKey = -1;
  status = "已删除密钥 " + std::to_string(index + 1) + "，保存后生效。";
}

std::vector<std::string> ServiceBox::KeyRows() const {
  WritingState& w = Writing();
  // The figures come from the pool in use, while the rows come from the list being edited. The two
  // are matched by fingerprint, so a key the pool does not hold, such as one just added, gets a
  // row without figures.
  const std::vector<KeyFigures> figures = PoolFigures(w.keys, MonotonicMs(), w.day);
  std::vector<std::string> rows;
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string fp = KeyFingerprint(keys[i]);
    std::string row = std::to_string(i + 1) + ". " + MaskKey(keys[i]) + "  指纹 " + fp;
    for (const KeyFigures& f : figures) {
      if (f.fingerprint != fp) continue;
      row += "  今日 " + std::to_string(f.requests) + " 次，失败 " + std::to_string(f.failures) + "，" +
             std::to_string(f.tokens) + " tokens，" + KeyStateText(f);
      break;
    }
    rows.push_back(row);
  }
  return rows;
}

// ---------------------------------------------------------------------------------
// [SECTION] test and save
// ---------------------------------------------------------------------------------

void ServiceBox::TestConnection() {
  // Starts from the file so that settings without a field in the box keep their stored values; the
  // fields read below are laid over them. Nothing is written back.
  ServiceSettings s = LoadServiceSettingsFile(workDir ? workDir() : std::string());
  s.url = Text(kUrl);
  s.model = Text(kModel);
  const SettingsProblems p = CheckServiceSettings(s.url, s.model, keys, Text(kConnect), Text(kStall), Text(kBudget));
  lines[kUrl].problem = p.url;
  lines[kModel].problem = p.model;
  lines[kConnect].problem = p.connectTimeout;
  // The check covers all the settings, but only the address, the model and the connect time-out
  // can stop a test. A bad stall time-out, budget or key list does not.
  if (!p.url.empty() || !p.model.empty() || !p.connectTimeout.empty()) {
    status = "请先改正标红的设置。";
    return;
  }
  std::string key;
  // Order of choice: the selected row, then the text in the new-key line, then the first key. A
  // new key can thus be tried before it is added, provided no row is selected.
  if (selectedKey >= 0 && selectedKey < static_cast<int>(keys.size()))
    key = keys[static_cast<size_t>(selectedKey)];
  else if (!lines[kNewKey].text.empty())
    key = lines[kNewKey].text;
  else if (!keys.empty())
    key = keys[0];
  if (key.empty()) {
    keysProblem = "至少需要一个 API 密钥";
    return;
  }
  long connect = 0;
  if (ParseSettingNumber(Text(kConnect), 1, 3600, &connect)) s.connectTimeoutSeconds = connect;
  test.Start(s, key);
  Wipe(&key);
  // Makes Hover poll the test; its report then replaces status until the outcome is no longer
  // Running.
  testing = true;
  status = "正在测试连接…";
}

void ServiceBox::MoveKeysToKeyring() {
  if (keyring != Keyring::Available) return;
  // Set before Save, which reads this flag to choose between the keyring and the file.
  keysInKeyring = true;
  (void)Save();
}

std::string ServiceBox::StoreLine() const {
  // Tested first because a save under way has keysInKeyring set as well, and the line below would
  // report the move as finished.
  if (savingToKeyring) return "正在把密钥存入桌面钥匙环…";
  if (keysInKeyring) return "密钥保存在：桌面钥匙环（service.cfg 中不含密钥）";
  std::string line = "密钥保存在：service.cfg（仅本人可读写）";
  switch (keyring) {
    case Keyring::Checking: line += "；正在查找钥匙环…"; break;
    case Keyring::Available: line += "；钥匙环可用，可把密钥移过去"; break;
    case Keyring::Missing: line += "；没有可用的钥匙环"; break;
    case Keyring::None: break;
  }
  return line;
}

// The last step of every save. Save calls it directly when the keys go to the file, Hover when the
// keyring task has ended, and Close when the box shuts before that. inKeyring says whether the
// keyring holds the keys.
void ServiceBox::FinishSave(bool inKeyring) {
  const std::string dir = workDir ? workDir() : std::string();
  ServiceSettings s = LoadServiceSettingsFile(dir);  // keeps what the box does not show (ca_file, key_index)
  s.url = Text(kUrl);
  s.model = Text(kModel);
  s.keys = keys;
  s.keysInKeyring = inKeyring;
  // The fields were checked when saving began, but the user may have edited them
  // while the keyring answered: read them again, and a bad one is shown beside its
  // field instead of saved.
  long connect = 0, stall = 0, budget = 0;
  const bool connectOk = ParseSettingNumber(Text(kConnect), 1, 3600, &connect);
  const bool stallOk = ParseSettingNumber(Text(kStall), 1, 86400, &stall);
  // An empty budget is accepted and leaves the value at 0, the same as typing 0. The two time-outs
  // must be at least 1 and cannot be left empty.
  const bool budgetOk = Text(kBudget).empty() || ParseSettingNumber(Text(kBudget), 0, kMaxDailyTokenBudget, &budget);
  if (!connectOk || !stallOk || !budgetOk) {
    const SettingsProblems p =
        CheckServiceSettings(s.url, s.model, s.keys, Text(kConnect), Text(kStall), Text(kBudget));
    lines[kConnect].problem = p.connectTimeout;
    lines[kStall].problem = p.stallTimeout;
    lines[kBudget].problem = p.budget;
    // s.keys is a second copy of the keys, so both ways out of this method overwrite it.
    for (std::string& k : s.keys) Wipe(&k);
    keysInKeyring = inKeyring;
    status = "未保存：请改正标红的设置。";
    return;
  }
  s.connectTimeoutSeconds = connect;
  s.stallTimeoutSeconds = stall;
  s.dailyTokenBudget = budget;
  const int rc = SaveServiceSettings(dir, s);
  for (std::string& k : s.keys) Wipe(&k);
  // True only when the keyring has the keys and the file recording that was written.
  keysInKeyring = inKeyring && rc == 0;
  status = rc == 0 ? "已保存到 service.cfg，新的请求将使用这些设置。" : "保存失败：无法写入 service.cfg。";
}

bool ServiceBox::Save() {
  const SettingsProblems p =
      CheckServiceSettings(Text(kUrl), Text(kModel), keys, Text(kConnect), Text(kStall), Text(kBudget));
  lines[kUrl].problem = p.url;
  lines[kModel].problem = p.model;
  lines[kConnect].problem = p.connectTimeout;
  lines[kStall].problem = p.stallTimeout;
  lines[kBudget].problem = p.budget;
  keysProblem = p.keys;
  if (p.Any()) {
    status = "未保存：请改正标红的设置。";
    return false;
  }
  // When the keyring is still being looked for or is missing, this is false even for keys that
  // came from it, and the save below puts them in the file.
  if (keysInKeyring && keyring == Keyring::Available && CurrentSecretStore()) {
    // The keys go to the keyring first, off the frame thread; the file follows.
    savingToKeyring = true;
    // The task works on its own copy, so the list can be edited or wiped while it runs. The lambda
    // is mutable so that it can overwrite that copy when done.
    std::vector<std::string> copy = keys;
    store_.Start(
        [copy](SecretStore& store) mutable {
          const bool ok = store.StoreKeys(copy);
          for (std::string& k : copy) std::fill(k.begin(), k.end(), '\0');
          return ok;
        },
        5000);
    status = "正在把密钥存入桌面钥匙环…";
    // True here means the save has begun. The file is written later, when Hover sees store_ finish
    // or Close cuts the wait short.
    return true;
  }
  FinishSave(false);
  // FinishSave(false) leaves keysInKeyring false, so the answer rests on how status begins.
  // Rewording the success message in FinishSave without changing this prefix would make good saves
  // return false.
  return keysInKeyring || status.rfind("已保存", 0) == 0;
}

// ---------------------------------------------------------------------------------
// [SECTION] pointer
// ---------------------------------------------------------------------------------

std::vector<ServiceBox::Button> ServiceBox::Buttons() const {
  std::vector<Button> b;
  b.push_back({0, left + kWidth - 47, top + 2, 45, 20});
  b.push_back({1, left + kWidth - 250, top + kHeight - 42, 110, 30});
  b.push_back({2, left + kWidth - 130, top + kHeight - 42, 110, 30});
  b.push_back({3, left + kFieldX + 250, top + 470, 60, kFieldH});
  b.push_back({4, left + kFieldX + 320, top + 470, 60, kFieldH});
  if (keyring == Keyring::Available && !keysInKeyring && !savingToKeyring && !keys.empty())
    b.push_back({5, left + kWidth - 130, top + 500, 110, 20});
  // Only the first kVisibleKeys keys get a remove button. Key i has id 10 + i, which Release turns
  // back into the index; the third key has id 12 and y top + 312 + 48 = top + 360.
  const int rows = std::min<int>(static_cast<int>(keys.size()), kVisibleKeys);
  for (int i = 0; i < rows; ++i) b.push_back({10 + i, left + kWidth - 70, top + 312 + i * 24, 50, 20});
  return b;
}

void ServiceBox::Press(int x, int y) {
  for (int i = 0; i < kFieldCount; ++i)
    if (Inside(x, y, lines[i].x, lines[i].y, lines[i].w, kFieldH)) {
      focus = i;
      const int c = (x - lines[i].x - 4) / kAdvance;
      lines[i].caret = static_cast<size_t>(std::clamp(c, 0, static_cast<int>(lines[i].text.size())));
    }
  const int rows = std::min<int>(static_cast<int>(keys.size()), kVisibleKeys);
  // Pressing the selected row again clears the selection. The row area ends at left + 20 + 540 =
  // left + 560, short of the remove buttons at left + 570, so pressing one of those does not also
  // select the row.
  for (int i = 0; i < rows; ++i)
    if (Inside(x, y, left + kLabelX, top + 312 + i * 24, kWidth - 100, 20)) selectedKey = selectedKey == i ? -1 : i;
  MarkDirty();
}

// Besides tracking the button under the pointer, this collects the results of the three background
// tasks. None of them is polled elsewhere, so the box learns of a finished search, keyring save or
// test at its next call here.
void ServiceBox::Hover(int x, int y) {
  int now = -1;
  for (const Button& b : Buttons())
    if (Inside(x, y, b.x, b.y, b.w, b.h)) now = b.id;
  if (now != hover) MarkDirty();
  hover = now;
  if (keyring == Keyring::Checking) {
    const SecretTask::State st = probe_.Poll();
    if (st != SecretTask::State::Running) {
      keyring = st == SecretTask::State::Done ? Keyring::Available : Keyring::Missing;
      MarkDirty();
    }
  }
  if (savingToKeyring) {
    const SecretTask::State st = store_.Poll();
    if (st != SecretTask::State::Running) {
      // Cleared before FinishSave, so the finished task is handled once and Close does not finish
      // the same save again.
      savingToKeyring = false;
      const bool stored = st == SecretTask::State::Done;
      FinishSave(stored);
      if (!stored) {
        // From here on Save takes the file branch and the move button is no longer offered, until
        // the box is opened again.
        keyring = Keyring::Missing;
        status = "钥匙环没有响应，密钥已保存在 service.cfg（仅本人可读写）。";
      }
      MarkDirty();
    }
  }
  if (testing) {
    const ConnectionReport r = test.Poll();
    const std::string text = ConnectionReportText(r);
    // Polling stops with this report, but its text is still compared and shown below, so the final
    // outcome reaches status.
    if (r.outcome != ConnectionOutcome::Running) testing = false;
    if (text != status) {
      status = text;
      MarkDirty();
    }
  }
}

bool ServiceBox::Release(int x, int y) {
  // The list is a copy made before the action, so removing a key or changing the keyring state
  // does not disturb this loop; the method also returns right after the action.
  for (const Button& b : Buttons()) {
    if (!Inside(x, y, b.x, b.y, b.w, b.h)) continue;
    MarkDirty();
    switch (b.id) {
      case 0: return false;
      case 1: TestConnection(); break;
      case 2: (void)Save(); break;
      case 3: AddKey(); break;
      case 4: ReplaceKey(selectedKey); break;
      case 5: MoveKeysToKeyring(); break;
      default: RemoveKey(b.id - 10); break;
    }
    return true;
  }
  return true;
}

// ---------------------------------------------------------------------------------
// [SECTION] drawing
// ---------------------------------------------------------------------------------

void ServiceBox::Draw(Painter& p) {
  const int theme = CurrentTheme();
  // The close images are reloaded when the theme changes, not at each draw. imageTheme_ starts at
  // -1 to force the first load.
  if (theme != imageTheme_) {
    imageTheme_ = theme;
    close_[0] = LoadResourceImage(std::string(ThemePrefix(theme)) + "NEWBOX_NO_0");
    close_[1] = LoadResourceImage(std::string(ThemePrefix(theme)) + "NEWBOX_NO_1");
  }
  const std::string yahei = G("微软雅黑");
  p.SetFillColor(kFill);
  p.Bar(left, top, left + kWidth, top + kHeight);
  p.SetFillColor(kStrip);
  p.Bar(left, top, left + kWidth, top + 26);
  p.SetColor(kBorder);
  p.Rectangle(left, top, left + kWidth, top + kHeight);
  p.SetBackgroundMode(BackgroundMode::Transparent);
  p.SetFont(-13, 0, yahei);
  p.SetTextColor(ThemeColor(kThemeText));
  p.Text(left + 8, top + 5, G("接口设置"));

  const bool caretOn = blinkPhase && blinkPhase() == 1;
  for (int i = 0; i < kFieldCount; ++i) {
    const Line& l = lines[i];
    p.SetFont(-14, 0, yahei);
    p.SetTextColor(kText);
    p.Text(left + kLabelX, l.y + 2, G(kLabels[i]));
    p.SetFillColor(0xFFFFFFFF);
    p.Bar(l.x, l.y, l.x + l.w, l.y + kFieldH);
    p.SetColor(i == focus ? kFocusBorder : kFieldBorder);
    p.Rectangle(l.x, l.y, l.x + l.w, l.y + kFieldH);
    p.SetFont(15, 0, "Consolas");
    p.SetTextColor(kText);  // the border's colour is the text's too until set again
    // What fits; a long URL shows its end, where the caret usually is.
    const size_t room = static_cast<size_t>((l.w - 8) / kAdvance);
    // Scrolls just enough to keep the caret in view. A 460 wide field has room for (460 - 8) / 8 =
    // 56 characters; with the caret at 60, first is 4 and characters 4 to 59 are shown. As caret
    // never passes the end of the text, substr gets a valid start.
    const size_t first = l.caret > room ? l.caret - room : 0;
    std::string shown = l.text.substr(first, room);
    // Stars replace the characters one for one, so the caret arithmetic is the same for a masked
    // line.
    if (l.masked) shown.assign(shown.size(), '*');
    // Drawn one character at a time at multiples of kAdvance, so the text stays in step with the
    // caret position worked out below.
    for (size_t k = 0; k < shown.size(); ++k)
      p.Text(l.x + 4 + static_cast<int>(k) * kAdvance, l.y + 3, std::string_view(shown).substr(k, 1));
    if (i == focus) {
      const int cx = l.x + 4 + static_cast<int>(l.caret - first) * kAdvance;
      // Marked in both phases, lit or not, so that the area is known as blinking when the caret
      // next has to appear.
      Damage().MarkBlinking(cx, l.y + 3, cx + 2, l.y + 19);
      if (caretOn) {
        p.SetColor(kText);
        p.Line(cx, l.y + 3, cx, l.y + 18);
      }
    }
    if (!l.problem.empty()) {
      p.SetFont(-12, 0, yahei);
      p.SetTextColor(kProblem);
      p.Text(l.x, l.y + kFieldH + 2, G(l.problem));
    }
  }

  // The keys: count, masked rows with today's figures, a remove button each.
  p.SetFont(-14, 0, yahei);
  p.SetTextColor(kText);
  p.Text(left + kLabelX, top + 286, G("API 密钥（" + std::to_string(keys.size()) + " 个）"));
  if (!keysProblem.empty()) {
    p.SetTextColor(kProblem);
    p.Text(left + kFieldX, top + 286, G(keysProblem));
  }
  const std::vector<std::string> rows = KeyRows();
  p.SetFont(-12, 0, yahei);
  for (int i = 0; i < static_cast<int>(rows.size()) && i < kVisibleKeys; ++i) {
    const int y = top + 312 + i * 24;
    if (i == selectedKey) {
      p.SetFillColor(0xFFD6E6F5);
      p.Bar(left + kLabelX - 4, y - 1, left + kWidth - 76, y + 20);
    }
    p.SetTextColor(kText);
    p.Text(left + kLabelX, y + 2, G(rows[static_cast<size_t>(i)]));
  }
  // With ten keys six rows are drawn and this line reports the other four. Its y, top + 456, lies
  // just above the new-key field at top + 470.
  if (static_cast<int>(rows.size()) > kVisibleKeys) {
    p.SetTextColor(kGrey);
    p.Text(left + kLabelX, top + 312 + kVisibleKeys * 24,
           G("…还有 " + std::to_string(rows.size() - kVisibleKeys) + " 个"));
  }

  // Where the keys are kept, what the environment overrides, the last outcome.
  p.SetFont(-12, 0, yahei);
  p.SetTextColor(kGrey);
  p.Text(left + kLabelX, top + 504, G(StoreLine()));
  if (!environmentNote.empty()) {
    p.SetTextColor(0xFFB06000);
    p.Text(left + kLabelX, top + 522, G(environmentNote));
  }
  if (!status.empty()) {
    p.SetFont(-13, 0, yahei);
    p.SetTextColor(kText);
    // 150 bytes hold 50 Chinese characters of three bytes each. Cut works on the UTF-8 text, so it
    // has to run before the conversion.
    p.Text(left + kLabelX, top + kHeight - 36, G(Cut(status, 150)));
  }

  for (const Button& b : Buttons()) {
    if (b.id == 0) {
      p.BlitAlpha(b.x, b.y, close_[hover == 0 ? 1 : 0]);
      continue;
    }
    p.SetFillColor(hover == b.id ? kButtonHover : kButton);
    p.Bar(b.x, b.y, b.x + b.w, b.y + b.h);
    p.SetColor(kBorder);
    p.Rectangle(b.x, b.y, b.x + b.w, b.y + b.h);
    const char* label = b.id == 1   ? "测试连接"
                        : b.id == 2 ? "保存"
                        : b.id == 3 ? "添加"
                        : b.id == 4 ? "替换"
                        : b.id == 5 ? "移到钥匙环"
                                    : "删除";
    // The height picks the font and the text height used for centring: the 30 high buttons place
    // text at (30 - 18) / 2 = 6, the 22 high ones at 3 and the 20 high ones at 2.
    p.SetFont(b.h >= 30 ? -14 : -12, 0, yahei);
    p.SetTextColor(b.id == 1 && testing ? kGrey : kText);
    const std::string text = G(label);
    p.Text(b.x + (b.w - p.TextWidth(text)) / 2, b.y + (b.h - (b.h >= 30 ? 18 : 16)) / 2, text);
  }
}

}  // namespace kv
