// The first-run setup dialog's decisions, without the toolkit: whether a download runs,
// what a click on Download does, and what the gauge and the status line show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frontend/onboarding.hpp"

namespace korvale::desktop {

inline constexpr std::string_view kSetupTitle = "Korvale — first-run setup";
inline constexpr std::string_view kSetupRefusal = "Pick a folder and at least one item to download.";
inline constexpr int32_t kSetupGaugeRange = 1000;
// The choice that needs nothing fetched: a 48K on the free ROM the system provides.
inline constexpr std::string_view kSetupFreeRom = "Start a 48K with the free ROM";

// A download is under way: started, neither finished nor failed.
bool setup_busy(const frontend::OnboardingProgress& progress);

enum class SetupClick : uint8_t {
    Ignore,  // a download runs
    Refuse,  // no folder, or nothing ticked
    Start,
};
// A folder of blanks is a folder: it is passed on as typed.
SetupClick decide_setup_click(const frontend::OnboardingProgress& progress, std::string_view folder, bool roms,
                              bool sd);

// fraction × 1000 truncated toward zero and saturated to 32 bits; not-a-number is 0.
int32_t setup_gauge_value(float fraction);

// The failure or refusal when there is one, else the worker's message.
std::string setup_status_text(const frontend::OnboardingProgress& progress);

}  // namespace korvale::desktop
