#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "native/delivery.hpp"
#include "native/texts.hpp"
#include "support/crypto.hpp"
#include "workspace/texts.hpp"
#include "workspace_fixture.hpp"

namespace velkor_tarvo::workspace {
namespace {

using platform::ChooserAnswer;
using platform::ChooserOutcome;

class DeliveriesTest : public WorkspaceFixture {
 protected:
  // Starts a save and waits until its dialog is open on the notch.
  std::future<services::Answer<std::string>> start_save(std::vector<std::uint8_t> bytes) {
    auto pending = std::async(std::launch::async, [this, bytes = std::move(bytes)]() mutable {
      return service_->workspace_save(caller(), std::string(kNonce), "report.txt", std::move(bytes), {});
    });
    EXPECT_TRUE(app_->run_until([&] { return app_->chooser("notch").has_value(); }));
    return pending;
  }

  services::Answer<std::string> finish(std::future<services::Answer<std::string>>& pending,
                                       ChooserAnswer answer) {
    EXPECT_TRUE(app_->answer_chooser("notch", std::move(answer)));
    return serve_main_until(pending);
  }

  // Every file the folder holds, temporary ones included.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  velkor_test::TempDir target_{"ws-save"};
};

TEST_F(DeliveriesTest, ASaveWritesTheChosenFileWithTheUsersMode) {
  open_console();
  const std::vector<std::uint8_t> bytes(native::kMaxDeliveryBytes, 'd');
  auto pending = start_save(bytes);
  EXPECT_EQ(app_->chooser("notch")->title, native::kSaveDialogTitle);
  EXPECT_EQ(app_->chooser("notch")->default_name, "report.txt");
  const auto destination = target_ / "report.txt";
  auto saved = finish(pending, ChooserAnswer{ChooserOutcome::chosen, destination});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "saved");
  EXPECT_EQ(std::filesystem::file_size(destination), bytes.size());
  const auto mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(destination.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(files(), std::vector<std::string>{"report.txt"});
}

TEST_F(DeliveriesTest, ACancelledDialogOrConnectionWritesNothing) {
  open_console();
  auto cancelled = start_save({1, 2, 3});
  EXPECT_EQ(finish(cancelled, ChooserAnswer{ChooserOutcome::cancelled, {}}).value(), "cancelled");

  // The connection cancelled while the dialog is open: the chosen path is never written.
  auto chosen = start_save({1, 2, 3});
  cancel_connection();
  EXPECT_EQ(finish(chosen, ChooserAnswer{ChooserOutcome::chosen, target_ / "late.txt"}).error(),
            kConnectionCancelled);

  // A new console opened while the dialog is open: the same.
  open_console();
  auto reopened = start_save({1, 2, 3});
  open_console();
  EXPECT_EQ(finish(reopened, ChooserAnswer{ChooserOutcome::chosen, target_ / "late.txt"}).error(),
            kConnectionCancelled);

  // A dialog the user closed is answered as such, even when the connection was cancelled meanwhile:
  // nothing was to be written either way.
  auto closing = start_save({1, 2, 3});
  cancel_connection();
  const auto closed = finish(closing, ChooserAnswer{ChooserOutcome::cancelled, {}});
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(*closed, "cancelled");
  EXPECT_TRUE(files().empty());
}

TEST_F(DeliveriesTest, RefusalsBeforeAnyDialogOpens) {
  const auto save = [&](std::string nonce, std::string name, std::vector<std::uint8_t> bytes) {
    return service_->workspace_save(caller(), std::move(nonce), std::move(name), std::move(bytes), {});
  };
  EXPECT_EQ(save(std::string(kNonce), "a.txt", {1}).error(), kConnectCompanyFirst);
  open_console(false);
  EXPECT_EQ(save(std::string(kNonce), "a.txt", {1}).error(), kConnectionCancelled);  // before the handshake
  open_console();
  EXPECT_EQ(save("other", "a.txt", {1}).error(), kConnectionCancelled);
  EXPECT_EQ(save(std::string(kNonce), "..", {1}).error(), native::kDeliveryRefused);
  EXPECT_EQ(save(std::string(kNonce), "a.txt", {}).error(), native::kDeliveryRefused);
  EXPECT_EQ(
      save(std::string(kNonce), "a.txt", std::vector<std::uint8_t>(native::kMaxDeliveryBytes + 1, 1)).error(),
      native::kDeliveryRefused);
  EXPECT_FALSE(app_->chooser("notch").has_value());
}

TEST_F(DeliveriesTest, ShareChecksTheTextThenAnswersThatLinuxCannotShare) {
  const std::string text = "informe listo";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const auto digest = support::crypto::sha256_hex(text);
  const auto share = [&](std::string nonce, std::vector<std::uint8_t> content, std::string sha256) {
    return while_serving_main([&] {
      return service_->workspace_share(caller(), std::move(nonce), "nota.txt", std::move(content),
                                       std::move(sha256), {});
    });
  };
  open_console(false);
  EXPECT_EQ(share(std::string(kNonce), bytes, digest).error(), kConnectionCancelled);
  open_console();
  EXPECT_EQ(share(std::string(kNonce), bytes, digest).error(), native::kShareUnavailable);
  std::string upper = digest;
  for (auto& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(share(std::string(kNonce), bytes, upper).error(), native::kDeliveryChanged);
}

}  // namespace
}  // namespace velkor_tarvo::workspace
