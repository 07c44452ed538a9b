/*
 * Reads folders for the user interface and for the SD image search, and turns joystick and board
 * settings into numbers or text. A listing is gathered into folders and files, each sorted by a
 * lower-cased key, then joined behind a parent row. Directory order is unspecified, so both folder
 * functions sort what they find, and an error part way through keeps the entries read so far.
 */
#include "frontend/listings.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <system_error>

#include "base/text.hpp"
#include "frontend/media.hpp"

namespace korvale::frontend {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kCoreMajor = 3, kCoreMinor = 2, kCoreSub = 4;

// Decodes valid UTF-8 (the caller has made it so).
std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const text::Utf8Char c = text::decode_utf8_at(s, i);
        out.push_back(c.cp);
        i += c.length;
    }
    return out;
}

// Unicode lower case through the C.UTF-8 locale's tables, whatever locale the
// process runs in; ASCII only when that locale is missing.
std::string unicode_lower(std::string_view valid_utf8) {
    // Created once, on the first call, and kept for the life of the process. It may be null, which
    // towlower_l must not be given, hence the test at its use.
    static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(valid_utf8.size());
    for (char32_t cp : decode_utf8(valid_utf8)) {
        // towlower_l maps one code point to one, so this letter is written out by hand as i and a
        // combining dot above.
        if (cp == 0x130) {  // İ lower-cases to two code points
            out += "i\xCC\x87";
            continue;
        }
        if (cp < 0x80) {
            out.push_back(text::to_lower(static_cast<char>(cp)));
            continue;
        }
        const char32_t lower = utf8_locale ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_locale)) : cp;
        text::append_utf8(out, lower);
    }
    return out;
}

// The folder without its last component, as the path reads: "." components
// inside the path and a trailing separator do not count; a root has no parent,
// a one-component relative path has the empty path.
std::optional<fs::path> parent_of(const fs::path& dir) {
    const fs::path root = dir.root_path();
    std::vector<fs::path> parts;
    for (const fs::path& part : dir.relative_path()) {
        if (part.empty()) continue;
        // A "." survives only as the first component of a path without a root: "./a" has the
        // parent ".", while "/a/./b/" is reduced to a and b and has the parent "/a".
        if (part == "." && !(parts.empty() && root.empty())) continue;
        parts.push_back(part);
    }
    if (parts.empty()) return std::nullopt;
    fs::path parent = root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
    return parent;
}

void sort_by_lower_name(std::vector<ListedEntry>& rows) {
    std::vector<std::pair<std::string, ListedEntry>> keyed;
    keyed.reserve(rows.size());
    // Each key is computed once here, not on every comparison. The name has to be valid UTF-8
    // already, which list_dir_filtered ensures. The stable sort keeps names that differ only in
    // case in the order they were read.
    for (auto& row : rows) keyed.emplace_back(unicode_lower(row.name), std::move(row));
    // std::string compares as unsigned bytes, a prefix first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.clear();
    for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}

}  // namespace

std::optional<fs::path> find_sd_image(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> candidates;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        std::error_code st_ec;
        // status follows links, so a link to an image counts, while a dangling link or a folder
        // named x.img does not.
        if (!fs::is_regular_file(fs::status(path, st_ec))) continue;
        const auto ext = lower_extension(path);
        if (ext == "img" || ext == "mmc") candidates.push_back(path);
    }
    if (candidates.empty()) return std::nullopt;
    // All candidates share the folder, so comparing whole paths orders them by name. The name
    // prefix tested below is case-sensitive, unlike the extension.
    std::sort(candidates.begin(), candidates.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (const auto& c : candidates) {
        const std::string name = c.filename().string();
        if (text::is_valid_utf8(name) && name.starts_with("korvale-next")) return c;
    }
    return candidates.front();
}

std::vector<ListedEntry> list_dir_filtered(const fs::path& dir, std::span<const std::string> extensions) {
    std::vector<ListedEntry> folders, files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            ListedEntry row;
            row.path = it->path();
            // The name is for display and sorting and may hold replacement characters; path keeps
            // the original bytes, so the file can still be opened.
            row.name = text::utf8_lossy(row.path.filename().string());
            if (!row.name.empty() && row.name.front() == '.') continue;
            // The kind as the listing reports it, links not followed.
            std::error_code type_ec;
            const fs::file_type type = it->symlink_status(type_ec).type();
            if (type_ec) continue;
            if (type == fs::file_type::directory) {
                row.is_dir = true;
                folders.push_back(std::move(row));
                continue;
            }
            if (!extensions.empty()) {
                const auto ext = lower_extension(row.path);
                // The extensions have to be given in lower case and without a dot, as
                // lower_extension returns them. A file without an extension passes only when the
                // list is empty.
                if (!ext || std::find(extensions.begin(), extensions.end(), *ext) == extensions.end()) continue;
            }
            files.push_back(std::move(row));
        }
    }
    sort_by_lower_name(folders);
    sort_by_lower_name(files);

    std::vector<ListedEntry> rows;
    rows.reserve(folders.size() + files.size() + 1);
    if (auto parent = parent_of(dir)) rows.push_back({"..", *parent, true});
    for (auto& r : folders) rows.push_back(std::move(r));
    for (auto& r : files) rows.push_back(std::move(r));
    return rows;
}

uint8_t joystick_mode_from_name(std::string_view name) {
    for (const auto& row : next_joystick_modes)
        if (row.key == name) return row.mode;
    // The caller cannot tell an unknown name from "sinclair2", which is also 0.
    return 0;
}

std::string next_board_description(uint8_t board) {
    const char* name = board <= 1 ? "KS1" : board == 2 ? "KS2" : "KS3";
    return fmt::format("Next {} board, core {}", name, fmt::format("{}.{:02}.{:02}", kCoreMajor, kCoreMinor, kCoreSub));
}

}  // namespace korvale::frontend
