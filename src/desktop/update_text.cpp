/*
 * Composes the update dialog's text from a feed entry and acts on the id of the button that closed
 * it. The two functions meet only in the button ids: the spec hands them out, and the skip id
 * alone leads to a write.
 */
#include "desktop/update_text.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "frontend/config_update.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::dialogs::update";

}  // namespace

AppDialogSpec update_dialog_spec(const frontend::ToolEntry& entry) {
    AppDialogSpec spec;
    spec.title = "Korvale — update available";
    // The feed's words are the maker's server's, not ours: shown with their controls escaped.
    spec.heading = fmt::format("Korvale {} is available", text::escape_controls(entry.latest));
    spec.body = fmt::format("You have {} (built {}).\nThe new version was released {}.", kVersion, kBuildDate,
                            text::escape_controls(entry.released));
    spec.buttons = {{"Skip This Version", kSkipThisVersionId}, {"Later", kLaterId}};
    spec.width = 480;
    spec.height = 260;
    return spec;
}

void remember_update_choice(int32_t id, const frontend::ToolEntry& entry, platform::ConfigStore* store) {
    if (id != kSkipThisVersionId) return;
    // A null store becomes an error status, so both kinds of failure end in the same warning. The
    // version is stored as the feed gave it, not in the escaped form the heading shows.
    Status saved = store ? frontend::update_config(
                               *store, [&](frontend::Config& c) { c.update.skip_version = entry.latest; })
                         : Status(Error("there is no settings file"));
    if (!saved) logging::warn(kTarget, "update check: could not persist skip_version: {}", saved.error().to_string());
}

}  // namespace korvale::desktop
