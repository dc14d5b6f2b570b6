// [SECTION] the text view
// [SECTION] layout and images
// [SECTION] drawing
// [SECTION] mouse, wheel, keys
#include "ui/writing/writing_wizard.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "board/panel_stack.h"
#include "board/text_box.h"
#include "gfx/painter.h"
#include "gfx/resources.h"
#include "gfx/theme.h"
#include "gfx/theme_colors.h"
#include "platform/encoding.h"
#include "platform/frame_damage.h"
#include "ui/writing/slot_text_view.h"

namespace kv {
namespace {
constexpr uint32_t kSaveFailureColor = 0xFFC62828;
}  // namespace

namespace {

constexpr const char* kTitles[WritingWizard::kPages] = {
    "【1/4】给谁写文案？比如产品，服务，或者某样东西（某样东西的多个名称，一行写一个）",
    "【2/4】要表达哪些具体需求？（多个需求，一行写一个）",
    "【3/4】宣传重点是什么？(多个重点，一行写一个)",
    "【4/4】补充材料内容",
};
constexpr const char* kHints[WritingWizard::kPages] = {
    "比如：iPhone 16 ProMax，老干妈辣酱，大众迈腾380，或者你的什么产品或服务名称、描述等等。",
    "比如：某手机夜间拍照好，某酱菜下饭，某发动机省油等等。",
    "可能会作为主导文章的主题或中心思想。",
    "把相关材料交给 Korvalin。",
};
constexpr int kWizardColorRow = kThemeWizard;
constexpr int kSizeLevel = 3;

// Title and hint stand on the band in the wizard colour: dark text on a light band,
// light text on a dark one.
uint32_t TextColorOn(uint32_t band) {
  const int r = (band >> 16) & 0xFF, g = (band >> 8) & 0xFF, b = band & 0xFF;
  return (r * 299 + g * 587 + b * 114) / 1000 >= 128 ? 0xFF1E1E1E : 0xFFF1F1F1;
}

bool Clicked() { return Input().released != 0 && Input().leftHeld == 0; }

}  // namespace

const char* WritingWizard::Title(int page) { return kTitles[std::clamp(page, 0, kPages - 1)]; }
const char* WritingWizard::Hint(int page) { return kHints[std::clamp(page, 0, kPages - 1)]; }

WritingWizard::WritingWizard(int windowWidth, int windowHeight, int* viewMode) {
  page_ = 0;
  seenPress_ = Input().pressCounter;
  if (viewMode) {
    LoadWritingOptions(viewMode);
    if (*viewMode == 1) OptionsToPages(pages_[0], pages_[1], pages_[2], pages_[3], kPageSize);
  }
  Layout(windowWidth, windowHeight);
  LoadImages();
}

WritingWizard::~WritingWizard() = default;

// [SECTION] the text view

void WritingWizard::CreateTextView() {
  if (!view_) view_ = std::make_unique<SlotTextView>(SlotViewForm::kWizard);
  const char* text = pages_[page_];
  view_->Create(viewX_, viewY_, viewW_, viewH_, std::string_view(text, strnlen(text, kPageSize - 1)), kSizeLevel);
  pressing_ = false;
}

void WritingWizard::StoreTextView() {
  if (!view_) return;
  view_->Box().CopyText(pages_[page_], kPageSize);  // cut to the page, never inside a character
}

std::string_view WritingWizard::PageText(int page) const {
  const char* text = pages_[std::clamp(page, 0, kPages - 1)];
  return std::string_view(text, strnlen(text, kPageSize));
}

std::string_view WritingWizard::EditedText() const { return view_ ? view_->Text() : std::string_view(); }

const TextBox& WritingWizard::View() const { return view_->Box(); }

// [SECTION] layout and images

void WritingWizard::Layout(int windowWidth, int windowHeight) {
  x_ = 0;
  y_ = 77;
  width_ = windowWidth;
  height_ = windowHeight - 77;
  viewX_ = 80;
  viewY_ = 277;
  viewW_ = std::max(0, width_ - 280);
  viewH_ = std::max(0, height_ - 417);
  backX_ = 80;
  backY_ = windowHeight - 100;
  nextX_ = windowWidth - 180;
  nextY_ = windowHeight - 100;
  StoreTextView();
  CreateTextView();
}

void WritingWizard::LoadImages() {
  logo_ = LoadResourceImage("LOGO_INIT");
  back_[0] = LoadResourceImage("WHITE_QAA_UP_0");
  back_[1] = LoadResourceImage("WHITE_QAA_UP_1");
  next_[0] = LoadResourceImage("WHITE_QAA_NEXT_0");
  next_[1] = LoadResourceImage("WHITE_QAA_NEXT_1");
  finish_[0] = LoadResourceImage("WHITE_QAA_OVER_0");
  finish_[1] = LoadResourceImage("WHITE_QAA_OVER_1");
}

// [SECTION] drawing

void WritingWizard::ReleaseImages() {
  if (view_) view_->Box().ReleaseImage();
}

void WritingWizard::Draw(Painter& p, int blinkPhase) {
  // The top band in the wizard colour, the rest white: two fills, cheaper than
  // copying a window-sized picture of them and 6 MB smaller.
  if (width_ > 0 && height_ > 0) {
    p.SetFillColor(0xFFFFFFFF);
    p.Bar(x_, y_ + kBandHeight, x_ + width_, y_ + height_);
    p.SetFillColor(ThemeColor(kWizardColorRow));
    p.Bar(x_, y_, x_ + width_, y_ + std::min(height_, kBandHeight));
  }
  p.BlitAlpha(x_ + width_ - 260, y_ + 40, logo_);

  static const std::string face = Utf8ToGbk("微软雅黑");
  static const std::string titles[kPages] = {Utf8ToGbk(kTitles[0]), Utf8ToGbk(kTitles[1]), Utf8ToGbk(kTitles[2]),
                                             Utf8ToGbk(kTitles[3])};
  static const std::string hints[kPages] = {Utf8ToGbk(kHints[0]), Utf8ToGbk(kHints[1]), Utf8ToGbk(kHints[2]),
                                            Utf8ToGbk(kHints[3])};
  p.SetBackgroundMode(BackgroundMode::Transparent);
  p.SetColor(TextColorOn(ThemeColor(kWizardColorRow)));
  p.SetFont(26, 0, face);
  p.Text(x_ + 50, y_ + 30, titles[page_]);
  p.SetFont(16, 0, face);
  p.Text(x_ + 63, y_ + 80, hints[page_]);

  // Page 1 has no back button; page 4 finishes in the next button's place.
  if (page_ > 0) p.BlitAlpha(backX_, backY_, back_[backHover_ ? 1 : 0]);
  const Image* next = page_ < kPages - 1 ? next_ : finish_;
  p.BlitAlpha(nextX_, nextY_, next[nextHover_ ? 1 : 0]);

  if (view_) view_->Draw(p, true, blinkPhase);

  if (!saveFailure_.empty()) {
    if (saveFailureShown_ != saveFailure_) saveFailureGbk_ = Utf8ToGbk(saveFailureShown_ = saveFailure_);
    p.SetFont(16, 0, face);
    p.SetColor(kSaveFailureColor);
    p.Text(backX_, nextY_ - 30, saveFailureGbk_);
  }
}

// [SECTION] mouse, wheel, keys

void WritingWizard::GoToPage(int page) {
  StoreTextView();
  page_ = std::clamp(page, 0, kPages - 1);
  CreateTextView();
}

void WritingWizard::Finish() {
  StoreTextView();
  // Stores "qaa.bin", sets the view mode to 1 and saves it in the scene header: the
  // board view comes back on the next frame. The wizard keeps its page and texts.
  // A file that cannot be written keeps the wizard here, saying so.
  if (SaveWritingOptions(PageText(0), PageText(1), PageText(2), PageText(3)) == 0) {
    saveFailure_.clear();
  } else {
    saveFailure_ = "写作设置未能保存（qaa.bin 无法写入场景文件夹），请检查磁盘空间和文件夹权限后再点完成。";
  }
  Damage().MarkDirty();
}

void WritingWizard::Hover(int x, int y, bool leftHeld) {
  backHover_ = 0;
  nextHover_ = 0;
  const bool newPress = leftHeld && Input().pressCounter != seenPress_;
  if (leftHeld) seenPress_ = Input().pressCounter;
  if (!pressing_ && OnButton(backX_, backY_, x, y)) {
    backHover_ = 1;
    if (Clicked()) {
      Input().released = 0;
      if (page_ > 0) GoToPage(page_ - 1);
    }
    return;
  }
  if (!pressing_ && OnButton(nextX_, nextY_, x, y)) {
    nextHover_ = 1;
    if (Clicked()) {
      Input().released = 0;
      if (page_ < kPages - 1) {
        GoToPage(page_ + 1);
      } else {
        Finish();
      }
    }
    return;
  }
  if (!view_) return;
  if (leftHeld) {
    if (pressing_) {
      view_->MouseMove(x, y);
    } else if (newPress && view_->Box().Contains(x, y)) {
      // A new press that landed in the text view.
      view_->MouseDown(x, y);
      pressing_ = true;
    }
  } else {
    view_->MouseMove(x, y);
  }
}

void WritingWizard::EndPress(const MouseMsg& msg) {
  if (!pressing_ || !view_) return;
  view_->MouseUp(msg.x, msg.y);
  pressing_ = false;
}

void WritingWizard::Wheel(int delta) {
  if (view_) view_->Wheel(delta, Input().ctrlHeld != 0);
}

void WritingWizard::Key(int code) {
  lastKey_ = code;
  if (view_) view_->Key(code, Input().ctrlHeld != 0);
}

}  // namespace kv
