#include "storage/workspace.h"

#include <mutex>

namespace kv {
namespace {
WorkspacePaths g_workspace;
ScenePaths g_scene;
ProgramVersion g_version;
StorageHooks g_hooks;
}  // namespace

WorkspacePaths MakeWorkspacePaths(const std::string& workDir, bool withTmp) {
  WorkspacePaths p;
  p.workDir = workDir;
  if (!p.workDir.empty() && p.workDir.back() != '/') p.workDir += '/';
  p.tmpPath = withTmp ? p.workDir + "tmp" : std::string();
  p.workspace = p.workDir + "workspace";
  p.text = p.workDir + "text";
  p.tableCfg = p.workDir + "table.cfg";
  p.configCfg = p.workDir + "config.cfg";
  return p;
}

void SetWorkspacePaths(const WorkspacePaths& paths) { g_workspace = paths; }
const WorkspacePaths& Workspace() { return g_workspace; }

const ScenePaths& CurrentScenePaths() { return g_scene; }
void SetScenePathsForFolder(const std::string& sceneFile, const std::string& sceneFolder) {
  g_scene.sceneFile = sceneFile;
  g_scene.sceneFolder = sceneFolder;
  if (!g_scene.sceneFolder.empty() && g_scene.sceneFolder.back() != '/') g_scene.sceneFolder += '/';
  g_scene.qaaPath = g_scene.sceneFolder.empty() ? std::string() : g_scene.sceneFolder + "qaa.bin";
}

void SetProgramVersion(const ProgramVersion& v) { g_version = v; }
ProgramVersion CurrentProgramVersion() { return g_version; }

void SetStorageHooks(const StorageHooks& hooks) { g_hooks = hooks; }
const StorageHooks& Hooks() { return g_hooks; }

}  // namespace kv
