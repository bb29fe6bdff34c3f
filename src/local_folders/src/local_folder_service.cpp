#include "local_folders/local_folder_service.hpp"

#include "local_folders/folder_event.hpp"
#include "local_folders/folder_token.hpp"
#include "local_folders/request_loop.hpp"
#include "local_folders/share_folder.hpp"
#include "local_folders/store.hpp"
#include "local_folders/texts.hpp"
#include "platform/webview.hpp"
#include "platform/window.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::local_folders {

namespace {

void publish(const LocalFolderSharingOptions& options) {
  const auto detail = folder_event_detail(*options.folders, *options.runtime);
  if (!detail || !options.windows) {
    return;
  }
  const auto window = options.windows("notch");
  if (const auto webview = window ? window->webview() : nullptr) {
    (void)webview->evaluate_script(folder_event_script(*detail));
  }
}

std::optional<std::filesystem::path> saved_file_path(const LocalFolderSharingOptions& options) {
  if (!options.data_folder) {
    return std::nullopt;
  }
  const auto folder = options.data_folder();
  return folder ? std::optional(*folder / kSavedFileName) : std::nullopt;
}

LoopEnvironment loop_environment(const LocalFolderSharingOptions& options) {
  LoopEnvironment environment{options.folders, options.runtime, [options] { publish(options); },
                              options.clock, options.random};
  if (!environment.clock) {
    environment.clock = std::shared_ptr<support::runtime::Clock>(std::shared_ptr<void>(),
                                                                 &support::runtime::SystemClock::instance());
  }
  if (!environment.random) {
    environment.random = random_from_uuid;
  }
  return environment;
}

void ensure_loop(const LocalFolderSharingOptions& options) {
  if (options.relay) {
    ensure_files_poll_task(loop_environment(options), *options.relay);
  }
}

// Blocking work of a page address or of the console's load: when no thread can be made for it (and the
// runtime is not ending) it runs here, so the folders and the page are never left behind.
template <class F>
void run_blocking(support::runtime::Runtime& runtime, F work) {
  auto shared = std::make_shared<F>(std::move(work));
  auto task = runtime.spawn_blocking([shared] { (*shared)(); });
  if (!task.ready() || runtime.stop_token().stop_requested()) {
    return;
  }
  if (auto ended = task.get(); !ended && ended.error().kind == support::runtime::TaskErrorKind::cancelled) {
    (*shared)();
  }
}

void share_with(const LocalFolderSharingOptions& options, const std::string& worker, const std::string& code,
                std::stop_token stop) {
  local_folders::share_local_folder(
      ShareEnvironment{loop_environment(options), options.relay, options.native, options.credentials}, worker,
      code, std::move(stop));
}

}  // namespace

LocalFolderService::LocalFolderService(LocalFolderSharingOptions options) : options_(std::move(options)) {}

void LocalFolderService::reset_local_folders() {
  local_folders::reset_local_folders(*options_.folders);
}

void LocalFolderService::load_local_folders(std::string_view console) {
  local_folders::reset_local_folders(*options_.folders);
  const auto url = support::url::parse(console);
  std::string origin = url ? url->origin() : "null";
  std::uint64_t generation = 0;
  if (auto record = options_.folders->record.lock()) {
    generation = (*record)->generation;
  } else {
    return;
  }
  {
    std::lock_guard lock(loads_->guard);
    if (loads_->running) {
      // The load under way (held by its data folder, perhaps) runs this one after its own.
      loads_->next.emplace(std::move(origin), generation);
      return;
    }
    loads_->running = true;
  }
  // The file and the credential store are read on the blocking pool; a reset meanwhile drops the result.
  run_blocking(
      *options_.runtime, [options = options_, loads = loads_, origin = std::move(origin), generation] {
        std::pair<std::string, std::uint64_t> load{origin, generation};
        for (;;) {
          auto file = saved_file_path(options);
          std::optional<Saved> saved;
          // The store owns the file once it took a copy for it: a write may still be under way or queued.
          if (auto owned = file ? owned_record(*options.folders, *file, load.first) : std::nullopt) {
            saved = std::move(*owned);
          } else if (file && options.credentials) {
            saved = load_saved_pairing(*file, load.first, *options.credentials);
          }
          install_local_folders(*options.folders, load.second, load.first, std::move(file), std::move(saved));
          ensure_loop(options);
          std::lock_guard lock(loads->guard);
          if (!loads->next) {
            loads->running = false;
            return;
          }
          load = std::move(*loads->next);
          loads->next.reset();
        }
      });
}

bool LocalFolderService::match_folders_window_url(std::string_view address, std::string_view origin,
                                                  std::string_view nonce) {
  const auto navigation = read_folder_navigation(address, origin, nonce);
  if (!navigation) {
    return false;
  }
  if (std::holds_alternative<FolderStatus>(*navigation)) {
    run_blocking(*options_.runtime, [options = options_] { publish(options); });
  } else if (const auto* remove = std::get_if<FolderRemove>(&*navigation)) {
    run_blocking(*options_.runtime, [options = options_, worker = remove->worker, id = remove->folder_id] {
      remove_local_folder(*options.folders, worker, id, [&options] { publish(options); });
    });
  } else if (const auto* add = std::get_if<FolderAdd>(&*navigation)) {
    auto task = options_.runtime->spawn(
        [options = options_, worker = add->worker, code = add->code](std::stop_token stop) {
          share_with(options, worker, code, std::move(stop));
        });
    if (task.ready() && !options_.runtime->stop_token().stop_requested()) {
      if (auto ended = task.get();
          !ended && ended.error().kind == support::runtime::TaskErrorKind::cancelled) {
        // No thread for the share: the page is told the picker could not be opened.
        std::optional<std::uint64_t> generation;
        if (auto record = options_.folders->record.lock(); record && !(*record)->picking) {
          generation = (*record)->generation;
        }
        if (generation) {
          finish_share_flow(*options_.folders, *generation, std::string(kFolderPickerFailed));
          publish(options_);
        }
      }
    }
  }
  return true;
}

void LocalFolderService::publish_local_folders() {
  publish(options_);
}

Answer<void> LocalFolderService::share_local_folder(std::string worker_id, std::string code,
                                                    std::stop_token stop) {
  share_with(options_, worker_id, code, std::move(stop));
  return {};
}

}  // namespace velkor_tarvo::local_folders
