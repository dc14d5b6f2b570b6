// One scripted session on the headless backend with a fixed clock and a fixed
// serial seed, writing every kind of file the program keeps: config.cfg and
// table.cfg, a scene file named in Chinese with its folder tree and a fragment,
// qaa.bin from the wizard's four pages, the service and check settings, and the
// day's articles (kept, near-copy, cut off, held for review) with their index.
//   stored_bytes_run <folder>       (made when missing; it must be empty)
// The folder is the working folder; every path the records hold is relative to it,
// so the Linux and the Windows build write the same bytes (scripts/test-windows.sh
// compares the two trees). The run also checks its articles itself: GBK, CR LF
// line ends, no lone line feed. Exit code 0 when all went as planned.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ai/article_checks.h"
#include "ai/article_file.h"
#include "ai/forbidden_terms.h"
#include "ai/service_settings.h"
#include "ai/writing_options.h"
#include "ai/writing_state.h"
#include "app/app_state.h"
#include "app/startup.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/headless/headless_platform.h"
#include "storage/clock.h"
#include "storage/config.h"
#include "storage/scene_file.h"
#include "storage/scene_store.h"
#include "storage/serial.h"
#include "storage/stamp.h"
#include "storage/storage_state.h"
#include "storage/workspace.h"

namespace {

int g_failures = 0;
void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "stored_bytes_run: %s\n", what);
  ++g_failures;
}

std::string G(const char* utf8) { return kv::Utf8ToGbk(utf8); }

constexpr kv::LocalTime kNow{2025, 3, 14, 10, 20, 30, 5, 0};

// An article: its title line, then paragraphs; well over the minimum length.
std::string Article(const char* title, const char* body) {
  std::string text = std::string(title) + "\n";
  for (int i = 0; i < 3; ++i) text += std::string(body) + "\n";
  return G(text.c_str());
}

// GBK throughout, every line feed after a carriage return.
bool GbkWithCrLf(const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t c = bytes[i];
    if (c == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
    if (c == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) return false;
    if (c >= 0x80) {
      if (!kv::IsGbkLead(c) || i + 1 >= bytes.size() || !kv::IsGbkTrail(bytes[i + 1])) return false;
      ++i;
    }
  }
  return !bytes.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stored_bytes_run <empty folder>\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(argv[1], ec);
  if (ec || !std::filesystem::is_empty(argv[1], ec) || ec) {
    std::fprintf(stderr, "stored_bytes_run: %s is not an empty folder\n", argv[1]);
    return 2;
  }
  std::filesystem::current_path(argv[1], ec);
  if (ec) {
    std::fprintf(stderr, "stored_bytes_run: cannot work in %s\n", argv[1]);
    return 2;
  }
  kv::HeadlessOptions options;
  options.startTime = kNow;
  kv::HeadlessPlatform sys(options);
  kv::SetPlatform(&sys);
  kv::StorageState storage;
  kv::CurrentStorage currentStorage(storage);
  // The writing layer of this run (the options, the article guard).
  const auto writing = std::make_unique<kv::WritingState>();
  const kv::CurrentWriting currentWriting(*writing);
  // The shell's layers of this run (the board, the boxes, the application state).
  const auto states = std::make_unique<kv::ShellStates>();
  // The record containers take a fresh seed at every seal; here a fixed series.
  int32_t seeds = 4711;
  kv::SetFreshSeedSource([&seeds] { return seeds += 7919; });

  // Start-up: paths, folders, recent scenes, configuration, settings files.
  kv::InitWorkingPaths(".", false);
  const kv::AppState& app = kv::App();
  kv::SetWorkspacePaths(kv::MakeWorkspacePaths(app.workDir, true));
  kv::SetProgramVersion(kv::ProgramVersion{static_cast<uint32_t>(kv::kVersionMajor),
                                           static_cast<uint32_t>(kv::kVersionMinor),
                                           static_cast<uint32_t>(kv::kVersionBuild)});
  kv::MakeFolder(app.textPath);
  kv::MakeFolder(app.workspacePath);
  kv::SeedSerial(86'400'123);
  (void)kv::LoadRecentScenes();  // made, as on a first start
  kv::PruneRecentScenes();
  (void)kv::LoadConfig();
  kv::Config().dailyTarget = 35;  // the daily-target box
  Check(kv::SaveConfig() == 0, "config.cfg saved");
  (void)kv::LoadServiceSettings(app.workDir);
  writing->guard.Configure(kv::LoadArticleCheckSettings(app.workDir), kv::LoadTermList(app.workDir));

  // "创建场景" with a Chinese name: the recent list, the scene file and its tree.
  const std::string scene = app.workspacePath + "/" + G("春季推广 2025.dv4");
  const int entry = kv::AddRecentScene(G("春季推广 2025.dv4").c_str(), scene.c_str());
  kv::SaveRecentScenes();
  Check(kv::OpenSceneFile(entry) == kv::SceneFileResult::kOk, "scene opened");
  kv::JoinSceneLoad();
  Check(kv::LoadSignals().loadResult.load() == 1, "a new scene tree");
  Check(kv::SceneTableOf(0) && kv::SceneTableOf(0)->count == 10, "ten default scenes");

  // A fragment in the first scene, with a Chinese name and body.
  kv::Stamp stamp = kv::MakeStamp(101);
  int index = -1;
  Check(kv::AppendFragmentRecord(G("卖点：续航").c_str(), stamp, 0, 0, &index) == 0, "fragment");
  if (index >= 0) {
    const kv::FragmentAddress a = kv::MakeFragmentAddress(0, 0, index);
    const std::string body = G("一次充电用两天\nbattery");
    std::memcpy(kv::FragmentBodyOf(kv::FragmentAt(a))->text, body.c_str(), body.size() + 1);
    Check(kv::SaveFragment(1, a) == 0, "fragment saved");
  }

  // The wizard's four pages, Chinese and ASCII.
  Check(kv::SaveWritingOptions(G("iPhone 16 ProMax\n老干妈辣酱\n"), G("夜间拍照好\nfast charging\n"), G("续航\n"),
                               G("补充材料：春季上新，material in English too."),
                               kv::CurrentScenePaths().sceneFolder) == 0,
        "qaa.bin");

  // The day's articles: two kept, a near-copy, one cut off, one with a listed term,
  // and one too short to be an article (no file).
  const char* body =
      "春天来了，老干妈辣酱陪你吃好每一顿饭。夜里拍照也清清楚楚，电量从早用到晚，"
      "出门不必再带充电宝。这是一段足够长的正文，用来说明文章保存的方式。";
  const char* other =
      "手机的夜景模式让城市的灯光更有层次，长曝光下的车流像一条河。快充十五分钟，"
      "就能撑过一个下午的会议与通勤，这样的体验值得写进每一篇推广文案。";
  const int32_t day = kNow.year * 10000 + kNow.month * 100 + kNow.day;  // the writing day
  writing->guard.OpenDay(app.textPath, day, kv::FixedPhrases());
  struct Planned {
    std::string reply;
    bool cut;
    kv::ArticleShelf shelf;
    bool written;
  } planned[] = {
      {Article("《春季上新》", body), false, kv::ArticleShelf::Kept, true},
      {Article("《夜景与快充》", other), false, kv::ArticleShelf::Kept, true},
      {Article("《春季上新》", body), false, kv::ArticleShelf::NearCopy, true},
      {Article("《写到一半》",
               "这篇文章写到一半，服务断开了，所以它被放进未完成的文件夹里，等你来看看。"
               "后面的句子没有了，但前面的字都留着，一个也不少，行尾仍然是回车换行。"),
       true, kv::ArticleShelf::Unfinished, true},
      {Article("《全网第一》",
               "这款手机是全网第一的拍照手机，夜景清晰，快充迅速，续航持久，价格也很实在，"
               "适合每天拍照、通勤和出差的人，广告法不允许这样的说法，所以要先审。"),
       false, kv::ArticleShelf::Review, true},
      {G("太短\n"), false, kv::ArticleShelf::Kept, false},
  };
  for (const Planned& p : planned) {
    const kv::SavedArticle saved = kv::SaveCheckedArticle(*writing, app.textPath, day, p.reply, p.cut);
    Check(saved.verdict.tooShort == !p.written, "length judged as planned");
    if (!p.written) continue;
    Check(saved.written == 0, "article written");
    Check(saved.verdict.shelf == p.shelf, "article shelved as planned");
    std::vector<uint8_t> bytes;
    Check(kv::ReadFileBounded(saved.path, 1 << 20, &bytes) == kv::kIoOk && GbkWithCrLf(bytes),
          "article is GBK with CR LF line ends");
  }

  kv::ReleaseSceneFile();
  kv::CloseSceneFile();
  kv::SetPlatform(nullptr);
  if (g_failures == 0) std::printf("stored_bytes_run: done\n");
  return g_failures == 0 ? 0 : 1;
}
