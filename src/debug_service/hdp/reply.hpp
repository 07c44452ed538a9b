// What one HDP command answers: the reply text a client reads, and what kind of answer
// it is, so that the JSON request form picks its error code and the server closes a
// connection without reading the text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace korvale::debug_service::hdp {

enum class HdpOutcome : uint8_t {
    Ok,           // the command did what it was asked
    Usage,        // malformed: wrong or missing words, an unknown verb or name; nothing changed
    Failed,       // well formed, but the operation failed; nothing changed
    Unsupported,  // this machine or this build has no such operation
    Refused,      // another debug client holds control, or this one must take it first
    Close,        // the client asked to end its connection
};

struct HdpReply {
    HdpOutcome outcome = HdpOutcome::Ok;
    std::string text;

    static HdpReply ok(std::string text) { return {HdpOutcome::Ok, std::move(text)}; }
    static HdpReply usage(std::string text) { return {HdpOutcome::Usage, std::move(text)}; }
    static HdpReply failed(std::string text) { return {HdpOutcome::Failed, std::move(text)}; }
    static HdpReply unsupported(std::string text) { return {HdpOutcome::Unsupported, std::move(text)}; }
    static HdpReply refused(std::string text) { return {HdpOutcome::Refused, std::move(text)}; }

    friend bool operator==(const HdpReply&, const HdpReply&) = default;
};

}  // namespace korvale::debug_service::hdp
