/*
 * Turns a name typed by a person into a MachineKind: the text is trimmed and lower-cased once, so
 * " +2A " is compared as "+2a" and gives SpectrumPlus2A, while an empty or unlisted text gives
 * nullopt.
 */
#include "machines/machine_kind.hpp"

#include <string>

#include "base/text.hpp"

namespace korvale::machines {

std::optional<MachineKind> parse_machine_text(std::string_view text) {
    const std::string t = text::to_lower(text::trim(text));
    if (t == "16" || t == "16k") return MachineKind::Spectrum16K;
    if (t == "48" || t == "48k") return MachineKind::Spectrum48K;
    if (t == "128" || t == "128k") return MachineKind::Spectrum128K;
    if (t == "2a" || t == "+2a" || t == "plus2a") return MachineKind::SpectrumPlus2A;
    if (t == "3" || t == "+3" || t == "plus3") return MachineKind::SpectrumPlus3;
    if (t == "next") return MachineKind::SpectrumNext;
    return std::nullopt;
}

}  // namespace korvale::machines
