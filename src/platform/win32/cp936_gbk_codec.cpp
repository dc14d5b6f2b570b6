// The GBK converter on the system's code page 936.
//
// Windows maps the user-defined rows of code page 936 (AAA1-AFFE, F8A1-FEFE,
// A140-A7A0) to the private use area; GBK as the Linux build's iconv knows it has
// no characters there. Both builds must read and write the same bytes, so those
// mappings are refused both ways here.
#include <windows.h>

#include "platform/gbk_codec.h"

namespace kv {

namespace {
bool PrivateUse(char32_t cp) { return cp >= 0xE000 && cp <= 0xF8FF; }
}  // namespace

size_t SystemEncodeGbk(char32_t cp, char out[2]) {
  // Code page 936 holds characters of the Basic Multilingual Plane only.
  if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF) || PrivateUse(cp)) return 0;
  const wchar_t w = static_cast<wchar_t>(cp);
  char buf[4];
  BOOL usedDefault = FALSE;
  // No best-fit stand-ins: a character GBK lacks is reported, not approximated.
  int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, &w, 1, buf, sizeof buf, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return 0;
  return KeepGbkBytes(buf, static_cast<size_t>(n), out);
}

bool SystemDecodeGbk(const unsigned char* s, size_t len, char32_t* cp) {
  wchar_t w[4];
  int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(s), static_cast<int>(len), w, 4);
  if (n != 1 || PrivateUse(w[0])) return false;
  *cp = w[0];
  return true;
}

}  // namespace kv
