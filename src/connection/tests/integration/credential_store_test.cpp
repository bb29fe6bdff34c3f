#include "platform/credential_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "connection/access_store.hpp"
#include "connection/company_access.hpp"
#include "connection/company_address.hpp"
#include "private_session.hpp"
#include "support/process.hpp"

namespace velkor_tarvo::connection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkor_test::PrivateSession;

support::url::Url company(std::string_view text = "https://company.example/console/") {
  return normalize_console_address(text).value();
}

class SecretServiceStore : public testing::Test {
 protected:
  PrivateSession session_{true};
  std::shared_ptr<platform::CredentialStore> store_ = platform::system_credential_store();
};

TEST_F(SecretServiceStore, WritesReadsOverwritesAndDeletes) {
  auto address = company();
  auto missing = read_company_access(*store_, address);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(write_company_access(*store_, address, support::SecretString("first-key-0123")));
  auto first = read_company_access(*store_, address);
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->reveal(), "first-key-0123");
  // Stored in the keyring under the attribute "target", where other tools find it.
  EXPECT_EQ(session_.secret_tool_lookup(company_credential_target(address)), "first-key-0123");

  // Another path of the same origin is the same credential.
  ASSERT_TRUE(write_company_access(*store_, company("https://company.example/other#/x"),
                                   support::SecretString("second-key-4567")));
  auto second = read_company_access(*store_, address);
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ((*second)->reveal(), "second-key-4567");
  EXPECT_FALSE(read_company_access(*store_, company("https://company.example:8443/"))->has_value());

  ASSERT_TRUE(delete_company_access(*store_, address));
  auto gone = read_company_access(*store_, address);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  EXPECT_FALSE(session_.secret_tool_lookup(company_credential_target(address)));
  EXPECT_TRUE(delete_company_access(*store_, address));
}

TEST_F(SecretServiceStore, ReadRulesApplyInOrder) {
  struct Case {
    const char* name;
    std::string stored;
    std::string_view error;
  };
  const Case cases[] = {
      {"empty", "", kSavedAccessInvalid},
      {"bytes_1025", std::string(1025, 'a'), kSavedAccessInvalid},
      {"not_utf8", "abcdefgh\xff\xfe", kSavedAccessInvalid},
      {"bytes_7", "abcdefg", kAccessKeyRefused},
      {"outside_alphabet", "abcdefgh+/", kAccessKeyRefused},
  };
  auto address = company();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written past the key rule, as another program could have.
    ASSERT_TRUE(store_->write(company_credential_target(address), "raw", support::SecretString(c.stored)));
    auto read = read_company_access(*store_, address);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
  ASSERT_TRUE(store_->write(company_credential_target(address), "raw",
                            support::SecretString(std::string(1024, 'k'))));
  auto longest = read_company_access(*store_, address);
  ASSERT_TRUE(longest && longest->has_value());
  EXPECT_EQ((*longest)->size(), 1024u);
}

TEST_F(SecretServiceStore, TheShellServiceUsesTheSameStore) {
  CompanyConnection connection;
  ASSERT_TRUE(
      connection.write_company_access("https://company.example", support::SecretString("shell-key-1234")));
  auto read = connection.read_company_access("https://company.example/console/#/chat");
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->reveal(), "shell-key-1234");
  ASSERT_TRUE(connection.delete_company_access("https://company.example/"));
  EXPECT_FALSE(connection.read_company_access("https://company.example/")->has_value());
}

TEST_F(SecretServiceStore, ALockedKeyringIsReportedNotSkipped) {
  auto address = company();
  ASSERT_TRUE(write_company_access(*store_, address, support::SecretString("locked-key-0123")));
  ASSERT_TRUE(session_.lock_default_collection());

  auto read = read_company_access(*store_, address);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kSavedAccessUnreadable);
  auto deleted = delete_company_access(*store_, address);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), kSavedAccessNotDeleted);
}

bool has_any_file(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) {
      return true;
    }
  }
  return false;
}

TEST(NoSecretService, EveryOperationAnswersItsSentenceAndWritesNoFile) {
  struct Case {
    const char* name;
    bool bus;  // a session bus without any Secret Service, or no bus at all
  };
  for (const Case c : {Case{"bus_without_keyring", true}, Case{"no_bus", false}}) {
    SCOPED_TRACE(c.name);
    PrivateSession session(false);
    if (!c.bus) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (session.home() / "no-bus").string()).c_str(), 1);
    }
    auto store = platform::system_credential_store();
    auto address = company();

    auto read = read_company_access(*store, address);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kSavedAccessUnreadable);
    auto written = write_company_access(*store, address, support::SecretString("no-store-key-1234"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), kAccessNotSaved);
    auto deleted = delete_company_access(*store, address);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), kSavedAccessNotDeleted);

    EXPECT_FALSE(fs::exists(session.data_folder()));
    EXPECT_FALSE(has_any_file(session.home() / "data"));
    EXPECT_FALSE(has_any_file(session.home() / "config"));
  }
}

}  // namespace
}  // namespace velkor_tarvo::connection
