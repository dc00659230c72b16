// The sound commands run on the script thread: they find or make nodes of
// the sound tree and post what the sound thread must do, waiting for the
// posts that must be done before the script goes on.
#include "media/cmd_sound.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "media/sound.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

constexpr uint8_t CMD_SOUND_SETUP = 89;
constexpr uint8_t CMD_SOUND_DELETE = 90;
constexpr uint8_t CMD_SOUND_QUERY = 91;
// Argument 23 is the query's target: its bound position gives the variable and the element that
// receive the answer.
constexpr uint32_t QUERY_TARGET = 23;

// The argument's integer is cut to its low 32 bits and read as signed, so 0xFFFFFFFF becomes -1.
int32_t Low32(uint32_t id) { return static_cast<int32_t>(static_cast<uint32_t>(ArgInt(id, 0))); }

// Resolves argument 0 against the current sound path: 1 group, 0 leaf,
// -1 when refused.
int32_t ResolveSoundPath(char* path) {
  // Any non-negative result other than 1 counts as a leaf.
  const int32_t r = ResolveObjectPath(path, ArgText(0), g_soundPath, 0);
  return r < 0 ? -1 : (r == 1 ? 1 : 0);
}

TreeNode* FindSoundNode(const char* path, int32_t group) {
  // The lock is held only for the lookup; callers use the node after it is released.
  EngineLockGuard hold(g_lockGeneral);
  return FindTreeNode(g_soundRoot, path, group ? 1 : 0);
}

TreeNode* MakeSoundNode(const char* path, int32_t group) {
  EngineLockGuard hold(g_lockGeneral);
  TreeNode* node = CreateTreeNode(g_soundRoot, path, group ? TREE_GROUP : TREE_LEAF, 1);
  // A node is returned only with a channel attached; otherwise callers see null and fail the
  // command.
  if (!node || !AttachSoundChannel(node)) return nullptr;
  return node;
}

// Posts and waits: 0 go on, -1 when the program quits.
int32_t PostAndWait(TreeNode* node, uint8_t code, int32_t param, const char* name) {
  const int32_t slot = PostSoundCommand(node, code, param, name);
  // A post that got no slot is not waited for and counts as going on, not as an error.
  if (slot < 0) return 0;
  return WaitSoundSlot(slot) < 0 ? -1 : 0;
}

int32_t StopAndWait(TreeNode* node, SoundChannel* c) {
  // A stop is waited for until the channel is idle, not until its slot is served.
  if (PostSoundCommand(node, SOUND_CMD_STOP, 0, nullptr) < 0) return 0;
  return WaitSoundIdle(c) < 0 ? -1 : 0;
}

int32_t SetupFile(TreeNode* node, SoundChannel* c) {
  // A channel that is not idle is stopped and waited for before another file is loaded into it.
  if (c->state.load() != SOUND_IDLE && StopAndWait(node, c) < 0) return -1;
  char wanted[BOUND_TEXT_SIZE];
  snprintf(wanted, sizeof wanted, "%s", ArgText(2));
  char found[FILE_NAME_MAX] = {};
  FileLocation loc;
  const int32_t located = LocateMediaFile(loc, found, wanted, MEDIA_SOUND);
  // The result is 0 when the file is loaded, 1 when it is skipped quietly (the caller then returns
  // 0), and -1 on error.
  if (located < 0) return -1;
  // A name the channel cannot hold cannot be loaded: as not found.
  if (located == 1 || strlen(found) >= SOUND_NAME_MAX) return 1;
  // Only WAV and OGG files are accepted; any other type reports error 100030 with the found name.
  if (loc.typeCode != FILE_TYPE_WAV && loc.typeCode != FILE_TYPE_OGG) {
    ReportScriptErrorF(100030, 1, CommandName(CMD_SOUND_SETUP), found);
    return -1;
  }
  {
    EngineLockGuard hold(g_lockGeneral);
    // The kind is set under the lock before the load is posted and waited for.
    c->kind = loc.typeCode == FILE_TYPE_WAV ? SOUND_KIND_WAV : SOUND_KIND_OGG;
  }
  return PostAndWait(node, SOUND_CMD_LOAD, 0, found);
}

void AnswerNumber(uint32_t var, int64_t element, int64_t value) { SetVarElementNumber(var, element, value); }

}  // namespace

int32_t CreateSoundRoot() {
  TreeNode* node;
  SoundChannel* c;
  {
    EngineLockGuard hold(g_lockGeneral);
    // The root is a leaf under the fixed key SOUND_ROOT_KEY, named " ", of WAV kind; only a
    // missing node or channel fails.
    node = CreateTreeNode(g_soundRoot, "ROOT", TREE_LEAF, SOUND_ROOT_KEY);
    c = node ? AttachSoundChannel(node) : nullptr;
    if (!c) return -1;
    snprintf(c->name, SOUND_NAME_MAX, " ");
    c->kind = SOUND_KIND_WAV;
  }
  // The volume, load and play posts are not waited for, and a post that fails is ignored.
  PostSoundCommand(node, SOUND_CMD_VOLUME, 2, nullptr);
  PostSoundCommand(node, SOUND_CMD_LOAD, 0, " ");
  PostSoundCommand(node, SOUND_CMD_PLAY, 0, nullptr);
  return 0;
}

int32_t CmdSoundSetup() {
  if (BindCommandArgs(CMD_SOUND_SETUP) != 0) return -1;
  // With sound off, the arguments are still bound but nothing is done.
  if (g_soundEnabled == 0) return 0;
  char path[OBJECT_PATH_MAX];
  const int32_t group = ResolveSoundPath(path);
  if (group < 0) return -1;
  TreeNode* node = FindSoundNode(path, group);
  // For a missing node, a group is made only when no file (argument 2) is given, since a file for
  // a group is error 101292. A leaf is made only when a file is given; otherwise the command does
  // nothing.
  if (!node) {
    if (group) {
      if (ArgGiven(2)) {
        ReportScriptErrorF(101292, 1, CommandName(CMD_SOUND_SETUP));
        return -1;
      }
    } else if (!ArgGiven(2)) {
      return 0;
    }
    node = MakeSoundNode(path, group);
    if (!node) return -1;
  }
  SoundChannel* c = ChannelOf(node);
  if (!c) return -1;
  if (ArgGiven(2)) {
    const int32_t r = SetupFile(node, c);
    // When the file is not found or its name is too long, the command ends with 0 and the
    // remaining arguments are skipped.
    if (r != 0) return r < 0 ? -1 : 0;
  }
  if (ArgGiven(1)) {
    int32_t level;
    {
      EngineLockGuard hold(g_lockGeneral);
      // The new enabled flag is followed by a post of the channel's unchanged volume level.
      c->enabled = static_cast<uint8_t>(Low32(1));
      level = c->volume;
    }
    PostSoundCommand(node, SOUND_CMD_VOLUME, level, nullptr);
  }
  if (ArgGiven(6)) PostSoundCommand(node, SOUND_CMD_START_POS, Low32(6), nullptr);
  if (ArgGiven(7)) PostSoundCommand(node, SOUND_CMD_LOOP_START, Low32(7), nullptr);
  if (ArgGiven(8)) PostSoundCommand(node, SOUND_CMD_END_POS, Low32(8), nullptr);
  if (ArgGiven(9)) {
    // The limit is also stored directly, so a query (argument 13) sees it before the sound thread
    // serves the post.
    c->playLimit.store(Low32(9));
    PostSoundCommand(node, SOUND_CMD_LOOP_COUNT, Low32(9), nullptr);
  }
  if (ArgGiven(11)) PostSoundCommand(node, SOUND_CMD_PAN, Low32(11), nullptr);
  if (ArgGiven(12)) PostSoundCommand(node, SOUND_CMD_FREQUENCY, Low32(12), nullptr);
  if (ArgGiven(13)) PostSoundCommand(node, SOUND_CMD_SYNC, Low32(13), nullptr);
  // Argument 10 is posted as a fade target when argument 3 is also given, otherwise as a plain
  // volume. Either way it is queued ahead of the play or fade-out below.
  if (ArgGiven(10)) PostSoundCommand(node, ArgGiven(3) ? SOUND_CMD_FADE_TARGET : SOUND_CMD_VOLUME, Low32(10), nullptr);
  if (ArgGiven(3)) {
    // A value of 1 plays with argument 5 as its parameter and waits for the post. Any other value
    // posts a fade-out with argument 5 and does not wait.
    if (Low32(3) == 1) {
      if (PostAndWait(node, SOUND_CMD_PLAY, Low32(5), nullptr) < 0) return -1;
    } else {
      PostSoundCommand(node, SOUND_CMD_FADE_OUT, Low32(5), nullptr);
    }
  }
  // The pause parameter is made 1 for 1 and 0 for anything else, and the post is waited for.
  if (ArgGiven(4) && PostAndWait(node, SOUND_CMD_PAUSE, Low32(4) == 1 ? 1 : 0, nullptr) < 0) return -1;
  return 0;
}

void DeleteSoundNode(TreeNode* node) {
  SoundChannel* c = ChannelOf(node);
  // The node is stopped and waited for first, but only when it has a channel and the stop could be
  // posted.
  if (c && PostSoundCommand(node, SOUND_CMD_STOP, 0, nullptr) >= 0) WaitSoundIdle(c);
  EngineLockGuard hold(g_lockGeneral);
  DetachTreeNode(node);
  // The cleared links keep the retired node from reaching back into the tree.
  node->parent = node->prevSibling = node->nextSibling = nullptr;
  // The node and its channel stay until the sound thread has served the
  // commands in the ring that may name them.
  free(node->name);
  free(node->childKeys);
  free(node->childNodes);
  free(node->bucketStarts);
  free(node->bucketCounts);
  node->name = nullptr;
  node->childKeys = nullptr;
  node->childNodes = nullptr;
  node->bucketStarts = node->bucketCounts = nullptr;
  // The index arrays are freed and zeroed, but the node itself goes to RetireSoundNode rather than
  // free.
  node->indexCapacity = 0;
  node->indexedCount = 0;
  RetireSoundNode(node);
}

void DeleteSoundChildren(TreeNode* node) {
  TreeNode* child = node->firstChild;
  while (child) {
    // The next sibling is read first because DeleteSoundNode clears nextSibling. Children are
    // deleted depth-first before their parent.
    TreeNode* next = child->nextSibling;
    if (child->firstChild) DeleteSoundChildren(child);
    DeleteSoundNode(child);
    child = next;
  }
}

void DeleteSoundSubtree(TreeNode* node) {
  // Descendants are deleted before the node itself.
  DeleteSoundChildren(node);
  DeleteSoundNode(node);
}

int32_t CmdSoundDelete() {
  if (BindCommandArgs(CMD_SOUND_DELETE) != 0) return -1;
  char path[OBJECT_PATH_MAX];
  const int32_t group = ResolveSoundPath(path);
  if (group < 0) return -1;
  TreeNode* node = FindSoundNode(path, group);
  // A path that names no node is not an error.
  if (!node) return 0;
  if (group) {
    DeleteSoundSubtree(node);
  } else {
    DeleteSoundNode(node);
  }
  return 0;
}

// A null channel answers -1, like every failure of GetSoundLevelAt.
int32_t GetSoundLevel(SoundChannel* c) { return c ? GetSoundLevelAt(c, 0) : -1; }
int32_t GetSoundLevelRight(SoundChannel* c) { return c ? GetSoundLevelAt(c, 1) : -1; }

// One frame is read at the play cursor. 8-bit samples are unsigned around 128, and 16-bit samples
// are little-endian signed; the answer is the magnitude, capped at 32767. For example, a 16-bit
// sample of -32768 gives 32767, and an 8-bit 0 gives 128. A mono channel reads offset 0 for either
// side. Formats other than 1-2 channels at 8 or 16 bits answer -1.
int32_t GetSoundLevelAt(SoundChannel* c, uint32_t side) {
  if (!c->buffer) return -1;
  const MixFormat& f = c->waveFormat;
  if ((f.channels != 1 && f.channels != 2) || (f.bitsPerSample != 8 && f.bitsPerSample != 16)) return -1;
  uint32_t play;
  if (MixGetCurrentPosition(c->buffer, &play, nullptr) != MIX_OK) return -1;
  const uint32_t frame = f.blockAlign;
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  if (MixLock(c->buffer, play, frame, &p1, &n1, &p2, &n2) != MIX_OK) return -1;
  int32_t v = -1;
  // When the frame wraps at the buffer's end, the first part is shorter than a frame, so the
  // answer is -1, but the buffer is still unlocked.
  if (n1 >= frame) {
    const uint32_t at = f.channels == 2 ? side * (f.bitsPerSample / 8) : 0;
    v = f.bitsPerSample == 8 ? p1[at] - 128 : static_cast<int16_t>(p1[at] | p1[at + 1] << 8);
    v = v < 0 ? -v : v;
    if (v > 32767) v = 32767;
  }
  MixUnlock(c->buffer);
  return v;
}

int32_t CmdSoundQuery() {
  if (BindCommandArgs(CMD_SOUND_QUERY) != 0) return -1;
  char path[OBJECT_PATH_MAX];
  const int32_t group = ResolveSoundPath(path);
  if (group < 0) return -1;
  // Without a target, the node is still looked up and the command returns 0.
  const uint32_t target = ArgPosition(QUERY_TARGET);
  const uint32_t var = target ? g_boundArgs.targetVar[target] : 0;
  const int64_t element = target ? g_boundArgs.targetElement[target] : 0;
  // The lock is held for the rest of the command, including the writes to the variable.
  EngineLockGuard hold(g_lockGeneral);
  TreeNode* node = FindTreeNode(g_soundRoot, path, group ? 1 : 0);
  SoundChannel* c = ChannelOf(node);
  if (!target) return 0;
  // For a missing channel, the target element is reset to 0, 0.0 or "" by the variable's type.
  // This happens only when the variable exists and the element, truncated to 32 bits, is in range.
  if (!c) {
    const VariableRecord* v = var < g_variableCount ? g_variables[var] : nullptr;
    const int64_t index = static_cast<int32_t>(element);
    if (v && index >= 0 && index < v->count) {
      if (v->type == VAR_TYPE_INT) SetVarElementNumber(var, element, 0);
      if (v->type == VAR_TYPE_FLOAT) SetVarElementFloat(var, element, 0.0);
      if (v->type == VAR_TYPE_TEXT) SetVarElementString(var, element, "");
    }
    return 0;
  }
  // Slot 0 is unused so that argument ids index directly. State SOUND_FADING_IN and every later
  // state count as playing. Only the first given argument among 1-7 answers, and it ends the
  // command.
  const int64_t firstSeven[8] = {0,
                                 c->kind != SOUND_KIND_NONE ? 1 : 0,
                                 c->enabled,
                                 c->state.load() >= SOUND_FADING_IN ? 1 : 0,
                                 c->paused,
                                 c->volume,
                                 c->pan,
                                 c->frequency};
  for (uint32_t id = 1; id <= 7; ++id) {
    if (ArgGiven(id)) {
      AnswerNumber(var, element, firstSeven[id]);
      return 0;
    }
  }
  // For arguments 8-22, every given one writes in this order into the same element, so the last
  // wins. For example, when both 8 and 9 are given, 9 writes the kind and then 8 overwrites it
  // with the name.
  static const uint32_t kOrder[] = {9, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  for (uint32_t id : kOrder) {
    if (!ArgGiven(id)) continue;
    const int64_t bps = static_cast<int64_t>(c->bytesPerSec);
    switch (id) {
      case 8: SetVarElementString(var, element, c->name); break;
      case 9: AnswerNumber(var, element, c->kind); break;
      case 10: AnswerNumber(var, element, c->startMs); break;
      case 11: AnswerNumber(var, element, c->loopStartMs); break;
      case 12: AnswerNumber(var, element, c->endMs); break;
      case 13: AnswerNumber(var, element, c->playLimit.load()); break;
      case 14: AnswerNumber(var, element, c->playsDone); break;
      // The position is given in milliseconds: 88200 bytes played at 44100 bytes per second gives
      // 2000. An unknown rate gives 0.
      case 15: AnswerNumber(var, element, bps ? c->bytesPlayed * 1000 / bps : 0); break;
      case 16: AnswerNumber(var, element, c->lengthMs); break;
      case 17: AnswerNumber(var, element, c->waveFormat.channels); break;
      case 18: AnswerNumber(var, element, c->waveFormat.bitsPerSample); break;
      case 19: AnswerNumber(var, element, c->waveFormat.samplesPerSec); break;
      case 20: AnswerNumber(var, element, GetSoundLevel(c)); break;
      case 21: AnswerNumber(var, element, GetSoundLevelRight(c)); break;
      // Only argument 22 reaches the default.
      default: AnswerNumber(var, element, c->format); break;
    }
  }
  return 0;
}

void InstallSoundCommands() {
  SetCommandHandler(CMD_SOUND_SETUP, CmdSoundSetup);
  SetCommandHandler(CMD_SOUND_DELETE, CmdSoundDelete);
  SetCommandHandler(CMD_SOUND_QUERY, CmdSoundQuery);
}
