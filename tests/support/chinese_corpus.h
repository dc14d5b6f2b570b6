// Real-looking Chinese marketing text for the near-copy tests and benchmarks:
// sentences drawn from a pool of common words, and edits of a text (sentences
// replaced) whose 5-gram similarity to the original is measured, not assumed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/encoding.h"

namespace kvtest {

inline const std::vector<std::string>& CorpusWords() {
  static const std::vector<std::string> words = {
      "我们",   "产品",   "品质",   "生活",   "时尚",   "设计",   "舒适",   "健康",   "自然",   "专业",   "服务",
      "体验",   "选择",   "年轻人", "家庭",   "城市",   "工作",   "休闲",   "周末",   "早晨",   "夜晚",   "阳光",
      "温暖",   "清新",   "简约",   "精致",   "细节",   "材料",   "工艺",   "技术",   "创新",   "传统",   "手工",
      "匠心",   "用心",   "每一天", "每一次", "朋友",   "孩子",   "父母",   "厨房",   "客厅",   "卧室",   "办公室",
      "旅行",   "运动",   "跑步",   "咖啡",   "茶叶",   "水果",   "面包",   "美食",   "味道",   "香气",   "口感",
      "颜色",   "形状",   "轻便",   "耐用",   "安全",   "环保",   "节能",   "智能",   "便捷",   "高效",   "安静",
      "柔软",   "透气",   "保暖",   "清爽",   "细腻",   "饱满",   "新鲜",   "天然",   "有机",   "营养",   "均衡",
      "搭配",   "推荐",   "分享",   "发现",   "喜欢",   "感受",   "享受",   "陪伴",   "守护",   "成长",   "改变",
      "开始",   "坚持",   "相信",   "期待",   "惊喜",   "故事",   "回忆",   "心情",   "态度",   "方式",   "空间",
      "时间",   "季节",   "春天",   "夏天",   "秋天",   "冬天",   "山间",   "海边",   "小镇",   "街角",   "窗外",
      "桌上",   "手中",   "身边",   "心里",   "一杯",   "一份",   "一件",   "一款",   "一种",   "一起",   "慢慢",
      "轻轻",   "静静",   "真正",   "简单",   "美好",   "温柔",   "自在",   "从容",   "放心",   "实用",   "贴心",
      "好看",   "好用",   "值得",   "适合",   "需要",   "带来",   "留下",   "打开",   "走进",   "看见",   "听见",
      "想起",   "记得",   "告诉",   "知道",   "明白",   "懂得",   "珍惜",   "拥有",   "创造",   "探索",   "连接",
      "点亮",   "温度",   "力量",   "梦想",   "希望",   "未来",   "现在",   "过去",   "答案",   "问题",   "理由",
      "价值",   "意义",   "习惯",   "日常",   "仪式感", "烟火气", "好心情", "小确幸", "新鲜感", "安全感", "幸福感",
      "满足感", "性价比", "高颜值",
  };
  return words;
}

// One sentence of 6 to 14 words ending in a Chinese full stop or comma (UTF-8).
inline std::string CorpusSentence(std::mt19937& rng) {
  const auto& w = CorpusWords();
  std::uniform_int_distribution<size_t> pick(0, w.size() - 1);
  std::uniform_int_distribution<int> len(6, 14);
  std::string s;
  for (int i = 0, n = len(rng); i < n; ++i) s += w[pick(rng)];
  s += (rng() % 3 == 0) ? "，" : "。";
  return s;
}

// An article as a list of sentences, about `chars` Chinese characters long.
inline std::vector<std::string> CorpusArticle(std::mt19937& rng, size_t chars) {
  std::vector<std::string> sentences;
  size_t bytes = 0;
  while (bytes / 3 < chars) {
    sentences.push_back(CorpusSentence(rng));
    bytes += sentences.back().size();
  }
  return sentences;
}

// Replaces `count` sentences (chosen at random) with new ones.
inline std::vector<std::string> CorpusEdit(std::mt19937& rng, std::vector<std::string> sentences, size_t count) {
  for (size_t i = 0; i < count && !sentences.empty(); ++i) sentences[rng() % sentences.size()] = CorpusSentence(rng);
  return sentences;
}

// The sentences joined into paragraphs of five, after a title line when given.
inline std::string CorpusUtf8(const std::vector<std::string>& sentences, const std::string& titleUtf8 = "") {
  std::string utf8 = titleUtf8.empty() ? std::string() : titleUtf8 + "\n";
  for (size_t i = 0; i < sentences.size(); ++i) {
    utf8 += sentences[i];
    if (i % 5 == 4) utf8 += "\n";
  }
  return utf8;
}

// The pieces of the n-th answer of a sample service: its title line, then an
// article of its own (long enough to count, no near-copy of another answer).
inline std::vector<std::string> CorpusAnswer(const std::string& titleLineUtf8, uint32_t n) {
  std::mt19937 rng(n);
  return {titleLineUtf8, CorpusUtf8(CorpusArticle(rng, 110)) + "\n"};
}

// The same as GBK text.
inline std::string CorpusGbk(const std::vector<std::string>& sentences, const std::string& titleUtf8 = "") {
  return kv::Utf8ToGbk(CorpusUtf8(sentences, titleUtf8));
}

}  // namespace kvtest
