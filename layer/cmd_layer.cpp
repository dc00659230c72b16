// Command 1: finds or creates a layer by path, loads or shares its image and
// sets its properties, marking dirty only what changed.
#include "layer/cmd_layer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "layer/dirty.h"
#include "layer/imageop.h"
#include "layer/kernels.h"
#include "layer/layer.h"
#include "layer/texts.h"
#include "layer/window_records.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/expr.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

constexpr uint8_t CMD_LAYER = 1;

using layer_text::kAlphaSizeDiffers;
using layer_text::kTextureError;

// A name with its number suffix: the longest text argument, '.', and an
// int64 in decimal.
constexpr size_t NAME_BUFFER = BOUND_TEXT_SIZE + 24;

struct Target {
  TreeNode* node;
  LayerRecord* rec;
  bool isSet;
};

// A leaf's area goes to the layer sets above it; a layer set carries its own
// dirty rectangle up.
void MarkDirty(const Target& t) {
  if (t.isSet) {
    InvalidateLayerSet(t.node);
  } else {
    MarkLayerDirty(t.node);
  }
}

// Operator and value of a number argument that is given.
uint32_t ArgOp(uint32_t id) { return g_boundArgs.op[ArgPosition(id)]; }
int64_t ArgValue(uint32_t id) { return g_boundArgs.value[ArgPosition(id)]; }

// The argument with its operator applied, clamped to what the field can
// hold. A value that an assignment gives outside the field's range would
// otherwise be cut to the field's width or index the blend and level tables
// outside their ends.
int64_t ClampedArg(uint32_t id, int64_t current, int64_t min, int64_t max) {
  return std::clamp(ApplyArgOperatorClamped(ArgOp(id), current, ArgValue(id), min, max), min, max);
}

int32_t SaturateI32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Copies a path argument (with an optional number suffix) into a record's
// path buffer. A path too long for it is refused as the resolver refuses
// one: it could only name a different layer once cut.
bool StorePath(char* out, const char* text, bool withNumber, int64_t number) {
  char buffer[NAME_BUFFER];
  int n = withNumber ? snprintf(buffer, sizeof buffer, "%s.%lld", text, static_cast<long long>(number))
                     : snprintf(buffer, sizeof buffer, "%s", text);
  if (n < 0 || static_cast<size_t>(n) >= LAYER_PATH_MAX) {
    ReportScriptErrorF(100242, 1, buffer);
    return false;
  }
  memcpy(out, buffer, static_cast<size_t>(n) + 1);
  return true;
}

}  // namespace

int32_t FindArgLayer(uint32_t pathId, uint32_t numberId, char* path, TreeNode** node) {
  char name[NAME_BUFFER];
  const bool numbered = ArgGiven(numberId);
  if (numbered) {
    snprintf(name, sizeof name, "%s.%lld", ArgText(pathId), static_cast<long long>(ArgInt(numberId, 0)));
  } else {
    snprintf(name, sizeof name, "%s", ArgText(pathId));
  }
  int32_t kind = ResolveLayerName(path, name);
  if (kind < 0) return -1;
  if (numbered) kind = 0;
  *node = FindTreeNode(g_layerRoot, path, kind == 1 ? 1 : 0);
  return kind;
}

namespace {

// Resolves and looks up another layer named by a text argument. -1 after
// the resolver reported an error; otherwise 0 with the node (or null).
int32_t FindOtherLayer(const char* name, char* resolved, TreeNode** node) {
  *node = nullptr;
  const int32_t kind = ResolveLayerName(resolved, name);
  if (kind < 0) return -1;
  *node = FindTreeNode(g_layerRoot, resolved, kind == 1 ? 1 : 0);
  return 0;
}

// Step 4 for a path that names nothing yet: creates the leaf or the layer
// set. 1 when created (t filled), 0 when the command ends with 0, -1 when it
// ends with -1.
int32_t CreateLayer(Target& t, const char* path, bool isSet, bool haveKey, int64_t key) {
  const bool image = ArgGiven(46), share = ArgGiven(47);
  if (isSet) {
    if (image || share) {
      ReportScriptErrorF(101280, 1, CommandName(CMD_LAYER), path);
      return -1;
    }
    if (!ArgGiven(9) || !ArgGiven(10) || !haveKey) return 0;
    const int64_t width = ArgValue(9), height = ArgValue(10);
    // A layer set without an area is not made, as one without a size.
    if (width < 1 || height < 1) return 0;
    LayerRecord* rec = CreateBlankLayerImage(path, SaturateI32(width), SaturateI32(height), key, 1);
    if (!rec) return -1;
    t = {FindTreeNode(g_layerRoot, path, 1), rec, true};
    return t.node ? 1 : -1;
  }
  if (!image && !share) {
    if (g_commandErrorChecks[CMD_LAYER]) {
      ReportScriptErrorF(101230, 1, CommandName(CMD_LAYER), path);
      return -1;
    }
    return 0;
  }
  if (!haveKey) {
    ReportScriptErrorF(100240, 1, CommandName(CMD_LAYER), path);
    return -1;
  }
  // The layer to share is found before anything is made, so that no node is
  // left without a record; an empty name makes nothing.
  LayerRecord* shared = nullptr;
  if (!image) {
    const char* sharePath = ArgText(47);
    if (sharePath[0] == 0) return -1;
    char resolved[OBJECT_PATH_MAX];
    TreeNode* other = nullptr;
    if (FindOtherLayer(sharePath, resolved, &other) < 0) return -1;
    shared = other ? static_cast<LayerRecord*>(other->data) : nullptr;
    if (!shared) {
      ReportScriptErrorF(101250, 1, CommandName(CMD_LAYER), sharePath);
      return -1;
    }
  }
  TreeNode* node = CreateTreeNode(g_layerRoot, path, TREE_LEAF, key);
  if (!node) return -1;
  LayerRecord* rec = image ? GetLayerRecord(node) : ShareNodeData(node, shared);
  if (!rec) {
    DetachTreeNode(node);
    FreeTreeNode(node);
    return -1;
  }
  t = {node, rec, false};
  return 1;
}

// Arguments 4, 28, 5, 29: one coordinate in pixels or in 1/100 pixel; both
// forms are stored.
bool SetCoordinate(const Target& t, uint32_t id, bool hundredths, int64_t& pixels, int64_t& fine) {
  if (!ArgGiven(id)) return false;
  const int64_t old = hundredths ? fine : pixels;
  const int64_t value = ApplyArgOperator(ArgOp(id), old, ArgValue(id));
  if (value == old) return false;
  if (!g_gpuOnlyDraw && !g_gpuPresent) MarkDirty(t);
  if (hundredths) {
    fine = value;
    pixels = value / 100;
  } else {
    pixels = value;
    fine = WrapMul64(value, 100);
  }
  return true;
}

// A number argument applied with its operator to an i64 field.
bool SetNumber(uint32_t id, int64_t& field) {
  if (!ArgGiven(id)) return false;
  const int64_t value = ApplyArgOperator(ArgOp(id), field, ArgValue(id));
  if (value == field) return false;
  field = value;
  return true;
}

template <typename T>
bool SetClamped(uint32_t id, T& field, int64_t min, int64_t max) {
  if (!ArgGiven(id)) return false;
  const T value = static_cast<T>(ClampedArg(id, field, min, max));
  if (value == field) return false;
  field = value;
  return true;
}

// Arguments 9 and 10 on a layer set: a new size for its image, which is
// made again and rendered from the children.
int32_t ResizeLayerSet(const Target& t, uint32_t id, const char* path) {
  LayerRecord* rec = t.rec;
  InvalidateLayerSet(t.node);
  const int32_t value = SaturateI32(ArgValue(id));
  int32_t& size = id == 9 ? rec->width : rec->height;
  int32_t& logical = id == 9 ? rec->logicalWidth : rec->logicalHeight;
  const int32_t oldSize = size, oldLogical = logical;
  size = logical = value;
  if (rec->width <= 0 || rec->height <= 0) return 0;
  MarkWholeImageDirty(rec);
  uint8_t* image = ResizeLayerImageBlock(rec->allocation, rec->width, rec->height, path);
  if (!image) {
    // The old image stays, so its size must stay with it.
    size = oldSize;
    logical = oldLogical;
    return -1;
  }
  rec->allocation = rec->pixels = image;
  ClearLayerImage(rec);
  InvalidateLayerSet(t.node);
  RenderLayerSet(t.node);
  return 0;
}

// Arguments 9 and 10 with an image on a leaf: the image is placed at the
// top left of a width x height canvas of opaque black.
int32_t PlaceOnCanvas(const Target& t, const char* path) {
  LayerRecord* rec = t.rec;
  const int64_t width = ArgValue(9), height = ArgValue(10);
  if (width < 1 || height < 1) {
    ReportScriptErrorF(100243, 1, CommandName(CMD_LAYER));
    return -1;
  }
  const int32_t w = SaturateI32(width), h = SaturateI32(height);
  MarkLayerDirty(t.node);
  uint8_t* canvas = ResizeLayerImageBlock(nullptr, w, h, path);
  if (!canvas) return -1;
  const int32_t copyWidth = rec->pixels ? std::clamp(rec->width, 0, w) : 0;
  const int32_t copyHeight = rec->pixels ? std::clamp(rec->height, 0, h) : 0;
  for (int32_t row = 0; row < h; ++row) {
    uint8_t* dst = canvas + static_cast<size_t>(row) * w * 4;
    g_kernels.fillDwords(dst, w * 4, 0xFF000000u);
    if (row < copyHeight) g_kernels.copy(dst, rec->pixels + static_cast<size_t>(row) * rec->width * 4, copyWidth * 4);
  }
  ReplaceLayerPixels(rec, canvas, w, h);
  MarkLayerDirty(t.node);
  return 0;
}

// Argument 48: the blue channel of another layer of the same size becomes
// this layer's alpha. 1 copied, 0 nothing to do, -1 stop.
int32_t AlphaFromLayer(const Target& t) {
  const char* name = ArgText(48);
  if (name[0] == 0) return 0;
  char resolved[OBJECT_PATH_MAX];
  TreeNode* other = nullptr;
  if (FindOtherLayer(name, resolved, &other) < 0) return -1;
  auto* src = other ? static_cast<LayerRecord*>(other->data) : nullptr;
  if (!src) return 0;
  LayerRecord* rec = t.rec;
  if (src->width != rec->width || src->height != rec->height) {
    ShowErrorBox(nullptr, "%s", kAlphaSizeDiffers);
    g_quit = 1;
    return -1;
  }
  if (src->pixels && rec->pixels && rec->width > 0 && rec->height > 0) {
    const size_t count = static_cast<size_t>(rec->width) * static_cast<size_t>(rec->height);
    for (size_t i = 0; i < count; ++i) rec->pixels[i * 4 + 3] = src->pixels[i * 4];
  }
  rec->hasAlpha = 1;
  return 1;
}

void ReportBlendRange(int64_t value) {
  const CommandArgDefs& defs = GetCommandArgDefs(CMD_LAYER);
  const char* arg = defs.argNames && defs.argCount > 54 && defs.argNames[54] ? defs.argNames[54] : "";
  ReportScriptErrorF(101000, 1, CommandName(CMD_LAYER), arg, static_cast<long long>(value), 0LL, 18LL);
}

}  // namespace

int32_t CmdLayerSetup() {
  if (BindCommandArgs(CMD_LAYER) != 0) return -1;
  char path[OBJECT_PATH_MAX] = {};

  // 2. The path, with the number suffix.
  TreeNode* node = nullptr;
  const int32_t kind = FindArgLayer(0, 1, path, &node);
  if (kind < 0) return -1;
  bool isSet = kind == 1;
  Target t{node, node ? static_cast<LayerRecord*>(node->data) : nullptr, isSet};
  bool changed = false;

  // 3. Z.
  bool haveKey = false;
  int64_t key = 0;
  if (ArgGiven(6)) {
    const int64_t current = node ? node->orderKey : 1;
    key = ApplyArgOperatorMin(ArgOp(6), current, ArgValue(6), 1);
    haveKey = true;
    if (node) {
      if (key != node->orderKey) changed = true;
      SetLayerZ(node, key);
    }
  } else if (ArgGiven(1)) {
    key = ArgValue(1);
    haveKey = true;
  }

  // 4. Creation.
  if (!node) {
    const int32_t made = CreateLayer(t, path, isSet, haveKey, key);
    if (made <= 0) return made;
    node = t.node;
  }
  if (!t.rec) {
    // A node that shows no record cannot take a texture upload either.
    if (ArgGiven(25) && ArgValue(25) == 1 && g_gpuDrawing) ShowErrorBox("Error", "%s", kTextureError);
    return -1;
  }
  LayerRecord* rec = t.rec;

  // 5. The image file.
  if (ArgGiven(46)) {
    if (t.isSet) {
      ReportScriptErrorF(101280, 1, CommandName(CMD_LAYER), path);
      return -1;
    }
    MarkLayerDirty(node);
    if (LoadLayerImage(rec, ArgText(46), 0) != 0) {
      g_quit = 1;
      return -1;
    }
    changed = true;
  }

  // 6. Alpha from another layer.
  if (ArgGiven(48)) {
    const int32_t r = AlphaFromLayer(t);
    if (r < 0) return -1;
    if (r > 0) changed = true;
  }

  // 7. The mask layer path.
  if (ArgGiven(51)) {
    if (!StorePath(rec->maskPath, ArgText(51), ArgGiven(52), ArgInt(52, 0))) return -1;
    changed = true;
  }

  // 8. Visibility.
  if (ArgGiven(2)) {
    const uint8_t visible = ArgValue(2) != 0 ? 1 : 0;
    if (visible != rec->visible) {
      MarkDirty(t);
      rec->visible = visible;
      changed = true;
    }
  }

  // 9. Alpha.
  if (ArgGiven(3)) {
    const int16_t alpha = static_cast<int16_t>(ClampedArg(3, rec->alpha, 0, 256));
    if (alpha != rec->alpha) {
      MarkDirty(t);
      rec->alpha = alpha;
      changed = true;
    }
  }

  // 10. Position, in pixels and in 1/100 pixel.
  changed |= SetCoordinate(t, 4, false, rec->x, rec->x100);
  changed |= SetCoordinate(t, 28, true, rec->x, rec->x100);
  changed |= SetCoordinate(t, 5, false, rec->y, rec->y100);
  changed |= SetCoordinate(t, 29, true, rec->y, rec->y100);

  // 11. Tone colour, then tone level.
  changed |= SetClamped(8, rec->toneColor, 0, 0x1000000);
  changed |= SetClamped(7, rec->toneLevel, 0, 256);

  // 12, 13. Width and height.
  if (ArgGiven(9) || ArgGiven(10)) {
    if (t.isSet) {
      for (uint32_t id : {9u, 10u}) {
        if (!ArgGiven(id)) continue;
        if (ResizeLayerSet(t, id, path) != 0) return -1;
      }
      changed = true;
    } else if (!ArgGiven(46)) {
      changed = true;
    } else {
      if (!ArgGiven(9) || !ArgGiven(10)) {
        ReportScriptErrorF(100243, 1, CommandName(CMD_LAYER));
        return -1;
      }
      if (PlaceOnCanvas(t, path) != 0) return -1;
      changed = true;
    }
  }

  // 14. Mask progress, mask edge slope, blend mode.
  changed |= SetClamped(50, rec->maskProgress, 0, 256);
  if (ArgGiven(53)) {
    const auto slope = static_cast<int16_t>(std::clamp<int64_t>(ArgValue(53), INT16_MIN, INT16_MAX));
    if (slope != rec->maskSlope) {
      rec->maskSlope = slope;
      changed = true;
    }
  }
  if (ArgGiven(54)) {
    // The mode indexes the blend tables: the binder's range check is
    // repeated here because the command definitions come from the game.
    const int64_t mode = ArgValue(54);
    if (mode < 0 || mode > 18) {
      ReportBlendRange(mode);
      return -1;
    }
    if (mode != rec->blendMode) {
      rec->blendMode = static_cast<uint8_t>(mode);
      changed = true;
    }
  }

  // 15. Texture upload.
  if (ArgGiven(25) && ArgValue(25) == 1 && g_gpuDrawing) {
    if (rec->attachKind == LAYER_ATTACH_CPU) rec->attachKind = LAYER_ATTACH_TEXTURES;
    if (g_engineCalls.uploadLayerImage(rec, 0, 512, 256) != 0) return -1;
  }

  // 16. Capture layer, drawing values, second path, fade, scale-down, a
  // rendered frame, tags.
  if (ArgGiven(26)) {
    const int64_t v = ArgValue(26);
    TreeNode* capture = v == 1 ? node : v == 0 ? nullptr : g_captureLayer;
    if (capture != g_captureLayer) {
      g_captureLayer = capture;
      changed = true;
    }
  }
  changed |= SetNumber(30, rec->scaleX);
  changed |= SetNumber(31, rec->scaleY);
  float* angles[3] = {&rec->angle1, &rec->angle2, &rec->angle3};
  for (uint32_t i = 0; i < 3; ++i) {
    if (!ArgGiven(32 + i)) continue;
    const int64_t current = TruncToI64(static_cast<double>(*angles[i]));
    const float value = static_cast<float>(ApplyArgOperator(ArgOp(32 + i), current, ArgValue(32 + i)));
    if (value != *angles[i]) {
      *angles[i] = value;
      changed = true;
    }
  }
  changed |= SetNumber(35, rec->spriteX);
  changed |= SetNumber(36, rec->spriteY);
  changed |= SetNumber(37, rec->user1);
  changed |= SetNumber(38, rec->user2);
  changed |= SetNumber(39, rec->user3);
  if (ArgGiven(43)) {
    if (!StorePath(rec->secondPath, ArgText(43), false, 0)) return -1;
    changed = true;
  }
  changed |= SetClamped(44, rec->fadeLevel, 0, 256);
  changed |= SetClamped(45, rec->scaleDown, 0, 1);
  if (ArgGiven(27) && g_gpuDrawing) g_engineCalls.renderFrameD3D();
  SetNumber(56, rec->tag1);
  SetNumber(57, rec->tag2);

  // 17.
  if (changed) {
    g_forceRedraw = 1;
    MarkDirty(t);
  }
  return 0;
}

namespace {

constexpr uint8_t CMD_LAYER_DELETE = 3;
constexpr uint8_t CMD_LAYER_QUERY = 4;

// Command 4's argument ids.
enum : uint32_t {
  Q_TAG1 = 26,
  Q_TAG2 = 27,
  Q_POSITION = 32,
  Q_TARGET = 33,
  Q_X = 34,
  Q_Y = 35,
};

// Arguments 0 and 1 of commands 3 and 4 (path and number suffix) resolved
// and looked up. -1 after the resolver reported an error.
int32_t FindNamedLayer(TreeNode** node, bool* isSet) {
  char path[OBJECT_PATH_MAX];
  const int32_t kind = FindArgLayer(0, 1, path, node);
  if (kind < 0) return -1;
  *isSet = kind == 1;
  return 0;
}

const char* ArgName(uint32_t command, uint32_t id) {
  const CommandArgDefs& defs = GetCommandArgDefs(command);
  return defs.argNames && id < defs.argCount && defs.argNames[id] ? defs.argNames[id] : "";
}

void StoreQueryNumber(uint32_t pos, int64_t value) {
  SetVarElementNumber(g_boundArgs.targetVar[pos], g_boundArgs.targetElement[pos], value);
}

// The neutral value of the receiving variable's type: 0, 0.0 or "".
void StoreQueryEmpty(uint32_t pos) {
  const VariableRecord* v = GetVariable(g_boundArgs.targetVar[pos]);
  if (v && v->type == VAR_TYPE_TEXT) {
    SetVarElementString(g_boundArgs.targetVar[pos], g_boundArgs.targetElement[pos], "");
  } else if (v && v->type == VAR_TYPE_FLOAT) {
    SetVarElementFloat(g_boundArgs.targetVar[pos], g_boundArgs.targetElement[pos], 0.0);
  } else {
    StoreQueryNumber(pos, 0);
  }
}

// Positions count from the top of the drawing order: position 1 is the last
// child in sibling order.
TreeNode* ChildAtPosition(TreeNode* set, int64_t position) {
  return NthChild(set, static_cast<int64_t>(set->childCount) - position + 1);
}

// Id 28: the first position from the start whose child carries the wanted
// tags; -1 when none does, 0 when no tag is asked for.
int64_t FindChildByTag(TreeNode* set) {
  const bool want1 = ArgGiven(Q_TAG1), want2 = ArgGiven(Q_TAG2);
  if (!want1 && !want2) return 0;
  const int64_t tag1 = ArgInt(Q_TAG1, 0), tag2 = ArgInt(Q_TAG2, 0);
  const int64_t start = std::max<int64_t>(ArgInt(Q_POSITION, 1), 1);
  for (int64_t position = start; position <= set->childCount; ++position) {
    TreeNode* child = ChildAtPosition(set, position);
    const auto* rec = child ? static_cast<const LayerRecord*>(child->data) : nullptr;
    if (!rec) continue;
    if (want1 && rec->tag1 != tag1) continue;
    if (want2 && rec->tag2 != tag2) continue;
    return position;
  }
  return -1;
}

// Ids 21 to 23: the pixel under a window's mouse point, or under the point
// that arguments 34 and 35 give instead.
int64_t PixelUnderPoint(TreeNode* node, int64_t window, int32_t mode) {
  const WindowRecord* w = g_windows[std::clamp<int64_t>(window, 0, WINDOW_COUNT - 1)];
  int64_t x = ArgGiven(Q_X) ? ArgValue(Q_X) : (w ? w->mouseX.load() : -1);
  int64_t y = ArgGiven(Q_Y) ? ArgValue(Q_Y) : (w ? w->mouseY.load() : -1);
  if (!w || x < 0 || y < 0 || x >= w->width || y >= w->height) return -1;
  return GetLayerPixel(node, x, y, mode);
}

// Id 25: one side of the box round the pixels whose alpha is above the
// threshold; -1 when none is, 0 for a side number that names no side.
int64_t AlphaBoundingSide(const LayerRecord* rec, int64_t side, int64_t threshold) {
  if (side < 1 || side > 4) return 0;
  int64_t top = -1, bottom = -1, left = -1, right = -1;
  if (rec->pixels) {
    for (int32_t y = 0; y < rec->height; ++y) {
      const uint8_t* row = rec->pixels + static_cast<size_t>(y) * static_cast<size_t>(rec->width) * 4;
      for (int32_t x = 0; x < rec->width; ++x) {
        if (row[x * 4 + 3] <= threshold) continue;
        if (top < 0) top = y;
        bottom = y;
        if (left < 0 || x < left) left = x;
        if (x > right) right = x;
      }
    }
  }
  const int64_t sides[4] = {top, bottom, left, right};
  return sides[side - 1];
}

}  // namespace

int32_t CmdLayerDelete() {
  if (BindCommandArgs(CMD_LAYER_DELETE) != 0) return -1;
  TreeNode* node = nullptr;
  bool isSet = false;
  if (FindNamedLayer(&node, &isSet) < 0) return -1;
  if (!node || !node->data) return 0;
  // A window's root layer is what the window draws: deleting it ("/",
  // ":W0/", "../" from a set) takes away every layer below it and keeps the
  // root, so the window shows nothing and the script can build new layers
  // under the same path at once.
  if (IsWindowRootLayer(node)) {
    DeleteLayersBelow(node);
    return 0;
  }
  MarkLayerDirty(node);
  if (isSet) {
    DeleteLayerChildren(node);
  } else {
    DeleteLayerNode(node);
  }
  return 0;
}

int32_t CmdLayerQuery() {
  if (BindCommandArgs(CMD_LAYER_QUERY) != 0) return -1;
  const uint32_t target = ArgPosition(Q_TARGET);
  TreeNode* node = nullptr;
  bool isSet = false;
  if (FindNamedLayer(&node, &isSet) < 0) return -1;
  if (!target) return 0;
  const auto* rec = node ? static_cast<const LayerRecord*>(node->data) : nullptr;
  if (!rec) {
    StoreQueryEmpty(target);
    return 0;
  }
  const bool group = node->kind == TREE_GROUP;
  const int64_t count = node->childCount;
  const int64_t position = ArgInt(Q_POSITION, 0);
  const bool positionValid = group && position >= 1 && position <= count;

  // The first id present in this order answers.
  int64_t value = 0;
  if (ArgGiven(2)) {
    value = 1;
  } else if (ArgGiven(3)) {
    value = rec->visible;
  } else if (ArgGiven(4)) {
    value = rec->alpha;
  } else if (ArgGiven(9)) {
    value = rec->maskProgress;
  } else if (ArgGiven(10)) {
    SetVarElementString(g_boundArgs.targetVar[target], g_boundArgs.targetElement[target],
                        rec->maskPath ? rec->maskPath : "");
    return 0;
  } else if (ArgGiven(11)) {
    value = rec->maskSlope;
  } else if (ArgGiven(5)) {
    value = rec->x;
  } else if (ArgGiven(6)) {
    value = rec->y;
  } else if (ArgGiven(7)) {
    value = node->orderKey;
  } else if (ArgGiven(12)) {
    value = rec->blendMode;
  } else if (ArgGiven(13)) {
    value = rec->width;
  } else if (ArgGiven(14)) {
    value = rec->height;
  } else if (ArgGiven(15)) {
    value = rec->scaleX;
  } else if (ArgGiven(16)) {
    value = rec->scaleY;
  } else if (ArgGiven(17)) {
    value = rec->user1;
  } else if (ArgGiven(18)) {
    value = rec->user2;
  } else if (ArgGiven(19)) {
    value = rec->user3;
  } else if (ArgGiven(20)) {
    value = rec->attachKind;
  } else if (ArgGiven(28) && group) {
    value = FindChildByTag(node);
  } else if (ArgGiven(Q_TAG1)) {
    value = rec->tag1;
  } else if (ArgGiven(Q_TAG2)) {
    value = rec->tag2;
  } else if (ArgGiven(29) && group) {
    value = count;
  } else if (ArgGiven(30) && positionValid) {
    const TreeNode* child = ChildAtPosition(node, position);
    SetVarElementString(g_boundArgs.targetVar[target], g_boundArgs.targetElement[target],
                        child && child->name ? child->name : "");
    return 0;
  } else if (ArgGiven(31) && positionValid) {
    const TreeNode* child = ChildAtPosition(node, position);
    value = child && child->kind == TREE_GROUP ? 1 : 0;
  } else if (ArgGiven(21)) {
    value = PixelUnderPoint(node, ArgValue(21), 1);
  } else if (ArgGiven(22)) {
    value = PixelUnderPoint(node, ArgValue(22), 2);
  } else if (ArgGiven(23)) {
    value = PixelUnderPoint(node, ArgValue(23), 3);
  } else if (ArgGiven(24)) {
    if (!ArgGiven(Q_X) || !ArgGiven(Q_Y)) {
      ReportScriptErrorF(101295, 1, CommandName(CMD_LAYER_QUERY), ArgName(CMD_LAYER_QUERY, 24));
      return -1;
    }
    const int64_t x = ArgValue(Q_X), y = ArgValue(Q_Y);
    value = -1;
    if (rec->pixels && x >= 0 && y >= 0 && x < rec->width && y < rec->height) {
      uint32_t p;
      memcpy(&p, rec->pixels + (static_cast<size_t>(y) * static_cast<size_t>(rec->width) + static_cast<size_t>(x)) * 4,
             4);
      value = p & 0xFFFFFF;
    }
  } else if (ArgGiven(25)) {
    value = AlphaBoundingSide(rec, ArgInt(Q_X, 0), ArgInt(Q_Y, 0));
  }
  StoreQueryNumber(target, value);
  return 0;
}

void InstallLayerCommands() {
  SetCommandHandler(CMD_LAYER, CmdLayerSetup);
  SetCommandHandler(2, CmdLayerImageOp);
  SetCommandHandler(CMD_LAYER_DELETE, CmdLayerDelete);
  SetCommandHandler(CMD_LAYER_QUERY, CmdLayerQuery);
}
