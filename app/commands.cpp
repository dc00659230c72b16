#include "app/commands.h"

#include "app/mainloop.h"
#include "display/cmd_input.h"
#include "display/cmd_menu.h"
#include "display/cmd_tray.h"
#include "display/cmd_window.h"
#include "display/input.h"
#include "display/menu_loop.h"
#include "gamedata/ask.h"
#include "gamedata/cmd_program.h"
#include "gamedata/cmd_saves.h"
#include "gamedata/dialogs.h"
#include "gamedata/files.h"
#include "gamedata/sysop.h"
#include "gamedata/textio.h"
#include "layer/cmd_font.h"
#include "layer/cmd_frameanim.h"
#include "layer/cmd_layer.h"
#include "layer/preload.h"
#include "media/cmd_movie.h"
#include "media/cmd_sound.h"
#include "media/emote.h"
#include "script/cmd_flow.h"
#include "script/cmd_settings.h"
#include "script/cmd_task.h"
#include "script/cmd_text.h"
#include "script/cmd_var.h"
#include "script/messagetext.h"
#include "script/runner.h"
#include "script/variables.h"

const CommandFamily g_commandFamilies[] = {
    {"flow", InstallFlowCommands},         // labels, blocks, loops, calls, waits
    {"task", InstallTaskCommands},         // tasks
    {"variable", InstallVarCommands},      // variables, math, texts, arrays
    {"text", InstallTextCommands},         // message text, text files
    {"settings", InstallSettingsCommands}, // engine settings, error switches, argument-only commands
    {"layer", InstallLayerCommands},       // layers
    {"frame animation", InstallFrameAnimCommands},  // JPEG frame sequences on layers
    {"font", InstallFontCommands},         // font slots, the face list, text measurements
    {"program", InstallProgramCommands},   // ending and restarting the program
    {"saves", InstallSaveCommands},        // save data: files, memory slots, loading
    {"sound", InstallSoundCommands},       // sound set-up, delete and query
    {"window", InstallWindowCommands},     // sub windows, window properties and queries
    {"input", InstallInputCommands},       // frame rate, input switches, the cursor
    {"files", InstallFileCommands},        // layer export, folders, copies, deletes, the file query
    {"text files and clipboard", InstallTextIoCommands},  // clipboard, CSV files, registry values
    {"system operations", InstallSystemOpCommand},        // command 116
    {"questions", InstallAskCommand},                     // message boxes and the input dialog
    {"menu", InstallMenuCommands},                        // menu items, popups, deletes and queries
    {"emote", InstallEmoteCommands},                      // command 12: a layer's E-mote player
    {"movies", InstallMovieCommands},                     // layer movies, window video, the Flash control
    {"tray", InstallTrayCommands},                        // the notification-area icon
};
const uint32_t g_commandFamilyCount = sizeof g_commandFamilies / sizeof g_commandFamilies[0];

namespace {

// Hook installers of the parts that own built-in values, in chain order.
void (*const kHookInstallers[])() = {
    InstallMessageTextHooks,  // message text and its marks, the page-end clear
    InstallRunnerHooks,       // error location, call parameters, loop counter, task names
    InstallMainLoopHooks,     // the message pump for the suspended scripts' wait
    InstallPreloadHooks,      // the image cache as the file locator's first source
    InstallInputHooks,        // key counters, cursor, window requests, dropped files
    InstallDialogOperations,  // the system operations' dialogs and the edit field
    InstallMenuView,          // the menu bar in its window's strip, its menus on a press or Alt
    InstallEmoteDeviceHooks,  // the device's calls into the E-mote players
    InstallMovieHooks,        // the refit of the video and Flash windows, the video's end notice
};

}  // namespace

void InstallCommandHandlers() {
  ResetCommandTable();
  for (uint32_t i = 0; i < g_commandFamilyCount; ++i) g_commandFamilies[i].install();
}

void InstallEngineHooks() {
  ResetBuiltinHooks();
  for (void (*install)() : kHookInstallers) install();
}
