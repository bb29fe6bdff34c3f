#include "local_folders/share_folder.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

#include "folder_work.hpp"
#include "local_folders/folder_event.hpp"
#include "local_folders/folder_token.hpp"
#include "local_folders/store.hpp"
#include "local_folders/texts.hpp"
#include "native/work_items.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using Outcome = std::optional<std::string>;  // the error shown, none after success or a cancel

struct Started {
  std::uint64_t generation = 0;
};

std::optional<Started> start_picking(LocalFolders& folders) {
  auto record = folders.record.lock();
  if (!record || (*record)->picking || !(*record)->console_origin) {
    return std::nullopt;
  }
  (*record)->picking = true;
  (*record)->error.reset();
  return Started{(*record)->generation};
}

// The picker's path, or the outcome that ends the flow (none: cancelled).
std::expected<std::filesystem::path, Outcome> pick(const ShareEnvironment& environment,
                                                   std::stop_token stop) {
  if (!environment.native) {
    return std::unexpected(Outcome(std::string(kFolderPickerFailed)));
  }
  auto choice = environment.native->folder_picker(std::move(stop));
  if (!choice) {
    return std::unexpected(Outcome(std::move(choice.error())));
  }
  if (!*choice) {
    return std::unexpected(Outcome());
  }
  return std::move(**choice);
}

// The picked folder's check is folder work: on a share that does not answer it holds one of the folders'
// places, and the flow waits for it at most as long as for a company's request.
services::Answer<std::filesystem::path> check_picked(const ShareEnvironment& environment,
                                                     std::filesystem::path picked, const std::stop_token& stop) {
  auto slot = FolderWorkSlot::take(environment.loop.folders->running, picked.string(), FolderWorkKind::check);
  if (!slot) {
    return services::sentence(std::string(kFolderNotChecked));
  }
  const auto held = slot;
  auto check =
      environment.loop.runtime->spawn_blocking([path = std::move(picked), slot = std::move(slot)]() mutable {
        auto checked = native::check_picked_folder(path);
        slot.reset();
        return checked;
      });
  const auto deadline = std::chrono::steady_clock::now() + kFolderAnswerWait;
  while (!check.ready() && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
    (void)check.wait_for(kWaitSlice);
  }
  if (!check.ready()) {
    held->mark_stalled();
    return services::sentence(std::string(kFolderNotChecked));
  }
  return native::await_item(std::move(check), kFolderNotChecked, stop);
}

struct Decision {
  std::string origin;
  bool reuse = false;
};

std::expected<Decision, std::string> decide(LocalFolders& folders, std::uint64_t generation,
                                            const std::string& worker_id) {
  auto record = folders.record.lock();
  if (!record) {
    return std::unexpected(std::string(kTryAgain));
  }
  const auto& r = **record;
  if (r.generation != generation) {
    return std::unexpected(std::string(kConnectionChangedTryAgain));
  }
  if (!r.console_origin) {
    return std::unexpected(std::string(kConnectionChanged));
  }
  const bool reuse = r.saved && r.saved->origin == *r.console_origin && r.saved->worker == worker_id;
  return Decision{*r.console_origin, reuse};
}

std::expected<Saved, std::string> pair_for_folders(const ShareEnvironment& environment,
                                                   const std::string& origin, const std::string& worker_id,
                                                   const std::string& code, std::stop_token stop) {
  const auto& relay = *environment.relay;
  auto connection = relay.connect(origin);
  if (!connection) {
    return std::unexpected(std::string(kCompanyAddressInvalid));
  }
  const auto refused = std::unexpected(std::string(kFolderPairingRefused));
  const auto company = relay.company_origin(origin);
  if (!company || !is_pairing_code(code)) {
    return refused;
  }
  const auto reply = connection->post("files/pair", support::json::Value{{"pairing_code", code}}, nullptr,
                                      kFilesPairReplyCap, std::move(stop));
  if (!reply) {
    return refused;
  }
  auto pair = relay.checked_pair(*reply, *company);
  if (!pair) {
    return refused;
  }
  if (pair->worker_id != worker_id) {
    return std::unexpected(std::string(kPairedOtherAccount));
  }
  return Saved{std::move(pair->origin),    std::move(pair->company_id),   worker_id,
               std::move(pair->device_id), std::move(pair->device_token), {}};
}

// The new pairing's token goes to the credential store on the blocking pool, outside the store lock.
Outcome store_token(const ShareEnvironment& environment, const std::string& origin,
                    const support::SecretString& token, std::stop_token stop) {
  if (!environment.credentials) {
    return std::string(kFolderAccessNotSaved);
  }
  auto task = environment.loop.runtime->spawn_blocking(
      [credentials = environment.credentials, origin, token = token.clone()] {
        return store_folder_token(*credentials, origin, token);
      });
  auto written = task.get(std::move(stop));
  if (!written || !*written) {
    return std::string(kFolderAccessNotSaved);
  }
  return std::nullopt;
}

// Adds the folder in memory (replacing the pairing when a new one was made). Gives the new pairing's
// origin and token to store before the file is written, or the outcome that ends the flow.
struct Added {
  std::optional<std::pair<std::string, support::SecretString>> token;
};

std::expected<Added, std::string> add_folder(LocalFolders& folders, std::uint64_t generation,
                                             std::optional<Saved> paired,
                                             const std::filesystem::path& canonical) {
  auto record = folders.record.lock();
  if (!record) {
    return std::unexpected(std::string(kTryAgain));
  }
  auto& r = **record;
  if (r.generation != generation) {
    return std::unexpected(std::string(kConnectionChangedTryAgain));
  }
  Added added;
  if (paired) {
    added.token.emplace(paired->origin, paired->device_token.clone());
    r.saved = std::move(*paired);
    // The old pairing's loop ends; the new one is started once the record is saved.
    if (r.poll_stop) {
      r.poll_stop->request();
      r.poll_stop.reset();
    }
  }
  if (!r.saved) {
    return std::unexpected(std::string(kTryAgain));
  }
  auto& list = r.saved->folders;
  const bool known =
      std::ranges::any_of(list, [&](const Grant& g) { return std::filesystem::path(g.path) == canonical; });
  if (!known) {
    if (list.size() >= kMaxSharedFolders) {
      return std::unexpected(std::string(kTooManyFolders));
    }
    list.push_back(Grant{new_folder_id(), folder_display_name(canonical), canonical.string()});
  }
  return added;
}

// Writes the file (token emptied) unless the store moved on meanwhile; what is in memory stays either way.
// The write runs on a blocking thread of its own, so that a data folder that stops answering holds
// neither the store nor this flow past kSaveWait.
Outcome persist(const ShareEnvironment& environment, std::uint64_t generation, std::stop_token stop) {
  auto& folders = *environment.loop.folders;
  std::optional<SavedCopy> copy;
  {
    auto record = folders.record.lock();
    if (!record) {
      return std::string(kTryAgain);
    }
    if ((*record)->generation != generation) {
      return std::string(kConnectionChangedTryAgain);
    }
    auto taken = copy_for_file(folders, **record);
    if (!taken) {
      return std::move(taken.error());
    }
    copy = std::move(*taken);
  }
  const auto number = copy->number;
  if (queue_save(folders, std::move(*copy))) {
    auto writer = environment.loop.runtime->spawn_blocking(
        [shared = environment.loop.folders, publish = environment.loop.publish] {
          write_queued(*shared, publish);
        });
    if (writer.ready() && !writer.get()) {
      fail_queued(folders, std::string(kFolderAccessNotSaved));
    }
  }
  return await_saved(folders, number, kSaveWait, std::move(stop));
}

}  // namespace

void share_local_folder(const ShareEnvironment& environment, const std::string& worker_id,
                        const std::string& pairing_code, std::stop_token stop) {
  auto& folders = *environment.loop.folders;
  const auto started = start_picking(folders);
  if (!started) {
    return;
  }
  environment.loop.publish();

  auto flow = [&]() -> Outcome {
    auto picked = pick(environment, stop);
    if (!picked) {
      return std::move(picked.error());
    }
    auto canonical = check_picked(environment, std::move(*picked), stop);
    if (!canonical) {
      return std::move(canonical.error());
    }
    auto decision = decide(folders, started->generation, worker_id);
    if (!decision) {
      return std::move(decision.error());
    }
    std::optional<Saved> paired;
    if (!decision->reuse) {
      if (!environment.relay) {
        return std::string(kCompanyAddressInvalid);
      }
      auto pairing = pair_for_folders(environment, decision->origin, worker_id, pairing_code, stop);
      if (!pairing) {
        return std::move(pairing.error());
      }
      paired = std::move(*pairing);
    }
    auto added = add_folder(folders, started->generation, std::move(paired), *canonical);
    if (!added) {
      return std::move(added.error());
    }
    // Without its token in the credential store a pairing could not be loaded again: no file, no loop.
    if (added->token) {
      if (auto failed = store_token(environment, added->token->first, added->token->second, stop)) {
        return failed;
      }
    }
    if (auto failed = persist(environment, started->generation, stop)) {
      return failed;
    }
    if (environment.relay) {
      ensure_files_poll_task(environment.loop, *environment.relay);
    }
    return std::nullopt;
  };
  auto outcome = flow();
  finish_share_flow(folders, started->generation, std::move(outcome));
  environment.loop.publish();
}

}  // namespace velkor_tarvo::local_folders
