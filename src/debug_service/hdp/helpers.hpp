// Small shared pieces of the HDP command layer: JSON built field by field and written
// compact with sorted keys (nlohmann's json keeps its object members in a sorted map),
// the bounded frame run as JSON, and the word and text helpers several verbs use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "debugger/session.hpp"
#include "machines/serial_fault.hpp"

namespace korvale::debug_service::hdp {

using nlohmann::json;

// The bounded frame run, or null when none was started.
json frame_run_json(const std::optional<debugger::BoundedRun>& run);

// Insert into an object under construction; a key already there gets the new value.
void json_put_u32(json& object, std::string_view key, uint32_t value);
// A string, or null when absent.
void json_put_opt_string(json& object, std::string_view key, const std::optional<std::string>& value);
json json_string_value(std::string_view text);
// Compact: no white space, keys in ascending byte order. Bytes that are not UTF-8 are
// written as U+FFFD rather than failing.
std::string json_to_string(const json& value);
// An ordered tree (the machine layer's) as the sorted one, its bytes that are not UTF-8
// (a file name need not be) turned into U+FFFD rather than failing.
json sorted_json(const nlohmann::ordered_json& value);

// The parts before and after the first occurrence of c, or none when c is absent.
std::optional<std::pair<std::string_view, std::string_view>> split_once_char(std::string_view text, char c);
// The pieces between commas, empty ones kept; a text without a comma is one piece.
std::vector<std::string_view> split_commas(std::string_view text);
// The same for any separator.
std::vector<std::string_view> split_on_char(std::string_view text, char c);
// "{:02X}" per byte.
std::vector<std::string> hex_byte_strings(std::span<const uint8_t> bytes);
// "#{}" per breakpoint id.
std::vector<std::string> hash_id_strings(std::span<const uint16_t> ids);

using machines::SerialFault;
// How the serial command names an armed fault: "Drop(3)", "Break(true)", "Clear".
std::string serial_fault_text(const SerialFault& fault);

}  // namespace korvale::debug_service::hdp
