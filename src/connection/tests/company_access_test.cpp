#include "connection/company_access.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "connection/access_store.hpp"
#include "connection/company_address.hpp"
#include "connection/device_link.hpp"
#include "eventually.hpp"
#include "fake_company/server.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::connection {
namespace {

using namespace std::chrono_literals;

class CompanyAccessService : public testing::Test {
 protected:
  void SetUp() override {
    CompanyConnectionOptions options;
    options.credentials = store_;
    options.runtime = runtime_;
    options.clock = &clock_;
    options.open_browser = [this](std::string_view address) -> std::expected<void, std::string> {
      opened_.emplace_back(address);
      return {};
    };
    options.computer_name = [] { return std::optional<std::string>("desk"); };
    options.data_folder = [this]() -> std::expected<std::filesystem::path, std::string> { return folder_; };
    company_ = std::make_shared<CompanyConnection>(std::move(options));
  }

  velkor_test::TempDir temp_{"company-access"};
  const std::filesystem::path folder_ = temp_.path();
  std::shared_ptr<platform::fake::FakeCredentialStore> store_ =
      std::make_shared<platform::fake::FakeCredentialStore>();
  support::runtime::ManualClock clock_;
  std::vector<std::string> opened_;
  std::shared_ptr<CompanyConnection> company_;
  // Last, so that a link a failed test left running is stopped and joined while everything it uses
  // still exists.
  std::shared_ptr<support::runtime::Runtime> runtime_ = std::make_shared<support::runtime::Runtime>();
};

TEST_F(CompanyAccessService, ConsoleAddressReadsTheFileEveryTime) {
  EXPECT_EQ(company_->console_address().value(), kDefaultConsoleAddress);
  std::ofstream(folder_ / "console-url") << "https://Company.example/c/";
  EXPECT_EQ(company_->console_address().value(), "https://company.example/c/");
}

TEST_F(CompanyAccessService, AddressesAreNormalisedBeforeUse) {
  EXPECT_EQ(company_->normalize_console_address("HTTPS://Company.example").value(),
            "https://company.example/");
  EXPECT_EQ(company_->normalize_console_address("company.example").error(), kAddressIncomplete);
  auto refused = company_->read_company_access("http://company.example/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kAddressRefused);
  EXPECT_TRUE(store_->calls().empty());
}

TEST_F(CompanyAccessService, CancelDeviceLinksStopsARunningLink) {
  auto server = fake_company::Server::start().value();
  auto link = runtime_->spawn([this, origin = server->origin()](std::stop_token stop) {
    return company_->link_device(origin, std::move(stop));
  });
  ASSERT_TRUE(clock_.wait_for_sleepers(1, velkor_test::scaled(velkor_test::kPatience)));
  ASSERT_EQ(opened_, std::vector<std::string>{server->origin() + "/link?code=WXYZ-2345"});
  company_->cancel_device_links();
  clock_.advance(10s);
  auto result = link.get().value();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kLinkCancelled);
  EXPECT_TRUE(server->requests_to("/hosted/auth/device/token").empty());
}

}  // namespace
}  // namespace velkor_tarvo::connection
