#include "desktop/present.hpp"

#include <algorithm>
#include <cstring>

namespace korvale::desktop {

uint64_t proportion_width(uint64_t frame_width, machines::MachineKind kind) {
    return kind == machines::MachineKind::SpectrumNext ? frame_width >> 1 : frame_width;
}

PresentRect present_rect(uint32_t dw, uint32_t dh, uint64_t fw, uint64_t fh, machines::MachineKind kind,
                         bool maintain_aspect) {
    const uint64_t sw = proportion_width(fw, kind);
    // Sizes are looked at as the signed 32-bit values they are meant to be: anything
    // that is none, or absurd, simply fills the canvas.
    if (!maintain_aspect || int32_t(uint32_t(fh)) <= 0 || int32_t(uint32_t(sw)) <= 0 || fh != uint32_t(fh) ||
        sw != uint32_t(sw))
        return {0, 0, dw, dh};
    const uint32_t width = uint32_t(std::min<uint64_t>(sw * dh / fh, dw));
    const uint32_t height = uint32_t(std::min<uint64_t>(fh * dw / sw, dh));
    return {(dw - width) / 2, (dh - height) / 2, width, height};
}

uint32_t source_index(uint32_t i, uint32_t src, uint32_t dst) {
    if (src == 0 || dst == 0) return 0;
    return uint32_t(std::min<uint64_t>(uint64_t(i) * src / dst, src - 1));
}

bool is_scanline_gap(uint32_t r, uint32_t fh, uint32_t height, uint8_t weight) {
    if (weight == 0 || r == 0 || height == 0) return false;
    return uint64_t(r) * fh / height == uint64_t(r - 1) * fh / height;
}

uint8_t scanline_component(uint8_t v, uint8_t weight) {
    const uint32_t c = (7u * v + 127u) / 255u;
    uint32_t d = 0;
    switch (weight) {
        case 1: d = c >> 1; break;
        case 2: d = (c + (c >> 1)) >> 1; break;
        case 3: d = (c + (c >> 1) + (c >> 2)) >> 1; break;
        default: return v;
    }
    return uint8_t((255u * d + 3u) / 7u);
}

std::array<uint8_t, 256> gap_table(uint8_t weight) {
    std::array<uint8_t, 256> table{};
    for (uint32_t v = 0; v < 256; ++v) table[v] = scanline_component(uint8_t(v), weight);
    return table;
}

namespace {

// A frame that can be drawn: sizes that fit the arithmetic and a buffer that holds them.
bool frame_usable(const FrameInput& f) {
    if (f.fw == 0 || f.fh == 0 || f.fw > UINT32_MAX || f.fh > UINT32_MAX) return false;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(f.fw, f.fh, &bytes) || __builtin_mul_overflow(bytes, uint64_t(3), &bytes)) return false;
    return f.rgb.size() >= bytes;
}

// A source row spread across at the whole scale `scale` (1 to 4; false for any other),
// each component through `component`.
template <class Component>
bool spread_row(uint32_t* out, const uint8_t* p, size_t fw, uint32_t scale, Component component) {
    const auto spread = [&]<uint32_t k>() {
        for (size_t x = 0; x < fw; ++x, p += 3, out += k) {
            const uint32_t px = canvas_pixel(component(p[0]), component(p[1]), component(p[2]));
            for (uint32_t j = 0; j < k; ++j) out[j] = px;
        }
        return true;
    };
    switch (scale) {
        case 1: return spread.template operator()<1>();
        case 2: return spread.template operator()<2>();
        case 3: return spread.template operator()<3>();
        case 4: return spread.template operator()<4>();
        default: return false;
    }
}

void rebuild(ScaleCache& cache, const ScaleKey& key, const FrameInput& f) {
    cache.rect = present_rect(key.dw, key.dh, f.fw, f.fh, f.kind, f.maintain_aspect);
    scale_maps(uint32_t(f.fw), uint32_t(f.fh), cache.rect.width, cache.rect.height, key.weight, cache.column_map,
               cache.row_map);
    cache.pixels.assign(size_t(key.dw) * key.dh, canvas_pixel(0, 0, 0));
    cache.line.resize(size_t(f.fw));
    cache.key = key;
}

}  // namespace

void scale_maps(uint32_t fw, uint32_t fh, uint32_t width, uint32_t height, uint8_t weight,
                std::vector<uint32_t>& columns, std::vector<RowMap>& rows) {
    columns.resize(width);
    // The full frame width is sampled across, whatever the proportions.
    for (uint32_t i = 0; i < width; ++i) columns[i] = source_index(i, fw, width);
    rows.resize(height);
    for (uint32_t r = 0; r < height; ++r) rows[r] = {source_index(r, fh, height), is_scanline_gap(r, fh, height, weight)};
}

bool render_frame(ScaleCache& cache, const FrameInput& f, uint32_t dw, uint32_t dh) {
    if (dw == 0 || dh == 0 || !frame_usable(f)) return false;
    const ScaleKey key{dw, dh, f.fw, f.fh, proportion_width(f.fw, f.kind), f.maintain_aspect, f.weight};
    if (cache.pixels.empty() || cache.key != key) rebuild(cache, key, f);
    const PresentRect& rect = cache.rect;
    if (rect.width == 0 || rect.height == 0) return false;

    // One pass into the canvas's own pixels: each source row that shows is turned into
    // canvas pixels once (through the gap table for a gap row), then spread across by
    // the column map; a row that repeats the one above, dimmed alike, is a copy of it.
    const std::array<uint8_t, 256> dim = gap_table(f.weight);
    const uint32_t across = rect.width % f.fw == 0 ? uint32_t(rect.width / f.fw) : 0;
    const size_t stride = dw;
    const uint32_t* columns = cache.column_map.data();
    uint32_t* line = cache.line.data();
    for (uint32_t r = 0; r < rect.height; ++r) {
        const RowMap row = cache.row_map[r];
        uint32_t* out = cache.pixels.data() + (size_t(rect.y) + r) * stride + rect.x;
        if (r > 0 && cache.row_map[r - 1].source == row.source && cache.row_map[r - 1].gap == row.gap) {
            std::memcpy(out, out - stride, size_t(rect.width) * 4);
            continue;
        }
        const uint8_t* p = f.rgb.data() + size_t(row.source) * f.fw * 3;
        // At a whole scale across, the column map is i / scale: each source pixel is
        // turned into a canvas pixel and stored `scale` times, with no pass in between.
        if (row.gap ? spread_row(out, p, f.fw, across, [&](uint8_t v) { return dim[v]; })
                    : spread_row(out, p, f.fw, across, [](uint8_t v) { return v; }))
            continue;
        if (row.gap)
            for (size_t x = 0; x < f.fw; ++x, p += 3) line[x] = canvas_pixel(dim[p[0]], dim[p[1]], dim[p[2]]);
        else
            for (size_t x = 0; x < f.fw; ++x, p += 3) line[x] = canvas_pixel(p[0], p[1], p[2]);
        for (uint32_t i = 0; i < rect.width; ++i) out[i] = line[columns[i]];
    }
    return true;
}

uint8_t noise_grey(uint32_t bx, uint32_t by, uint32_t seed) {
    uint32_t k = (by * 0x8D8ED5u) ^ seed ^ (bx * 0x1E1BB5u);
    k ^= k >> 15;
    k *= 0x2C1B3C6Du;
    k ^= k >> 12;
    return uint8_t((((k & 0xFFu) * 5u) >> 3) + 8u);
}

uint32_t noise_seed(uint32_t count) { return count * 0x9E3779B1u; }

std::vector<uint8_t> static_noise(uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4, 0);
    const size_t stride = size_t(w) * 4;
    for (uint32_t y = 0; y < h; y += 2) {
        uint8_t* row = rgba.data() + size_t(y) * stride;
        uint8_t* out = row;
        for (uint32_t x = 0; x < w; ++x, out += 4) {
            out[0] = out[1] = out[2] = noise_grey(x / 2, y / 2, seed);
            out[3] = 255;
        }
        // The second row of a block is the first again; an odd height ends on half blocks.
        if (y + 1 < h) std::memcpy(row + stride, row, stride);
    }
    return rgba;
}

StaticTextSizes static_text_sizes(int h) {
    return {std::clamp(h / 14, 16, 64), std::clamp(h / 30, 10, 32), std::max(h / 24, 12)};
}

std::vector<std::string> message_lines(std::string_view message) {
    std::vector<std::string> lines;
    while (!message.empty()) {
        const size_t end = message.find('\n');
        std::string_view line = message.substr(0, end);
        const bool ended = end != std::string_view::npos;
        message = ended ? message.substr(end + 1) : std::string_view();
        if (ended && line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
    }
    return lines;
}

}  // namespace korvale::desktop
