#include "native/share.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "native/texts.hpp"
#include "platform/fake/fake_app.hpp"
#include "support/crypto.hpp"

namespace velkor_tarvo::native {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(PrepareShareText, ChecksInTheirOrder) {
  const std::string hello = "hola, mundo";
  const std::string digest = support::crypto::sha256_hex(hello);
  std::string upper = digest;
  for (auto& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const std::string with_nul("a\0b", 3);
  const std::string bad_utf8 = "\xc3\x28";
  struct Case {
    std::string name;
    std::string bytes;
    std::string sha256;
    std::string_view error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"nota.txt", hello, digest, ""},
      {"nota.txt", "", support::crypto::sha256_hex(""), kDeliveryRefused},  // before the digest
      {"a/b", hello, "nonsense", kDeliveryRefused},
      {"nota.txt", hello, upper, kDeliveryChanged},
      {"nota.txt", hello, digest.substr(1), kDeliveryChanged},
      {"nota.txt", hello, digest + "0", kDeliveryChanged},
      {"nota.txt", hello, support::crypto::sha256_hex("otra"), kDeliveryChanged},
      {"nota.txt", with_nul, support::crypto::sha256_hex(with_nul), kShareNotText},
      {"nota.txt", bad_utf8, support::crypto::sha256_hex(bad_utf8), kShareNotText},
  };
  for (const auto& c : cases) {
    auto result = prepare_share_text(c.name, bytes_of(c.bytes), c.sha256);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(*result, c.bytes);
    } else {
      ASSERT_FALSE(result) << c.name << " " << c.sha256;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(SystemShare, LinuxAnswersUnavailableAndTheOutcomeMapsInOrder) {
  auto app = std::make_shared<platform::fake::FakeApp>(platform::AppOptions{});
  const NativeSide native([app] { return app.get(); });
  auto shared = share_text_with_system(*app, "texto");
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error(), kShareUnavailable);
  EXPECT_EQ(finish_system_share(shared, true, native).error(), kShareUnavailable);

  EXPECT_EQ(*finish_system_share(true, true, native), ShareOutcome::opened);
  EXPECT_EQ(*finish_system_share(false, true, native), ShareOutcome::cancelled);
  EXPECT_EQ(finish_system_share(true, false, native).error(), kConnectionCancelled);
  app->exit(0);
  app->run();
  EXPECT_EQ(finish_system_share(true, true, native).error(), kShareClosed);

  EXPECT_EQ(serialize_share_outcome(ShareOutcome::opened), "\"opened\"");
  EXPECT_EQ(serialize_share_outcome(ShareOutcome::cancelled), "\"cancelled\"");
}

// The task side: the share runs on the main thread; a wait stopped before the answer, and a main thread
// that does not take the share, each have their own text.
TEST(SystemShare, ATaskAwaitsTheShareOnTheMainThread) {
  auto app = std::make_shared<platform::fake::FakeApp>(platform::AppOptions{});
  const NativeSide native([app] { return app.get(); });
  auto pending = std::async(std::launch::async, [&] { return native.share_text("texto", {}); });
  // This thread serves as the main thread until the task has its answer.
  while (pending.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    app->run_pending();
  }
  EXPECT_EQ(pending.get().error(), kShareUnavailable);

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(native.share_text("texto", stopped.get_token()).error(), kShareClosed);

  app->exit(0);
  app->run();
  EXPECT_EQ(native.share_text("texto", {}).error(), kShareNotOpened);
  EXPECT_EQ(NativeSide([] { return static_cast<platform::App*>(nullptr); }).share_text("texto", {}).error(),
            kShareNotOpened);
}

}  // namespace
}  // namespace velkor_tarvo::native
