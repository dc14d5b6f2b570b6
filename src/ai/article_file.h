// Saving finished articles: one GBK text file per article in a folder per day
// under the text folder, named "<sequence>_<four random digits>.txt".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

struct WritingState;

// Where in the day folder an article goes: the day folder itself for a finished
// article, a subfolder for one set aside (not counted).
enum class ArticleShelf { Kept, NearCopy, Unfinished, Review };
inline constexpr int kSetAsideShelves = 3;  // NearCopy, Unfinished, Review
// The subfolder's name (UTF-8; "" for Kept): "重复", "未完成", "待审".
const char* ShelfFolderUtf8(ArticleShelf shelf);

// Creates the folder of the writing day `date` (YYYYMMDD), "<textPath>/<YYYYMMDD>"
// (an existing folder is fine), and returns its path (GBK). The first time in a run
// that a day folder is made, leftover temporary files of ended processes go.
std::string MakeDayFolder(WritingState& w, const std::string& textPathGbk, int32_t date);

// The article sequence (the writing state's): 1000 at program start, +1 per article
// of either engine.
int PeekArticleSequence(const WritingState& w);

// Writes one article into the folder of the writing day `date`: the reply text made to end with three
// line feeds, every line feed stored as CR LF (a CR LF already in the text stays
// one). The file is created new and whole: when its name is taken (an article of an
// earlier run), the next serial is drawn for another name; a write that fails or is
// cut short by a crash leaves no file under the article's name. Returns 0 or -1; *pathOut gets
// the file's path (GBK) either way.
// A set-aside shelf writes into its subfolder of the day folder, made when missing.
[[nodiscard]] int WriteArticle(WritingState& w, const std::string& textPathGbk, int32_t date, std::string_view replyGbk,
                               std::string* pathOut = nullptr, ArticleShelf shelf = ArticleShelf::Kept);

// The bytes WriteArticle puts in the file: the missing closing line ends only.
std::string ArticleFileBytes(std::string_view replyGbk);

}  // namespace kv
