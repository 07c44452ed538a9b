/*
 * Plain functions of a progress record and the typed input: nothing here takes a lock, keeps state
 * or touches a widget, and the click decision builds on the busy test.
 */
#include "desktop/first_run_text.hpp"

#include <cmath>
#include <limits>

namespace korvale::desktop {

bool setup_busy(const frontend::OnboardingProgress& progress) {
    return progress.running && !progress.done && !progress.error;
}

SetupClick decide_setup_click(const frontend::OnboardingProgress& progress, std::string_view folder, bool roms,
                              bool sd) {
    // Tested first, so a click during a download is ignored even when the folder is empty.
    if (setup_busy(progress)) return SetupClick::Ignore;
    if (folder.empty() || (!roms && !sd)) return SetupClick::Refuse;
    return SetupClick::Start;
}

int32_t setup_gauge_value(float fraction) {
    const double value = std::trunc(double(fraction) * 1000.0);
    // The checks precede the cast because converting NaN or an out-of-range double to int32_t is
    // undefined; 0.4567 gives 456.
    if (std::isnan(value)) return 0;
    if (value >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (value <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

std::string setup_status_text(const frontend::OnboardingProgress& progress) {
    return progress.error ? *progress.error : progress.message;
}

}  // namespace korvale::desktop
