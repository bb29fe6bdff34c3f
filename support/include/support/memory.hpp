#pragma once

// Memory for large texts that are written front to back as their input arrives.

#include <cstddef>
#include <string>

namespace support::memory {

// Reserves room for at least `size` characters. The room of a large text is asked of the system in
// large pages where it offers them: filling a 160 MB text then takes some eighty page faults instead
// of forty thousand, which on a virtual machine costs more than writing the text itself.
void reserve_large_text(std::string& text, std::size_t size);

}  // namespace support::memory
