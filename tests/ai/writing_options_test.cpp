// Writing options ("qaa.bin") and the prompts built from them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ai/engine_slot.h"
#include "ai/prompt_builder.h"
#include "ai/writing_options.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "storage/scene_file.h"
#include "storage/serial.h"
#include "storage/storage_state.h"
#include "storage/workspace.h"
#include "support/test_support.h"
#include "support/writing_fixture.h"

namespace {

namespace fs = std::filesystem;
using kvtest::E;
using kvtest::W;

// Checks the way of the writing options from wizard pages into the "qaa.bin" record, back out to
// pages, and on into prompts. Stored text is GBK while the literals here are UTF-8, so G converts
// on the way in and U on the way out. Saving and loading both fill the shared kv::Options(), which
// the prompt functions are then given. The random draws run on a global serial state, so a test
// that compares prompts seeds it first.
std::string G(const char* utf8) { return kv::Utf8ToGbk(utf8); }
std::string U(const std::string& gbk) { return kv::GbkToUtf8(gbk); }

class WritingOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so no test works without its temp
    // folder.
    ASSERT_TRUE(temp_.Ok());
    dir_ = temp_.Path();
  }
  void TearDown() override { fs::remove_all(dir_); }
  kvtest::FreshWriting writing_;
  kvtest::TempDir temp_{"kv_options"};
  fs::path dir_;
  kv::StorageState storage_;
  // Refers to storage_ and so must be declared after it: members are destroyed in reverse order,
  // which ends this one first.
  kv::CurrentStorage currentStorage_{storage_};
};

TEST(OptionPages, LinesBecomeEntries) {
  struct Case {
    std::string page;
    std::vector<std::string> entries;
  } cases[] = {
      {"one", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\n\n\n\ntwo\n", {"one", "two"}},  // several line feeds = one
      {"\n\nfirst\n", {"first"}},
      {"cr\r\nkept", {"cr\r", "kept"}},  // a carriage return stays in its entry
      {"", {}},
      {"\n\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    kv::OptionList list;
    kv::SplitPageIntoList(c.page, &list);
    // An ASSERT, because the loop below indexes the entries by the expected count.
    ASSERT_EQ(list.count, static_cast<int>(c.entries.size()));
    for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(list.entries[i], c.entries[i]);
  }
}

TEST(OptionPages, ListsKeepTheFirstHundredLinesAndCutLongLines) {
  std::string page;
  for (int i = 0; i < 130; ++i) page += "line" + std::to_string(i) + "\n";
  kv::OptionList list;
  kv::SplitPageIntoList(page, &list);
  // The 30 lines past the limit are dropped without an error. Numbering starts at 0, so the last
  // one kept is "line99".
  EXPECT_EQ(list.count, 100);
  EXPECT_STREQ(list.entries[99], "line99");

  // 200 two-byte characters (400 bytes): a cut at 255 bytes would split one.
  std::string longLine;
  for (int i = 0; i < 200; ++i) longLine += G("长");
  kv::SplitPageIntoList(longLine + "\nnext", &list);
  ASSERT_EQ(list.count, 2);
  // An entry holds 255 bytes and a terminator. As 255 would cut the 128th character in half, the
  // cut moves back to 254 bytes, which is 127 whole characters.
  EXPECT_EQ(std::string(list.entries[0]), longLine.substr(0, 254));
  EXPECT_STREQ(list.entries[1], "next");
}

TEST_F(WritingOptionsTest, SaveWritesTheRecordWithTheBuiltInTables) {
  // A file from an earlier save with odd counts gets the current tables.
  {
    std::ofstream junk(dir_ / "qaa.bin", std::ios::binary);
    // Every count in this old file reads as 0x07070707, far out of range, so a save that kept
    // anything from it would show below.
    std::string bytes(sizeof(kv::WritingOptions), '\x07');
    junk.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  int shellViewMode = 0;
  kv::SetViewModeHook([&](int mode) { shellViewMode = mode; });
  std::string p1 = G("iPhone 16\n\n老干妈\n"), p2 = G("夜拍好"), p3 = G("续航\n拍照\n性价比"), p4 = G("补充材料正文");
  ASSERT_EQ(kv::SaveWritingOptions(p1, p2, p3, p4, dir_.string()), 0);
  EXPECT_EQ(shellViewMode, 1) << "a save switches to the board view";

  // A list is a 4-byte count and 100 entries of 256 bytes, 25604 in all. Eight lists take 204832
  // bytes and leave 65536 for the rest, the material included. The size is part of the file
  // format: a change would make existing files unreadable in place.
  ASSERT_EQ(fs::file_size(dir_ / "qaa.bin"), 270368u);
  kv::WritingOptions disk;
  std::ifstream in(dir_ / "qaa.bin", std::ios::binary);
  // The record is read as raw bytes, so the checks see the struct's layout on disk and not what
  // the loader makes of it.
  in.read(reinterpret_cast<char*>(&disk), sizeof disk);
  EXPECT_EQ(disk.targets.count, 2);
  EXPECT_EQ(U(disk.targets.entries[1]), "老干妈");
  EXPECT_EQ(disk.requirements.count, 1);
  EXPECT_EQ(disk.focusPoints.count, 3);
  // These four counts come from the built-in tables, not from the pages. Adding an entry to a
  // table means changing its count here.
  EXPECT_EQ(disk.titleModes.count, 4);
  EXPECT_EQ(disk.expressionModes.count, 24);
  EXPECT_EQ(disk.styles.count, 26);
  EXPECT_EQ(disk.articleTypes.count, 36);
  EXPECT_EQ(disk.reserved.count, 0);
  EXPECT_EQ(U(disk.titleModes.entries[3]), "随机创意题目");
  EXPECT_EQ(U(disk.expressionModes.entries[7]), "蒙太奇式叙述");
  EXPECT_EQ(U(disk.styles.entries[25]), "跳跃风");
  EXPECT_EQ(U(disk.articleTypes.entries[35]), "总分总结构");
  EXPECT_EQ(U(disk.material), "补充材料正文");
  // Everything past an entry's terminator, and the unused entries, are zero.
  const char* e = disk.styles.entries[0];
  for (size_t i = std::strlen(e); i < kv::kOptionEntrySize; ++i) ASSERT_EQ(e[i], '\0');
  // The explicit length matters: built from the pointer alone, the string would end at the first
  // zero and the loop would check nothing.
  for (char c : std::string(disk.reserved.entries[0], kv::kOptionEntrySize)) ASSERT_EQ(c, '\0');
}

TEST_F(WritingOptionsTest, SaveIntoTheOpenSceneKeepsTheBoardViewInItsHeader) {
  std::string sceneFile = (dir_ / "b.dv4").string();
  ASSERT_EQ(kv::SetSceneFilePath(sceneFile.c_str()), kv::SceneFileResult::kOk);
  ASSERT_EQ(kv::LoadSceneFileHeader(), kv::SceneFileResult::kOk);
  // The header on disk is first set to 0, so the 1 found later can only come from the save.
  kv::SceneHeader().viewMode = 0;
  ASSERT_EQ(kv::SaveSceneFileHeader(), kv::SceneFileResult::kOk);

  // Without a folder argument the options go into the folder named after the open scene file:
  // "b.dv4" gives "b".
  EXPECT_EQ(kv::SaveWritingOptions(G("目标"), "", "", ""), 0);
  EXPECT_TRUE(fs::exists(dir_ / "b" / "qaa.bin"));
  // The scene is let go first, and the header is then read from the file itself.
  kv::ReleaseSceneFile();
  kv::SceneFileHeader onDisk{};
  ASSERT_EQ(kv::ReadSceneFileHeader(sceneFile.c_str(), &onDisk), 0);
  EXPECT_EQ(onDisk.viewMode, 1);

  int viewMode = 1;
  kv::LoadWritingOptions(&viewMode);
  EXPECT_EQ(viewMode, 1);
  EXPECT_EQ(U(kv::Options().targets.entries[0]), "目标");
}

TEST_F(WritingOptionsTest, LoadRoundTripsAndBoundsHostileCounts) {
  std::string p1 = G("甲\n乙\n"), p4 = G("材料");
  ASSERT_EQ(kv::SaveWritingOptions(p1, "", "", p4, dir_.string()), 0);
  // Has to be 1 going in: with 0 the load reads nothing.
  int viewMode = 1;
  kv::LoadWritingOptions(dir_.string(), &viewMode);
  EXPECT_EQ(viewMode, 1);
  char pages[4][kv::kWizardPageSize];
  kv::OptionsToPages(pages[0], pages[1], pages[2], pages[3]);
  EXPECT_EQ(U(pages[0]), "甲\n乙\n");
  EXPECT_STREQ(pages[1], "");
  EXPECT_EQ(U(pages[3]), "材料");

  // A damaged file: counts out of range and entries without terminators.
  {
    std::fstream f(dir_ / "qaa.bin", std::ios::binary | std::ios::in | std::ios::out);
    int32_t bad = 5000, negative = -3;
    f.seekp(0);
    f.write(reinterpret_cast<char*>(&bad), 4);
    // Fills all 256 bytes of the first entry, so no terminator is left in it.
    std::string full(256, 'z');
    f.write(full.data(), 256);
    // 4 + 100 * 256 = 25604 is where the second list, the requirements, starts with its count.
    f.seekp(25604);
    f.write(reinterpret_cast<char*>(&negative), 4);
  }
  kv::LoadWritingOptions(dir_.string(), &viewMode);
  // A count above the limit is cut to 100, the negative one below becomes 0, and the entry of 256
  // letters loses its last byte to a terminator.
  EXPECT_EQ(kv::Options().targets.count, 100);
  EXPECT_EQ(std::strlen(kv::Options().targets.entries[0]), 255u);
  EXPECT_EQ(kv::Options().requirements.count, 0);
  kv::OptionsToPages(pages[0], pages[1], pages[2], pages[3]);  // must stay inside the pages
  EXPECT_LT(std::strlen(pages[0]), kv::kWizardPageSize);

  // A short file leaves the rest zero.
  fs::resize_file(dir_ / "qaa.bin", 10);
  kv::LoadWritingOptions(dir_.string(), &viewMode);
  // The load before this one left 26 styles in memory. Ten bytes reach only into the first target
  // entry, so a 0 here shows that old contents do not survive a short read.
  EXPECT_EQ(kv::Options().styles.count, 0);
}

TEST_F(WritingOptionsTest, MissingFileShowsTheWizard) {
  int viewMode = 1;
  kv::LoadWritingOptions(dir_.string(), &viewMode);
  // A missing file turns the board view, 1, into the wizard, 0.
  EXPECT_EQ(viewMode, 0);
  viewMode = 0;  // the wizard is showing already: nothing is read
  kv::LoadWritingOptions(dir_.string(), &viewMode);
  EXPECT_EQ(viewMode, 0);
}

// A scene folder named in Chinese keeps its "qaa.bin" under that name.
TEST_F(WritingOptionsTest, AChineseSceneFolderRoundTrips) {
  const std::string folder = dir_.generic_string() + "/" + G("春季 推广");
  ASSERT_TRUE(kv::MakeFolder(folder));
  ASSERT_EQ(kv::SaveWritingOptions(G("老干妈\n"), "", "", G("材料"), folder), 0);
  // The folder was given in GBK, but the path here is the real name. A folder created under the
  // raw GBK bytes would not be found.
  EXPECT_EQ(fs::file_size(dir_ / fs::path(u8"春季 推广") / "qaa.bin"), sizeof(kv::WritingOptions));
  int viewMode = 1;
  kv::LoadWritingOptions(folder, &viewMode);
  EXPECT_EQ(viewMode, 1);
  EXPECT_EQ(U(kv::Options().targets.entries[0]), "老干妈");
}

TEST_F(WritingOptionsTest, PromptsDrawRandomLinesAndEndWithTheEngineLine) {
  // The save fills kv::Options() as well, so no load is needed before composing.
  ASSERT_EQ(kv::SaveWritingOptions(G("手机"), G("夜拍好"), G("续航"), G("材料 A"), dir_.string()), 0);
  kv::SeedSerial(12345);
  std::string a = U(kv::ComposePrompt(1, kv::Options()));
  std::string b = U(kv::ComposePrompt(2, kv::Options()));
  // rfind with position 0 looks only at the start, so this means "begins with".
  EXPECT_EQ(a.rfind("写作目标：手机\n文章题目：", 0), 0u) << a;
  EXPECT_NE(a.find("\n宣传重点：续航\n描述需求：夜拍好\n表达方式："), std::string::npos) << a;
  EXPECT_TRUE(a.ends_with("\n按照以上要求写一篇文案。以下是补充材料：材料 A")) << a;
  EXPECT_TRUE(b.ends_with("\n按照以上要求写一篇文案。以下是补充的材料：材料 A")) << b;
  // Same single user entries, different draws from the built-in tables.
  auto tail = [](const std::string& p) { return p.substr(p.find("文章题目")); };
  // Each text is cut before its closing sentence, which differs between the engines anyway. What
  // still differs must come from the draws.
  EXPECT_NE(tail(a).substr(0, tail(a).find("按照")), tail(b).substr(0, tail(b).find("按照")));

  // Six steps per prompt, in order; the same seed gives the same prompt.
  kv::SeedSerial(12345);
  int32_t expected = 12345;
  // Steps the generator by hand beside ComposePrompt. One draw more or less would leave another
  // state and change every prompt after it.
  for (int i = 0; i < 6; ++i) expected = kv::ParkMillerStep(expected);
  EXPECT_EQ(U(kv::ComposePrompt(1, kv::Options())), a);
  EXPECT_EQ(kv::SerialState(), expected);

  ASSERT_EQ(kv::SaveWritingOptions("", G("需求"), "", "", dir_.string()), 0);
  std::string c = U(kv::ComposePrompt(1, kv::Options()));
  EXPECT_EQ(c.find("写作目标"), std::string::npos) << "an empty list leaves its line out";
  EXPECT_EQ(c.find("宣传重点"), std::string::npos);
  EXPECT_NE(c.find("描述需求：需求\n"), std::string::npos);
  EXPECT_TRUE(c.ends_with("以下是补充材料：")) << "empty material ends at the colon";
}

TEST_F(WritingOptionsTest, BuildPromptFillsTheSlotWithinItsField) {
  // The slot tables must exist before CreateSlot is called.
  ASSERT_EQ(kv::AllocateSlotTables(W()), 0);
  std::string material(16000, 'm');
  ASSERT_EQ(kv::SaveWritingOptions(G("目标"), "", "", material, dir_.string()), 0);
  int s = kv::CreateSlot(E(1), "x");
  // Leftover text makes the check below fail if the new prompt were appended instead of replacing
  // it.
  std::strcpy(kv::Slot(E(1), s).prompt, "old prompt that must go");
  kv::BuildPrompt(E(1), s, kv::Options());
  std::string p = U(kv::Slot(E(1), s).prompt);
  EXPECT_EQ(p.rfind("写作目标：目标\n", 0), 0u);
  // All 16000 bytes of material must arrive, uncut, at the end of the slot's prompt.
  EXPECT_TRUE(p.ends_with(material));
}

}  // namespace
