// The GBK converter on iconv. iconv's "GBK" is code page 936 as Windows knows it
// (with 0x80 as the euro sign).
#include <iconv.h>

#include "platform/gbk_codec.h"

namespace kv {
namespace {

// One converter per direction and thread: iconv_t is not safe to share.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }
  void reset() {
    if (ok()) iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  iconv_t cd_;
};

// One converter per thread and direction: an iconv handle keeps shift state and is
// not to be shared between threads; it depends on nothing but the two encodings.
Converter& GbkToUtf32Conv() {
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): per thread
  thread_local Converter c("UTF-32LE", "GBK");
  return c;
}
Converter& Utf32ToGbkConv() {
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): per thread
  thread_local Converter c("GBK", "UTF-32LE");
  return c;
}

}  // namespace

size_t SystemEncodeGbk(char32_t cp, char out[2]) {
  Converter& conv = Utf32ToGbkConv();
  if (!conv.ok()) return 0;
  conv.reset();
  char32_t in = cp;
  char* ip = reinterpret_cast<char*>(&in);
  size_t il = 4;
  char buf[8];
  char* op = buf;
  size_t ol = sizeof buf;
  if (iconv(conv.get(), &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return 0;
  size_t n = sizeof buf - ol;
  return KeepGbkBytes(buf, n, out);
}

bool SystemDecodeGbk(const unsigned char* s, size_t len, char32_t* cp) {
  Converter& conv = GbkToUtf32Conv();
  if (!conv.ok()) return false;
  conv.reset();
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(s));
  size_t il = len;
  char32_t outcp = 0;
  char* op = reinterpret_cast<char*>(&outcp);
  size_t ol = 4;
  if (iconv(conv.get(), &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != 0) return false;
  *cp = outcp;
  return true;
}

}  // namespace kv
