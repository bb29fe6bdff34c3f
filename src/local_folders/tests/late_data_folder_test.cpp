// The app's data folder on a share that answers late (its server held still, then let go, as a network
// share whose server pauses): a removal is shown to the page only once saved (or told not saved), the
// quit waits for a copy queued behind the write under way, and a console opened again meanwhile takes
// the store's record, not the file a write is about to replace. Checked on what the page is told, what
// the company is served and what the file holds for the next launch (read on the backing side, which
// the pause does not hold). The real folder service; each test runs in a child process with a mount
// namespace of its own. Needs root and /dev/fuse.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <string>

#include "connection/company_access.hpp"
#include "eventually.hpp"
#include "local_folders/local_folder_service.hpp"
#include "local_folders/store.hpp"
#include "local_folders/texts.hpp"
#include "platform/fake/fake_app.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "saved_pairing.hpp"
#include "share_child.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::local_folders {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOrigin = "https://acme.example";
constexpr std::string_view kWorker = "wk-0123456789abcdef0123456789abcdef";
constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";
const std::string kX = "lf-00000000000000000000000000000001";
const std::string kY = "lf-00000000000000000000000000000002";

// The console's folder sharing with X and Y shared, its data folder on a share the test can pause.
class LateShare {
 public:
  explicit LateShare(const fs::path& top) : top_(top) {}

  ~LateShare() {
    go_on();
    reset_local_folders(*folders_);
    runtime_->shutdown();
    share_.unmount();
  }

  // Empty when the share is mounted and X and Y are loaded from its file.
  std::string start() {
    if (auto failed = velkor_test::mount_share(share_, top_ / "backing", top_ / "mount");
        !failed.empty()) {
      return failed;
    }
    auto built = backend_.build({});
    if (!built) {
      return "no app";
    }
    app_ = std::dynamic_pointer_cast<platform::fake::FakeApp>(*built);
    if (!app_ || !app_->create_window({.label = "notch"})) {
      return "no notch";
    }
    fs::create_directories(top_ / "x");
    fs::create_directories(top_ / "y");
    const Saved saved{std::string(kOrigin),
                      "co-1",
                      std::string(kWorker),
                      "dc-0123456789abcdef0123456789abcdef",
                      support::SecretString("vr-token"),
                      {{kX, "x", (top_ / "x").string()}, {kY, "y", (top_ / "y").string()}}};
    if (!testing::save_pairing(top_ / "mount" / "data" / kSavedFileName, saved, *credentials_)) {
      return "the pairing was not saved";
    }
    open_console();
    if (!velkor_test::eventually([&] { return served() == 2; })) {
      auto record = folders_->record.lock();
      return "X and Y were not loaded (the file lists " + std::to_string(on_disk().value_or(99)) +
             ", the store's console " + (record ? (*record)->console_origin.value_or("none") : "?") + ")";
    }
    return {};
  }

  void open_console() { service_.load_local_folders(std::string(kOrigin) + "/console"); }

  // The share's server held still: nothing on the share answers until go_on.
  void pause() {
    if (!paused_ && ::kill(share_.server(), SIGSTOP) == 0) {
      paused_ = true;
    }
  }
  void go_on() {
    if (paused_) {
      (void)::kill(share_.server(), SIGCONT);
      paused_ = false;
    }
  }

  void remove(const std::string& id) {
    (void)service_.match_folders_window_url(std::string(kOrigin) + "/__velkor-window__/folders-remove/" +
                                                std::string(kNonce) + "/" + std::string(kWorker) + "/" + id,
                                            std::string(kOrigin) + "/console", kNonce);
  }

  // The share paused and `id` removed: empty once its write is under way (held by the share).
  std::string paused_removal(const std::string& id) {
    pause();
    remove(id);
    return velkor_test::eventually([&] { return writing(); }) ? "" : "failed: the removal's write did not start";
  }

  bool writing() {
    std::lock_guard lock(folders_->writes.guard);
    return folders_->writes.writing;
  }
  bool queued() {
    std::lock_guard lock(folders_->writes.guard);
    return folders_->writes.next.has_value();
  }

  // How many folders the company is served.
  std::size_t served() { return shared_folders_for_poll(*folders_).size(); }

  // The folder-sharing events the page was told, as their detail.
  std::vector<support::json::Value> told() {
    const std::string head = "window.dispatchEvent(new CustomEvent('velkor-local-folders',{detail:";
    std::vector<support::json::Value> events;
    // The page's scripts are run on the main thread, which is the test's.
    app_->run_pending();
    for (const auto& evaluation : app_->evaluations_in("notch")) {
      const auto& script = evaluation.script;
      if (!script.starts_with(head) || script.size() < head.size() + 4) {
        continue;
      }
      if (auto value = support::json::parse(script.substr(head.size(), script.size() - head.size() - 4))) {
        events.push_back(std::move(*value));
      }
    }
    return events;
  }

  // The folders the file lists, read on the backing side: what the next launch loads.
  std::optional<std::size_t> on_disk() const {
    auto saved = read_saved_file(top_ / "backing" / "data" / kSavedFileName);
    return saved ? std::optional(saved->folders.size()) : std::nullopt;
  }

  std::shared_ptr<LocalFolders> folders() const { return folders_; }

 private:
  fs::path top_;
  velkor_test::PassThroughShare share_;
  bool paused_ = false;
  platform::fake::FakeBackend backend_;
  std::shared_ptr<platform::fake::FakeApp> app_;
  std::shared_ptr<platform::fake::FakeCredentialStore> credentials_ =
      std::make_shared<platform::fake::FakeCredentialStore>();
  std::shared_ptr<LocalFolders> folders_ = std::make_shared<LocalFolders>();
  std::shared_ptr<support::runtime::Runtime> runtime_ = std::make_shared<support::runtime::Runtime>();
  LocalFolderService service_{
      {folders_, runtime_, [this](std::string_view label) { return app_->window(label); }, credentials_,
       [top = top_] { return std::expected<fs::path, std::string>(top / "mount" / "data"); }}};
};

// Runs `scenario` in a child with the share mounted, X's removal held by the paused share; what it found
// wrong, or empty.
std::string on_late_share(const std::function<std::string(LateShare&)>& scenario) {
  const velkor_test::TempDir dir("lf-late");
  const fs::path top = fs::canonical(dir.path());
  fs::create_directories(top / "backing" / "data");
  fs::create_directories(top / "mount");
  auto told = velkor_test::in_child([&]() -> std::string {
    LateShare share(top);
    if (auto failed = share.start(); !failed.empty()) {
      return "failed: " + failed;
    }
    // Both begin with X removed while the share holds its write.
    if (auto failed = share.paused_removal(kX); !failed.empty()) {
      return failed;
    }
    return scenario(share);
  });
  return told ? *told : "failed: " + told.error();
}

bool lists_none(const support::json::Value& event) {
  return event.contains("folders") && event["folders"].empty();
}

// X removed while the share holds its write, then Y queued behind it: the page is not told that nothing
// is shared while the file still lists both. Then the quit, with Y's copy still queued: it waits for
// that copy (as long as the share answers within its patience), and the next launch shares neither.
TEST(LateDataFolder, ARemovalIsShownOnceSavedAndAQuitKeepsTheQueuedCopy) {
  if (const auto reason = velkor_test::reason_to_skip_shares(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const auto found = on_late_share([](LateShare& share) -> std::string {
    std::string wrong;
    share.remove(kY);
    if (!velkor_test::eventually([&] { return share.queued(); })) {
      return "failed: Y's copy was not queued";
    }
    // The page hears of Y's removal: once saved, or told not saved, never as saved while the file (which
    // the paused share cannot change) lists X and Y.
    if (!velkor_test::eventually([&] {
          const auto events = share.told();
          return std::ranges::any_of(events, lists_none);
        })) {
      return "failed: the page was never told of the removals";
    }
    for (const auto& event : share.told()) {
      if (lists_none(event) && event["error"].is_null() && share.on_disk() == 2U) {
        wrong += "the page was told nothing is shared while the file lists X and Y; ";
      }
    }
    if (share.served() != 0) {
      wrong += "the company is still served a removed folder; ";
    }
    // The quit: the data folder's lease closes while Y's copy waits behind X's write.
    auto& lease = connection::data_folder_lease();
    auto closing = std::async(std::launch::async,
                              [&] { return lease.close(velkor_test::scaled(velkor_test::kPatience)); });
    if (!velkor_test::eventually([&] { return lease.closed(); })) {
      return "failed: the lease did not close";
    }
    share.go_on();
    closing.wait();
    if (share.on_disk() != 0U) {
      wrong += "after the quit the file lists " + std::to_string(share.on_disk().value_or(99)) +
               " folders for the next launch; ";
    }
    return wrong;
  });
  EXPECT_EQ(found, "");
}

// X removed while the share holds its write, and the console opened again meanwhile: its load takes the
// store's record (Y alone) without waiting on the share, so the removed X is neither shown nor served
// again; once the share answers, the file holds Y for the next launch.
TEST(LateDataFolder, AConsoleOpenedAgainDuringASaveReadsTheStoreNotTheFile) {
  if (const auto reason = velkor_test::reason_to_skip_shares(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const auto found = on_late_share([](LateShare& share) -> std::string {
    std::string wrong;
    share.open_console();
    const auto loaded = [&] {
      auto record = share.folders()->record.lock();
      return record && (*record)->console_origin.has_value();
    };
    if (!velkor_test::eventually(loaded)) {
      wrong += "the console opened again waited on the share's file; ";
    }
    share.go_on();
    if (!velkor_test::eventually(loaded)) {
      return "failed: the console opened again never loaded";
    }
    if (share.served() != 1) {
      wrong += "the company is served " + std::to_string(share.served()) + " folders after the reopening; ";
    }
    if (!velkor_test::eventually([&] { return share.on_disk() == 1U; })) {
      wrong += "the file does not hold Y alone for the next launch; ";
    }
    return wrong;
  });
  EXPECT_EQ(found, "");
}

}  // namespace
}  // namespace velkor_tarvo::local_folders
