/*
 * Turns an import name into a normalized path by text alone, without reading the disk; an absolute
 * name uses neither folder, and `a/../b` becomes `b`.
 */
#include "rhai/module.hpp"

#include <filesystem>

namespace korvale::rhai {

std::string module_file_path(std::string_view name, std::string_view importer, std::string_view base) {
    namespace fs = std::filesystem;
    fs::path file = fs::path(std::string(name) + ".rhai");
    if (file.is_relative()) {
        const fs::path folder = importer.empty() ? fs::path(base) : fs::path(importer).parent_path();
        file = folder / file;
    }
    return file.lexically_normal().string();
}

}  // namespace korvale::rhai
