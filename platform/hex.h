// Bytes as hexadecimal digits, two to a byte, high digit first: how the
// install list, the journal and the packer's records write digests and data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hex {

// Lower-case digits of the size bytes at data.
std::string Of(const void* data, std::size_t size);
inline std::string Of(std::string_view bytes) { return Of(bytes.data(), bytes.size()); }

// Writes the text.size() / 2 bytes that text spells (digits of either case)
// to out; false, with out undefined, for an odd count of digits or any other
// character.
bool Decode(std::string_view text, uint8_t* out);

}  // namespace hex
