/*
 * Turns a word list on disk into an automaton that reports which listed terms an article contains.
 * LoadTermList reads the file, writing the default list first when there is none, and
 * ParseTermList cuts it into terms. TermScanner::Build makes a trie of such terms, flattens it
 * into sorted edge slices and adds failure and output links. Scan then walks the folded text once
 * and only reads those tables, so Build has to finish before a Scan starts.
 */
#include "ai/forbidden_terms.h"

#include <algorithm>
#include <unordered_set>

#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kv {

// [SECTION] the list
std::vector<std::string> ParseTermList(std::string_view file) {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  size_t pos = 0;
  while (pos < file.size() && terms.size() < kMaxTerms) {
    size_t end = file.find('\n', pos);
    if (end == std::string_view::npos) end = file.size();
    std::string_view line = file.substr(pos, end - pos);
    pos = end + 1;
    // The carriage return counts as a blank, so lines ending in CR LF work. Trimming single bytes
    // cannot cut a GBK character, whose second byte is 0x40 or higher.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    // Tested after trimming, so an indented '#' line is still a comment. The limit counts GBK
    // bytes: 64 allows 32 Chinese characters.
    if (line.empty() || line.front() == '#' || line.size() > kMaxTermBytes) continue;
    std::string term(line);
    if (seen.insert(term).second) terms.push_back(std::move(term));
  }
  return terms;
}

std::string DefaultTermListFile() {
  static const char* const kLines[] = {
      "# 广告法用语：文章含有下列任一用语时，存入当天文件夹的“待审”子文件夹，不计入每日篇数。",
      "# 每行一个用语，“#”开头的行是注释。删去全部用语即关闭这项检查。本文件不会被程序覆盖。",
      "# “第一”只以排名的说法列出：单独的“第一”会把“第一次”“第一步”也送去待审。",
      "国家级",
      "世界级",
      "全球级",
      "最高级",
      "最佳",
      "最好",
      "最优",
      "最强",
      "最先进",
      "最低价",
      "最便宜",
      "最受欢迎",
      "全国第一",
      "中国第一",
      "世界第一",
      "全球第一",
      "全网第一",
      "行业第一",
      "销量第一",
      "排名第一",
      "第一品牌",
      "唯一指定",
      "首个",
      "首家",
      "首选",
      "顶级",
      "顶尖",
      "极品",
      "极致",
      "绝对",
      "独一无二",
      "史无前例",
      "前无古人",
      "万能",
      "销量冠军",
      "NO.1",
      "TOP1",
      "王牌",
      "领袖品牌",
      "世界领先",
      "遥遥领先",
      "终极",
      "无敌",
      "永久",
      "特供",
      "专供",
      "根治",
      "无副作用",
      "零风险",
      "百分之百",
  };
  std::string text;
  for (const char* line : kLines) {
    text += line;
    text += '\n';
  }
  return Utf8ToGbk(text);
}

std::vector<std::string> LoadTermList(const std::string& workDirGbk) {
  const std::string path = workDirGbk + "/" + Utf8ToGbk(kForbiddenTermsFileUtf8);
  if (SettingsFileKind(path) == SettingsFileRead::kMissing) {
    const std::string bytes = DefaultTermListFile();
    // A file that appeared since the check above is left as it is and read below.
    int rc = WriteFileNew(path, bytes.data(), bytes.size());
    if (rc != kIoOk && rc != kIoExists) KV_LOG_WARN("terms: could not create the advertising-law word list");
  }
  std::vector<uint8_t> bytes;
  SettingsFileRead r = ReadSettingsFile(path, kMaxTermFileBytes, &bytes);
  if (r != SettingsFileRead::kOk) {
    KV_LOG_WARN("terms: the advertising-law word list cannot be read (%d): the check is off", static_cast<int>(r));
    return {};
  }
  return ParseTermList(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// [SECTION] automaton
int32_t TermScanner::Child(int32_t node, uint16_t symbol) const {
  // Binary search in the node's slice of edges_, which works only because Build sorts each slice
  // by symbol.
  const Node& n = nodes_[node];
  const Edge* first = edges_.data() + n.firstEdge;
  const Edge* last = first + n.edgeCount;
  const Edge* e = std::lower_bound(first, last, symbol, [](const Edge& a, uint16_t s) { return a.symbol < s; });
  return (e != last && e->symbol == symbol) ? e->to : -1;
}

int32_t TermScanner::Step(int32_t node, uint16_t symbol) const {
  if (symbol == 0) return 0;  // a character no term holds: back to the start
  // Falls back to ever shorter suffixes of what was matched until one can go on with the symbol.
  // With the terms ab and bc, the text abc stands at ab, finds no child for c, falls to b and
  // moves on to bc. The root is left to rootNext_, where 0 means staying at the start.
  while (node != 0) {
    int32_t c = Child(node, symbol);
    if (c >= 0) return c;
    node = nodes_[node].fail;
  }
  return rootNext_[symbol];
}

void TermScanner::Build(const std::vector<std::string>& termsGbk) {
  terms_.clear();
  nodes_.clear();
  edges_.clear();
  rootNext_.clear();
  symbolOf_.assign(0x10000, 0);

  // The trie, with unsorted child lists first.
  std::vector<std::vector<Edge>> children(1);
  std::vector<int32_t> ends(1, -1);
  uint16_t symbols = 0;
  for (const std::string& raw : termsGbk) {
    const FoldedText term = FoldArticleText(raw);
    if (term.empty()) continue;
    int32_t node = 0;
    for (char16_t code : term) {
      uint16_t& sym = symbolOf_[code];
      if (sym == 0) sym = ++symbols;  // at most 65,535 distinct characters fit
      int32_t next = -1;
      for (const Edge& e : children[node])
        if (e.symbol == sym) next = e.to;
      if (next < 0) {
        next = static_cast<int32_t>(children.size());
        children[node].push_back(Edge{sym, next});
        children.emplace_back();
        ends.push_back(-1);
      }
      node = next;
    }
    if (ends[node] >= 0) continue;  // folds to a term already listed
    ends[node] = static_cast<int32_t>(terms_.size());
    // Kept as the list spells it, since this is what Scan returns; of several spellings that fold
    // alike the first one stands.
    terms_.push_back(raw);
  }
  if (terms_.empty()) return;

  nodes_.resize(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    auto& list = children[i];
    std::sort(list.begin(), list.end(), [](const Edge& a, const Edge& b) { return a.symbol < b.symbol; });
    nodes_[i].firstEdge = static_cast<uint32_t>(edges_.size());
    nodes_[i].edgeCount = static_cast<uint32_t>(list.size());
    nodes_[i].term = ends[i];
    edges_.insert(edges_.end(), list.begin(), list.end());
  }
  rootNext_.assign(static_cast<size_t>(symbols) + 1, 0);
  for (const Edge& e : children[0]) rootNext_[e.symbol] = e.to;

  // Failure and output links, breadth first.
  std::vector<int32_t> queue;
  // The order matters: a failure link leads to a shorter string, so the target's own links are
  // already set when they are read below. Nodes one step from the root keep the default link to
  // the root.
  queue.reserve(nodes_.size());
  for (const Edge& e : children[0]) queue.push_back(e.to);
  for (size_t qi = 0; qi < queue.size(); ++qi) {
    const int32_t u = queue[qi];
    for (const Edge& e : children[u]) {
      const int32_t v = e.to;
      int32_t f = nodes_[u].fail;
      int32_t target = 0;
      for (;;) {
        int32_t c = (f == 0) ? rootNext_[e.symbol] : Child(f, e.symbol);
        if (c >= 0 && c != v) {
          target = c;
          break;
        }
        if (f == 0) break;
        f = nodes_[f].fail;
      }
      nodes_[v].fail = target;
      // With the terms abc and bc, the node for abc fails to bc, which ends a term, so abc links
      // to bc and both are found at the same character.
      nodes_[v].outputLink = nodes_[target].term >= 0 ? target : nodes_[target].outputLink;
      queue.push_back(v);
    }
  }
}

std::vector<std::string> TermScanner::Scan(const FoldedText& text, size_t maxTerms) const {
  std::vector<std::string> found;
  if (terms_.empty() || maxTerms == 0) return found;
  std::vector<bool> reported(terms_.size(), false);
  int32_t node = 0;
  for (char16_t code : text) {
    node = Step(node, symbolOf_[code]);
    // Goes from the longest term ending at this character to the shorter ones; a term already
    // reported is skipped without ending the walk.
    for (int32_t o = nodes_[node].term >= 0 ? node : nodes_[node].outputLink; o > 0; o = nodes_[o].outputLink) {
      const int32_t t = nodes_[o].term;
      if (reported[t]) continue;
      reported[t] = true;
      found.push_back(terms_[t]);
      if (found.size() >= maxTerms) return found;
    }
  }
  return found;
}

}  // namespace kv
