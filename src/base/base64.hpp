// Strict Base64 (RFC 4648, standard alphabet, padding required): the text a test
// file's linker writes is canonical, so anything else is a fault worth naming.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvale::base {

// The bytes, or an error describing the first fault: "Invalid symbol {byte}, offset
// {n}.", "Invalid input length: {n}", "Invalid padding" or "Invalid last symbol ...".
Result<std::vector<uint8_t>> decode_base64(std::string_view text);

}  // namespace korvale::base
