#include "ovro_driver_core/authorization.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core_doubles.hpp"
#include "eventually.hpp"
#include "ovro_driver_core/capture_scope.hpp"
#include "ovro_driver_core/runtime_shutdown.hpp"
#include "ovro_driver_core/session.hpp"

namespace ovro_driver_core {
namespace {

using namespace std::chrono_literals;
using testing::bind_context;
using testing::FakeManifest;
using testing::open_config;
using E = SessionAuthorizationError;
using M = SessionPermissionMode;

struct BindCase {
  const char* name;
  // Adjusts the registry's configuration, then the bind's inputs; each case also breaks later checks
  // so that the order shows.
  std::function<void(SessionAuthorizationConfig&)> configure;
  std::function<void(SessionAuthorizationRegistry&, TrustedHostLease&, ActionConnection&,
                     AuthorizationBindRequest&)>
      prepare;
  E expected;
};

AuthorizationBindRequest good_request() {
  return {.public_session = "pub",
          .transport_session = "direct-pub",
          .session_ttl = 1h,
          .idle_ttl = 10min,
          .capability_manifest = nullptr,
          .permission_mode = M::standard};
}

void nothing(SessionAuthorizationConfig&) {}

TEST(AuthorizationBind, ErrorsComeInCheckOrder) {
  const std::vector<BindCase> cases = {
      {"delegation off", [](auto& c) { c.per_session_delegation = false; },
       [](auto&, auto& lease, auto&, auto& r) {
         lease.runtime_generation = support::uuid::v4_bytes();
         r.session_ttl = 0s;
       },
       E::delegation_disabled},
      {"lease of another generation", nothing,
       [](auto&, auto& lease, auto& connection, auto& r) {
         lease.runtime_generation = support::uuid::v4_bytes();
         connection.lease_id = support::uuid::v4_bytes();
         r.permission_mode = M::unrestricted;
       },
       E::other_generation},
      {"connection of another generation", nothing,
       [](auto&, auto&, auto& connection, auto&) {
         connection.runtime_generation = support::uuid::v4_bytes();
         connection.lease_id = support::uuid::v4_bytes();
       },
       E::other_generation},
      {"connection of another lease", [](auto& c) { c.allowed_modes.clear(); },
       [](auto&, auto&, auto& connection, auto&) { connection.lease_id = support::uuid::v4_bytes(); },
       E::connection_not_owned},
      {"no allowed modes", [](auto& c) { c.allowed_modes.clear(); },
       [](auto&, auto&, auto&, auto& r) { r.session_ttl = 0s; }, E::mode_above_ceiling},
      {"unrestricted not allowed, even with risk acceptance",
       [](auto& c) { c.allowed_modes = {M::standard}; },
       [](auto&, auto&, auto&, auto& r) { r.permission_mode = M::unrestricted; }, E::mode_above_ceiling},
      {"unrestricted without risk acceptance", [](auto& c) { c.trusted_risk_acceptance = false; },
       [](auto&, auto&, auto&, auto& r) {
         r.permission_mode = M::unrestricted;
         r.idle_ttl = 0s;
       },
       E::unrestricted_without_risk_acceptance},
      {"zero session TTL", nothing,
       [](auto&, auto&, auto&, auto& r) {
         r.session_ttl = 0s;
         r.permission_mode = M::bounded;
       },
       E::ttl_invalid},
      {"zero idle TTL", nothing, [](auto&, auto&, auto&, auto& r) { r.idle_ttl = 0s; }, E::ttl_invalid},
      {"no session ceiling", [](auto& c) { c.session_ttl_ceiling.reset(); },
       [](auto&, auto&, auto&, auto&) {}, E::ttl_invalid},
      {"no idle ceiling", [](auto& c) { c.idle_ttl_ceiling.reset(); }, [](auto&, auto&, auto&, auto&) {},
       E::ttl_invalid},
      {"idle longer than session", nothing,
       [](auto&, auto&, auto&, auto& r) {
         r.session_ttl = 5min;
         r.idle_ttl = 6min;
       },
       E::ttl_invalid},
      {"bounded without manifest", nothing,
       [](auto&, auto&, auto&, auto& r) { r.permission_mode = M::bounded; }, E::bounded_without_manifest},
      {"bounded manifest without idle timeout", nothing,
       [](auto&, auto&, auto&, auto& r) {
         auto manifest = std::make_shared<FakeManifest>();
         manifest->idle_timeout = false;
         r.capability_manifest = manifest;
         r.permission_mode = M::bounded;
       },
       E::manifest_invalid_for_mode},
      {"expired manifest in standard mode", nothing,
       [](auto&, auto&, auto&, auto& r) {
         auto manifest = std::make_shared<FakeManifest>();
         manifest->lifetime_failure = "capability manifest expired";
         r.capability_manifest = manifest;
       },
       E::manifest_invalid_for_mode},
      {"connection already bound", nothing,
       [](auto& registry, auto& lease, auto& connection, auto& r) {
         AuthorizationBindRequest first = r;
         first.public_session = "other";
         first.transport_session = "direct-other";
         ASSERT_TRUE(registry.bind(lease, connection, first));
       },
       E::connection_already_bound},
      {"public session bound elsewhere", nothing,
       [](auto& registry, auto&, auto&, auto& r) {
         auto [lease, connection] = registry.new_trusted_host_lease();
         AuthorizationBindRequest first = r;
         first.transport_session = "direct-elsewhere";
         ASSERT_TRUE(registry.bind(lease, connection, first));
       },
       E::session_already_bound},
      {"transport session bound elsewhere", nothing,
       [](auto& registry, auto&, auto&, auto& r) {
         auto [lease, connection] = registry.new_trusted_host_lease();
         AuthorizationBindRequest first = r;
         first.public_session = "elsewhere";
         ASSERT_TRUE(registry.bind(lease, connection, first));
       },
       E::session_already_bound},
  };
  for (const BindCase& c : cases) {
    SessionAuthorizationConfig config = open_config();
    c.configure(config);
    SessionAuthorizationRegistry registry(config);
    auto [lease, connection] = registry.new_trusted_host_lease();
    AuthorizationBindRequest request = good_request();
    c.prepare(registry, lease, connection, request);
    auto result = registry.bind(lease, connection, request);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

TEST(AuthorizationBind, TtlAtTheCeilingIsAcceptedAndOneSecondMoreIsNot) {
  SessionAuthorizationConfig config = open_config();
  config.session_ttl_ceiling = 2h;
  config.idle_ttl_ceiling = 2h;
  const struct {
    std::chrono::nanoseconds session;
    std::chrono::nanoseconds idle;
    bool accepted;
  } rows[] = {{2h, 2h, true}, {2h + 1s, 2h, false}, {2h, 2h + 1s, false}, {1h, 1h, true}};
  for (const auto& row : rows) {
    SessionAuthorizationRegistry registry(config);
    auto [lease, connection] = registry.new_trusted_host_lease();
    AuthorizationBindRequest request = good_request();
    request.session_ttl = row.session;
    request.idle_ttl = row.idle;
    auto result = registry.bind(lease, connection, request);
    EXPECT_EQ(result.has_value(), row.accepted);
    if (!row.accepted) {
      EXPECT_EQ(result.error(), E::ttl_invalid);
    }
  }
}

TEST(AuthorizationMessages, EveryVariantHasItsText) {
  const std::pair<E, const char*> rows[] = {
      {E::runtime_closed, "the owning runtime is not accepting new sessions"},
      {E::delegation_disabled, "trusted per-session mode delegation is not enabled for this daemon"},
      {E::mode_above_ceiling, "the requested session mode is outside the daemon authorization ceiling"},
      {E::unrestricted_without_risk_acceptance,
       "unrestricted session mode lacks trusted launch-time risk acceptance"},
      {E::other_generation, "the trusted host or action connection belongs to another daemon generation"},
      {E::connection_not_owned, "the action connection is not owned by this trusted host lease"},
      {E::connection_already_bound, "the action connection already has an authorization context"},
      {E::session_already_bound,
       "the public or transport session is already bound to a live authorization context"},
      {E::no_live_context, "the action connection has no live authorization context"},
      {E::session_mismatch, "the public or transport session does not match the bound authorization context"},
      {E::expired, "the authorization context expired"},
      {E::ttl_invalid, "session and idle TTLs must be non-zero and within the daemon ceiling"},
      {E::bounded_without_manifest, "bounded mode requires an immutable capability manifest"},
      {E::manifest_unexpected, "the capability manifest is unexpected"},
      {E::manifest_invalid_for_mode, "the capability manifest is invalid for the selected permission mode"},
  };
  for (const auto& [error, text] : rows) {
    EXPECT_EQ(session_authorization_error_message(error), text);
  }
}

class Contexts : public ::testing::Test {
 protected:
  support::runtime::ManualClock clock{std::chrono::system_clock::time_point(1'700'000'000'000ms)};
  SessionAuthorizationRegistry registry{open_config(), clock};
};

TEST_F(Contexts, AttachErrorsInCheckOrder) {
  auto bound = bind_context(registry, "pub");
  ASSERT_TRUE(bound);

  ActionConnection foreign = bound->connection;
  foreign.runtime_generation = support::uuid::v4_bytes();
  EXPECT_EQ(registry.attach(foreign, "pub", "direct-pub").error(), E::other_generation);

  auto [lease, unbound] = registry.new_trusted_host_lease();
  EXPECT_EQ(registry.attach(unbound, "pub", "direct-pub").error(), E::no_live_context);

  EXPECT_EQ(registry.attach(bound->connection, "pub", "direct-other").error(), E::session_mismatch);
  EXPECT_EQ(registry.attach(bound->connection, "pub", "direct-pub").value(), bound->context);

  clock.advance(1h);
  EXPECT_EQ(registry.attach(bound->connection, "pub", "direct-pub").error(), E::expired);
  EXPECT_EQ(registry.attach(bound->connection, "pub", "direct-pub").error(), E::no_live_context);
}

TEST_F(Contexts, BindFieldsComeFromTheRequestTheRegistryAndTheClocks) {
  auto bound = bind_context(registry, "pub", M::standard, nullptr, 90min, 10min);
  ASSERT_TRUE(bound);
  const auto& f = bound->context->fields();
  EXPECT_EQ(f.expires_at_unix_ms, 1'700'000'000'000u + 90u * 60'000u);
  EXPECT_EQ(f.absolute_expiry, clock.now_monotonic() + 90min);
  EXPECT_EQ(f.public_session, "pub");
  EXPECT_EQ(f.transport_session, "direct-pub");
  EXPECT_TRUE(f.lease_owned);
  EXPECT_TRUE(f.idle_ttl_applies_to_sessions);
  EXPECT_EQ(f.lease_id, bound->lease.lease_id);
  const std::string key = authorization_context_key(*bound->context);
  EXPECT_EQ(key, support::uuid::format_simple(registry.config().runtime_generation));
  EXPECT_EQ(runtime_namespaced_session_key(*bound->context, "alpha"), "__ovro_runtime_" + key + ":alpha");
}

TEST_F(Contexts, IdleExpiryOnAManualClock) {
  auto bound = bind_context(registry, "pub", M::standard, nullptr, 1h, 10min);
  ASSERT_TRUE(bound);
  const AuthorizationContext& context = *bound->context;
  clock.advance(9min);
  EXPECT_EQ(check_authorization_context_live(context), std::nullopt);
  clock.advance(9min);  // the live check above was activity
  EXPECT_EQ(check_authorization_context_live(context), std::nullopt);
  clock.advance(10min);  // exactly one idle TTL: the expired test comes first
  EXPECT_EQ(check_authorization_context_live(context), "authorization context expired");
  EXPECT_TRUE(context.idle_expired_flag());
  EXPECT_TRUE(authorization_context_expired(context));
  EXPECT_FALSE(authorization_context_revoked(context));
  // A fresh bind for the same sessions purges the idle one first.
  EXPECT_TRUE(bind_context(registry, "pub"));
}

TEST_F(Contexts, ExpiredContextIsPurgedByTheNextBindForItsSession) {
  auto first = bind_context(registry, "pub", M::standard, nullptr, 30min, 10min);
  ASSERT_TRUE(first);
  auto [lease, connection] = registry.new_trusted_host_lease();
  AuthorizationBindRequest again = good_request();
  EXPECT_EQ(registry.bind(lease, connection, again).error(), E::session_already_bound);
  clock.advance(5min);
  EXPECT_EQ(first->context->check_live(), std::nullopt);
  clock.advance(25min);
  EXPECT_TRUE(registry.bind(lease, connection, again));
  EXPECT_TRUE(first->context->revoked());
}

TEST_F(Contexts, RevokeAllThenAttachIsRefusedAndHoldersSeeTheRevocation) {
  auto a = bind_context(registry, "a");
  auto b = bind_context(registry, "b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(revoke_all_authorization_contexts(registry), 2u);
  EXPECT_EQ(attach_action_connection(registry, a->connection, "a", "direct-a").error(), E::no_live_context);
  EXPECT_TRUE(authorization_context_revoked(*b->context));
  EXPECT_EQ(check_authorization_context_live(*b->context), "authorization context expired");
  EXPECT_EQ(registry.size(), 0u);
}

TEST_F(Contexts, RevokeOneAndRemoveALeaseTouchOnlyTheirOwn) {
  auto a = bind_context(registry, "a");
  auto b = bind_context(registry, "b");
  ASSERT_TRUE(a && b);
  ActionConnection foreign = a->connection;
  foreign.runtime_generation = support::uuid::v4_bytes();
  EXPECT_FALSE(revoke_connection_authorization(registry, foreign));
  EXPECT_TRUE(revoke_connection_authorization(registry, a->connection));
  EXPECT_FALSE(revoke_connection_authorization(registry, a->connection));
  EXPECT_TRUE(a->context->revoked());
  EXPECT_FALSE(b->context->revoked());
  TrustedHostLease foreign_lease = b->lease;
  foreign_lease.runtime_generation = support::uuid::v4_bytes();
  EXPECT_EQ(remove_connection_authorizations(registry, foreign_lease), 0u);
  EXPECT_EQ(remove_connection_authorizations(registry, b->lease), 1u);
  EXPECT_TRUE(b->context->revoked());
}

TEST_F(Contexts, ManifestLifetimeAndTouchJoinTheLiveCheck) {
  auto manifest = std::make_shared<FakeManifest>();
  auto bound = bind_context(registry, "pub", M::bounded, manifest);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->context->check_live(), std::nullopt);
  EXPECT_EQ(manifest->touches, 1);
  manifest->touch_failure = "capability manifest idle timeout exceeded";
  EXPECT_EQ(bound->context->check_live(), "capability manifest idle timeout exceeded");
  manifest->lifetime_failure = "capability manifest expired";
  EXPECT_EQ(bound->context->check_live(), "capability manifest expired");
}

class Shutdown : public ::testing::Test {
 protected:
  support::runtime::ManualClock clock;
  SessionRegistry sessions{clock};
  std::shared_ptr<SessionAuthorizationRegistry> registry =
      std::make_shared<SessionAuthorizationRegistry>(open_config(), clock);

  std::shared_ptr<DriverRuntimeShutdown> runtime() {
    auto own = bind_context(*registry, "runtime-own");
    auto handle = std::make_shared<DriverRuntimeShutdown>();
    handle->registry = registry;
    handle->own_context = own->context;
    handle->sessions = &sessions;
    return handle;
  }

  SessionAdmissionRequest call(const DriverRuntimeShutdown& handle, std::string label) {
    SessionAdmissionRequest request;
    request.key = runtime_namespaced_session_key(*handle.own_context, label);
    request.transport_session_id = "direct-1";
    return request;
  }
};

TEST_F(Shutdown, EndsAndForgetsTheNamespaceAndFinalizesOnce) {
  auto handle = runtime();
  int finalized = 0;
  int joined = 0;
  handle->finalize_recording = [&] { ++finalized; };
  handle->join_runtime_thread = [&] { ++joined; };
  const std::string runtime_key = authorization_context_key(*handle->own_context);
  sessions.suspend_runtime(runtime_key);
  auto in_flight = sessions.admit_session_call(call(*handle, "busy"));
  { auto idle = sessions.admit_session_call(call(*handle, "idle")); }
  SessionAdmissionRequest outside = call(*handle, "x");
  outside.key = "__ovro_runtime_" + std::string(32, '0') + ":x";
  { auto other = sessions.admit_session_call(outside); }

  shutdown_driver_runtime(handle).wait();
  EXPECT_TRUE(handle->closed->load());
  EXPECT_TRUE(handle->own_context->revoked());
  EXPECT_FALSE(sessions.is_session_ended(call(*handle, "idle").key));  // ended, then forgotten
  EXPECT_FALSE(sessions.session_record(call(*handle, "idle").key));
  EXPECT_TRUE(sessions.session_record(call(*handle, "busy").key)->lifecycle.ending);
  EXPECT_TRUE(sessions.session_record(outside.key));
  EXPECT_FALSE(sessions.is_runtime_suspended(runtime_key));

  in_flight->release();
  EXPECT_TRUE(sessions.is_session_ended(call(*handle, "busy").key));
  shutdown_driver_runtime(handle).wait();
  EXPECT_FALSE(sessions.is_session_ended(call(*handle, "busy").key));
  EXPECT_EQ(finalized, 1);
  EXPECT_EQ(joined, 2);
}

class CountingSnapshots final : public SnapshotStore {
 public:
  std::atomic<int> releases{0};
  std::size_t release() override { return static_cast<std::size_t>(++releases); }
};

// The process-wide tables are what the core itself consults on every call: nothing of an ended session
// or a shut-down runtime may stay in them.
TEST_F(Shutdown, SessionEndAndShutdownEmptyTheCaptureScopeAndSnapshotTables) {
  auto handle = runtime();
  const std::string ended = call(*handle, "ended").key;
  const std::string kept = call(*handle, "kept").key;
  const std::string runtime_key = authorization_context_key(*handle->own_context);
  capture_scope_table().set(ended, {.capture_scope = CaptureScope::desktop});
  capture_scope_table().set(kept, {.capture_scope = CaptureScope::window});
  auto snapshots = std::make_shared<CountingSnapshots>();
  snapshot_registry().register_store(runtime_key, snapshots);

  { auto lease = sessions.admit_session_call(call(*handle, "ended")); }
  sessions.end_driver_session(ended, SessionEndReason::runtime_shutdown);
  ASSERT_TRUE(sessions.is_session_ended(ended));
  EXPECT_FALSE(capture_scope_for_session(ended));
  EXPECT_TRUE(capture_scope_for_session(kept));
  EXPECT_EQ(snapshots->releases, 0);

  shutdown_driver_runtime(handle).wait();
  EXPECT_FALSE(capture_scope_for_session(kept));
  EXPECT_EQ(snapshots->releases, 1);
  EXPECT_EQ(forget_session_snapshots(runtime_key), std::nullopt);
}

TEST_F(Shutdown, FromTheRuntimeThreadTheJoinMovesToAnotherThread) {
  auto handle = runtime();
  std::thread::id runtime_thread_id;
  std::thread runtime_thread;
  std::atomic<bool> joined_self{false};
  handle->on_runtime_thread = [&] { return std::this_thread::get_id() == runtime_thread_id; };
  handle->join_runtime_thread = [&] {
    if (std::this_thread::get_id() == runtime_thread_id) {
      joined_self = true;
      return;
    }
    runtime_thread.join();
  };
  std::promise<std::shared_future<void>> handed;
  std::promise<void> started;
  auto started_future = started.get_future();
  runtime_thread = std::thread([&] {
    started_future.wait();
    // The last handle drops inside a call, which then goes on and touches its session once more.
    handed.set_value(shutdown_driver_runtime(handle));
    auto late = sessions.admit_session_call(call(*handle, "late"));
    ASSERT_TRUE(late);
  });
  runtime_thread_id = runtime_thread.get_id();
  started.set_value();
  auto handed_future = handed.get_future();
  // Bounded only so that a hang fails instead of blocking the run.
  ASSERT_EQ(velkor_test::wait_ready(handed_future, velkor_test::kPatience), std::future_status::ready);
  std::shared_future<void> done = handed_future.get();
  ASSERT_EQ(velkor_test::wait_ready(done, velkor_test::kPatience), std::future_status::ready);
  EXPECT_FALSE(joined_self);
  EXPECT_FALSE(sessions.session_record(call(*handle, "late").key));
  EXPECT_FALSE(sessions.is_session_ended(call(*handle, "late").key));
}

}  // namespace
}  // namespace ovro_driver_core
