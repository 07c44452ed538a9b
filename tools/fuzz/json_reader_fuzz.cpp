// The typed JSON reader on arbitrary text: a value or an error, never a crash, and a
// record it accepts holds values within their declared widths.
// fuzz-deps: korvale::base
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_read.hpp"

using namespace korvale;
using base::JsonNode;
using base::JsonReader;
using P = JsonReader::Presence;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto root = base::parse_json_tree(text);
    if (!root) return 0;
    const JsonReader r(text);
    uint64_t small = 0;
    const JsonReader::Field inner[] = {
        {"n", P::Required, [&](const JsonNode& n) -> Status { small = TRY(r.read_unsigned(n, 8)); return ok(); }},
    };
    const JsonReader::Field fields[] = {
        {"a", P::Required, [&](const JsonNode& n) -> Status { return r.read_record(n, {"Inner"}, inner); }},
        {"b", P::Optional, [&](const JsonNode& n) -> Status { TRY(r.read_string(n)); return ok(); }},
        {"c", P::OmittableAtEnd,
         [&](const JsonNode& n) -> Status {
             for (const JsonNode& item : TRY(r.read_array(n))) {
                 const std::string_view names[] = {"x", "y"};
                 TRY(r.read_variant(item, "E", names));
             }
             return ok();
         }},
    };
    const uint8_t mode = size > 0 ? data[0] : 0;
    if (r.read_record(*root, {"Outer", mode % 2 == 0, mode % 3 == 0}, fields) && small > 255) std::abort();
    return 0;
}
