/*
 * Turns one line of JSON into at most one run of an HDP command and one JSON object back.
 * handle_structured_request reads the line into a Request, checks the shape of command and
 * controller, then splits the command into words for the argument checks; serve still gets the
 * command text unsplit. A step that refuses returns its error reply at once, so a command reaches
 * serve after passing all of them. Status and typed view are formed once serve has returned, and
 * so show the state the command left behind.
 */
#include "debug_service/hdp/structured/request.hpp"

#include <cstdint>
#include <optional>

#include "base/json_read.hpp"
#include "base/text.hpp"
#include "debug_service/hdp/control.hpp"
#include "debug_service/hdp/helpers.hpp"
#include "debug_service/hdp/structured/arguments.hpp"
#include "debug_service/hdp/structured/classify.hpp"
#include "debug_service/hdp/structured/result_data.hpp"
#include "debug_service/hdp/structured/status.hpp"

namespace korvale::debug_service::hdp::structured {

namespace {

constexpr size_t kMaxController = 128;
constexpr std::string_view kOneCommand = "one HDP command expected";

struct Request {
    uint64_t id = 0;
    std::string command;
    std::string controller = "hdp";
};

// A failure in parsing or in one field leaves through TRY, and the caller then has no id to echo:
// a line with a good id but no command is answered with id null.
Result<Request> read_request(std::string_view line) {
    const base::JsonNode root = TRY(base::parse_json_tree(line));
    const base::JsonReader r(line);
    // A record may also be written as an array of its fields, but a request is an object.
    if (root.kind != base::JsonNode::Kind::Object) return r.wrong_type(root, "struct Request");
    Request request;
    using P = base::JsonReader::Presence;
    // The lambdas fill request by reference while read_record runs, so request must be declared
    // before the table and returned after the call.
    const base::JsonReader::Field fields[] = {
        {"id", P::Required, [&](const base::JsonNode& n) -> Status { request.id = TRY(r.read_unsigned(n, 64)); return ok(); }},
        {"command", P::Required, [&](const base::JsonNode& n) -> Status { request.command = TRY(r.read_string(n)); return ok(); }},
        {"controller", P::Optional, [&](const base::JsonNode& n) -> Status { request.controller = TRY(r.read_string(n)); return ok(); }},
    };
    TRY(r.read_record(root, {.name = "Request"}, fields));
    return request;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).
bool has_control_character(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        // Compared unsigned, because where char is signed a byte from 0x80 up would be negative
        // and count as below 0x20.
        const auto b = uint8_t(s[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < s.size() && uint8_t(s[i + 1]) >= 0x80 && uint8_t(s[i + 1]) <= 0x9F) return true;
    }
    return false;
}

// The control test sees the untrimmed text, so a line break refuses the command even at its end.
// The brace test trims first, so blanks before the brace do not hide it.
bool command_shape_ok(std::string_view command) {
    return command.size() <= kMaxStructuredCommand && !has_control_character(command) &&
           !text::trim_start(command).starts_with('{') && !text::trim(command).empty();
}

bool controller_shape_ok(std::string_view name) {
    if (name.empty() || name.size() > kMaxController) return false;
    for (char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-' && c != '/' && c != ':' && c != '_') return false;
    }
    return true;
}

std::string error_reply(std::optional<uint64_t> id, std::string_view code, std::string_view message) {
    json error = json::object();
    error["code"] = code;
    error["message"] = json_string_value(message);
    json o = json::object();
    o["error"] = std::move(error);
    o["id"] = id ? json(*id) : json(nullptr);
    return json_to_string(o);
}

}  // namespace

std::string handle_structured_request(CommandContext& ctx, std::string_view line) {
    auto request = read_request(line);
    if (!request) return error_reply(std::nullopt, "invalid_request", request.error().message());
    const uint64_t id = request->id;
    const std::string& command = request->command;
    const std::string& controller = request->controller;

    if (!command_shape_ok(command) || !controller_shape_ok(controller))
        return error_reply(id, "invalid_command", kOneCommand);
    if (controller == "dzrp" || controller == "desktop")
        return error_reply(id, "invalid_controller", "desktop and dzrp are reserved controller names");

    const std::vector<std::string> words = tokenize_hdp_line(command);
    // The wording of the refusal picks the code: a text holding "not supported" becomes
    // "unsupported", another one "invalid_arguments". Rewording a message in the argument checks
    // can therefore change the code a client sees.
    if (auto refusal = check_structured_arguments(words, ctx.machine, ctx.session)) {
        const bool unsupported = refusal->find("not supported") != std::string::npos;
        return error_reply(id, unsupported ? "unsupported" : "invalid_arguments", *refusal);
    }
    if (!words.empty()) {
        const std::string verb = text::to_lower(words[0]);
        if (verb == "q" || verb == "quit") return error_reply(id, "invalid_command", "close the transport to disconnect");
    }

    const HdpReply reply = serve(ctx, controller, command);
    if (auto code = error_code_for(words, reply)) return error_reply(id, *code, reply.text);

    // The view borrows status before it is moved into the result; the other order would hand the
    // view a moved-from object.
    json status = structured_status_json(ctx.machine, ctx.session);
    json result = json::object();
    result["data"] = structured_result_data(ctx, words, reply.text, status);
    result["status"] = std::move(status);
    result["text"] = json_string_value(reply.text);
    json o = json::object();
    o["id"] = id;
    o["result"] = std::move(result);
    return json_to_string(o);
}

}  // namespace korvale::debug_service::hdp::structured
