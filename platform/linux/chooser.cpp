#include <memory>
#include <utility>

#include "internal.hpp"

namespace platform::linux_backend {
namespace {

// Lives as long as the dialog; answers once, from its response or, failing that, its destruction.
struct ChooserState {
  ChooserHandler on_answer;
  bool answered = false;

  void answer(ChooserAnswer value) {
    if (!answered) {
      answered = true;
      on_answer(std::move(value));
    }
  }
};

void free_state(gpointer data) {
  delete static_cast<ChooserState*>(data);
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<ChooserState*>(data);
  ChooserAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      answer = {ChooserOutcome::chosen, path};
      g_free(path);
    } else {
      answer.outcome = ChooserOutcome::not_local;
    }
  }
  state->answer(std::move(answer));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_dialog_destroy(GtkWidget*, gpointer data) {
  static_cast<ChooserState*>(data)->answer(ChooserAnswer{});
}

// Without a window manager nobody hands a new window the keyboard; ask for it once it is viewable.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
  if (GdkWindow* surface = gtk_widget_get_window(widget)) {
    gdk_window_focus(surface, gtk_get_current_event_time());
  }
  return FALSE;
}

}  // namespace

Result<void> LinuxWindow::open_chooser(ChooserRequest request, ChooserHandler on_answer) {
  auto handler = std::make_shared<ChooserHandler>(std::move(on_answer));
  return on_main<void>([request = std::move(request), handler](GtkWindow* parent) -> Result<void> {
    const bool save = request.mode == ChooserMode::save;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        request.title.c_str(), parent,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancelar",
        GTK_RESPONSE_CANCEL, save ? "_Guardar" : "_Seleccionar", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
    } else {
      gtk_file_chooser_set_create_folders(chooser, FALSE);
    }
    auto* state = new ChooserState{std::move(*handler)};
    g_object_set_data_full(G_OBJECT(dialog), "velkor-chooser", state, free_state);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroy), state);
    g_signal_connect(dialog, "map-event", G_CALLBACK(on_map), nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
    return {};
  });
}

}  // namespace platform::linux_backend
