// A module: a script file loaded by `import`, seen from outside through its
// exported variables (constants to the importer), its functions that are not
// private, and the modules it imported at its own global level.
//
// Why it is built this way:
// - A module is run once per `import`, to its end, in a scope of its own; what it
//   exports is then copied out, so nothing the importer does can change it and
//   nothing it keeps refers back into a scope that is gone.
// - Its functions run against its own function table and its own imports, so a
//   module's helper calls find the module's functions whoever calls them; a closure
//   made inside a module remembers the module it came from.
// - The default resolution is the file system: the name with ".rhai" added,
//   relative to the folder of the importing script (or the engine's base folder for
//   a script that came from no file), a regular file of at most 4 MiB.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rhai/ast.hpp"
#include "rhai/value.hpp"

namespace korvale::rhai {

// Module files above this size are refused before they are read.
inline constexpr size_t kMaxModuleFileBytes = size_t(4) << 20;

struct Module {
    std::string path;  // the file it came from: its source name
    std::shared_ptr<const Script> script;
    Map constants;
    std::vector<std::pair<std::string, std::shared_ptr<const Module>>> submodules;

    std::shared_ptr<const Module> submodule(std::string_view name) const {
        for (const auto& [n, m] : submodules)
            if (n == name) return m;
        return nullptr;
    }
    // A function callable from outside: public, of that name and arity, no `this` type.
    const FnDef* public_function(std::string_view name, size_t arity) const {
        for (const auto& f : script->functions)
            if (f->name == name && f->params.size() == arity && !f->is_private && f->this_type.empty()) return f.get();
        return nullptr;
    }
};

// The file an `import` of `name` reads: `name` + ".rhai", relative to the folder of
// `importer` (a file path; empty for a script from no file, which resolves against
// `base`, or the working folder when that is empty too).
std::string module_file_path(std::string_view name, std::string_view importer, std::string_view base);

}  // namespace korvale::rhai
