// The advertising-law check: a word list ("广告法用语.txt" in the working folder,
// one term per line, '#' starts a comment) scanned over an article in one pass
// with an Aho-Corasick automaton. Terms and text are folded alike (article_text.h),
// so "最  佳" and "ＮＯ．１" are found as "最佳" and "no1", and a match always begins
// and ends on whole characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/article_text.h"

namespace kv {

inline constexpr const char* kForbiddenTermsFileUtf8 = "广告法用语.txt";
// Bounds on what is read from the list: a larger file is refused whole, longer
// lines are skipped, terms beyond the count are left out.
inline constexpr size_t kMaxTermFileBytes = 1u << 20;
inline constexpr size_t kMaxTermBytes = 64;
inline constexpr size_t kMaxTerms = 10000;

// The terms of a list file's content (GBK): lines without their blanks, empty lines
// and '#' comments left out, each term once, in the file's order.
std::vector<std::string> ParseTermList(std::string_view fileGbk);

// The list written on first start (GBK file content, with its comment lines).
std::string DefaultTermListFile();

// Reads "<workDir>/广告法用语.txt", creating it with the default list when nothing is
// under the name (an existing file is never replaced). A file that cannot be read
// gives no terms (the check is off) and a warning.
std::vector<std::string> LoadTermList(const std::string& workDirGbk);

class TermScanner {
 public:
  // Builds the automaton; terms that fold to nothing are left out.
  void Build(const std::vector<std::string>& termsGbk);
  bool Empty() const { return terms_.empty(); }
  size_t TermCount() const { return terms_.size(); }

  // The distinct terms found, in the order in which their first occurrence ends in
  // the text, at most `maxTerms` (GBK, as the list spells them).
  std::vector<std::string> Scan(const FoldedText& text, size_t maxTerms) const;

 private:
  struct Edge {
    uint16_t symbol;
    int32_t to;
  };
  struct Node {
    uint32_t firstEdge = 0, edgeCount = 0;  // sorted by symbol in edges_
    int32_t fail = 0;
    int32_t term = -1;        // the term ending here, -1 none
    int32_t outputLink = -1;  // the nearest node on the fail chain that ends a term
  };
  int32_t Child(int32_t node, uint16_t symbol) const;
  int32_t Step(int32_t node, uint16_t symbol) const;

  std::vector<std::string> terms_;
  std::vector<uint16_t> symbolOf_;  // character code -> symbol (0: no term uses it)
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::vector<int32_t> rootNext_;  // the root's moves, by symbol
};

}  // namespace kv
