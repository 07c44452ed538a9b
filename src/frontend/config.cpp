/*
 * Loads, saves and edits the user's settings through a ConfigStore. Load, save and edit each take
 * one with_file() hold, and load_in() and save_in() work on the Session they are handed without
 * taking the store again. load_in() sorts what it finds into a ConfigSource and returns a usable
 * Config in every case, falling back to the defaults; it may also write, either a template or a
 * replacement for damaged text. update_config() chains load, edit and save in a single hold and
 * stops before the edit when the save would lose what the file holds.
 */
#include "frontend/config.hpp"
#include "frontend/config_update.hpp"

#include <fmt/format.h>

#include <cstring>
#include <system_error>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/file.hpp"
#include "platform/home.hpp"

namespace korvale::frontend {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "frontend::config";

// The record as save() writes it: a copy with its paths made absolute.
Result<std::string> saved_text(const Config& config) {
    // config is const, so a caller's relative paths stay relative in memory; just the written text
    // gets the absolute form.
    Config copy = config;
    copy.absolutize_paths();
    return copy.serialize();
}

}  // namespace

fs::path absolute_path(const fs::path& p) {
    if (p.empty() || p.is_absolute()) return p;
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, for instance when
    // the current folder cannot be determined.
    fs::path abs = fs::absolute(p, ec);
    if (ec) return p;
    return abs.lexically_normal();
}

void Config::absolutize_paths() {
    // Unset paths are skipped, and a path set to the empty string stays empty, so neither turns
    // into the current folder.
    for (std::optional<fs::path>* p : {&roms_dir, &paths.sd0, &paths.sd1, &paths.flash})
        if (*p) **p = absolute_path(**p);
}

std::optional<fs::path> default_config_path() {
    auto home = platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".korvale" / "config.json";
}

void set_config_path_override(platform::ConfigStore& store, fs::path path) {
    if (!store.point_at(std::move(path)))
        logging::warn(kTarget, "config: --config was applied more than once; keeping the first");
}

Config Config::load(platform::ConfigStore& store) { return load_with_outcome(store).config; }

namespace {

// The bodies of load and save over a held store; the store's mutex is not re-entrant,
// so update_config() runs both inside one hold through these.
ConfigLoad load_in(const platform::ConfigStore::Session& file) {
    // The defaults hold no path, so their text always serialises.
    const auto defaults = [] { return *Config{}.serialize(); };
    if (!file.path()) {
        logging::warn(kTarget, "config: cannot resolve the home directory — using defaults (not persisted)");
        return {Config{}, ConfigSource::NoHome, std::nullopt};
    }
    const std::string shown = file.path()->string();
    auto read = file.read();
    if (!read) {
        // Whatever the file holds was never seen, so nothing is written over it.
        logging::warn(kTarget, "config: cannot read {} ({}); using defaults", shown, read.error().to_string());
        return {Config{}, ConfigSource::Unreadable, std::nullopt};
    }
    // Two layers: a failed Result was handled above as unreadable, while a good Result holding no
    // text means that there is no file.
    if (!*read) {
        logging::info(kTarget, "config: no {} yet — writing a defaults template", shown);
        (void)file.save(defaults());
        return {Config{}, ConfigSource::Missing, std::nullopt};
    }
    const std::string& bytes = **read;
    // Decided before any branch that writes, so a damaged read-only file is neither copied nor
    // replaced.
    if (!platform::may_change_file(*file.path())) {
        Result<Config> parsed = text::is_valid_utf8(bytes) ? Config::deserialize(bytes) : Result<Config>(Error("not UTF-8"));
        if (!parsed) {
            logging::warn(kTarget, "config: {} cannot be used ({}) and is read-only, so it is left as it is; using "
                          "defaults", shown, parsed.error().to_string());
            ConfigLoad load{Config{}, ConfigSource::Unreadable, std::nullopt};
            load.read_only = true;
            return load;
        }
        logging::info(kTarget, "config: {} is read-only; settings changed in this run are not saved", shown);
        parsed->absolutize_paths();
        ConfigLoad load{std::move(*parsed), ConfigSource::File, std::nullopt};
        // The source stays File because the settings are real; this flag alone makes
        // may_write_back() false.
        load.read_only = true;
        return load;
    }
    std::string head;
    if (!text::is_valid_utf8(bytes)) {
        head = fmt::format("config: cannot read {} (stream did not contain valid UTF-8); using defaults", shown);
    } else {
        Result<Config> parsed = Config::deserialize(bytes);
        if (parsed) {
            // Relative paths are fixed against the current folder at load time, so a later change
            // of folder does not move them.
            parsed->absolutize_paths();
            return {std::move(*parsed), ConfigSource::File, std::nullopt};
        }
        head = fmt::format("config: {} is corrupt ({}); using defaults and rewriting", shown,
                           parsed.error().to_string());
    }
    // The user's text is kept before the defaults take its place.
    Result<fs::path> kept = file.keep_copy(bytes);
    if (!kept) {
        // The promise to rewrite is cut off when no copy could be kept: "...; using defaults and
        // rewriting" becomes "...; using defaults". The UTF-8 message has no such ending and
        // passes unchanged.
        if (head.ends_with(" and rewriting")) head.resize(head.size() - std::strlen(" and rewriting"));
        logging::warn(kTarget, "{}; the file is left as it is (could not keep a copy of it: {})", head,
                      kept.error().to_string());
        // Unreadable rather than Corrupt, since the damaged text is still in place and
        // may_write_back() must refuse to overwrite it.
        return {Config{}, ConfigSource::Unreadable, std::nullopt};
    }
    logging::warn(kTarget, "{}; the old file is kept as {}", head, kept->string());
    (void)file.save(defaults());
    return {Config{}, ConfigSource::Corrupt, std::move(*kept)};
}

Status save_in(const platform::ConfigStore::Session& file, const Config& config) {
    if (!file.path()) return Error("cannot resolve the home directory");
    // Serialising comes first, so a Config that cannot be turned into text returns its error
    // before the file is touched.
    const std::string text = TRY(saved_text(config));
    return file.save(text);
}

}  // namespace

ConfigLoad Config::load_with_outcome(platform::ConfigStore& store) {
    // Held from the read to the write-back, so that no save comes between them.
    return store.with_file([](const platform::ConfigStore::Session& file) { return load_in(file); });
}

Status Config::save(platform::ConfigStore& store) const {
    return store.with_file([&](const platform::ConfigStore::Session& file) { return save_in(file, *this); });
}

Status update_config(platform::ConfigStore& store, const std::function<void(Config&)>& edit) {
    return store.with_file([&](const platform::ConfigStore::Session& file) -> Status {
        ConfigLoad loaded = load_in(file);
        // may_write_back() is false for NoHome too; testing it here first gives the error that
        // names the real cause.
        if (loaded.source == ConfigSource::NoHome) return Error("cannot resolve the home directory");
        if (!loaded.may_write_back())
            return Error(loaded.read_only ? "the configuration file is read-only, so it is left as it was"
                                          : "the configuration file could not be read, so it is left as it was");
        // Runs while the store is held, so edit must not call load, save or update_config on the
        // same store.
        edit(loaded.config);
        return save_in(file, loaded.config);
    });
}

}  // namespace korvale::frontend
