#pragma once

// Sharing a folder from the console page: the folder picker over the notch, the picked folder's
// check, pairing for folder access unless this console's worker is already paired, then the folder
// saved and the request loop made sure of. The outcome reaches the notch as the store's error.

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "local_folders/request_loop.hpp"
#include "native/service.hpp"
#include "platform/credential_store.hpp"
#include "services/company_relay.hpp"

namespace velkor_tarvo::local_folders {

inline constexpr std::size_t kFilesPairReplyCap = 65'536;
// How long a share waits for its folder list to be written; past it the folder stays shared in memory,
// its write still queued, and the person is told it was not saved.
inline constexpr std::chrono::seconds kSaveWait{5};

struct ShareEnvironment {
  LoopEnvironment loop;
  std::shared_ptr<services::CompanyRelay> relay;
  std::shared_ptr<native::NativeSide> native;
  std::shared_ptr<platform::CredentialStore> credentials;
};

// Runs once, as a task; nothing is retried.
void share_local_folder(const ShareEnvironment& environment, const std::string& worker_id,
                        const std::string& pairing_code, std::stop_token stop);

}  // namespace velkor_tarvo::local_folders
