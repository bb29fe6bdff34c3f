#pragma once

// The native side as the other subsystems use it: the main thread and the dialogs that run there,
// reached through the running app once it exists. Calls that await a dialog are for tasks, never the
// main thread.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "native/dialogs.hpp"
#include "platform/app.hpp"

namespace velkor_tarvo::native {

class NativeSide {
 public:
  // The running app, or none before it is built and after it has gone.
  using AppLookup = std::function<platform::App*()>;

  explicit NativeSide(AppLookup app) : app_(std::move(app)) {}

  // Posts `run_save_dialog_on_main` / `run_folder_picker_on_main` and awaits the answer.
  PathChoice save_dialog(std::string default_name, std::stop_token stop) const;
  PathChoice folder_picker(std::stop_token stop) const;
  // Runs `share_text_with_system` on the main thread and awaits it.
  Answer<bool> share_text(std::string text, std::stop_token stop) const;

  platform::Result<void> run_on_main(std::function<void()> work) const;
  std::shared_ptr<platform::Window> window(std::string_view label) const;

 private:
  AppLookup app_;
};

}  // namespace velkor_tarvo::native
