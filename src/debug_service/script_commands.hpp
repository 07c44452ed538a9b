// What the script verb asks of the run mode's script host. The front end's host
// implements it; the commands need nothing else of it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "machines/machine.hpp"

namespace korvale::debug_service {

class ScriptCommands {
public:
    virtual ~ScriptCommands() = default;
    virtual bool loaded() const { return false; }
    // The event handlers the loaded script defines, by name.
    virtual std::vector<std::string> handler_names() const { return {}; }
    // Compiles and runs a script's text; the error is the engine's text.
    virtual Status load(std::string_view /*text*/, std::string /*source_name*/) {
        return Error(ErrorCode::Unsupported, "scripting is not available in this run");
    }
    // One expression against the machine; the value's display text.
    virtual Result<std::string> eval(std::string_view /*expression*/, const machines::Machine&) {
        return Error(ErrorCode::Unsupported, "scripting is not available in this run");
    }
};

// A script file read whole; text that is not UTF-8 is a read error.
Result<std::string> read_script_file(const std::filesystem::path& path);

}  // namespace korvale::debug_service
