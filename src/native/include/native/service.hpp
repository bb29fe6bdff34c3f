#pragma once

// The native side as the other subsystems use it: the main thread and the dialogs that run there,
// reached through the running app once it exists. Calls that await a dialog are for tasks, never the
// main thread.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "native/dialogs.hpp"
#include "platform/app.hpp"

namespace velkor_tarvo::native {

class NativeSide {
 public:
  // The running app, or none before it is built and after it has gone.
  using AppLookup = std::function<platform::App*()>;

  explicit NativeSide(AppLookup app) : app_(std::move(app)) {}

  // Posts `run_save_dialog_on_main` / `run_folder_picker_on_main` and awaits the answer. Without a
  // running app the save dialog answers "No se pudo abrir el diálogo para guardar.", as when the main
  // thread refuses it, and the picker "La conexión fue cancelada.".
  PathChoice save_dialog(std::string default_name, std::stop_token stop) const;
  PathChoice folder_picker(std::stop_token stop) const;
  // Runs `share_text_with_system` on the main thread and awaits it: "No se pudo abrir Compartir del
  // sistema." when the main thread does not take it, "Compartir del sistema se cerró." when it ends
  // without an answer.
  Answer<bool> share_text(std::string text, std::stop_token stop) const;

  // Fails when there is no running app or its event loop no longer takes work.
  platform::Result<void> run_on_main(std::function<void()> work) const;

 private:
  AppLookup app_;
};

}  // namespace velkor_tarvo::native
