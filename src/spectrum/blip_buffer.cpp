#include "spectrum/blip_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace korvale::spectrum {

namespace {

constexpr uint32_t kPhases = 1u << BlipBuffer::kPhaseBits;
constexpr uint32_t kWidth = BlipBuffer::kWidth;
constexpr double kKaiserBeta = 9.0;

double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// One row more than the phases: row kPhases is row 0 a sample later, for interpolation.
using Kernel = std::array<std::array<int32_t, kWidth>, kPhases + 1>;

// Step response differences: tap k of phase p is s(x_k) - s(x_k - 1), where s is the
// windowed-sinc step integrated on a grid of kPhases points per sample and
// x_k = k - kDelay - p / kPhases. Each phase sums exactly to unity so a step settles on
// its level without error.
Kernel make_kernel() {
    const double half = kWidth / 2.0;
    const uint32_t n = kWidth * kPhases;  // grid intervals over [-half, half]
    std::vector<double> s(n + 1);
    const double fc = BlipBuffer::kCutoff;
    const double i0b = bessel_i0(kKaiserBeta);
    auto h = [&](double x) {
        const double w = x / half;
        const double win = w * w >= 1 ? 0.0 : bessel_i0(kKaiserBeta * std::sqrt(1 - w * w)) / i0b;
        const double a = 2 * std::numbers::pi * fc * x;
        const double sinc = x == 0 ? 1.0 : std::sin(a) / a;
        return 2 * fc * sinc * win;
    };
    double acc = 0, prev = h(-half);
    s[0] = 0;
    for (uint32_t j = 1; j <= n; ++j) {
        const double cur = h(-half + double(j) / kPhases);
        acc += (prev + cur) / (2.0 * kPhases);
        s[j] = acc;
        prev = cur;
    }
    for (double& v : s) v /= acc;

    auto at = [&](int64_t j) { return j <= 0 ? 0.0 : j >= int64_t(n) ? 1.0 : s[size_t(j)]; };
    Kernel k{};
    const double unity = double(1 << BlipBuffer::kUnityBits);
    for (uint32_t p = 0; p <= kPhases; ++p) {
        int64_t sum = 0;
        uint32_t biggest = 0;
        for (uint32_t t = 0; t < kWidth; ++t) {
            // grid index of x_t: (x_t + half) * kPhases
            const int64_t j = int64_t(t + 1) * kPhases - p;
            const double d = at(j) - at(j - kPhases);
            k[p][t] = int32_t(std::lround(d * unity));
            sum += k[p][t];
            if (std::abs(k[p][t]) > std::abs(k[p][biggest])) biggest = t;
        }
        k[p][biggest] += int32_t((int64_t(1) << BlipBuffer::kUnityBits) - sum);
    }
    return k;
}

const Kernel& kernel() {
    static const Kernel k = make_kernel();
    return k;
}

}  // namespace

BlipBuffer::BlipBuffer(uint32_t capacity) : capacity_(capacity), diff_(size_t(capacity) + kWidth + 1, 0) {
    (void)kernel();
}

void BlipBuffer::set_rates(uint32_t clock_rate, uint32_t sample_rate) {
    if (clock_rate == 0) clock_rate = 1;
    const Pos num = (Pos(sample_rate) << kFracBits) + clock_rate - 1;
    const Pos f = num / clock_rate;
    factor_ = f > Pos(UINT64_MAX) ? UINT64_MAX : uint64_t(f);
}

void BlipBuffer::add_delta(uint32_t time, int32_t delta) {
    if (delta == 0) return;
    const Pos pos = offset_ + Pos(time) * factor_;
    const Pos index = pos >> kFracBits;
    if (index >= capacity_) return;
    // Between two tabulated phases the taps are interpolated linearly; both rows sum to
    // unity, so the blend does too and a step still settles exactly.
    const uint32_t phase = uint32_t(pos >> (kFracBits - kPhaseBits)) & (kPhases - 1);
    const int64_t w = int64_t(pos >> (kFracBits - kPhaseBits - kInterpBits)) & ((1 << kInterpBits) - 1);
    const auto& a = kernel()[phase];
    const auto& b = kernel()[phase + 1];
    const int64_t wa = ((1 << kInterpBits) - w) * delta, wb = w * delta;
    int64_t* d = diff_.data() + size_t(index);
    for (uint32_t t = 0; t < kWidth; ++t) d[t] += a[t] * wa + b[t] * wb;
    used_ = std::max(used_, size_t(index) + kWidth);
}

void BlipBuffer::end_frame(uint32_t time) {
    offset_ += Pos(time) * factor_;
    const Pos limit = Pos(capacity_) << kFracBits;
    if (offset_ > limit) offset_ = limit;  // the reader fell behind: time past the room is lost
    avail_ = uint32_t(offset_ >> kFracBits);
}

uint32_t BlipBuffer::read_samples(std::span<int16_t> out) {
    const uint32_t n = std::min<uint32_t>(avail_, uint32_t(std::min<size_t>(out.size(), UINT32_MAX)));
    if (n == 0) return 0;
    constexpr int shift = kUnityBits + kInterpBits;
    constexpr int64_t round = int64_t(1) << (shift - 1);
    int64_t acc = integrator_;
    for (uint32_t i = 0; i < n; ++i) {
        acc += diff_[i];
        const int64_t v = (acc + round) >> shift;
        out[i] = int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
    }
    integrator_ = acc;
    const size_t used = std::max(used_, size_t(n));
    const size_t keep = used - n;
    std::memmove(diff_.data(), diff_.data() + n, keep * sizeof(int64_t));
    std::fill(diff_.begin() + ptrdiff_t(keep), diff_.begin() + ptrdiff_t(used), 0);
    used_ = keep;
    offset_ -= Pos(n) << kFracBits;
    avail_ -= n;
    return n;
}

void BlipBuffer::clear() {
    std::fill(diff_.begin(), diff_.end(), 0);
    used_ = 0;
    offset_ = 0;
    avail_ = 0;
    integrator_ = 0;
}

}  // namespace korvale::spectrum
