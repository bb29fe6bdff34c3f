// The app's data folder on a share that stops answering (an NFS home whose server went away), played by
// a FUSE share whose server never answers the lookup of the data folder: the console the app opens
// answers as soon as its page confirmed it, the setup page's console address is answered without the
// main thread waiting on the share, a folder list written there holds neither the next console nor
// its navigations, and neither does a delivery saved into a folder of the share. The real open_console,
// the real company connection. Each test
// runs in a child process with a mount namespace of its own (the test process keeps threads of its
// libraries, and the kernel grants a namespace of its own only to a process of one thread). Needs root
// and /dev/fuse.

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "case_name.hpp"
#include "connection/company_access.hpp"
#include "connection/company_address.hpp"
#include "connection/connection_state.hpp"
#include "desktop/company_relay.hpp"
#include "eventually.hpp"
#include "local_folders/local_folder_service.hpp"
#include "local_folders/state.hpp"
#include "local_folders/texts.hpp"
#include "native/delivery.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "share_child.hpp"
#include "shell_fixture.hpp"
#include "temp_dir.hpp"
#include "thread_state.hpp"
#include "workspace_doubles.hpp"

namespace velkor_tarvo::testing {
namespace {

using namespace std::chrono_literals;

// What the setup page waits for after both confirmations, well within its own deadline.
constexpr auto kAnsweredAfterConfirmations = 10s;
constexpr auto kPatience = 30s;

class StalledDataFolder : public ShellFixture {
 protected:
  void SetUp() override {
    if (const auto reason = velkor_test::reason_to_skip_shares(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    top_ = std::filesystem::canonical(dir_.path());
    std::filesystem::create_directories(top_ / "backing" / "data");
    std::filesystem::create_directories(top_ / "mount");
  }

  // Runs `scenario` on the app, started with its data folder on the share, in a child process; gives
  // what the scenario tells (empty when all held), or how the child failed.
  std::string on_stalled_share(const std::function<std::string()>& scenario) {
    auto told = velkor_test::in_child([&]() -> std::string {
      velkor_test::PassThroughShare share;
      if (auto failed = velkor_test::mount_share(share, top_ / "backing", top_ / "mount", {"data", ""});
          !failed.empty()) {
        return "the share did not mount: " + failed;
      }
      start([data = top_ / "mount" / "data", journal = journal_](const shell::ServiceContext& context) {
        auto services = shell::make_services(context);
        const auto data_folder = [data]() -> std::expected<std::filesystem::path, std::string> {
          return data;
        };
        connection::CompanyConnectionOptions company;
        company.credentials = std::make_shared<platform::fake::FakeCredentialStore>();
        company.runtime = context.runtime;
        company.data_folder = data_folder;
        services.company = std::make_shared<connection::CompanyConnection>(std::move(company));
        services.workspace = std::make_shared<RecordingWorkspace>(context, journal);
        services.local_folders =
            std::make_shared<local_folders::LocalFolderService>(local_folders::LocalFolderSharingOptions{
                .folders = context.states.get<local_folders::LocalFolders>(),
                .runtime = context.runtime,
                .windows = context.windows,
                .credentials = std::make_shared<platform::fake::FakeCredentialStore>(),
                .data_folder = data_folder,
                .relay = desktop::make_company_relay(),
                .native = context.native,
            });
        return services;
      });
      if (!application_) {
        return "the app did not start";
      }
      app_->set_monitors({platform::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
      auto outcome = scenario();
      // What the share holds lets go before the child ends.
      share.unmount();
      return outcome;
    });
    return told ? *told : told.error();
  }

  bool navigate(std::string_view name) {
    return app_->navigate("notch", kOrigin + "/__velkor-window__/" + std::string(name));
  }

  // Opens the console and has its page confirm it; empty when it answered and is live.
  std::string open_confirmed_console() {
    auto opening =
        app_->invoke("main", "open_console",
                     support::json::Value{{"address", kOrigin}, {"access", std::string(kGoodKey)}});
    if (!app_->run_until([&] { return app_->window("notch") != nullptr; }) || navigate("confirm-access") ||
        navigate("compact")) {
      return "the console was not built and confirmed";
    }
    const auto reply = opening.wait(*app_, kAnsweredAfterConfirmations);
    if (!reply) {
      return "open_console was not answered within 10 s of its confirmations";
    }
    if (!reply->ok) {
      return "open_console answered " + rejection(*reply);
    }
    return {};
  }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  velkor_test::TempDir dir_{"stalled-data"};
  std::filesystem::path top_;
};

TEST_F(StalledDataFolder, OpenConsoleAnswersOnceConfirmedAndTheConsoleStaysLive) {
  const auto told = on_stalled_share([&]() -> std::string {
    auto opening =
        app_->invoke("main", "open_console",
                     support::json::Value{{"address", kOrigin}, {"access", std::string(kGoodKey)}});
    if (!app_->run_until([&] { return app_->window("notch") != nullptr; }) || navigate("confirm-access") ||
        navigate("compact")) {
      return "the console was not built and confirmed";
    }
    const auto reply = opening.wait(*app_, kAnsweredAfterConfirmations);
    if (!reply) {
      return "open_console was not answered within 10 s of its confirmations";
    }
    if (!reply->ok) {
      return "open_console answered " + rejection(*reply);
    }
    if (app_->window("notch") == nullptr ||
        !application_->state<connection::ConnectionState>()->snapshot().live) {
      return "the console is no longer live";
    }
    return {};
  });
  EXPECT_EQ(told, "");
}

TEST_F(StalledDataFolder, ConsoleAddressAnswersTheDefaultWithoutHoldingTheMainThread) {
  const auto told = on_stalled_share([&]() -> std::string {
    // The call is made as the page makes it, from the main thread; a command run there would hold it
    // until the share answers. Left to the child's end, as it may never return.
    auto* asking = new std::future<platform::fake::PendingCall>(std::async(std::launch::async, [&] {
      return app_->invoke("main", "console_address", support::json::Value::object());
    }));
    if (velkor_test::wait_ready(*asking, kPatience) != std::future_status::ready) {
      return "the main thread waits on the share";
    }
    const auto reply = asking->get().wait(*app_, kPatience);
    if (!reply) {
      return "console_address was not answered";
    }
    if (!reply->ok || reply->value != connection::kDefaultConsoleAddress) {
      return "console_address answered " + support::json::write_compact(reply->value);
    }
    return {};
  });
  EXPECT_EQ(told, "");
}

// A write of the folder list into the stalled data folder: by a removal, or by a share of one more folder.
struct WriteRow {
  const char* name;
  const char* navigation;  // the folder address's first segment
};

// Registration prints every row: its name is enough.
void PrintTo(const WriteRow& c, std::ostream* os) {
  *os << c.name;
}

class StalledFolderListWrite : public StalledDataFolder, public ::testing::WithParamInterface<WriteRow> {};

constexpr auto kDecided = 3s;
const std::string kWorker = "wk-0123456789abcdef0123456789abcdef";
const std::string kFolderId = "lf-0123456789abcdef0123456789abcdef";

// The console's folder sharing as a load would leave it, with one folder shared and the list's file in
// the data folder on the share.
void share_one_folder(local_folders::LocalFolders& folders, const std::filesystem::path& data,
                      const std::filesystem::path& folder) {
  auto record = folders.record.lock().value();
  record->console_origin = kOrigin;
  record->file_path = data / local_folders::kSavedFileName;
  record->saved = local_folders::Saved{kOrigin,
                                       "co-1",
                                       kWorker,
                                       "dc-0123456789abcdef0123456789abcdef",
                                       support::SecretString("vr-token"),
                                       {{kFolderId, "docs", folder.string()}}};
}

// Whether the store was seen held, or holding `folders` folders: the change is made and its write
// reached (or, where the store lock is held across the write, under way).
bool write_reached(local_folders::LocalFolders& store, std::size_t folders) {
  auto record = store.record.try_lock();
  if (!record) {
    return record.error() == support::sync::TryLockFailure::would_block;
  }
  return (*record)->saved && (*record)->saved->folders.size() == folders;
}

TEST_P(StalledFolderListWrite, HoldsNeitherTheNextConsoleNorItsNavigations) {
  const std::string navigation = GetParam().navigation;
  std::filesystem::create_directories(top_ / "docs");
  std::filesystem::create_directories(top_ / "more");
  const auto told = on_stalled_share([&]() -> std::string {
    if (auto failed = open_confirmed_console(); !failed.empty()) {
      return failed;
    }
    auto folders = application_->state<local_folders::LocalFolders>();
    share_one_folder(*folders, top_ / "mount" / "data", top_ / "docs");
    const auto nonce = journal_->copy(journal_->prepared).front();
    const std::string folder_address = kOrigin + "/__velkor-window__/folders-" + navigation + "/" + nonce +
                                       "/" + kWorker + "/" +
                                       (navigation == "remove" ? kFolderId : std::string(48, 'P'));
    if (app_->navigate("notch", folder_address)) {
      return "the folder address was let through";
    }
    if (navigation == "add") {
      if (!app_->run_until([&] { return app_->chooser("notch").has_value(); }) ||
          !app_->answer_chooser("notch", {platform::ChooserOutcome::chosen, top_ / "more"})) {
        return "the folder picker did not open";
      }
    }
    const std::size_t after = navigation == "remove" ? 0 : 2;
    if (!velkor_test::eventually([&] { return write_reached(*folders, after); })) {
      return "the folder list's write was not reached";
    }

    // The console opened again: its notch is built and its first navigation decided, however long the
    // share holds the write. The navigation is made on a thread of its own, as the main thread would be
    // held for good where it waits.
    const auto old_notch = app_->window("notch");
    const auto deadline = std::chrono::steady_clock::now() + kDecided;
    auto reopening =
        app_->invoke("main", "open_console",
                     support::json::Value{{"address", kOrigin}, {"access", std::string(kGoodKey)}});
    if (!app_->run_until(
            [&] {
              const auto notch = app_->window("notch");
              return notch != nullptr && notch != old_notch;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                  std::chrono::steady_clock::now()))) {
      return "the console was not opened again within 3 s";
    }
    auto* deciding =
        new std::future<bool>(std::async(std::launch::async, [&] { return navigate("confirm-access"); }));
    if (deciding->wait_until(deadline) != std::future_status::ready) {
      return "the console's navigation was not decided within 3 s";
    }
    if (deciding->get() || navigate("compact")) {
      return "the console's confirmations were let through";
    }
    delete deciding;
    const auto reply = reopening.wait(*app_, kAnsweredAfterConfirmations);
    if (!reply || !reply->ok) {
      return "the console opened again was not answered as confirmed";
    }
    if (navigation == "add") {
      // The share that outlived its console is answered within its bound, told in the console open now.
      const bool share_answered = velkor_test::eventually([&] {
        auto record = folders->record.try_lock();
        return record && (*record)->error == std::string(local_folders::kFolderAccessNotSaved);
      });
      if (!share_answered) {
        return "the share was not answered as not saved";
      }
    }
    return {};
  });
  EXPECT_EQ(told, "");
}

INSTANTIATE_TEST_SUITE_P(Table, StalledFolderListWrite,
                         ::testing::Values(WriteRow{"a folder removed", "remove"},
                                           WriteRow{"a folder shared", "add"}),
                         velkor_test::case_name(&WriteRow::name));

// Whether `folder` holds a delivery's staged file of `size` bytes, written and closed.
bool delivery_staged(const std::filesystem::path& folder, std::uintmax_t size) {
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) {
    if (entry.path().filename().string().starts_with(native::kSaveTempPrefix) &&
        entry.file_size(failed) == size) {
      return true;
    }
  }
  return false;
}

// Whether thread `tid` waits in a rename: the save puts its staged file in place.
bool renaming(pid_t tid) {
  const long call = tid == 0 ? -1 : velkor_test::blocked_call(tid);
  return call == SYS_rename || call == SYS_renameat || call == SYS_renameat2;
}

TEST_F(StalledDataFolder, DeliverySavedOnTheShareHoldsNoNavigation) {
  // The deliveries' folder is a second share, whose server never answers the lookup of the chosen file's
  // name: the delivery is staged beside it, and putting it in place waits on the share for good.
  std::filesystem::create_directories(top_ / "deliveries");
  std::filesystem::create_directories(top_ / "delivered");
  const auto told = on_stalled_share([&]() -> std::string {
    velkor_test::PassThroughShare deliveries;
    if (auto failed = deliveries.mount((top_ / "deliveries").string(), (top_ / "delivered").string(),
                                       {"entrega.txt", ""});
        !failed.empty()) {
      return "the deliveries' share did not mount: " + failed;
    }
    if (auto failed = open_confirmed_console(); !failed.empty()) {
      return failed;
    }
    auto connection = application_->state<connection::ConnectionState>();
    const auto generation = connection->snapshot().generation;
    constexpr std::size_t kSize = 64 * 1024;
    auto saver = std::make_shared<std::atomic<pid_t>>(0);
    // Left to the child's end, as the save may never return (nor be waited for when it does).
    std::thread([connection, generation, saver, top = top_] {
      saver->store(velkor_test::current_thread_id());
      const std::vector<std::uint8_t> bytes(kSize, 'd');
      (void)native::save_delivery_if_current(*connection, generation, top / "delivered" / "entrega.txt",
                                             bytes);
    }).detach();
    if (!velkor_test::eventually([&] { return delivery_staged(top_ / "deliveries", kSize); })) {
      return "the delivery was not staged beside its destination";
    }
    if (!velkor_test::eventually([&] { return renaming(*saver); })) {
      return "the staged delivery was not put in place";
    }
    const auto deadline = std::chrono::steady_clock::now() + kDecided;
    auto* deciding =
        new std::future<bool>(std::async(std::launch::async, [&] { return navigate("compact"); }));
    if (deciding->wait_until(deadline) != std::future_status::ready) {
      return "the console's navigation was not decided within 3 s";
    }
    if (deciding->get()) {
      return "the notch action was let through";
    }
    delete deciding;
    auto* asking = new std::future<bool>(std::async(
        std::launch::async, [&] { return connection->connection_is_current_and_live(generation); }));
    if (asking->wait_until(deadline) != std::future_status::ready) {
      return "whether the connection is live was not answered within 3 s";
    }
    if (!asking->get()) {
      return "the connection is no longer live";
    }
    delete asking;
    return {};
  });
  EXPECT_EQ(told, "");
}

}  // namespace
}  // namespace velkor_tarvo::testing
