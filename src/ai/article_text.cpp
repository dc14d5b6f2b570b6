#include "ai/article_text.h"

#include <algorithm>

#include "platform/encoding.h"

namespace kv {
namespace {

// The code of one character kept by folding, or 0 when it is dropped.
char16_t FoldAscii(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char16_t>(c - 'A' + 'a');
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
  return 0;  // blanks, control bytes, punctuation
}

char16_t FoldDouble(unsigned char lead, unsigned char trail) {
  switch (lead) {
    case 0xA1:  // the ideographic space, Chinese punctuation and symbols
      return 0;
    case 0xA3:  // full-width ASCII: the same character folded as ASCII
      if (trail >= 0xA1 && trail <= 0xFE) return FoldAscii(static_cast<unsigned char>(trail - 0x80));
      break;
    case 0xA8:  // the extended symbols before the pinyin letters
      if (trail < 0xA1) return 0;
      break;
    case 0xA9:  // box drawing and the extended punctuation, but the numeral zero
      if (trail == 0x96) break;
      return 0;
    default: break;
  }
  return static_cast<char16_t>((lead << 8) | trail);
}

}  // namespace

FoldedText FoldArticleText(std::string_view gbk) {
  FoldedText out;
  out.reserve(gbk.size());
  const size_t n = gbk.size();
  for (size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(gbk[i]);
    if (c < 0x80) {
      if (char16_t f = FoldAscii(c)) out.push_back(f);
      ++i;
      continue;
    }
    if (!IsGbkLead(c) || i + 1 >= n || !IsGbkTrail(static_cast<unsigned char>(gbk[i + 1]))) {
      ++i;  // not a character: the next byte is looked at on its own
      continue;
    }
    if (char16_t f = FoldDouble(c, static_cast<unsigned char>(gbk[i + 1]))) out.push_back(f);
    i += 2;
  }
  return out;
}

void RemovePhrases(FoldedText* text, const std::vector<std::string>& phrasesGbk) {
  std::vector<FoldedText> phrases;
  phrases.reserve(phrasesGbk.size());
  for (const std::string& p : phrasesGbk) {
    FoldedText f = FoldArticleText(p);
    if (f.size() >= 2) phrases.push_back(std::move(f));
  }
  std::stable_sort(phrases.begin(), phrases.end(),
                   [](const FoldedText& a, const FoldedText& b) { return a.size() > b.size(); });
  for (const FoldedText& p : phrases) {
    size_t at = text->find(p);
    if (at == FoldedText::npos) continue;
    // One pass that keeps what lies between the occurrences.
    size_t out = at;
    size_t from = at;
    while (at != FoldedText::npos) {
      for (size_t i = from; i < at; ++i) (*text)[out++] = (*text)[i];
      from = at + p.size();
      at = text->find(p, from);
    }
    for (size_t i = from; i < text->size(); ++i) (*text)[out++] = (*text)[i];
    text->resize(out);
  }
}

size_t ArticleCharCount(std::string_view gbk) { return FoldArticleText(gbk).size(); }

}  // namespace kv
