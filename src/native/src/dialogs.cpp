#include "native/dialogs.hpp"

#include "native/delivery.hpp"
#include "native/texts.hpp"

namespace velkor_tarvo::native {
namespace {

using services::sentence;

struct ChooserTexts {
  std::string_view failed;     // the chooser could not be opened
  std::string_view not_local;  // the choice has no local path
};

void run_chooser(platform::App& app, platform::ChooserRequest request, ChooserTexts texts,
                 ChoiceHandler on_choice) {
  auto notch = app.window("notch");
  if (!notch) {
    on_choice(sentence(kConnectionCancelled));
    return;
  }
  // Shared so the choice survives a failed open and still answers exactly once.
  auto handler = std::make_shared<ChoiceHandler>(std::move(on_choice));
  auto opened = notch->open_chooser(std::move(request), [handler, texts](platform::ChooserAnswer answer) {
    switch (answer.outcome) {
      case platform::ChooserOutcome::chosen:
        (*handler)(std::optional<std::filesystem::path>(std::move(answer.path)));
        return;
      case platform::ChooserOutcome::not_local:
        (*handler)(sentence(texts.not_local));
        return;
      case platform::ChooserOutcome::cancelled:
        (*handler)(std::optional<std::filesystem::path>());
        return;
    }
  });
  if (!opened) {
    (*handler)(sentence(texts.failed));
  }
}

PathChoice await_choice(std::shared_ptr<support::runtime::Channel<PathChoice>> channel, std::stop_token stop,
                        std::string_view closed) {
  auto choice = channel->recv(std::move(stop));
  if (!choice) {
    return sentence(closed);
  }
  return std::move(*choice);
}

}  // namespace

void run_save_dialog(platform::App& app, std::string_view default_name, ChoiceHandler on_choice) {
  run_chooser(app,
              platform::ChooserRequest{platform::ChooserMode::save, std::string(kSaveDialogTitle),
                                       default_save_name(default_name)},
              ChooserTexts{kSaveDialogFailed, kDestinationInvalid}, std::move(on_choice));
}

void pick_folder(platform::App& app, ChoiceHandler on_choice) {
  run_chooser(
      app,
      platform::ChooserRequest{platform::ChooserMode::select_folder, std::string(kFolderPickerTitle), {}},
      ChooserTexts{kFolderPickerFailed, kFolderNotOnDisk}, std::move(on_choice));
}

platform::Result<void> run_save_dialog_on_main(platform::App& app, std::string name,
                                               std::shared_ptr<ChoiceSender> reply) {
  return app.run_on_main([&app, name = std::move(name), reply = std::move(reply)]() mutable {
    run_save_dialog(app, name,
                    [reply = std::move(reply)](PathChoice choice) { reply->offer(std::move(choice)); });
  });
}

platform::Result<void> run_folder_picker_on_main(platform::App& app, std::shared_ptr<ChoiceSender> reply) {
  return app.run_on_main([&app, reply = std::move(reply)]() mutable {
    pick_folder(app, [reply = std::move(reply)](PathChoice choice) { reply->offer(std::move(choice)); });
  });
}

PathChoice await_save_dialog(platform::App& app, std::string name, std::stop_token stop) {
  auto channel = std::make_shared<support::runtime::Channel<PathChoice>>(1);
  if (!run_save_dialog_on_main(app, std::move(name), std::make_shared<ChoiceSender>(channel))) {
    return sentence(kSaveDialogFailed);
  }
  return await_choice(std::move(channel), std::move(stop), kSaveDialogClosed);
}

PathChoice await_folder_picker(platform::App& app, std::stop_token stop) {
  auto channel = std::make_shared<support::runtime::Channel<PathChoice>>(1);
  if (!run_folder_picker_on_main(app, std::make_shared<ChoiceSender>(channel))) {
    return sentence(kFolderPickerFailed);
  }
  return await_choice(std::move(channel), std::move(stop), kFolderPickerClosed);
}

}  // namespace velkor_tarvo::native
