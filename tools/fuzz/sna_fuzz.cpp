// fuzz-deps: korvale::spectrum
// SNA snapshots: the input is laid over a zeroed file of one of the three valid sizes
// (chosen by the first byte), so the readers past the size check are reached.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "spectrum/snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale::spectrum;
    std::span<const uint8_t> in(data, size);
    (void)load_sna48(in);
    (void)load_sna128(in);
    if (size < 1) return 0;
    static constexpr size_t kSizes[] = {kSna48Size, kSna128Size, kSna128DoubledSize};
    std::vector<uint8_t> file(kSizes[data[0] % 3], 0);
    std::copy_n(data + 1, std::min(size - 1, file.size()), file.begin());
    // Let the tail of the input reach the paging byte of a 128K file.
    if (size > 2 && file.size() > 49181) file[49181] = data[size - 1];
    if (auto s = load_sna48(file)) (void)describe(*s);
    if (auto s = load_sna128(file)) (void)describe(*s);
    (void)parse_snapshot_48k(".SNA", file);
    (void)parse_snapshot_128k("snx", file);
    return 0;
}
