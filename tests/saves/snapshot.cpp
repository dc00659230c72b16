/*
 * Turns the engine's live state into strings so that two snapshots can be compared with ==. It
 * makes one line per variable with its shape and raw element bytes, one per layer-tree node walked
 * depth first, and one per memory slot with its length and image. Lines hold raw bytes, NULs
 * included, so equality is bit-exact rather than a match of printed values.
 */
#include "snapshot.h"

#include <cstdio>
#include <cstring>

#include "core/tree.h"
#include "gamedata/saves.h"
#include "layer/layer.h"
#include "script/variables.h"
#include "support/test_platform.h"

std::string VariableBytes(uint32_t var) {
  const VariableRecord* v = GetVariable(var);
  if (!v) return "none";
  char head[160];
  // The head is type/dimCount/group: followed by at most 8 dimensions, each with a trailing comma
  // (dimensions 3 and 4 add 3,4,), which keeps it within the 160 bytes.
  int n = snprintf(head, sizeof head, "%d/%d/%d:", v->type, v->dimCount, v->group);
  for (int i = 0; i < v->dimCount && i < 8; ++i) n += snprintf(head + n, sizeof head - static_cast<size_t>(n), "%d,", v->dims[i]);
  std::string s = head;
  s += '|';
  // Ints and doubles add their 8 in-memory bytes, and texts add their bytes and a NUL, or <null>
  // for a missing text. An element of any other type, or one whose array is null, adds nothing.
  for (int64_t i = 0; i < v->count; ++i) {
    if (v->type == VAR_TYPE_INT && v->ints) {
      s.append(reinterpret_cast<const char*>(&v->ints[i]), 8);
    } else if (v->type == VAR_TYPE_FLOAT && v->doubles) {
      s.append(reinterpret_cast<const char*>(&v->doubles[i]), 8);
    } else if (v->type == VAR_TYPE_TEXT && v->texts) {
      s += v->texts[i] ? v->texts[i] : "<null>";
      s += '\0';
    }
  }
  return s;
}

namespace {

void SnapLayers(const TreeNode* node, const std::string& prefix, std::vector<std::string>& out) {
  // Each line starts with the slash-joined names of the node's ancestors below the root, so nodes
  // of the same name in different places stay distinct. A node's children are listed before its
  // next sibling.
  for (const TreeNode* c = node->firstChild; c; c = c->nextSibling) {
    std::string line = prefix;
    line += c->name ? c->name : "";
    char fields[200];
    snprintf(fields, sizeof fields, " kind %d", c->kind);
    line += fields;
    if (const auto* r = static_cast<const LayerRecord*>(c->data)) {
      snprintf(fields, sizeof fields, " %dx%d logical %dx%d at %lld,%lld alpha %d blend %d", r->width, r->height,
               r->logicalWidth, r->logicalHeight, static_cast<long long>(r->x), static_cast<long long>(r->y),
               r->alpha, r->blendMode);
      line += fields;
      // Pixels are appended as width * 4 * height raw bytes, so any change to a pixel changes the
      // line.
      if (r->pixels)
        line.append(reinterpret_cast<const char*>(r->pixels),
                    static_cast<size_t>(r->width) * 4 * static_cast<size_t>(r->height));
    }
    out.push_back(line);
    std::string below = prefix;
    below += c->name ? c->name : "";
    below += '/';
    SnapLayers(c, below, out);
  }
}

}  // namespace

GameSnapshot TakeSnapshot() {
  GameSnapshot s;
  // Every variable number below g_variableCount gets a line, including numbers with no record,
  // which show as none.
  for (uint32_t v = 0; v < g_variableCount; ++v) {
    std::string line = Numbered("", v);
    line += '=';
    line += VariableBytes(v);
    s.variables.push_back(line);
  }
  if (g_layerRoot) SnapLayers(g_layerRoot, "", s.layers);
  // Each slot line is its length, a colon, and the first length bytes of its buffer.
  for (const MemorySlot& m : g_memorySlots)
  {
    std::string line = Numbered("", m.length);
    line += ':';
    line.append(reinterpret_cast<const char*>(m.buffer.data()), m.length);
    s.slots.push_back(line);
  }
  return s;
}
