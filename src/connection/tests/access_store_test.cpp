#include "connection/access_store.hpp"

#include <gtest/gtest.h>

#include <string>

#include "connection/company_address.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "support/crypto.hpp"

namespace velkor_tarvo::connection {
namespace {

using platform::fake::FakeCredentialStore;
using Operation = FakeCredentialStore::Operation;

support::url::Url address(std::string_view text) {
  return normalize_console_address(text).value();
}

TEST(CompanyCredentialTarget, HashesTheOriginOnly) {
  auto target = company_credential_target(address("https://Example.com:443/console/#/chat"));
  EXPECT_EQ(target, "Velkor/Brantor/" + support::crypto::sha256_hex(std::string_view("https://example.com")));
  EXPECT_EQ(target, company_credential_target(address("https://example.com/other/path")));
  EXPECT_NE(target, company_credential_target(address("https://example.com:8443/")));
  EXPECT_EQ(company_credential_target(address("http://127.0.0.1:3000/x")),
            "Velkor/Brantor/" + support::crypto::sha256_hex(std::string_view("http://127.0.0.1:3000")));
}

TEST(CheckAccessKey, AllowsOnlyTheKeyAlphabetAndLength) {
  struct Case {
    std::string key;
    bool accepted;
  };
  const Case cases[] = {
      {std::string(7, 'a'), false},
      {std::string(8, 'a'), true},
      {std::string(1024, 'Z'), true},
      {std::string(1025, 'Z'), false},
      {"abcDEF09-._~", true},
      {"abcdefgh+", false},
      {"abcdefgh/", false},
      {"abcdefgh=", false},
      {"abcd efgh", false},
      {"abcdefgh\xc3\xa9", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto result = check_access_key(c.key);
    EXPECT_EQ(result.has_value(), c.accepted) << c.key;
    if (!result) {
      EXPECT_EQ(result.error(), kAccessKeyRefused);
    }
  }
}

class AccessStore : public testing::Test {
 protected:
  FakeCredentialStore store_;
  support::url::Url company_ = address("https://company.example/console/");
  std::string target_ = company_credential_target(company_);
};

TEST_F(AccessStore, ReadRulesApplyInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool store_fails;
    std::optional<std::string> key;  // when read
    std::string_view error = {};
  };
  const Case cases[] = {
      {"missing", std::nullopt, false, std::nullopt},
      {"store_unavailable", std::string(20, 'a'), true, std::nullopt, kSavedAccessUnreadable},
      {"empty", std::string(), false, std::nullopt, kSavedAccessInvalid},
      // Too long decides before the alphabet: 1,025 valid key bytes are still "not valid".
      {"bytes_1025", std::string(1025, 'a'), false, std::nullopt, kSavedAccessInvalid},
      {"not_utf8", std::string("abcdefgh\xff"), false, std::nullopt, kSavedAccessInvalid},
      {"bytes_7", std::string(7, 'a'), false, std::nullopt, kAccessKeyRefused},
      {"utf8_outside_alphabet", std::string("abcdefgh\xc3\xa9"), false, std::nullopt, kAccessKeyRefused},
      {"bytes_1024", std::string(1024, 'k'), false, std::string(1024, 'k')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCredentialStore store;
    if (c.stored) {
      store.put(target_, *c.stored);
    }
    store.fail(Operation::read, c.store_fails);
    auto result = read_company_access(store, company_);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      ASSERT_EQ(result->has_value(), c.key.has_value());
      if (c.key) {
        EXPECT_EQ((*result)->reveal(), *c.key);
      }
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
    // A read never deletes anything.
    EXPECT_EQ(store.stored(target_), c.stored);
  }
}

TEST_F(AccessStore, WriteChecksTheKeyBeforeTheStore) {
  auto refused = write_company_access(store_, company_, support::SecretString("bad key+"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kAccessKeyRefused);
  EXPECT_TRUE(store_.calls().empty());

  ASSERT_TRUE(write_company_access(store_, company_, support::SecretString("first-key-123")));
  ASSERT_TRUE(write_company_access(store_, address("https://company.example/elsewhere#/x"),
                                   support::SecretString("second-key-456")));
  EXPECT_EQ(store_.size(), 1u);
  EXPECT_EQ(store_.stored(target_), "second-key-456");
  EXPECT_EQ(store_.calls().back().label, kCredentialUserName);

  store_.fail(Operation::write);
  auto failed = write_company_access(store_, company_, support::SecretString("third-key-789"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kAccessNotSaved);
}

TEST_F(AccessStore, DeleteTreatsMissingAsDeleted) {
  EXPECT_TRUE(delete_company_access(store_, company_));
  store_.put(target_, "saved-key-123");
  EXPECT_TRUE(delete_company_access(store_, company_));
  EXPECT_FALSE(store_.stored(target_));
  store_.fail(Operation::remove);
  auto failed = delete_company_access(store_, company_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kSavedAccessNotDeleted);
}

TEST_F(AccessStore, APendingKeyIsTakenAtMostOnce) {
  PendingAccessSlot slot;
  auto none = take_pending_access(slot);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  **slot.lock() = support::SecretString("pending-key-1");
  auto taken = take_pending_access(slot);
  ASSERT_TRUE(taken && taken->has_value());
  EXPECT_EQ((*taken)->reveal(), "pending-key-1");
  auto again = take_pending_access(slot);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
  EXPECT_TRUE(store_.calls().empty());
}

TEST_F(AccessStore, ForgettingEmptiesTheSlot) {
  PendingAccessSlot slot;
  **slot.lock() = support::SecretString("pending-key-1");
  EXPECT_TRUE(empty_pending_access(slot));
  EXPECT_FALSE((**slot.lock()).has_value());
  EXPECT_TRUE(store_.calls().empty());
}

TEST_F(AccessStore, AnUnusableSlotAnswersItsText) {
  PendingAccessSlot slot;
  slot.poison_for_test();
  auto taken = take_pending_access(slot);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), kPendingNotRemembered);
  auto emptied = empty_pending_access(slot);
  ASSERT_FALSE(emptied);
  EXPECT_EQ(emptied.error(), kPendingNotForgotten);
}

}  // namespace
}  // namespace velkor_tarvo::connection
