#pragma once

// The save dialog and the folder picker: GTK choosers modal to the notch, answered from their response
// on the main thread, and the closures through which a task asks for one and awaits its answer.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "native/reply.hpp"
#include "platform/app.hpp"
#include "services/common.hpp"
#include "support/runtime.hpp"

namespace velkor_tarvo::native {

using services::Answer;

// A chosen path, none when the user cancelled (or the notch went), or the sentence.
using PathChoice = Answer<std::optional<std::filesystem::path>>;
using ChoiceHandler = std::function<void(PathChoice)>;

// Main thread. Open the chooser on the window "notch" and return at once; `on_choice` runs exactly once,
// at once when no chooser could be opened.
void run_save_dialog(platform::App& app, std::string_view default_name, ChoiceHandler on_choice);
void pick_folder(platform::App& app, ChoiceHandler on_choice);

using ChoiceSender = ReplySender<PathChoice>;

// Posts the dialog to the main thread; the reply goes to `reply`. Fails when the event loop refuses it.
platform::Result<void> run_save_dialog_on_main(platform::App& app, std::string name,
                                               std::shared_ptr<ChoiceSender> reply);
platform::Result<void> run_folder_picker_on_main(platform::App& app, std::shared_ptr<ChoiceSender> reply);

// For the tasks that need a dialog: post it and await its answer (until `stop`). A dialog that ended
// without an answer gives "El diálogo para guardar se cerró." / "El selector de carpetas se cerró."; one
// the main thread refused gives "No se pudo abrir el diálogo para guardar." / "No se pudo abrir el
// selector de carpetas.".
PathChoice await_save_dialog(platform::App& app, std::string name, std::stop_token stop);
PathChoice await_folder_picker(platform::App& app, std::stop_token stop);

}  // namespace velkor_tarvo::native
