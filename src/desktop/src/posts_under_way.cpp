#include <algorithm>
#include <utility>

#include "bridge_context.hpp"
#include "desktop/relay_client.hpp"

namespace velkor_tarvo::desktop {
namespace {

void extend_deadline(PostsUnderWay& posts, std::chrono::steady_clock::time_point deadline) {
  posts.deadline = std::max(posts.deadline, deadline);
}

}  // namespace

std::optional<PostUnderWay> PostUnderWay::begin(const BridgeContext& context, std::string_view endpoint) {
  const auto timeout =
      relay_timeout(endpoint, context.options.timeout_room).value_or(std::chrono::milliseconds(0));
  const auto deadline = context.clock.now_monotonic() + timeout;
  auto posts = context.posts.lock_ignoring_poison();
  if (posts->ending) {
    return std::nullopt;
  }
  ++posts->count;
  extend_deadline(*posts, deadline);
  return PostUnderWay(context, timeout);
}

PostUnderWay::PostUnderWay(const BridgeContext& context, std::chrono::milliseconds timeout)
    : context_(&context), timeout_(timeout) {}

PostUnderWay::PostUnderWay(PostUnderWay&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), timeout_(other.timeout_) {}

PostUnderWay& PostUnderWay::operator=(PostUnderWay&& other) noexcept {
  if (this != &other) {
    release();
    context_ = std::exchange(other.context_, nullptr);
    timeout_ = other.timeout_;
  }
  return *this;
}

PostUnderWay::~PostUnderWay() {
  release();
}

void PostUnderWay::release() noexcept {
  if (context_ == nullptr) {
    return;
  }
  {
    auto posts = context_->posts.lock_ignoring_poison();
    --posts->count;
  }
  context_->posts_changed.notify_all();
  context_ = nullptr;
}

void PostUnderWay::sending() const {
  if (context_ == nullptr) {
    return;
  }
  // Work done before the post (a driver session closed first) does not eat into its time-out.
  const auto deadline = context_->clock.now_monotonic() + timeout_;
  auto posts = context_->posts.lock_ignoring_poison();
  extend_deadline(*posts, deadline);
}

void close_for_exit(const BridgeContext& context) {
  context.posts.lock_ignoring_poison()->closed = true;
}

void stop_posting(const BridgeContext& context) {
  context.posts.lock_ignoring_poison()->ending = true;
}

void wait_for_posts(const BridgeContext& context) {
  auto posts = context.posts.lock_ignoring_poison();
  // In steps, so that the deadline is read on the bridge's clock.
  while (posts->count > 0) {
    const auto now = context.clock.now_monotonic();
    if (now >= posts->deadline) {
      return;
    }
    const auto step = std::min<std::chrono::nanoseconds>(kWaitStep, posts->deadline - now);
    (void)posts.wait_until(context.posts_changed, {}, std::chrono::steady_clock::now() + step,
                           [&] { return posts->count == 0; });
  }
}

}  // namespace velkor_tarvo::desktop
