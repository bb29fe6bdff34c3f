#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/updater.hpp"

namespace {

TEST(UpdaterService, HoldsTheKeyAndPassesEachBuilderThroughTheLatestCallback) {
  platform::UpdaterService service(platform::UpdaterSettings{"dW50cnVzdGVkIGNvbW1lbnQ="});
  EXPECT_EQ(service.public_key(), "dW50cnVzdGVkIGNvbW1lbnQ=");
  EXPECT_TRUE(service.client_builder().follow_redirects);

  int calls = 0;
  service.set_client_configuration([&calls](platform::UpdaterClientBuilder builder) {
    ++calls;
    builder.follow_redirects = false;
    return builder;
  });
  EXPECT_FALSE(service.client_builder().follow_redirects);
  EXPECT_FALSE(service.client_builder().follow_redirects);
  EXPECT_EQ(calls, 2);

  service.set_client_configuration({});
  EXPECT_TRUE(service.client_builder().follow_redirects);
  EXPECT_EQ(calls, 2);
}

TEST(UpdaterService, ACallbackMayReplaceItselfWhileTheServiceUsesIt) {
  platform::UpdaterService service(platform::UpdaterSettings{"key"});
  service.set_client_configuration([&service](platform::UpdaterClientBuilder builder) {
    service.set_client_configuration({});
    builder.follow_redirects = false;
    return builder;
  });
  EXPECT_FALSE(service.client_builder().follow_redirects);
  EXPECT_TRUE(service.client_builder().follow_redirects);
}

TEST(UpdaterService, SettingAndUsingTheCallbackFromSeveralThreadsIsSafe) {
  platform::UpdaterService service(platform::UpdaterSettings{"key"});
  const auto never = [](platform::UpdaterClientBuilder builder) {
    builder.follow_redirects = false;
    return builder;
  };
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      service.set_client_configuration(i % 2 == 0 ? platform::UpdaterClientConfiguration(never) : nullptr);
    }
    service.set_client_configuration(never);
    stop = true;
  });
  while (!stop) {
    (void)service.client_builder();
  }
  writer.join();
  EXPECT_FALSE(service.client_builder().follow_redirects);
}

}  // namespace
