// What the services charge, per model, in yuan per million tokens: input, cached
// input and output, with an optional dearer tier once a prompt is larger than a
// given size. The defaults are the services' published prices on the date the
// table names; the user edits them in the "价格" box (prices.cfg in the working
// directory). Nothing is fetched: a price is only as good as the date beside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr size_t kMaxPriceRows = 200;
inline constexpr size_t kMaxModelName = 64;
inline constexpr double kMaxPrice = 100000;             // yuan per million tokens
inline constexpr double kMaxDailyBudgetYuan = 1000000;  // the money form of the daily budget
inline constexpr const char* kPriceFileName = "prices.cfg";
// The row a model without its own row is priced by.
inline constexpr const char* kFallbackModel = "*";

struct ModelPrice {
  std::string model;  // ASCII, compared without case; "*" prices every other model
  double input = 0, cachedInput = 0, output = 0;
  int64_t tierAbove = 0;  // prompt tokens above which the tier applies; 0: no tier
  double tierInput = 0, tierCachedInput = 0, tierOutput = 0;
  bool operator==(const ModelPrice&) const = default;
};

struct PriceTable {
  std::string takenOn;         // "YYYY-MM-DD": when the prices were read off the services' pages
  double dailyBudgetYuan = 0;  // batch writing stops once the day cost this much; 0: none
  std::vector<ModelPrice> rows;
  bool operator==(const PriceTable&) const = default;
};

// The built-in table: a few well-known services' published prices (to be checked
// against their current pages before they are relied on).
PriceTable DefaultPriceTable();

// The row that prices `model`: its own (without case), else the longest row name
// the model name starts with, else the "*" row; null when none fits.
const ModelPrice* FindPrice(const PriceTable& table, std::string_view model);

// What a request cost in yuan. Cached tokens are part of the prompt tokens.
double CostYuan(const ModelPrice& price, int64_t promptTokens, int64_t cachedTokens, int64_t completionTokens);

// The text form (ASCII lines "key=value ...") and back. Parsing keeps the good rows
// of a damaged file and says in *problem (UTF-8) what it left out; every count and
// figure is bounded.
std::string FormatPriceTable(const PriceTable& table);
PriceTable ParsePriceTable(std::string_view text, std::string* problem = nullptr);
// A figure as typed in the box: digits with at most one point, 0 .. max.
[[nodiscard]] bool ParsePrice(std::string_view text, double max, double* out);

// prices.cfg in the working directory (GBK): the defaults when there is none.
PriceTable LoadPriceTable(const std::string& workDirGbk, std::string* problem = nullptr);
[[nodiscard]] bool SavePriceTable(const std::string& workDirGbk, const PriceTable& table);

// "￥0.43", "￥12.50", "￥0.0031" for small sums (UTF-8).
std::string YuanText(double yuan);

}  // namespace kv
