// The emulated SD card in SPI mode: a high-capacity, block-addressed card fed one
// byte at a time by the SPI bus. It collects 6-byte commands, answers them, streams
// 512-byte read packets and takes data blocks, keeping its sectors in a CardStore with
// a SectorOverlay in front. Its protocol state (the `visit` list) is saved with the
// machine; the store, path and busy state belong to the running card only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "sdcard/store.hpp"

namespace korvale::sdcard {

namespace card_phase {

// Waiting for the first byte of a command.
struct Idle {
    static constexpr std::string_view variant_name = "Idle";
    template <class V>
    void visit(V&) {}
};
// Command bytes received so far (count 1 to 6).
struct Collecting {
    static constexpr std::string_view variant_name = "Collecting";
    uint8_t count = 0;
    std::array<uint8_t, 6> buf{};
    template <class V>
    void visit(V& v) { v("count", count); v("buf", buf); }
};
// A response being sent; pos indexes the next byte.
struct Responding {
    static constexpr std::string_view variant_name = "Responding";
    std::vector<uint8_t> data;
    uint64_t pos = 0;
    template <class V>
    void visit(V& v) { v("data", data); v("pos", pos); }
};
// A multiple-block read; chunk is the read packet of sector.
struct ReadMulti {
    static constexpr std::string_view variant_name = "ReadMulti";
    uint32_t sector = 0;
    std::vector<uint8_t> chunk;
    uint64_t pos = 0;
    template <class V>
    void visit(V& v) { v("sector", sector); v("chunk", chunk); v("pos", pos); }
};
// Waiting for the start token of a block (0xFE for CMD24, 0xFC for each block of
// CMD25), then receiving it: 514 bytes with the CRC.
template <bool Multi>
struct Write {
    static constexpr std::string_view variant_name = Multi ? "WriteMulti" : "WriteSingle";
    uint32_t sector = 0;
    bool got_token = false;
    std::vector<uint8_t> buf;
    template <class V>
    void visit(V& v) { v("sector", sector); v("got_token", got_token); v("buf", buf); }
};
using WriteSingle = Write<false>;
using WriteMulti = Write<true>;

}  // namespace card_phase

using CardPhase = std::variant<card_phase::Idle, card_phase::Collecting, card_phase::Responding,
                               card_phase::ReadMulti, card_phase::WriteSingle, card_phase::WriteMulti>;

namespace pending_transfer {

struct Idle {
    static constexpr std::string_view variant_name = "Idle";
    template <class V>
    void visit(V&) {}
};
enum class Kind { ReadMulti, WriteSingle, WriteMulti };
inline constexpr std::string_view kind_names[] = {"ReadMulti", "WriteSingle", "WriteMulti"};

template <Kind K>
struct AtSector {
    static constexpr std::string_view variant_name = kind_names[static_cast<int>(K)];
    uint32_t sector = 0;
    template <class V>
    void visit(V& v) { v("sector", sector); }
};
using ReadMulti = AtSector<Kind::ReadMulti>;
using WriteSingle = AtSector<Kind::WriteSingle>;
using WriteMulti = AtSector<Kind::WriteMulti>;

}  // namespace pending_transfer

// The transfer that begins when the current response has been sent.
using PendingTransfer = std::variant<pending_transfer::Idle, pending_transfer::ReadMulti,
                                     pending_transfer::WriteSingle, pending_transfer::WriteMulti>;

// The card identification register, the same for every card.
inline constexpr std::array<uint8_t, 16> kCid = {0x02, 'S', 'O', 'L', 'V', 'A', 'N', 'E',
                                                 0x20, 0x20, 0x20, 0x20, 0x00, 0x01, 0x26, 0xB5};

// Data error tokens sent in place of the start token when a sector cannot be read.
inline constexpr uint8_t kTokenReadError = 0x01;
inline constexpr uint8_t kTokenOutOfRange = 0x08;
// Data responses to a received block.
inline constexpr uint8_t kDataAccepted = 0x05;
inline constexpr uint8_t kDataWriteError = 0x0D;
// Bits of CMD13's second byte.
inline constexpr uint8_t kStatusError = 0x04;
inline constexpr uint8_t kStatusOutOfRange = 0x80;

struct SdCard {
    // ---- saved state ----
    CardPhase phase;
    PendingTransfer pending;
    bool app_cmd = false;       // the previous command was CMD55
    bool idle = true;           // shows in R1 and the OCR only
    bool init_complete = false; // left the idle state through CMD1 or ACMD41
    uint32_t sectors_read = 0;     // read packets built, wrapping
    uint32_t sectors_written = 0;  // blocks written to the store or the overlay, wrapping
    bool read_only = false;        // received blocks go to the overlay
    SectorOverlay write_overlay;
    std::array<uint8_t, 16> csd{};
    std::optional<uint8_t> last_command;  // index of the last non-application command

    // ---- run time only ----
    std::optional<std::filesystem::path> path;
    std::unique_ptr<CardStore> store;
    uint32_t writes_since_flush = 0;
    bool busy = false;   // this response asked for a flush (its failure is kept when the response ends)
    bool valid = false;  // partition 0 is a FAT partition inside the image
    uint8_t status_error = 0;  // what the next CMD13 reports (a failed block write)
    std::optional<Error> kept_flush_failure;

    template <class V>
    void visit(V& v) {
        v("phase", phase);
        v("pending", pending);
        v("app_cmd", app_cmd);
        v("idle", idle);
        v("init_complete", init_complete);
        v("sectors_read", sectors_read);
        v("sectors_written", sectors_written);
        v("read_only", read_only);
        v("write_overlay", write_overlay.entries());
        v("csd", csd);
        v("last_command", last_command);
    }

    // One full-duplex SPI byte: takes the host's byte, returns the card's.
    uint8_t exchange_byte(uint8_t in);
    // The chip select was released: whatever was not yet exchanged is dropped.
    void sd_deselect();

    // The read packet of one sector: 0xFF, 0xFE, 512 bytes, CRC-16 high and low. A
    // sector past the image or one the store could not read gives 0xFF and a data
    // error token instead (a card without a store answers 0xFF data).
    std::vector<uint8_t> read_sector_packet(uint32_t sector);
    // Stores one received block; false when the store did not take it.
    bool write_sector(uint32_t sector, std::span<const uint8_t> data);

    // The first failed flush of the image, kept after the store has reported it.
    std::optional<Error> flush_failure() const;

private:
    void carry_out_command(std::array<uint8_t, 6> buf);
    void end_response();
    void request_flush();
    void flush_rule();
    template <bool Multi>
    uint8_t receive_block(card_phase::Write<Multi>& w, uint8_t in);
};

// The 22-byte answer of CMD9 and CMD10: 0xFF, R1, 0xFF, 0xFE, the register, its CRC-16.
std::vector<uint8_t> register_block(bool idle, std::span<const uint8_t, 16> reg);

}  // namespace korvale::sdcard
