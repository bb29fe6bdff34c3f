#pragma once

// One document refilled with value after value: a reader that checks many small values through a
// document needs no new memory for each.

#include <cstddef>

#include "support/json.hpp"
#include "support/json_document.hpp"

namespace support::json {

// Makes `document` a copy of `value`, in the memory it already holds where that suffices.
void assign(Document& document, const Value& value);
// Makes `document` hold null, keeping its memory for the next `assign` only while that is at most
// `keep_bytes`.
void clear(Document& document, std::size_t keep_bytes);

}  // namespace support::json
