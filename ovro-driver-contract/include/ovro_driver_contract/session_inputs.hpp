#pragma once

// Inputs of the session lifecycle, observation and clipboard tools. The lifecycle inputs admit
// members they do not declare; the others are closed. Only their schemas are published.

#include <cstdint>
#include <optional>
#include <string>

#include "ovro_driver_contract/contract_type.hpp"
#include "ovro_driver_contract/cursor.hpp"
#include "ovro_driver_contract/cursor_inputs.hpp"
#include "ovro_driver_contract/inputs.hpp"

namespace ovro_driver_contract::inputs {

struct StartSessionInput {
  std::optional<std::string> session;
  std::optional<std::string> capture_scope;
  std::optional<cursor::CursorThemeSelection> cursor_theme;
  std::optional<CursorMotionSelection> cursor_motion;
};

struct EndSessionInput {
  std::optional<std::string> session;
};

struct GetSessionInput {
  std::optional<std::string> session;
};

struct GetSessionStateInput {
  std::optional<std::string> session;
};

struct ListSessionsInput {
  std::optional<std::uint32_t> limit;
  std::optional<std::string> cursor;
};

struct EscalateSessionInput {
  std::string session;
  EscalationReason reason = EscalationReason::other;
  std::optional<std::string> detail;
};

struct GetDesktopStateInput {
  std::optional<std::string> session;
  std::optional<std::string> screenshot_out_file;
  std::optional<std::uint32_t> max_image_dimension;
};

struct GetCursorPositionInput {
  std::optional<std::string> session;
};

struct GetScreenSizeInput {
  std::optional<std::string> session;
};

struct ClipboardReadInput {
  bool include_text = false;
  std::optional<std::string> session;
};

struct ClipboardWriteInput {
  std::optional<std::string> text;
  std::optional<std::string> image_path;
  std::optional<std::string> file_path;
  std::optional<std::string> session;
};

const RecordDesc& contract_record(std::type_identity<StartSessionInput>);
const RecordDesc& contract_record(std::type_identity<EndSessionInput>);
const RecordDesc& contract_record(std::type_identity<GetSessionInput>);
const RecordDesc& contract_record(std::type_identity<GetSessionStateInput>);
const RecordDesc& contract_record(std::type_identity<ListSessionsInput>);
const RecordDesc& contract_record(std::type_identity<EscalateSessionInput>);
const RecordDesc& contract_record(std::type_identity<GetDesktopStateInput>);
const RecordDesc& contract_record(std::type_identity<GetCursorPositionInput>);
const RecordDesc& contract_record(std::type_identity<GetScreenSizeInput>);
const RecordDesc& contract_record(std::type_identity<ClipboardReadInput>);
const RecordDesc& contract_record(std::type_identity<ClipboardWriteInput>);

}  // namespace ovro_driver_contract::inputs
