// The lock screen: shown in place of the board while the window is locked.
#include <cstdio>
#include <string>

#include "app/app_state.h"
#include "app/main_window.h"
#include "app/shell_text.h"
#include "gfx/painter.h"
#include "platform/platform.h"
#include "ui/boxes/dialog_box.h"

namespace kv {

int WeekdayIndex(int year, int month, int day) {
  int y = year, m = month;
  if (m < 3) {  // January and February count as months 13 and 14 of the year before
    m += 12;
    y -= 1;
  }
  const int index = (day + 2 * m + 3 * (m + 1) / 5 + y + y / 4 - y / 100 + y / 400) % 7;
  return index < 0 ? index + 7 : index;
}

std::string LockScreenDate(const LocalTime& time) {
  const ShellText& text = ShellText::Get();
  const int weekday = WeekdayIndex(time.year, time.month, time.day);
  char date[96];
  std::snprintf(date, sizeof date, text.dateFormat.c_str(), time.month, time.day, text.weekdays[weekday]);
  return date;
}

void CMainWindow::DrawLockScreen() {
  const LocalTime now = Sys().Now();
  char clock[32];
  std::snprintf(clock, sizeof clock, "%d:%02d", now.hour, now.minute);
  const std::string date = LockScreenDate(now);
  lockMinute_ = now.hour * 60 + now.minute;

  Painter p = FramePainter();
  // The backdrop is one colour: filled, not kept as a window-sized image (7 MB).
  p.SetFillColor(kLockBackdropColor);
  p.Bar(0, 0, App().windowWidth, App().windowHeight);
  p.SetBackgroundMode(BackgroundMode::Transparent);
  p.SetColor(0xFFFCFCFC);
  p.SetFont(90, 0, "Consolas");
  p.Text(50, 110, clock);
  p.SetFont(-48, 0, "Consolas");
  p.Text(50, 210, date);
  if (OpenBoxType() != kBoxNone) box_->DrawBox(p);
}

}  // namespace kv
