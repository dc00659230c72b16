#include "platform/dialogs.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/desktop_loop.h"
#include "platform/fs.h"
#include "platform/messages.h"
#include "platform/syslib.h"
#include "platform/text.h"
#include "platform/window.h"
#include "platform/x11_errors.h"

// GTK last: GLib's macros (TRUE, FALSE) are best kept to this file's end.
#define G_DISABLE_CAST_CHECKS
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

bool (*g_dialogQuitRequested)() = nullptr;
void (*g_dialogModalPump)() = nullptr;

void ReturnToOwner() {
  const PlatformWindowId owner = MainWindowId();
  if (owner == 0) return;
  PostEngineMessage(owner, WM_ACTIVATE, WA_ACTIVE, 0);
  ActivatePlatformWindow(owner);
}

bool DialogShouldEnd(bool outlivesQuit) {
  if (QuitSignalReceived()) return true;
  return !outlivesQuit && g_dialogQuitRequested && g_dialogQuitRequested();
}

namespace {

// GTK is opened at the first dialog, not linked: GTK, GDK and the libraries
// under them (ATK, Cairo, Pango, HarfBuzz, ...) would otherwise be loaded and
// relocated at every start of a game that shows no dialog. GLib's and
// GObject's entries are found through GTK's handle too (GTK depends on
// them), and the desktop loop starts turning with it. Each entry has the
// type its header declares, so every call is still checked when this file
// compiles; the widget casts are unchecked C casts (G_DISABLE_CAST_CHECKS),
// since a checked cast would call GTK's type functions directly.
#define KT_GTK_CALLS(X) \
  X(gdk_set_allowed_backends) X(gdk_window_set_transient_for) X(gdk_x11_window_foreign_new_for_display) \
  X(gtk_box_pack_start) X(gtk_box_set_spacing) X(gtk_container_add) X(gtk_container_set_border_width) \
  X(gtk_dialog_get_content_area) X(gtk_dialog_new_with_buttons) X(gtk_dialog_response) X(gtk_dialog_run) \
  X(gtk_dialog_set_default_response) X(gtk_disable_setlocale) X(gtk_editable_get_chars) \
  X(gtk_editable_insert_text) X(gtk_editable_select_region) X(gtk_entry_get_text) X(gtk_entry_new) \
  X(gtk_entry_set_activates_default) X(gtk_entry_set_text) X(gtk_entry_set_width_chars) X(gtk_events_pending) \
  X(gtk_file_chooser_add_filter) X(gtk_file_chooser_dialog_new) X(gtk_file_chooser_get_filename) \
  X(gtk_file_chooser_set_current_folder) X(gtk_file_chooser_set_current_name) \
  X(gtk_file_chooser_set_do_overwrite_confirmation) X(gtk_file_chooser_set_extra_widget) \
  X(gtk_file_chooser_set_local_only) X(gtk_file_filter_add_pattern) X(gtk_file_filter_new) \
  X(gtk_file_filter_set_name) X(gtk_init_check) X(gtk_label_new) X(gtk_label_set_justify) \
  X(gtk_label_set_line_wrap) X(gtk_label_set_max_width_chars) X(gtk_label_set_xalign) \
  X(gtk_main_iteration_do) X(gtk_message_dialog_new) X(gtk_scrolled_window_new) \
  X(gtk_scrolled_window_set_policy) X(gtk_scrolled_window_set_shadow_type) X(gtk_text_buffer_get_bounds) \
  X(gtk_text_buffer_get_text) X(gtk_text_buffer_insert) X(gtk_text_buffer_set_text) \
  X(gtk_text_view_get_buffer) X(gtk_text_view_new) X(gtk_text_view_set_accepts_tab) \
  X(gtk_text_view_set_wrap_mode) X(gtk_widget_destroy) X(gtk_widget_get_display) X(gtk_widget_get_window) \
  X(gtk_widget_grab_focus) X(gtk_widget_realize) X(gtk_widget_set_size_request) X(gtk_widget_show_all) \
  X(gtk_window_has_toplevel_focus) X(gtk_window_set_deletable) X(gtk_window_set_modal) \
  X(gtk_window_set_resizable) X(gdk_x11_display_get_type) X(gdk_x11_display_get_xdisplay) \
  X(gdk_x11_window_get_xid) X(gdk_display_get_default) X(g_free) X(g_get_home_dir) X(g_object_ref) X(g_object_unref) \
  X(g_log_set_writer_func) X(g_log_writer_default) X(g_signal_connect_data) X(g_signal_handlers_block_matched) \
  X(g_signal_handlers_disconnect_matched) X(g_signal_handlers_unblock_matched) \
  X(g_signal_stop_emission_by_name) X(g_source_remove) X(g_timeout_add) X(g_type_check_instance_is_a)

struct GtkCalls {
#define KT_GTK_FIELD(name) decltype(&::name) name;
  KT_GTK_CALLS(KT_GTK_FIELD)
#undef KT_GTK_FIELD
};

GtkCalls g_gtk{};

// Loads GTK 3 and finds every entry; false, with a line on stderr, when the
// library or an entry is missing. Main thread, once.
bool LoadGtk() {
  // GDK's, GObject's and GLib's symbols are found through GTK's handle,
  // which depends on them.
  // Global, as a linked GTK would be: the modules GTK loads itself (input
  // methods, accessibility, themes) find it there.
  void* handle = OpenSystemLibrary("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL, "dialogs need");
  if (!handle) return false;
  GtkCalls calls{};
  bool complete = true;
  auto find = [&](const char* name, auto* slot) {
    complete &= FillSystemLibrarySlot(&handle, 1, "libgtk-3.so.0", name, slot);
  };
#define KT_GTK_FIND(name) find(#name, &calls.name);
  KT_GTK_CALLS(KT_GTK_FIND)
#undef KT_GTK_FIND
  if (!complete) return false;
  g_gtk = calls;
  EnableDesktopLoop(handle);
  return true;
}

// What g_signal_connect and g_signal_handlers_(un)block_by_func do, through
// the table.
gulong Connect(gpointer instance, const gchar* signal, GCallback handler, gpointer data) {
  return g_gtk.g_signal_connect_data(instance, signal, handler, data, nullptr, static_cast<GConnectFlags>(0));
}

void BlockHandler(gpointer instance, gpointer handler, gpointer data, bool block) {
  const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA);
  if (block) {
    g_gtk.g_signal_handlers_block_matched(instance, match, 0, 0, nullptr, handler, data);
  } else {
    g_gtk.g_signal_handlers_unblock_matched(instance, match, 0, 0, nullptr, handler, data);
  }
}

constexpr guint kPumpMs = 16;
// Bounded GLib iterations after a dialog closes, so GTK finishes its work.
constexpr int32_t kSettleIterations = 64;

// 0: not tried; 1: started; -1: failed (not tried again this run).
int32_t g_gtkState = 0;
// The dialog running now (main thread), or null.
GtkWidget* g_openDialog = nullptr;

// The number after `key` in GDK's text, 0 when it is not there.
uint8_t NumberAfter(const char* text, const char* key) {
  const char* at = strstr(text, key);
  return at ? static_cast<uint8_t>(strtoul(at + strlen(key), nullptr, 10)) : 0;
}

// The text of a log message's field, or null.
const char* LogField(const GLogField* fields, gsize count, const char* key) {
  for (gsize i = 0; i < count; ++i) {
    if (strcmp(fields[i].key, key) == 0 && fields[i].length < 0) return static_cast<const char*>(fields[i].value);
  }
  return nullptr;
}

// Every GLib log message of the process passes here (GDK's warnings come
// through structured logging, which handlers set per domain never see). On
// an X error that none of its traps expected GDK ends the process with
// status 1 right after its warning: with a dialog open, that is the
// dialog's window destroyed by another client, and the program's report of
// it goes to the debug log first. Then GLib writes the message as it would.
GLogWriterOutput WriteLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  const char* domain = LogField(fields, count, "GLIB_DOMAIN");
  const char* message = LogField(fields, count, "MESSAGE");
  if ((level & G_LOG_LEVEL_WARNING) && domain && strcmp(domain, "Gdk") == 0 && message &&
      strstr(message, "X Window System error")) {
    HandOverToolkitX11Error(NumberAfter(message, "error_code "), NumberAfter(message, "request_code "));
  }
  return g_gtk.g_log_writer_default(level, fields, count, data);
}

bool StartGtk() {
  if (!CanShowDialogs()) return false;
  if (g_gtkState == 0 && !LoadGtk()) g_gtkState = -1;
  if (g_gtkState == 0) {
    // GTK would otherwise switch the whole program to the player's locale,
    // number formatting with it; and only X11 lets the dialogs belong to
    // SDL's window.
    g_gtk.gtk_disable_setlocale();
    g_gtk.gdk_set_allowed_backends("x11");
    g_gtkState = g_gtk.gtk_init_check(nullptr, nullptr) ? 1 : -1;
    // GDK put its X handlers in place of the program's as it opened its
    // connection: the program's come back, so that a lost connection or
    // window is reported and a game window lost behind a dialog is seen.
    if (g_gtkState == 1) {
      ReclaimX11ErrorHandlers();
      g_gtk.g_log_set_writer_func(WriteLog, nullptr, nullptr);
    }
  }
  return g_gtkState == 1;
}

// The utf-8 length of the character starting at s[0] (1 for a bad byte).
size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  Utf8CodePointAt(s, &n);
  return n == 0 ? 1 : n;
}

// One dialog's modal state: the dialog, its answer when the quit flag ended
// it, its input limit.
struct DialogRun {
  GtkWidget* dialog = nullptr;
  int32_t limit = 0;
  bool ended = false;  // closed another way (quit)
  // Closing the window does nothing. gtk_dialog_run answers a close request
  // (WM_DELETE_WINDOW) with GTK_RESPONSE_DELETE_EVENT whatever the
  // dialog's own delete-event handler says, so the run goes on after it.
  bool refusesClose = false;
  // The dialog's X window, counted as the program's while it is open, and
  // whether another client destroyed it (GTK then destroys the dialog).
  Display* xdisplay = nullptr;
  uint32_t xwindow = 0;
  bool windowLost = false;
  // Sees each answer while the run goes on; false keeps the dialog open.
  const std::function<bool(gint)>* done = nullptr;
};

gboolean OnPump(gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  PumpModalMessages();
  // The pictures of a window video go on while the dialog waits.
  RunMainThreadTasks();
  if (g_dialogModalPump) g_dialogModalPump();
  if (!run->ended && DialogShouldEnd(false)) {
    run->ended = true;
    g_gtk.gtk_dialog_response(GTK_DIALOG(run->dialog), GTK_RESPONSE_DELETE_EVENT);
  }
  return G_SOURCE_CONTINUE;
}

// Every text typed, pasted or committed by the input method passes here:
// what has no CP932 form is dropped, and typing stops at the limit.
void OnInsertText(GtkEditable* editable, gchar* text, gint length, gint* position, gpointer data) {
  const auto* run = static_cast<const DialogRun*>(data);
  const std::string_view in(text, length < 0 ? strlen(text) : static_cast<size_t>(length));
  gchar* held = g_gtk.gtk_editable_get_chars(editable, 0, -1);
  const int64_t count = DialogTextLength(held ? held : "");
  g_gtk.g_free(held);
  const std::string kept = FilterDialogInput(in, count, run->limit);
  if (kept.size() == in.size()) return;
  BlockHandler(editable, reinterpret_cast<gpointer>(OnInsertText), data, true);
  if (!kept.empty()) g_gtk.gtk_editable_insert_text(editable, kept.c_str(), static_cast<gint>(kept.size()), position);
  BlockHandler(editable, reinterpret_cast<gpointer>(OnInsertText), data, false);
  g_gtk.g_signal_stop_emission_by_name(editable, "insert-text");
}

void TakeEntryText(GtkDialog*, gint response, gpointer data) {
  if (response != GTK_RESPONSE_OK) return;
  auto* out = static_cast<std::pair<GtkWidget*, std::string*>*>(data);
  *out->second = g_gtk.gtk_entry_get_text(GTK_ENTRY(out->first));
}

gboolean RefuseDelete(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }
void RefuseClose(GtkDialog* dialog, gpointer) { g_gtk.g_signal_stop_emission_by_name(dialog, "close"); }

// Makes the dialog belong to the game window: above it, modal for it.
void SetOwner(GtkWidget* dialog) {
  g_gtk.gtk_widget_realize(dialog);
  const uint32_t owner = PlatformX11Window(MainWindowId());
  if (owner == 0) return;
  GdkDisplay* display = g_gtk.gtk_widget_get_display(dialog);
  if (!g_gtk.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(display), g_gtk.gdk_x11_display_get_type()))
    return;
  GdkWindow* foreign = g_gtk.gdk_x11_window_foreign_new_for_display(display, owner);
  if (!foreign) return;
  g_gtk.gdk_window_set_transient_for(g_gtk.gtk_widget_get_window(dialog), foreign);
  g_gtk.g_object_unref(foreign);
}

// The dialog's X window destroyed by another client: noted as a window of
// the program lost (the program reports it and ends); GTK then destroys the
// dialog, which ends its run.
gboolean OnWindowDestroyed(GtkWidget*, GdkEvent*, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  run->windowLost = true;
  NoteX11WindowDestroyed(run->xdisplay, run->xwindow);
  return FALSE;
}

// Counts the shown dialog's X window as the program's.
void WatchDialogWindow(DialogRun& run) {
  GdkDisplay* display = g_gtk.gtk_widget_get_display(run.dialog);
  GdkWindow* window = g_gtk.gtk_widget_get_window(run.dialog);
  if (!window ||
      !g_gtk.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(display), g_gtk.gdk_x11_display_get_type()))
    return;
  run.xdisplay = g_gtk.gdk_x11_display_get_xdisplay(display);
  run.xwindow = static_cast<uint32_t>(g_gtk.gdk_x11_window_get_xid(window));
  WatchX11WindowOn(run.xdisplay, run.xwindow);
  Connect(run.dialog, "destroy-event", G_CALLBACK(OnWindowDestroyed), &run);
}

// Each answer, before gtk_dialog_run's own handler (connected after this
// one) ends the run with it. An answer `done` refuses is stopped here, so
// the run never ends for it: between two runs nothing would guard the
// dialog, and a close request arriving then (Escape, the window manager's
// close) would destroy it under the caller, who would show it again.
void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  const auto* run = static_cast<const DialogRun*>(data);
  if (run->ended || run->windowLost || !run->done || !*run->done) return;
  if (run->refusesClose && response == GTK_RESPONSE_DELETE_EVENT) return;
  if (!(*run->done)(response)) g_gtk.g_signal_stop_emission_by_name(dialog, "response");
}

// Runs the dialog with the pump beside it; GTK_RESPONSE_DELETE_EVENT when
// the quit flag ended it or its window was destroyed. `done`, when given,
// sees each response while the dialog runs and its widgets live: false
// keeps the dialog open (an answer it refused, with a message shown over
// it).
gint RunDialog(DialogRun& run, const std::function<bool(gint)>& done = nullptr) {
  // Held for the run: a dialog destroyed from outside stays an object until
  // the run is over.
  (g_gtk.g_object_ref)(run.dialog);
  run.done = &done;
  Connect(run.dialog, "response", G_CALLBACK(OnResponse), &run);
  const guint pump = g_gtk.g_timeout_add(kPumpMs, OnPump, &run);
  g_gtk.gtk_widget_show_all(run.dialog);
  WatchDialogWindow(run);
  // A message over a chooser runs inside the chooser's run.
  GtkWidget* const outer = g_openDialog;
  g_openDialog = run.dialog;
  gint response = GTK_RESPONSE_NONE;
  // A dialog that refuses to be closed is run again at once after a close
  // request, with no event handled in between.
  do {
    response = g_gtk.gtk_dialog_run(GTK_DIALOG(run.dialog));
  } while (!run.windowLost && !run.ended && run.refusesClose && response == GTK_RESPONSE_DELETE_EVENT);
  g_openDialog = outer;
  g_gtk.g_source_remove(pump);
  // A dialog left alive (its window lost) calls nothing of this run again.
  const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_DATA);
  g_gtk.g_signal_handlers_disconnect_matched(run.dialog, match, 0, 0, nullptr, nullptr, &run);
  // A dialog whose window another client destroyed without GTK's word for
  // it (the choosers') ends as closed: the server is asked.
  if (!run.windowLost && !run.ended && run.xwindow != 0 && !X11WindowExists(run.xdisplay, run.xwindow)) {
    run.windowLost = true;
  }
  ForgetX11WindowOn(run.xdisplay, run.xwindow);
  // The lost window is reported now, before the dialog's caller goes on.
  if (run.windowLost) DeliverX11Failure();
  if (!run.windowLost) g_gtk.gtk_widget_destroy(run.dialog);
  g_gtk.g_object_unref(run.dialog);
  for (int32_t i = 0; i < kSettleIterations && g_gtk.gtk_events_pending(); ++i) g_gtk.gtk_main_iteration_do(FALSE);
  // A dialog over another (a chooser's question) gives the focus back to
  // that one, as GTK does.
  if (!outer && !run.ended && !run.windowLost) ReturnToOwner();
  return run.ended || run.windowLost ? GTK_RESPONSE_DELETE_EVENT : response;
}

// Escape in a dialog that has Cancel: Cancel. Closing it stays refused.
void CloseAsCancel(GtkDialog* dialog, gpointer) {
  g_gtk.g_signal_stop_emission_by_name(dialog, "close");
  g_gtk.gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
}

// The text view's counterpart of OnInsertText.
void OnBufferInsert(GtkTextBuffer* buffer, GtkTextIter* location, gchar* text, gint length, gpointer data) {
  const auto* run = static_cast<const DialogRun*>(data);
  const std::string_view in(text, length < 0 ? strlen(text) : static_cast<size_t>(length));
  GtkTextIter start, end;
  g_gtk.gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* held = g_gtk.gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  const int64_t count = DialogTextLength(held ? held : "");
  g_gtk.g_free(held);
  const std::string kept = FilterDialogInput(in, count, run->limit);
  if (kept.size() == in.size()) return;
  BlockHandler(buffer, reinterpret_cast<gpointer>(OnBufferInsert), data, true);
  if (!kept.empty()) g_gtk.gtk_text_buffer_insert(buffer, location, kept.c_str(), static_cast<gint>(kept.size()));
  BlockHandler(buffer, reinterpret_cast<gpointer>(OnBufferInsert), data, false);
  g_gtk.g_signal_stop_emission_by_name(buffer, "insert-text");
}

// A modal message over `parent` with one OK button (a chooser's refusal).
void ShowRefusal(GtkWidget* parent, const char* text) {
  DialogRun run;
  run.dialog = g_gtk.gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
                                      "%s", text);
  RunDialog(run);
}

std::string CurrentFolder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

bool IsFolder(const std::string& real) {
  struct stat st {};
  return !real.empty() && stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The real absolute path of an engine path; "" when it does not convert.
std::string RealAbsolute(const char* engine) {
  std::string real;
  if (!engine || !*engine || !ResolveEnginePath(engine, real) || real.empty()) return "";
  if (real[0] != '/') real = CurrentFolder() + "/" + real;
  return real;
}

int32_t InputDialogOnMain(const InputDialogRequest& request, std::string* answer) {
  const std::string caption = Cp932ToUtf8Lossy(request.caption ? request.caption : "");
  const std::string message = Cp932ToUtf8Lossy(request.message ? request.message : "");
  if (!StartGtk()) {
    fprintf(stderr, "[%s] %s (no input dialog: no display)\n", caption.c_str(), message.c_str());
    return -1;
  }
  DialogRun run;
  run.limit = request.limit;
  run.refusesClose = true;
  run.dialog = g_gtk.gtk_dialog_new_with_buttons(caption.c_str(), nullptr, GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK,
                                           nullptr);
  GtkWindow* window = GTK_WINDOW(run.dialog);
  g_gtk.gtk_window_set_resizable(window, FALSE);
  // Only OK leaves it: no close button, Escape and closing do nothing.
  g_gtk.gtk_window_set_deletable(window, FALSE);
  Connect(run.dialog, "delete-event", G_CALLBACK(RefuseDelete), nullptr);
  Connect(run.dialog, "close", G_CALLBACK(RefuseClose), nullptr);
  g_gtk.gtk_dialog_set_default_response(GTK_DIALOG(run.dialog), GTK_RESPONSE_OK);

  GtkWidget* box = g_gtk.gtk_dialog_get_content_area(GTK_DIALOG(run.dialog));
  g_gtk.gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  g_gtk.gtk_box_set_spacing(GTK_BOX(box), 10);
  GtkWidget* label = g_gtk.gtk_label_new(message.c_str());
  g_gtk.gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  g_gtk.gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  g_gtk.gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
  g_gtk.gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  GtkWidget* entry = g_gtk.gtk_entry_new();
  g_gtk.gtk_entry_set_width_chars(GTK_ENTRY(entry), 32);
  // The initial text stays whole even past the limit, which binds typing.
  const std::string initial = Cp932ToUtf8Lossy(request.initial ? request.initial : "");
  g_gtk.gtk_entry_set_text(GTK_ENTRY(entry), initial.c_str());
  Connect(entry, "insert-text", G_CALLBACK(OnInsertText), &run);
  g_gtk.gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  g_gtk.gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  SetOwner(run.dialog);
  g_gtk.gtk_widget_grab_focus(entry);
  g_gtk.gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);

  // The entry dies with the dialog: its text is taken when OK ends it.
  std::string typed;
  std::pair<GtkWidget*, std::string*> taken{entry, &typed};
  Connect(run.dialog, "response", G_CALLBACK(TakeEntryText), &taken);
  if (RunDialog(run) != GTK_RESPONSE_OK) return -1;
  *answer = Utf8ToCp932Lossy(typed);
  return 1;
}

int32_t TextEditOnMain(const TextEditRequest& request, std::string* answer) {
  const std::string caption = Cp932ToUtf8Lossy(request.caption ? request.caption : "");
  if (!StartGtk()) {
    fprintf(stderr, "[%s] %s (no text-edit dialog: no display)\n", caption.c_str(),
            Cp932ToUtf8Lossy(request.initial ? request.initial : "").c_str());
    return DIALOG_NOT_CREATED;
  }
  DialogRun run;
  run.limit = request.limit;
  run.refusesClose = true;
  run.dialog = g_gtk.gtk_dialog_new_with_buttons(caption.c_str(), nullptr, GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK,
                                           "ｷｬﾝｾﾙ", GTK_RESPONSE_CANCEL, nullptr);
  GtkWindow* window = GTK_WINDOW(run.dialog);
  g_gtk.gtk_window_set_resizable(window, FALSE);
  // No close button; Escape is Cancel.
  g_gtk.gtk_window_set_deletable(window, FALSE);
  Connect(run.dialog, "delete-event", G_CALLBACK(RefuseDelete), nullptr);
  Connect(run.dialog, "close", G_CALLBACK(CloseAsCancel), nullptr);
  g_gtk.gtk_dialog_set_default_response(GTK_DIALOG(run.dialog), GTK_RESPONSE_OK);

  GtkWidget* box = g_gtk.gtk_dialog_get_content_area(GTK_DIALOG(run.dialog));
  g_gtk.gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  GtkWidget* scroller = g_gtk.gtk_scrolled_window_new(nullptr, nullptr);
  g_gtk.gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
  g_gtk.gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  g_gtk.gtk_widget_set_size_request(scroller, 420, 130);
  GtkWidget* view = g_gtk.gtk_text_view_new();
  g_gtk.gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  // Return inserts a line; Tab moves on to the buttons.
  g_gtk.gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(view), FALSE);
  GtkTextBuffer* buffer = g_gtk.gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  // The initial text stays whole even past the limit, which binds typing.
  const std::string initial = EditTextToView(request.initial ? request.initial : "");
  g_gtk.gtk_text_buffer_set_text(buffer, initial.c_str(), static_cast<gint>(initial.size()));
  Connect(buffer, "insert-text", G_CALLBACK(OnBufferInsert), &run);
  g_gtk.gtk_container_add(GTK_CONTAINER(scroller), view);
  g_gtk.gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
  SetOwner(run.dialog);
  g_gtk.gtk_widget_grab_focus(view);

  std::string typed;
  const gint response = RunDialog(run, [&](gint r) {
    if (r == GTK_RESPONSE_OK) {
      GtkTextIter start, end;
      g_gtk.gtk_text_buffer_get_bounds(buffer, &start, &end);
      gchar* text = g_gtk.gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
      typed = text ? text : "";
      g_gtk.g_free(text);
    }
    return true;
  });
  if (run.ended || run.windowLost) return DIALOG_NOT_CREATED;
  if (response != GTK_RESPONSE_OK) return DIALOG_CANCELLED;
  *answer = EditTextFromView(typed);
  return DIALOG_OK;
}

// A chooser's answer on OK: its engine path, or a refusal shown while the
// chooser stays.
bool TakeChosen(GtkWidget* chooser, bool folder, size_t max, std::string* path) {
  gchar* name = g_gtk.gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
  const bool ok = name && ChooserEnginePath(name, folder, max, path);
  g_gtk.g_free(name);
  if (!ok)
    ShowRefusal(chooser, "このパスは使えません。長すぎるか、使えない文字を含んでいます。\n"
                         "別の場所か名前を選んでください。");
  return ok;
}

int32_t ChooserOnMain(const ChooserRequest& request, bool folder, std::string* path) {
  const std::string title = Cp932ToUtf8Lossy(request.title ? request.title : "");
  if (!StartGtk()) {
    fprintf(stderr, "[%s] %s (no %s chooser: no display)\n", title.c_str(),
            Cp932ToUtf8Lossy(request.start ? request.start : "").c_str(), folder ? "folder" : "save");
    return DIALOG_NOT_CREATED;
  }
  DialogRun run;
  run.dialog = g_gtk.gtk_file_chooser_dialog_new(
      title.c_str(), nullptr, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_SAVE,
      "キャンセル", GTK_RESPONSE_CANCEL, folder ? "OK" : "保存(_S)", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(run.dialog);
  g_gtk.gtk_window_set_modal(GTK_WINDOW(run.dialog), TRUE);
  g_gtk.gtk_dialog_set_default_response(GTK_DIALOG(run.dialog), GTK_RESPONSE_ACCEPT);
  g_gtk.gtk_file_chooser_set_local_only(chooser, TRUE);
  const std::string start = RealAbsolute(request.start);
  if (folder) {
    g_gtk.gtk_file_chooser_set_current_folder(chooser,
                                              IsFolder(start) ? start.c_str() : g_gtk.g_get_home_dir());
    if (request.label && *request.label) {
      GtkWidget* label = g_gtk.gtk_label_new(Cp932ToUtf8Lossy(request.label).c_str());
      g_gtk.gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      g_gtk.gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
      g_gtk.gtk_file_chooser_set_extra_widget(chooser, label);
    }
  } else {
    // Asks before an existing file is replaced; a new name is taken as it is.
    g_gtk.gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.filterName && request.pattern) {
      GtkFileFilter* filter = g_gtk.gtk_file_filter_new();
      g_gtk.gtk_file_filter_set_name(filter, Cp932ToUtf8Lossy(request.filterName).c_str());
      g_gtk.gtk_file_filter_add_pattern(filter, CaselessPattern(request.pattern).c_str());
      g_gtk.gtk_file_chooser_add_filter(chooser, filter);
    }
    const size_t slash = start.rfind('/');
    const std::string in = slash == std::string::npos ? "" : start.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? "" : start.substr(slash + 1);
    g_gtk.gtk_file_chooser_set_current_folder(chooser, IsFolder(in) ? in.c_str() : CurrentFolder().c_str());
    if (!name.empty()) g_gtk.gtk_file_chooser_set_current_name(chooser, name.c_str());
  }
  SetOwner(run.dialog);

  std::string chosen;
  const gint response = RunDialog(run, [&](gint r) {
    if (r != GTK_RESPONSE_ACCEPT) return true;
    return TakeChosen(run.dialog, folder, folder ? FOLDER_CHOOSER_PATH_MAX : SAVE_CHOOSER_PATH_MAX, &chosen);
  });
  if (run.ended) return DIALOG_CANCELLED;
  if (response != GTK_RESPONSE_ACCEPT) return DIALOG_CANCELLED;
  *path = chosen;
  return DIALOG_OK;
}

}  // namespace

bool OpenDialogHasFocus() {
  return g_openDialog && g_gtk.gtk_window_has_toplevel_focus(GTK_WINDOW(g_openDialog));
}

int64_t DialogTextLength(std::string_view text) {
  int64_t count = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text.substr(i));
    count += text[i] == '\n' ? 2 : 1;
    i += n;
  }
  return count;
}

std::string FilterDialogInput(std::string_view text, int64_t held, int32_t limit) {
  std::string kept;
  std::string cp932;
  for (size_t i = 0; i < text.size();) {
    const size_t n = std::min(Utf8Length(text.substr(i)), text.size() - i);
    const std::string_view one = text.substr(i, n);
    i += n;
    if (!Utf8ToCp932(one, cp932) || cp932.empty()) continue;
    const int64_t weight = one == "\n" ? 2 : 1;
    if (limit > 0 && held + weight > limit) break;
    held += weight;
    kept.append(one);
  }
  return kept;
}

int32_t ShowInputDialog(const InputDialogRequest& request, std::string* answer) {
  int32_t result = -1;
  RunOnMainThread([&] { result = InputDialogOnMain(request, answer); }, true);
  return result;
}

int32_t ShowTextEditDialog(const TextEditRequest& request, std::string* answer) {
  int32_t result = DIALOG_NOT_CREATED;
  RunOnMainThread([&] { result = TextEditOnMain(request, answer); }, true);
  return result;
}

int32_t ShowSaveChooser(const ChooserRequest& request, std::string* path) {
  int32_t result = DIALOG_NOT_CREATED;
  RunOnMainThread([&] { result = ChooserOnMain(request, false, path); }, true);
  return result;
}

int32_t ShowFolderChooser(const ChooserRequest& request, std::string* path) {
  int32_t result = DIALOG_NOT_CREATED;
  RunOnMainThread([&] { result = ChooserOnMain(request, true, path); }, true);
  return result;
}

bool ChooserEnginePath(std::string_view realPath, bool folder, size_t max, std::string* engine) {
  std::string cp932;
  if (realPath.empty() || !Utf8ToCp932(realPath, cp932)) return false;
  // A trail byte is never '/' (0x2F), so bytes can be swapped one by one.
  std::replace(cp932.begin(), cp932.end(), '/', '\\');
  if (folder) {
    // Only a separator goes, never the 0x5C trail byte of a character.
    for (;;) {
      size_t last = 0;
      for (size_t i = 0; i < cp932.size(); i += SjisCharLength(cp932, i)) last = i;
      if (cp932.size() <= 1 || last + 1 != cp932.size() || cp932[last] != '\\') break;
      cp932.pop_back();
    }
  }
  if (cp932.size() > max) return false;
  *engine = std::move(cp932);
  return true;
}

std::string EditTextToView(std::string_view cp932) {
  // CR and LF are never trail bytes: the breaks are found byte by byte.
  std::string lf;
  lf.reserve(cp932.size());
  for (size_t i = 0; i < cp932.size(); ++i) {
    if (cp932[i] == '\r') {
      lf.push_back('\n');
      if (i + 1 < cp932.size() && cp932[i + 1] == '\n') ++i;
    } else {
      lf.push_back(cp932[i]);
    }
  }
  return Cp932ToUtf8Lossy(lf);
}

std::string EditTextFromView(std::string_view utf8) {
  const std::string cp932 = Utf8ToCp932Lossy(utf8);
  std::string out;
  out.reserve(cp932.size() + cp932.size() / 8);
  for (size_t i = 0; i < cp932.size(); ++i) {
    if (cp932[i] == '\r' || cp932[i] == '\n') {
      out += "\r\n";
      if (cp932[i] == '\r' && i + 1 < cp932.size() && cp932[i + 1] == '\n') ++i;
    } else {
      out.push_back(cp932[i]);
    }
  }
  return out;
}

std::string CaselessPattern(std::string_view pattern) {
  std::string out;
  for (const char c : pattern) {
    const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const char upper = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (lower == upper) {
      out.push_back(c);
    } else {
      out += '[';
      out += lower;
      out += upper;
      out += ']';
    }
  }
  return out;
}
