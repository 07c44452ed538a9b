// fuzz-deps: korvale::sdcard
// Any bytes as a session on the SPI bus with one card: the card answers every byte,
// its saved state always encodes and decodes to the same bytes, and a card restored
// from any bytes that decode keeps every position inside its buffers.
//
// The first byte picks the set-up: bit 0 a read-only card, bit 1 a card restored from
// the bytes that follow (as a saved record) before the session, bit 2 no store. In the
// session 0xA5 releases the chip select, 0xA6 round-trips the saved state, 0xA7 then
// five bytes sends a whole command (index and argument), 0xA8 toggles a pending flush,
// and every other byte is exchanged.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/codec.hpp"
#include "base/log.hpp"
#include "sdcard/card.hpp"
#include "sdcard/open.hpp"

namespace {

using namespace korvale;
using namespace korvale::sdcard;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "sdprotocol_fuzz: %s\n", what);
        std::abort();
    }
}

// A writable image in memory whose flush stays pending until the session clears it.
class Store final : public CardStore {
public:
    bool read_sector(uint32_t sector, std::span<uint8_t> buffer) const override {
        if (sector >= kSectors) return false;
        std::fill(buffer.begin(), buffer.end(), static_cast<uint8_t>(sector));
        return true;
    }
    bool write_sector(uint32_t sector, std::span<const uint8_t> data) override {
        require(data.size() == 512, "blocks are whole sectors");
        return sector < kSectors;
    }
    void flush() override { pending = true; }
    bool sync_pending() const override { return pending; }
    Status wait_synced() override { return ok(); }
    uint64_t sectors() const override { return kSectors; }
    bool is_read_only() const override { return false; }
    std::optional<Error> flush_failure() const override { return std::nullopt; }

    static constexpr uint32_t kSectors = 64;
    bool pending = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] { return bool(logging::init_with(logging::Filter::parse("off"), logging::Style::Never, nullptr)); }();
    (void)quiet;
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    std::span<const uint8_t> rest(data + 1, size - 1);

    SdCard card;
    if (setup & 2) {
        codec::Decoder d(rest);
        if (codec::read(d, card)) rest = rest.subspan(d.offset());
        else card = SdCard{};
    }
    card.read_only = card.read_only || (setup & 1);
    Store* store = nullptr;
    if (!(setup & 4)) {
        auto s = std::make_unique<Store>();
        store = s.get();
        card.store = std::move(s);
    }
    card.csd = build_csd(Store::kSectors);

    for (size_t i = 0; i < rest.size(); ++i) {
        const uint8_t b = rest[i];
        bool exchanged = true;
        if (b == 0xA5) {
            exchanged = false;
            card.sd_deselect();
            require(std::holds_alternative<card_phase::Idle>(card.phase), "deselect returns to Idle");
        } else if (b == 0xA6) {
            exchanged = false;
            auto bytes = codec::encode(card);
            require(bool(bytes), "the saved state encodes");
            auto back = codec::decode<SdCard>(*bytes);
            require(bool(back), "the saved state decodes");
            require(*codec::encode(*back) == *bytes, "the saved state round-trips");
            sd_replace_store(*back, card);
            card = std::move(*back);
        } else if (b == 0xA7 && i + 5 < rest.size()) {
            (void)card.exchange_byte(static_cast<uint8_t>(0x40 | (rest[i + 1] & 0x3F)));
            for (int k = 2; k <= 5; ++k) (void)card.exchange_byte(rest[i + k]);
            (void)card.exchange_byte(0x01);
            i += 5;
        } else if (b == 0xA8) {
            exchanged = false;
            if (store) store->pending = !store->pending;
        } else {
            (void)card.exchange_byte(b);
        }
        // Whatever a restored state held, one exchange brings the positions inside their buffers.
        if (!exchanged) continue;
        if (auto* r = std::get_if<card_phase::Responding>(&card.phase)) require(r->pos < r->data.size(), "response position");
        if (auto* c = std::get_if<card_phase::Collecting>(&card.phase)) require(c->count >= 1 && c->count < 6, "command count");
        if (auto* m = std::get_if<card_phase::ReadMulti>(&card.phase)) require(m->pos < m->chunk.size(), "packet position");
    }
    return 0;
}
