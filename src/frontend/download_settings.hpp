// What the build says about the maker's server (generated from the build settings
// KORVALE_DOWNLOAD_SERVER, KORVALE_ROOT_CERTIFICATES, KORVALE_ROM_PACK_SHA256/_BYTES and
// KORVALE_NEXT_SD_SHA256/_BYTES): its address, the roots its certificate must chain
// to, and the digest and size each first-run archive must have.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvale::frontend::download_settings {

extern const std::string_view kServer;
extern const std::string_view kRootsPem;
extern const std::string_view kRomPackSha256;  // lower-case hex; empty when the build has none
extern const uint64_t kRomPackBytes;
extern const std::string_view kNextSdSha256;
extern const uint64_t kNextSdBytes;

}  // namespace korvale::frontend::download_settings
