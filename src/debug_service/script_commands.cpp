/*
 * Reads a script file through the bounded reader, with kMaxScriptFileBytes as its limit, and
 * checks that the bytes are UTF-8 before returning them as text.
 */
#include "debug_service/script_commands.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/bounded_read.hpp"

namespace korvale::debug_service {

Result<std::string> read_script_file(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = TRY(platform::read_bounded(path, platform::kMaxScriptFileBytes));
    if (!text::is_valid_utf8(bytes)) return Error(fmt::format("{}: the file is not UTF-8 text", path.string()));
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace korvale::debug_service
