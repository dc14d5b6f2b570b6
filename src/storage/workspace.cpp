/*
 * Fills and hands out the working-directory paths, the scene paths, the program version and the
 * shell hooks, all kept in the current StorageState. Setters copy a whole value in; the getters
 * for paths and hooks return references into that state, so a later set shows through them. Calls
 * that take no state go through Storage(), which aborts when none is current.
 */
#include "storage/workspace.h"

#include "storage/storage_state.h"

namespace kv {

WorkspacePaths MakeWorkspacePaths(const std::string& workDir, bool withTmp) {
  WorkspacePaths p;
  p.workDir = workDir;
  // An empty directory stays empty, so the names below become relative: "tmp", not "/tmp".
  if (!p.workDir.empty() && p.workDir.back() != '/') p.workDir += '/';
  p.tmpPath = withTmp ? p.workDir + "tmp" : std::string();
  p.workspace = p.workDir + "workspace";
  p.text = p.workDir + "text";
  p.tableCfg = p.workDir + "table.cfg";
  p.configCfg = p.workDir + "config.cfg";
  return p;
}

void SetWorkspacePaths(const WorkspacePaths& paths) { Storage().workspace = paths; }
const WorkspacePaths& Workspace() { return Storage().workspace; }

const ScenePaths& CurrentScenePaths() { return Storage().scene; }
void SetScenePathsForFolder(StorageState& s, const std::string& sceneFile, const std::string& sceneFolder) {
  ScenePaths& p = s.scene;
  p.sceneFile = sceneFile;
  p.sceneFolder = sceneFolder;
  if (!p.sceneFolder.empty() && p.sceneFolder.back() != '/') p.sceneFolder += '/';
  p.qaaPath = p.sceneFolder.empty() ? std::string() : p.sceneFolder + "qaa.bin";
}
void SetScenePathsForFolder(const std::string& sceneFile, const std::string& sceneFolder) {
  SetScenePathsForFolder(Storage(), sceneFile, sceneFolder);
}

void SetProgramVersion(const ProgramVersion& v) { Storage().version = v; }
ProgramVersion CurrentProgramVersion() { return Storage().version; }

void SetStorageHooks(const StorageHooks& hooks) { Storage().hooks = hooks; }
const StorageHooks& Hooks() { return Storage().hooks; }

}  // namespace kv
