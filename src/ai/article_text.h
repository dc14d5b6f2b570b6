// The text of an article as the checks see it: GBK decoded into character codes,
// full-width ASCII folded to ASCII, ASCII letters in lower case, and blanks,
// punctuation and symbols dropped, so that "最佳！" and "最 佳" read alike and a
// comma more or less does not make two articles differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// One character a code: an ASCII character is its byte, a two-byte GBK character
// (lead << 8) | trail. Every code stands for a whole character of the input, so
// nothing built on it can match across a character boundary.
using FoldedText = std::u16string;

// Folds GBK text. A lead byte without a valid second byte is dropped (it is not a
// character), as is a lead byte at the very end.
FoldedText FoldArticleText(std::string_view gbk);

// Removes every occurrence of the phrases (folded first; phrases of fewer than two
// characters are left alone) from folded text, longest phrase first.
void RemovePhrases(FoldedText* text, const std::vector<std::string>& phrasesGbk);

// How many characters an article has for the minimum length: the characters that
// remain after folding (Chinese characters, letters and digits).
size_t ArticleCharCount(std::string_view gbk);

}  // namespace kv
