// The menu commands run on the script thread and work on the menu tree under
// the general lock; the built sets they make are snapshots the menu view
// reads on the main thread.
#include "display/cmd_menu.h"

#include "core/errors.h"
#include "core/globals.h"
#include "core/tree.h"
#include "display/menu.h"
#include "layer/layer.h"
#include "platform/platform.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

constexpr uint8_t CMD_MENU_ITEM = 62;
constexpr uint8_t CMD_MENU_SHOW = 63;
constexpr uint8_t CMD_MENU_DELETE = 64;
constexpr uint8_t CMD_MENU_QUERY = 65;

// Command 65's ids.
enum : uint32_t {
  MQ_TARGET = 0,
  MQ_PATH = 1,
  MQ_CAPTION = 2,
  MQ_EXISTS = 3,
  MQ_ORDER = 4,
  MQ_VISIBLE = 5,
  MQ_ENABLED = 6,
  MQ_CHECKED = 7,
  MQ_ID = 8,
};

// Resolves argument `id` against the current menu path: 1 group, 0 leaf,
// -1 when refused.
int32_t ResolveMenuPath(char* path, uint32_t id) {
  const int32_t r = ResolveObjectPath(path, ArgText(id), g_menuPath, 0);
  return r < 0 ? -1 : (r == 1 ? 1 : 0);
}

TreeNode* FindMenuNode(const char* path, int32_t group) { return FindTreeNode(g_menuRoot, path, group ? 1 : 0); }

// The record of an existing node, given one with the defaults when it has
// none (the start-up group, or a node whose record could not be made).
MenuItemRecord* RecordForWrite(TreeNode* node) {
  MenuItemRecord* r = MenuRecordOf(node);
  return r ? r : AttachNameRecord(node, "");
}

uint8_t VarType(uint32_t var) {
  const VariableRecord* v = var < g_variableCount ? g_variables[var] : nullptr;
  return v ? v->type : static_cast<uint8_t>(VAR_TYPE_NONE);
}

}  // namespace

int32_t CmdMenuItem() {
  if (BindCommandArgs(CMD_MENU_ITEM) != 0) return -1;
  char path[OBJECT_PATH_MAX];
  const int32_t group = ResolveMenuPath(path, 0);
  if (group < 0) return -1;
  EngineLockGuard hold(g_lockGeneral);
  TreeNode* node = FindMenuNode(path, group);
  int64_t order = 1;
  if (ArgGiven(2)) {
    const uint32_t p = ArgPosition(2);
    const uint32_t op = g_boundArgs.op[p];
    const int64_t base = node ? static_cast<int32_t>(static_cast<uint32_t>(node->orderKey)) : 1;
    order = ApplyArgOperator(op, base, g_boundArgs.value[p]);
    // Subtracting, multiplying and dividing never leave the key below 1.
    if ((op == 2 || op == 3 || op == 4) && order <= 0) order = 1;
    if (node) SetLayerZ(node, order);
  }
  MenuItemRecord* record;
  if (!node) {
    if (!ArgGiven(1)) {
      ReportScriptErrorF(100260, 1, CommandName(CMD_MENU_ITEM), path);
      return -1;
    }
    if (!ArgGiven(2)) {
      ReportScriptErrorF(100240, 1, CommandName(CMD_MENU_ITEM), path);
      return -1;
    }
    node = CreateTreeNode(g_menuRoot, path, group ? TREE_GROUP : TREE_LEAF, order);
    if (!node) return -1;
    record = AttachNameRecord(node, ArgText(1));
    if (!record) return -1;
  } else {
    record = RecordForWrite(node);
    if (!record) return -1;
    if (ArgGiven(1)) SetMenuCaption(record, ArgText(1));
  }
  if (ArgGiven(3)) record->visible = static_cast<uint8_t>(ArgInt(3, 0));
  if (ArgGiven(4)) record->enabled = static_cast<int16_t>(static_cast<uint16_t>(ArgInt(4, 0)));
  if (ArgGiven(5)) record->checked = static_cast<uint8_t>(ArgInt(5, 0));
  if (ArgGiven(6)) record->id = ArgInt(6, 0);
  return 0;
}

int32_t CmdMenuShow() {
  if (BindCommandArgs(CMD_MENU_SHOW) != 0) return -1;
  char path[OBJECT_PATH_MAX];
  const int32_t group = ResolveMenuPath(path, 0);
  if (group < 0) return -1;
  TreeNode* node;
  {
    EngineLockGuard hold(g_lockGeneral);
    node = FindMenuNode(path, group);
  }
  if (!node || ArgInt(1, 0) != 1) return 0;
  BuildPopupSet(MENU_SET_POPUP, node);
  // The popup opens at the pointer: the desktop position is what the menu
  // windows are placed by, whatever offset the view is drawn at.
  int32_t x = 0, y = 0;
  g_platform.cursorPosition(&x, &y);
  g_menuPopupPos[0] = x;
  g_menuPopupPos[1] = y;
  g_menuPopupRequest = MENU_SET_POPUP;
  return 0;
}

int32_t CmdMenuDelete() {
  if (BindCommandArgs(CMD_MENU_DELETE) != 0) return -1;
  char path[OBJECT_PATH_MAX];
  const int32_t group = ResolveMenuPath(path, 0);
  if (group < 0) return -1;
  EngineLockGuard hold(g_lockGeneral);
  TreeNode* node = FindMenuNode(path, group);
  if (!node) return 0;
  if (group) {
    DeleteMenuSubtree(node);
  } else {
    DeleteMenuNode(node);
  }
  return 0;
}

int32_t CmdMenuQuery() {
  if (BindCommandArgs(CMD_MENU_QUERY) != 0) return -1;
  char path[OBJECT_PATH_MAX];
  const int32_t group = ResolveMenuPath(path, MQ_PATH);
  if (group < 0) return -1;
  const uint32_t target = ArgPosition(MQ_TARGET);
  if (!target) return 0;
  const uint32_t var = g_boundArgs.targetVar[target];
  const int64_t element = g_boundArgs.targetElement[target];
  const uint8_t type = VarType(var);
  EngineLockGuard hold(g_lockGeneral);
  TreeNode* node = FindMenuNode(path, group);
  if (!node) {
    if (type == VAR_TYPE_INT) SetVarElementNumber(var, element, 0);
    if (type == VAR_TYPE_FLOAT) SetVarElementFloat(var, element, 0.0);
    if (type == VAR_TYPE_TEXT) SetVarElementString(var, element, "");
    return 0;
  }
  // A node without a record reads as the defaults.
  const MenuItemRecord* r = MenuRecordOf(node);
  const MenuItemRecord defaults = {nullptr, 1, 256, 0, 0};
  if (!r) r = &defaults;
  static const uint32_t kOrder[] = {MQ_EXISTS, MQ_VISIBLE, MQ_ENABLED, MQ_ORDER, MQ_CHECKED, MQ_ID, MQ_CAPTION};
  for (uint32_t id : kOrder) {
    if (!ArgGiven(id)) continue;
    switch (id) {
      case MQ_EXISTS:
        if (type == VAR_TYPE_TEXT) {
          ReportScriptError(101140, 1);
          return -1;
        }
        SetVarElementNumber(var, element, 1);
        break;
      case MQ_VISIBLE: SetVarElementNumber(var, element, r->visible); break;
      case MQ_ENABLED: SetVarElementNumber(var, element, r->enabled); break;
      case MQ_ORDER: SetVarElementNumber(var, element, node->orderKey); break;
      case MQ_CHECKED: SetVarElementNumber(var, element, r->checked); break;
      case MQ_ID: SetVarElementNumber(var, element, r->id); break;
      default:
        if (type == VAR_TYPE_TEXT) SetVarElementString(var, element, r->caption ? r->caption : "");
        break;
    }
    return 0;
  }
  return 0;
}

void InstallMenuCommands() {
  SetCommandHandler(CMD_MENU_ITEM, CmdMenuItem);
  SetCommandHandler(CMD_MENU_SHOW, CmdMenuShow);
  SetCommandHandler(CMD_MENU_DELETE, CmdMenuDelete);
  SetCommandHandler(CMD_MENU_QUERY, CmdMenuQuery);
}
