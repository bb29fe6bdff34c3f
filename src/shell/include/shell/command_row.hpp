#pragma once

// One row per page command: its name, the thread it runs on, the capability that grants it, and a
// typed handler whose parameters are decoded from the page's arguments in the row's key order.
// Everything else (dispatch, permissions, name bounds) is derived from the rows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/bridge.hpp"
#include "services/common.hpp"
#include "shell/argument_reader.hpp"
#include "workspace/state.hpp"

namespace velkor_tarvo::shell {

class Application;

// main: answered at once on the calling (main) thread; task: run as a task on the runtime.
enum class Thread { main, task };

// The capabilities that grant page commands, one per surface.
enum class CapabilityName { main_commands, consent_commands, workspace_commands };

constexpr std::string_view capability_identifier(CapabilityName capability) {
  switch (capability) {
    case CapabilityName::main_commands:
      return "main-commands";
    case CapabilityName::consent_commands:
      return "consent-commands";
    case CapabilityName::workspace_commands:
      return "workspace-commands";
  }
  return {};
}

struct ArgumentRule {
  std::string_view key;
  ArgType type;
};

// What a handler is handed besides its decoded arguments.
struct CommandCall {
  Application& app;
  const services::CallingWebview& caller;
  std::stop_token stop;  // a task's stop token; empty on the main thread
};

// A handler's success value that answers nothing: the program is being replaced by a new process.
struct Restarting {};

inline constexpr std::size_t kMaxArgs = 6;

struct Command;
using CommandRunner = void (*)(const Command& row, const CommandCall& call, const ArgumentReader& args,
                               platform::Responder& responder);

struct Command {
  std::string_view name;
  Thread thread = Thread::main;
  CapabilityName capability = CapabilityName::main_commands;
  std::array<ArgumentRule, kMaxArgs> arg_rules{};
  std::size_t arity = 0;
  CommandRunner run = nullptr;

  // In decoding order.
  std::span<const ArgumentRule> args() const { return {arg_rules.data(), arity}; }
};

namespace detail {

template <class T>
struct ArgTypeOf;
template <>
struct ArgTypeOf<std::string> : std::integral_constant<ArgType, ArgType::text> {};
template <>
struct ArgTypeOf<bool> : std::integral_constant<ArgType, ArgType::boolean> {};
template <>
struct ArgTypeOf<std::uint64_t> : std::integral_constant<ArgType, ArgType::u64> {};
template <>
struct ArgTypeOf<std::uint8_t> : std::integral_constant<ArgType, ArgType::u8> {};
template <>
struct ArgTypeOf<std::optional<std::string>> : std::integral_constant<ArgType, ArgType::optional_text> {};
template <>
struct ArgTypeOf<std::optional<bool>> : std::integral_constant<ArgType, ArgType::optional_boolean> {};
template <>
struct ArgTypeOf<std::vector<std::uint8_t>> : std::integral_constant<ArgType, ArgType::byte_list> {};
template <>
struct ArgTypeOf<workspace::DeliveryRef> : std::integral_constant<ArgType, ArgType::delivery_reference> {};
template <>
struct ArgTypeOf<platform::PageChannel> : std::integral_constant<ArgType, ArgType::page_channel> {};

template <class T>
auto read(const ArgumentReader& args, std::string_view key) {
  constexpr ArgType type = ArgTypeOf<T>::value;
  if constexpr (type == ArgType::text) {
    return args.text(key);
  } else if constexpr (type == ArgType::boolean) {
    return args.boolean(key);
  } else if constexpr (type == ArgType::u64) {
    return args.u64(key);
  } else if constexpr (type == ArgType::u8) {
    return args.u8(key);
  } else if constexpr (type == ArgType::optional_text) {
    return args.optional_text(key);
  } else if constexpr (type == ArgType::optional_boolean) {
    return args.optional_boolean(key);
  } else if constexpr (type == ArgType::byte_list) {
    return args.byte_list(key);
  } else if constexpr (type == ArgType::delivery_reference) {
    return args.delivery_reference(key);
  } else {
    return args.page_channel(key);
  }
}

template <class T>
void answer(platform::Responder& responder, services::Answer<T> result) {
  if (!result) {
    responder.reject(services::Json(std::move(result.error())));
  } else if constexpr (std::is_same_v<T, Restarting>) {
    // The new process takes over; this one answers nothing.
  } else if constexpr (std::is_void_v<T>) {
    responder.resolve(nullptr);
  } else if constexpr (std::is_same_v<T, services::JsonText>) {
    responder.resolve_json_text(std::move(result->text));
  } else {
    responder.resolve(services::Json(std::move(*result)));
  }
}

// Decodes one argument into its slot, or answers its decoding error.
template <class T>
bool decode(const ArgumentReader& args, std::string_view key, std::optional<T>& slot,
            platform::Responder& responder) {
  auto value = read<T>(args, key);
  if (!value) {
    responder.reject(services::Json(std::move(value.error())));
    return false;
  }
  slot.emplace(std::move(*value));
  return true;
}

template <class Handler>
struct HandlerTraits;

template <class R, class... Params>
struct HandlerTraits<services::Answer<R> (*)(const CommandCall&, Params...)> {
  static constexpr std::size_t arity = sizeof...(Params);
  static constexpr std::array<ArgType, arity> types = {ArgTypeOf<Params>::value...};

  template <auto Handler>
  static void run(const Command& row, const CommandCall& call, const ArgumentReader& args,
                  platform::Responder& responder) {
    run_in_order<Handler>(row, call, args, responder, std::index_sequence_for<Params...>{});
  }

  template <auto Handler, std::size_t... I>
  static void run_in_order(const Command& row, const CommandCall& call, const ArgumentReader& args,
                           platform::Responder& responder, std::index_sequence<I...>) {
    std::tuple<std::optional<Params>...> values;
    // The fold stops at the first argument that does not decode, so only that one is reported.
    const bool decoded = (decode(args, row.arg_rules[I].key, std::get<I>(values), responder) && ...);
    if (decoded) {
      answer(responder, Handler(call, std::move(*std::get<I>(values))...));
    }
  }
};

}  // namespace detail

// One row. The keys name the handler's parameters after the call, in order; a row whose keys do not
// match its handler's parameters does not compile.
template <auto Handler>
consteval Command row(std::string_view name, Thread thread, CapabilityName capability,
                      std::initializer_list<std::string_view> keys = {}) {
  using Traits = detail::HandlerTraits<decltype(Handler)>;
  if (keys.size() != Traits::arity || Traits::arity > kMaxArgs) {
    throw "a command row names one key per parameter of its handler";
  }
  Command command{name, thread, capability, {}, Traits::arity, &Traits::template run<Handler>};
  std::size_t i = 0;
  for (const auto key : keys) {
    command.arg_rules[i] = ArgumentRule{key, Traits::types[i]};
    ++i;
  }
  return command;
}

// True when no two rows share a name.
template <std::size_t N>
consteval bool names_are_unique(const std::array<Command, N>& rows) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (rows[i].name == rows[j].name) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace velkor_tarvo::shell
