// The program's name and version, as the build knows them.
#pragma once

namespace korvale {
inline constexpr const char* kProgramName = "korvale";
inline constexpr const char* kVersion = "0.1.0";
}  // namespace korvale
