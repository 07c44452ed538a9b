// Directory names: the 11-byte short form and its checksum, the UTF-16 long names
// kept in the entries before it, and the short name made up for a long one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvale::fat {

using ShortName = std::array<uint8_t, 11>;

// The checksum a long-name entry carries of the short name it belongs to.
uint8_t short_name_checksum(const ShortName& name);

// "NAME.EXT" with the lower-case flags of byte 12 applied (0x08 base, 0x10 extension).
std::string short_name_text(const ShortName& name, uint8_t case_flags);

// A name component as UTF-16, refused when it cannot be a FAT long name: empty, "." or
// "..", longer than 255 units, or holding a control character or one of "*/:<>?\|.
Result<std::u16string> long_name_units(std::string_view name);
std::string utf16_to_utf8(std::u16string_view units);

// How a new entry is named: a short name alone when the name is already one, else a
// short name made from it (with a ~N tail unless only the case was lost) and the long name.
struct NewName {
    ShortName short_name{};
    std::optional<std::u16string> long_name;
};
// `taken` tells whether a short name is already used in the directory.
Result<NewName> make_new_name(std::string_view name, const std::function<bool(const ShortName&)>& taken);

// The 32-byte entries that carry a long name, in the order they are written (last part first).
std::vector<std::array<uint8_t, 32>> long_name_entries(const std::u16string& units, uint8_t checksum);

// ASCII letters compared without case; the rest byte for byte.
bool same_name(std::string_view a, std::string_view b);

}  // namespace korvale::fat
