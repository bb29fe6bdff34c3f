// The history's cost on the tool-call path: one input action recorded as its start and completion
// events (pseudonym from the cached key, envelope, validation with its privacy guard, numbering and a
// non-blocking send), beside building the same two envelopes alone.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "ovro_driver_core/history_recorder.hpp"
#include "ovro_driver_core/history_validation.hpp"
#include "spread.hpp"

namespace {

namespace core = ovro_driver_core;

void check(bool property) {
  if (!property) {
    std::abort();
  }
}

core::ActionRecord confirmed_click() {
  core::ActionRecord record;
  record.effect = core::ActionEffect::confirmed;
  record.transport = core::ActionTransport::windows_uia_invoke;
  record.actual_delivery = core::ActionDeliveryMode::background;
  record.delivered_count = 1;
  record.evidence = {{core::ActionRecordEvidenceKind::accessibility_readback, "pressed"}};
  return record;
}

void BM_RecordActionPair(benchmark::State& state) {
  auto channel = std::make_shared<core::HistoryWriterChannel>(4);
  core::HistoryRecorderConfig config;
  config.platform = "linux";
  config.source_id = "00112233445566778899aabbccddeeff";
  config.key_provider =
      [](std::string_view) -> std::expected<core::HistoryKeyMaterial, core::HistoryHealthCategory> {
    return core::HistoryKeyMaterial{{}, support::SecretString(std::string(32, 'k'))};
  };
  config.writer.channel = channel;
  core::HistoryRecorder recorder(std::move(config));
  const auto record = std::optional(confirmed_click());
  const auto arguments = support::json::Value{{"session", "agent-1"}, {"pid", 4321}, {"element_token", "e7"}};
  std::uint64_t delivered = 0;
  for (auto _ : state) {
    auto pending = recorder.record_action_started("click", arguments, std::nullopt);
    recorder.record_action_completed(std::move(*pending), record, false);
    while (auto message = channel->try_recv()) {
      benchmark::DoNotOptimize(message);
      ++delivered;
    }
  }
  check(delivered == 2 * static_cast<std::uint64_t>(state.iterations()));
  check(recorder.dropped_total() == 0);
  state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
}
BENCHMARK(BM_RecordActionPair)->Apply(velkor_bench::spread);

void BM_EnvelopesOnly(benchmark::State& state) {
  const core::HistoryEnvelopeSource source{"linux", "00112233445566778899aabbccddeeff"};
  for (auto _ : state) {
    const auto id = core::history_action_id();
    auto started =
        core::build_history_envelope(source, core::kHistoryTypeActionStarted, "action/" + id, std::nullopt,
                                     id, "input.pointer.click", core::HistoryActionStartedPayload{});
    auto completed = core::build_history_envelope(
        source, core::kHistoryTypeActionCompleted, "action/" + id, std::nullopt, id, "input.pointer.click",
        core::HistoryActionCompletedPayload{
            "confirmed", "accessibility", "background", 1, {"accessibility_readback"}});
    check(started.id.size() == 32 && completed.data.action_id == started.data.action_id);
    benchmark::DoNotOptimize(completed);
  }
  state.SetItemsProcessed(2 * static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EnvelopesOnly)->Apply(velkor_bench::spread);

}  // namespace

BENCHMARK_MAIN();
