#include "platform/dialogs.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/messages.h"
#include "platform/text.h"
#include "platform/window.h"

// GTK last: GLib's macros (TRUE, FALSE) are best kept to this file's end.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

bool (*g_dialogQuitRequested)() = nullptr;
void (*g_dialogModalPump)() = nullptr;

namespace {

constexpr guint kPumpMs = 16;
// Bounded GLib iterations after a dialog closes, so GTK finishes its work.
constexpr int32_t kSettleIterations = 64;

// 0: not tried; 1: started; -1: failed (not tried again this run).
int32_t g_gtkState = 0;
// The dialog running now (main thread), or null.
GtkWidget* g_openDialog = nullptr;

bool StartGtk() {
  if (!CanShowDialogs()) return false;
  if (g_gtkState == 0) {
    // GTK would otherwise switch the whole program to the player's locale,
    // number formatting with it; and only X11 lets the dialogs belong to
    // SDL's window.
    gtk_disable_setlocale();
    gdk_set_allowed_backends("x11");
    g_gtkState = gtk_init_check(nullptr, nullptr) ? 1 : -1;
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
};

gboolean OnPump(gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  if (g_dialogModalPump) g_dialogModalPump();
  if (g_dialogQuitRequested && g_dialogQuitRequested()) {
    run->ended = true;
    gtk_dialog_response(GTK_DIALOG(run->dialog), GTK_RESPONSE_DELETE_EVENT);
  }
  return G_SOURCE_CONTINUE;
}

// Every text typed, pasted or committed by the input method passes here:
// what has no CP932 form is dropped, and typing stops at the limit.
void OnInsertText(GtkEditable* editable, gchar* text, gint length, gint* position, gpointer data) {
  const auto* run = static_cast<const DialogRun*>(data);
  const std::string_view in(text, length < 0 ? strlen(text) : static_cast<size_t>(length));
  gchar* held = gtk_editable_get_chars(editable, 0, -1);
  const int64_t count = DialogTextLength(held ? held : "");
  g_free(held);
  const std::string kept = FilterDialogInput(in, count, run->limit);
  if (kept.size() == in.size()) return;
  g_signal_handlers_block_by_func(editable, reinterpret_cast<gpointer>(OnInsertText), data);
  if (!kept.empty()) gtk_editable_insert_text(editable, kept.c_str(), static_cast<gint>(kept.size()), position);
  g_signal_handlers_unblock_by_func(editable, reinterpret_cast<gpointer>(OnInsertText), data);
  g_signal_stop_emission_by_name(editable, "insert-text");
}

void TakeEntryText(GtkDialog*, gint response, gpointer data) {
  if (response != GTK_RESPONSE_OK) return;
  auto* out = static_cast<std::pair<GtkWidget*, std::string*>*>(data);
  *out->second = gtk_entry_get_text(GTK_ENTRY(out->first));
}

gboolean RefuseDelete(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }
void RefuseClose(GtkDialog* dialog, gpointer) { g_signal_stop_emission_by_name(dialog, "close"); }

// Makes the dialog belong to the game window: above it, modal for it.
void SetOwner(GtkWidget* dialog) {
  gtk_widget_realize(dialog);
  const uint32_t owner = PlatformX11Window(MainWindowId());
  if (owner == 0) return;
  GdkDisplay* display = gtk_widget_get_display(dialog);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, owner);
  if (!foreign) return;
  gdk_window_set_transient_for(gtk_widget_get_window(dialog), foreign);
  g_object_unref(foreign);
}

// Runs the dialog with the pump beside it; GTK_RESPONSE_DELETE_EVENT when
// the quit flag ended it.
gint RunDialog(DialogRun& run) {
  const guint pump = g_timeout_add(kPumpMs, OnPump, &run);
  gtk_widget_show_all(run.dialog);
  g_openDialog = run.dialog;
  const gint response = gtk_dialog_run(GTK_DIALOG(run.dialog));
  g_openDialog = nullptr;
  g_source_remove(pump);
  gtk_widget_destroy(run.dialog);
  for (int32_t i = 0; i < kSettleIterations && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  return run.ended ? GTK_RESPONSE_DELETE_EVENT : response;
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
  run.dialog = gtk_dialog_new_with_buttons(caption.c_str(), nullptr, GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK,
                                           nullptr);
  GtkWindow* window = GTK_WINDOW(run.dialog);
  gtk_window_set_resizable(window, FALSE);
  // Only OK leaves it: no close button, Escape and closing do nothing.
  gtk_window_set_deletable(window, FALSE);
  g_signal_connect(run.dialog, "delete-event", G_CALLBACK(RefuseDelete), nullptr);
  g_signal_connect(run.dialog, "close", G_CALLBACK(RefuseClose), nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(run.dialog), GTK_RESPONSE_OK);

  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(run.dialog));
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  gtk_box_set_spacing(GTK_BOX(box), 10);
  GtkWidget* label = gtk_label_new(message.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 32);
  // The initial text stays whole even past the limit, which binds typing.
  const std::string initial = Cp932ToUtf8Lossy(request.initial ? request.initial : "");
  gtk_entry_set_text(GTK_ENTRY(entry), initial.c_str());
  g_signal_connect(entry, "insert-text", G_CALLBACK(OnInsertText), &run);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  SetOwner(run.dialog);
  gtk_widget_grab_focus(entry);
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);

  // The entry dies with the dialog: its text is taken when OK ends it.
  std::string typed;
  std::pair<GtkWidget*, std::string*> taken{entry, &typed};
  g_signal_connect(run.dialog, "response", G_CALLBACK(TakeEntryText), &taken);
  if (RunDialog(run) != GTK_RESPONSE_OK) return -1;
  *answer = Utf8ToCp932Lossy(typed);
  return 1;
}

}  // namespace

bool OpenDialogHasFocus() {
  return g_openDialog && gtk_window_has_toplevel_focus(GTK_WINDOW(g_openDialog));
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
