// The scene's writing options ("qaa.bin" in the scene folder): the user's lists of
// targets, requirements and focus points, the supplementary material and the four
// built-in tables, in one 270,368-byte record that is also the file's exact content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

inline constexpr int kOptionListEntries = 100;
inline constexpr size_t kOptionEntrySize = 256;
inline constexpr size_t kMaterialSize = 65536;
inline constexpr size_t kWizardPageSize = 16384;
inline constexpr const char* kWritingOptionsFile = "qaa.bin";

#pragma pack(push, 1)
struct OptionList {
  int32_t count;
  char entries[kOptionListEntries][kOptionEntrySize];  // GBK, zero-terminated, zero-filled
};

struct WritingOptions {
  OptionList targets;            // what the copy is written for (wizard page 1)
  OptionList requirements;       // what the copy must express (page 2)
  OptionList focusPoints;        // what to promote (page 3)
  OptionList expressionModes;    // built-in, 24 after a save
  OptionList styles;             // built-in, 26 after a save
  OptionList articleTypes;       // built-in, 36 after a save; stored, used by no prompt
  OptionList reserved;           // always empty
  OptionList titleModes;         // built-in, 4 after a save
  char material[kMaterialSize];  // GBK, zero-terminated (page 4)
};
#pragma pack(pop)

static_assert(sizeof(OptionList) == 25604);
static_assert(sizeof(WritingOptions) == 270368);
static_assert(offsetof(WritingOptions, requirements) == 25604);
static_assert(offsetof(WritingOptions, focusPoints) == 51208);
static_assert(offsetof(WritingOptions, expressionModes) == 76812);
static_assert(offsetof(WritingOptions, styles) == 102416);
static_assert(offsetof(WritingOptions, articleTypes) == 128020);
static_assert(offsetof(WritingOptions, reserved) == 153624);
static_assert(offsetof(WritingOptions, titleModes) == 179228);
static_assert(offsetof(WritingOptions, material) == 204832);

// The current writing state's record of the open scene.
WritingOptions& Options();

// The built-in tables, in the order they are copied on a save (UTF-8 here; the
// record holds them in GBK).
struct BuiltInTable {
  const char* const* entries;
  int count;
};
BuiltInTable TitleModesTable();
BuiltInTable ExpressionModesTable();
BuiltInTable StylesTable();
BuiltInTable ArticleTypesTable();

// A save switches to the board view: the shell's view mode becomes 1 through this
// hook (the shell owns it), the scene header's view-mode byte (13) becomes 1 and
// the header is saved so the board view survives the next start.
using ViewModeHook = std::function<void(int viewMode)>;
void SetViewModeHook(ViewModeHook hook);

// Zeroes the record; when *viewMode is 1 reads "qaa.bin" from the scene folder, or
// sets *viewMode to 0 when the file is missing (the wizard then shows). A short
// file leaves the rest zero. Counts are bounded to 0..100 and every entry ends in a
// zero whatever the file held.
void LoadWritingOptions(const std::string& sceneFolderGbk, int* viewMode);
// The same for the open scene's folder.
void LoadWritingOptions(int* viewMode);

// Rebuilds the record from the wizard's four pages (GBK) and writes it to
// "qaa.bin": each non-empty line of pages 1-3 is an entry (the first 100 lines;
// an entry is cut to 255 bytes without splitting a character), page 4 is the
// material, then the built-in tables. The file is replaced whole (temporary file,
// rename). Returns 0, after which the view switches to the board (the hook, the
// scene header's byte 13). Returns -1 when the file could not be written: the
// file, the record in memory and the view mode stay as they were.
[[nodiscard]] int SaveWritingOptions(std::string_view page1, std::string_view page2, std::string_view page3,
                                     std::string_view page4, const std::string& sceneFolderGbk);
// The same into the open scene's folder.
[[nodiscard]] int SaveWritingOptions(std::string_view page1, std::string_view page2, std::string_view page3,
                                     std::string_view page4);

// The inverse for the wizard: pages 1-3 are the entries each followed by a line
// feed, page 4 the material; each page is cut to fit `pageSize` bytes with its zero.
void OptionsToPages(char* page1, char* page2, char* page3, char* page4, size_t pageSize = kWizardPageSize);

// Splits one page into a list (exposed for tests).
void SplitPageIntoList(std::string_view page, OptionList* list);

}  // namespace kv
