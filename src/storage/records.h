// Byte layouts of the scene folder's records: the frame table (root.frame), a
// frame's scene list, the scene record, the fragment record and its body. Records
// are written byte for byte as held in memory; reserved bytes are zero in records
// the program creates and are kept exactly as read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/stamp.h"

namespace kv {

// Room in the formats.
inline constexpr int kFrameRoom = 100;
inline constexpr int kSceneRoom = 100;
inline constexpr int kFragmentRoom = 110;
inline constexpr int kLinkRoom = 70;
inline constexpr int kAttachmentRoom = 100;
// Frames per scene file the program creates.
inline constexpr int kFrameLimit = 20;

inline constexpr uint32_t kSceneRecordSize = 24864;
inline constexpr uint32_t kFragmentRecordSize = 0x10000;
inline constexpr size_t kFragmentBodySize = 0x10000;

enum SceneCategory : uint8_t {
  kSceneTheme = 0,      // 主题
  kSceneStructure = 1,  // 结构
  kSceneKnowledge = 2,  // 知识
};

enum FragmentKind : int16_t {
  kFragmentNone = 0,       // 无
  kFragmentThing = 101,    // 物
  kFragmentCreated = 102,  // what the program creates; stored as 0
  kFragmentPerson = 103,   // 人
  kFragmentEvent = 106,    // 事件
  kFragmentTask = 110,     // 任务
};

#pragma pack(push, 1)

// S/0/frame/root.frame
struct RootFrame {
  uint32_t count;              // 0..20
  char names[kFrameRoom][32];  // an empty name is skipped at load
  Stamp stamps[kFrameRoom];    // kind 1; they name the frame list files
};

// S/0/frame/YYYY_MM_DD_hhmmss_XXXXXXXX
struct FrameList {
  uint32_t count;            // scene slots 0..count-1 are in use
  Stamp stamps[kSceneRoom];  // kind 0x7FF1, or 0x8000 for a free slot
};

struct SceneRecord {
  uint32_t size;  // 24,864
  uint8_t reserved0;
  uint8_t zero;
  uint8_t category;  // SceneCategory
  uint8_t reserved1[13];
  int32_t viewX;
  int32_t reserved2;
  int32_t viewY;
  uint8_t reserved3[248];
  int32_t word280;  // -1 at creation
  int32_t word284;  // -1 at creation
  uint8_t reserved4[8];
  Stamp own;
  Stamp saved;  // same kind and serial, time of the last save
  char name[32];
  uint8_t reserved5[22740];
  uint32_t fragmentCount;          // 0..110
  Stamp fragments[kFragmentRoom];  // bytes 6..7: the fragment's order number
};

// One attachment slot: kind word (0 = unused) and two text fields.
struct AttachmentSlot {
  uint32_t kind;
  char text0[256];
  char text1[256];
};

// (flag, frame, scene, fragment index); a non-zero flag means "no fragment".
struct FragmentAddress {
  int32_t flag;
  int32_t frame;
  int32_t scene;
  int32_t index;
};

struct FragmentRecord {
  uint32_t size;    // 0x10000
  uint8_t version;  // 1
  uint8_t status;   // FragmentStatus 0..3
  uint8_t editorLock;
  uint8_t reserved0;
  int32_t statusDate;  // year * 10000 + month * 100 + day
  int16_t editorTab;
  uint16_t flags;  // only the two low bits are kept
  int32_t x;
  int32_t reserved1;
  int32_t y;
  int32_t reserved2;
  int32_t editorState[14];
  uint8_t reserved3;
  uint8_t editorTabFlag;
  uint8_t reserved4[40];
  int32_t editorMetric[2];
  uint8_t reserved5[2];
  uint8_t textSizeLevel;  // 0..9
  uint8_t reserved6[1861];
  int32_t autoStatus;     // the status the automatic status sets
  int32_t autoStatusDue;  // due date, year * 10000 + month * 100 + day; 0 = none
  uint8_t reserved7[602];
  int16_t kind;  // FragmentKind
  uint16_t kindDetails[3];
  uint8_t reserved8[8];
  int32_t word2628;  // -1 at creation
  int32_t word2632;  // -1 at creation
  uint8_t reserved9[8];
  Stamp own;
  Stamp saved;
  char name[64];
  uint8_t reserved10[1096];
  AttachmentSlot attachments[kAttachmentRoom];
  uint8_t reserved11[3364];
  uint32_t linkCount;  // 0..70
  Stamp linkStamps[kLinkRoom];
  FragmentAddress linkAddresses[kLinkRoom];
  uint8_t linkData[kLinkRoom][16];
  uint8_t reserved12[3368];
  // In the original memory image this held the body pointer. Here the body lives
  // beside the record (Fragment); these bytes are kept and written back as read.
  uint32_t bodySlot;
};

#pragma pack(pop)

struct FragmentBody {
  char text[kFragmentBodySize];  // GBK, zero-padded
};

static_assert(sizeof(RootFrame) == 4804);
static_assert(offsetof(RootFrame, names) == 4);
static_assert(offsetof(RootFrame, stamps) == 3204);
static_assert(sizeof(FrameList) == 1604);
static_assert(offsetof(FrameList, stamps) == 4);

static_assert(sizeof(SceneRecord) == 24864);
static_assert(offsetof(SceneRecord, zero) == 5);
static_assert(offsetof(SceneRecord, category) == 6);
static_assert(offsetof(SceneRecord, viewX) == 20);
static_assert(offsetof(SceneRecord, viewY) == 28);
static_assert(offsetof(SceneRecord, word280) == 280);
static_assert(offsetof(SceneRecord, word284) == 284);
static_assert(offsetof(SceneRecord, own) == 296);
static_assert(offsetof(SceneRecord, saved) == 312);
static_assert(offsetof(SceneRecord, name) == 328);
static_assert(offsetof(SceneRecord, reserved5) == 360);
static_assert(offsetof(SceneRecord, fragmentCount) == 23100);
static_assert(offsetof(SceneRecord, fragments) == 23104);

static_assert(sizeof(AttachmentSlot) == 516);
static_assert(sizeof(FragmentAddress) == 16);
static_assert(sizeof(FragmentRecord) == 65536);
static_assert(offsetof(FragmentRecord, version) == 4);
static_assert(offsetof(FragmentRecord, status) == 5);
static_assert(offsetof(FragmentRecord, editorLock) == 6);
static_assert(offsetof(FragmentRecord, statusDate) == 8);
static_assert(offsetof(FragmentRecord, editorTab) == 12);
static_assert(offsetof(FragmentRecord, flags) == 14);
static_assert(offsetof(FragmentRecord, x) == 16);
static_assert(offsetof(FragmentRecord, y) == 24);
static_assert(offsetof(FragmentRecord, editorState) == 32);
static_assert(offsetof(FragmentRecord, editorTabFlag) == 89);
static_assert(offsetof(FragmentRecord, editorMetric) == 130);
static_assert(offsetof(FragmentRecord, textSizeLevel) == 140);
static_assert(offsetof(FragmentRecord, autoStatus) == 2002);
static_assert(offsetof(FragmentRecord, autoStatusDue) == 2006);
static_assert(offsetof(FragmentRecord, kind) == 2612);
static_assert(offsetof(FragmentRecord, kindDetails) == 2614);
static_assert(offsetof(FragmentRecord, word2628) == 2628);
static_assert(offsetof(FragmentRecord, word2632) == 2632);
static_assert(offsetof(FragmentRecord, own) == 2644);
static_assert(offsetof(FragmentRecord, saved) == 2660);
static_assert(offsetof(FragmentRecord, name) == 2676);
static_assert(offsetof(FragmentRecord, attachments) == 3836);
static_assert(offsetof(FragmentRecord, reserved11) == 55436);
static_assert(offsetof(FragmentRecord, linkCount) == 58800);
static_assert(offsetof(FragmentRecord, linkStamps) == 58804);
static_assert(offsetof(FragmentRecord, linkAddresses) == 59924);
static_assert(offsetof(FragmentRecord, linkData) == 61044);
static_assert(offsetof(FragmentRecord, reserved12) == 62164);
static_assert(offsetof(FragmentRecord, bodySlot) == 65532);
static_assert(sizeof(FragmentBody) == 65536);

}  // namespace kv
