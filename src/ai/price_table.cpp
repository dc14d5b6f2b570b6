/*
 * Keeps the price list and turns token counts into yuan. Loading reads the settings file and
 * parses it line by line into a table, or falls back to the built-in one; saving formats the table
 * into the same line form and replaces the file. To price a request, the caller looks up a row by
 * model name and passes it to the cost function with the token counts. The looked-up row is a
 * pointer into the caller's table, so that table must outlive it and its rows must not change
 * meanwhile.
 */
#include "ai/price_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"

namespace kv {

namespace {

// Folds only A-Z, independent of the locale; other bytes must match exactly.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The row format splits cells at spaces and keys at '=', so a name holding either could not be
// read back from a saved file.
bool ModelNameOk(std::string_view name) {
  if (name.empty() || name.size() > kMaxModelName) return false;
  for (char c : name)
    if (c <= ' ' || c > '~' || c == '=') return false;
  return true;
}

// Rounds to four decimals, so a finer figure is lost on saving: 0.00004 becomes "0". The point
// stops the stripping of zeros, which keeps "10.0000" from shrinking to "1".
std::string Figure(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  std::string s = text;
  // "2.0000" -> "2", "0.2500" -> "0.25"
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

PriceTable DefaultPriceTable() {
  PriceTable t;
  // Read off the services' price pages by hand; they change often. Yuan per
  // million tokens: input (cache miss), cached input (cache hit), output.
  t.takenOn = "2025-10-01";
  // Each row follows the field order of ModelPrice: the three base prices, the tier's threshold,
  // then the three tier prices.
  t.rows = {
      {"deepseek-chat", 2, 0.2, 3, 0, 0, 0, 0},
      {"deepseek-reasoner", 2, 0.2, 3, 0, 0, 0, 0},
      {"qwen-plus", 0.8, 0.16, 2, 128000, 2.4, 0.48, 20},
      {"qwen-max", 2.4, 0.48, 9.6, 0, 0, 0, 0},
      {"qwen-turbo", 0.3, 0.06, 0.6, 0, 0, 0, 0},
      {"kimi-k2", 4, 1, 16, 0, 0, 0, 0},
      {"moonshot-v1-8k", 2, 2, 10, 0, 0, 0, 0},
      {"glm-4.5", 2, 0.4, 8, 32000, 3, 0.6, 14},
      {"glm-4-flash", 0, 0, 0, 0, 0, 0, 0},
      {"doubao-seed-1-6", 0.8, 0.16, 8, 32000, 1.2, 0.16, 16},
      {kFallbackModel, 2, 0.5, 8, 0, 0, 0, 0},
  };
  return t;
}

// With rows "qwen-plus" and "*", the model "qwen-plus-latest" gets the "qwen-plus" row. An exact
// match returns at once, while a prefix match must wait for the whole table, since a longer one
// may follow.
const ModelPrice* FindPrice(const PriceTable& table, std::string_view model) {
  const ModelPrice* best = nullptr;
  const ModelPrice* fallback = nullptr;
  for (const ModelPrice& p : table.rows) {
    if (p.model == kFallbackModel) {
      fallback = &p;
      continue;
    }
    if (SameNoCase(p.model, model)) return &p;
    if (p.model.size() < model.size() && SameNoCase(p.model, model.substr(0, p.model.size())) &&
        (!best || p.model.size() > best->model.size()))
      best = &p;
  }
  return best ? best : fallback;
}

double CostYuan(const ModelPrice& p, int64_t prompt, int64_t cached, int64_t completion) {
  prompt = std::max<int64_t>(prompt, 0);
  completion = std::max<int64_t>(completion, 0);
  // Needs the prompt already raised to at least 0, as std::clamp is undefined when its upper bound
  // lies below the lower.
  cached = std::clamp<int64_t>(cached, 0, prompt);
  const bool tier = p.tierAbove > 0 && prompt > p.tierAbove;
  const double in = tier ? p.tierInput : p.input;
  const double hit = tier ? p.tierCachedInput : p.cachedInput;
  const double out = tier ? p.tierOutput : p.output;
  return (static_cast<double>(prompt - cached) * in + static_cast<double>(cached) * hit +
          static_cast<double>(completion) * out) /
         1e6;
}

// Signs, exponents and spaces are refused before strtod sees the text; ".5" and "5." pass. On
// failure *out keeps its old value, which callers rely on for their defaults.
bool ParsePrice(std::string_view text, double max, double* out) {
  if (text.empty() || text.size() > 16) return false;
  int points = 0;
  for (char c : text) {
    if (c == '.')
      ++points;
    else if (c < '0' || c > '9')
      return false;
  }
  if (points > 1 || text == ".") return false;
  const double v = std::strtod(std::string(text).c_str(), nullptr);
  if (!std::isfinite(v) || v < 0 || v > max) return false;
  *out = v;
  return true;
}

// The keys written here must stay the ones ParsePriceTable knows, because an unknown key makes it
// drop the whole row.
std::string FormatPriceTable(const PriceTable& t) {
  std::string s =
      "# Korvalin prices: yuan per million tokens. in = input, cached = cached input, out = output;\n"
      "# tier_above = prompt tokens above which the tier_* prices apply (0: no tier).\n"
      "# model=* prices every model without its own row. Check them against the services' pages.\n";
  s += "taken=" + t.takenOn + "\n";
  s += "daily_budget_yuan=" + Figure(t.dailyBudgetYuan) + "\n";
  for (const ModelPrice& p : t.rows) {
    s += "model=" + p.model + " in=" + Figure(p.input) + " cached=" + Figure(p.cachedInput) +
         " out=" + Figure(p.output) + " tier_above=" + std::to_string(p.tierAbove) + " tier_in=" + Figure(p.tierInput) +
         " tier_cached=" + Figure(p.tierCachedInput) + " tier_out=" + Figure(p.tierOutput) + "\n";
  }
  return s;
}

// Starts from an empty table, not the defaults: a file without one good row gives no rows, and
// FindPrice then returns null.
PriceTable ParsePriceTable(std::string_view text, std::string* problem) {
  PriceTable t;
  int bad = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (line.substr(0, 6) == "taken=") {
      const std::string_view d = line.substr(6);
      // An overlong date is dropped without being counted as a bad line.
      if (d.size() <= 10) t.takenOn = std::string(d);
      continue;
    }
    if (line.substr(0, 18) == "daily_budget_yuan=") {
      double v = 0;
      if (ParsePrice(line.substr(18), kMaxDailyBudgetYuan, &v))
        t.dailyBudgetYuan = v;
      else
        ++bad;
      continue;
    }
    if (line.substr(0, 6) != "model=") {
      ++bad;
      continue;
    }
    ModelPrice p;
    bool ok = true, named = false;
    size_t at = 0;
    // The "model=" cell goes through this loop too. Keys may come in any order, a missing one
    // leaves its price at 0, and a repeated one takes the last value.
    while (at < line.size() && ok) {
      size_t space = line.find(' ', at);
      if (space == std::string_view::npos) space = line.size();
      const std::string_view cell = line.substr(at, space - at);
      at = space + 1;
      if (cell.empty()) continue;
      const size_t eq = cell.find('=');
      if (eq == std::string_view::npos) {
        ok = false;
        break;
      }
      const std::string_view key = cell.substr(0, eq), value = cell.substr(eq + 1);
      if (key == "model") {
        ok = ModelNameOk(value);
        p.model = std::string(value);
        named = true;
      } else if (key == "tier_above") {
        double v = 0;
        // Whole numbers only. A failed parse leaves v at 0, so the cast below is defined either
        // way.
        ok = ParsePrice(value, 1e9, &v) && v == std::floor(v);
        p.tierAbove = static_cast<int64_t>(v);
      } else {
        double* field = key == "in"            ? &p.input
                        : key == "cached"      ? &p.cachedInput
                        : key == "out"         ? &p.output
                        : key == "tier_in"     ? &p.tierInput
                        : key == "tier_cached" ? &p.tierCachedInput
                        : key == "tier_out"    ? &p.tierOutput
                                               : nullptr;
        ok = field && ParsePrice(value, kMaxPrice, field);
      }
    }
    // The first row of a name wins; a later "Qwen-Max" after "qwen-max" is counted as bad.
    const bool duplicate =
        std::any_of(t.rows.begin(), t.rows.end(), [&](const ModelPrice& q) { return SameNoCase(q.model, p.model); });
    if (!ok || !named || duplicate || t.rows.size() >= kMaxPriceRows) {
      ++bad;
      continue;
    }
    t.rows.push_back(std::move(p));
  }
  if (problem) *problem = bad ? "价格文件有 " + std::to_string(bad) + " 行无法读取，已略过" : std::string();
  return t;
}

// A missing file is normal and reports no problem; only an unreadable one does. Neither case
// writes the defaults to disk.
PriceTable LoadPriceTable(const std::string& workDirGbk, std::string* problem) {
  if (problem) problem->clear();
  std::vector<uint8_t> bytes;
  const SettingsFileRead r = ReadSettingsFile(workDirGbk + "/" + kPriceFileName, 1u << 20, &bytes);
  if (r == SettingsFileRead::kMissing) return DefaultPriceTable();
  if (r != SettingsFileRead::kOk) {
    if (problem) *problem = "价格文件无法读取，使用默认价格";
    return DefaultPriceTable();
  }
  return ParsePriceTable(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), problem);
}

bool SavePriceTable(const std::string& workDirGbk, const PriceTable& table) {
  const std::string text = FormatPriceTable(table);
  return WriteFileAtomic(workDirGbk + "/" + kPriceFileName, text.data(), text.size()) == kIoOk;
}

std::string YuanText(double yuan) {
  char text[40];
  // NaN, infinite and negative sums show as zero with two decimals.
  if (!std::isfinite(yuan) || yuan < 0) yuan = 0;
  if (yuan > 0 && yuan < 0.01)
    std::snprintf(text, sizeof text, "￥%.4f", yuan);
  else
    std::snprintf(text, sizeof text, "￥%.2f", yuan);
  return text;
}

}  // namespace kv
