// The program's name and version, as the build knows them.
#pragma once

namespace korvale {
inline constexpr const char* kProgramName = "korvale";  // the executable, as usage lines name it
inline constexpr const char* kDisplayName = "Korvale";  // shown with the version and in window titles
inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kBuildDate = "2026-11-01";
inline constexpr const char* kCommit = "076b8d7";
// What --version shows after the name.
inline constexpr const char* kVersionText = "1.0.0 (2026-11-01, 076b8d7)";
}  // namespace korvale
