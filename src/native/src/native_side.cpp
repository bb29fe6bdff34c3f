#include "native/service.hpp"
#include "native/share.hpp"
#include "native/texts.hpp"

namespace velkor_tarvo::native {

using services::sentence;

PathChoice NativeSide::save_dialog(std::string default_name, std::stop_token stop) const {
  auto* app = app_();
  if (!app) {
    return sentence(kSaveDialogFailed);
  }
  return await_save_dialog(*app, std::move(default_name), std::move(stop));
}

PathChoice NativeSide::folder_picker(std::stop_token stop) const {
  auto* app = app_();
  if (!app) {
    return sentence(kConnectionCancelled);
  }
  return await_folder_picker(*app, std::move(stop));
}

Answer<bool> NativeSide::share_text(std::string text, std::stop_token stop) const {
  auto* app = app_();
  if (!app) {
    return sentence(kShareNotOpened);
  }
  auto channel = std::make_shared<support::runtime::Channel<Answer<bool>>>(1);
  auto reply = std::make_shared<ReplySender<Answer<bool>>>(channel);
  auto posted = app->run_on_main([app, text = std::move(text), reply = std::move(reply)] {
    reply->offer(share_text_with_system(*app, text));
  });
  if (!posted) {
    return sentence(kShareNotOpened);
  }
  auto shared = channel->recv(std::move(stop));
  if (!shared) {
    return sentence(kShareClosed);
  }
  return std::move(*shared);
}

platform::Result<void> NativeSide::run_on_main(std::function<void()> work) const {
  auto* app = app_();
  if (!app) {
    return platform::fail("the app is not running");
  }
  return app->run_on_main(std::move(work));
}

}  // namespace velkor_tarvo::native
