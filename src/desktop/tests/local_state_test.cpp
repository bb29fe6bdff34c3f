#include <gtest/gtest.h>

#include "bridge_context.hpp"
#include "relay_fixtures.hpp"

namespace velkor_tarvo::desktop {
namespace {

TEST(DesktopState, SnapshotsAdvanceTheRevisionAndNameThePendingRequestFirst) {
  local_state::LocalRecord record;
  auto pairing = std::make_shared<DesktopPairing>();
  pairing->pair = testing::sample_pair();
  record.pairing = pairing;
  record.session = "ss-paired";
  EXPECT_EQ(desktop_state_snapshot(record, false).revision, 1U);
  auto paired = desktop_state_snapshot(record, false);
  EXPECT_EQ(paired.revision, 2U);
  EXPECT_EQ(paired.company, "Acme");
  EXPECT_EQ(paired.session, "ss-paired");
  EXPECT_FALSE(paired.awaiting);

  record.pending_authorization = AuthorizationRequest{"https://other", "Other", "wk-o", "ss-o"};
  auto pending = desktop_state_snapshot(record, false);
  EXPECT_EQ(pending.company, "Other");
  EXPECT_TRUE(pending.awaiting);
  EXPECT_FALSE(desktop_state_snapshot(record, true).awaiting) << "an active state never awaits";

  record.revision = UINT64_MAX;
  EXPECT_EQ(desktop_state_snapshot(record, false).revision, UINT64_MAX) << "the revision saturates";
}

TEST(DesktopState, TheEventJsonKeepsItsOrderAndEscapesWhatCouldBreakTheScript) {
  DesktopStateSnapshot state;
  state.company = "a\"b\\c\n</script>";
  state.revision = 7;
  EXPECT_EQ(desktop_state_json(state),
            R"({"active":false,"awaiting":false,"origin":"","revision":7,"company":"a\"b\\c\n</script>",)"
            R"("worker":"","session":""})");
}

}  // namespace
}  // namespace velkor_tarvo::desktop
