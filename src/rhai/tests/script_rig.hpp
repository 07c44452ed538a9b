// Running a script the way the tests look at it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rhai/engine.hpp"

namespace korvale::rhai {

// What a script comes to: its value shown with debug formatting, the printed lines,
// or the error's kind and position.
struct Outcome {
    std::string value;
    std::vector<std::string> printed;
    std::optional<EvalError> error;
};

// Compiles `source` under `source_name` (a path: imports resolve beside it) and runs it.
Outcome run_script(const std::string& source, Engine& engine, const std::string& source_name = {});
Outcome run_script(const std::string& source);

}  // namespace korvale::rhai
