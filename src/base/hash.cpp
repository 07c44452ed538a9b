/*
 * Computes BLAKE3 digests, as bytes or hexadecimal text, and CRC-32C checksums over bytes held in
 * memory. For BLAKE3 the input is cut into 1024-byte chunks, each chunk is folded block by block
 * into a chaining value, and these values are joined in pairs up a binary tree. A node's last
 * compression waits in an Output, since the top node alone is compressed with kRoot. No state
 * survives between calls.
 */
#include "base/hash.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/crc.hpp>
#include <cstring>
#include <vector>

namespace korvale::base {

namespace {

constexpr std::array<uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::array<uint8_t, 16> kPermutation = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

constexpr uint32_t kChunkStart = 1, kChunkEnd = 2, kParent = 4, kRoot = 8;
constexpr size_t kBlockLen = 64, kChunkLen = 1024;

using Words8 = std::array<uint32_t, 8>;
using Words16 = std::array<uint32_t, 16>;

// n must stay within 1 to 31: n = 0 would shift a 32-bit value by 32, which is undefined.
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void g(Words16& s, int a, int b, int c, int d, uint32_t mx, uint32_t my) {
    s[a] = s[a] + s[b] + mx;
    s[d] = rotr(s[d] ^ s[a], 16);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 12);
    s[a] = s[a] + s[b] + my;
    s[d] = rotr(s[d] ^ s[a], 8);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 7);
}

Words16 compress(const Words8& cv, const Words16& block, uint64_t counter, uint32_t block_len, uint32_t flags) {
    Words16 s = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                 kIv[0], kIv[1], kIv[2], kIv[3], static_cast<uint32_t>(counter), static_cast<uint32_t>(counter >> 32),
                 block_len, flags};
    Words16 m = block;
    for (int round = 0; round < 7; ++round) {
        // Four calls mix the columns of the 4x4 state, then four mix its diagonals. Calls within a
        // group touch separate words, but the diagonals need the finished columns.
        g(s, 0, 4, 8, 12, m[0], m[1]);
        g(s, 1, 5, 9, 13, m[2], m[3]);
        g(s, 2, 6, 10, 14, m[4], m[5]);
        g(s, 3, 7, 11, 15, m[6], m[7]);
        g(s, 0, 5, 10, 15, m[8], m[9]);
        g(s, 1, 6, 11, 12, m[10], m[11]);
        g(s, 2, 7, 8, 13, m[12], m[13]);
        g(s, 3, 4, 9, 14, m[14], m[15]);
        Words16 p;
        for (size_t i = 0; i < 16; ++i) p[i] = m[kPermutation[i]];
        m = p;
    }
    for (size_t i = 0; i < 8; ++i) {
        s[i] ^= s[i + 8];
        s[i + 8] ^= cv[i];
    }
    return s;
}

Words8 first8(const Words16& s) {
    Words8 out;
    std::copy_n(s.begin(), 8, out.begin());
    return out;
}

// A block of up to 64 bytes as little-endian words, zero-padded.
Words16 block_words(std::span<const uint8_t> bytes) {
    uint8_t buf[kBlockLen] = {};
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes. More
    // than 64 bytes would overrun buf.
    if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
    Words16 w;
    for (size_t i = 0; i < 16; ++i)
        w[i] = uint32_t(buf[4 * i]) | uint32_t(buf[4 * i + 1]) << 8 | uint32_t(buf[4 * i + 2]) << 16 |
               uint32_t(buf[4 * i + 3]) << 24;
    return w;
}

// The last compression of a node, held back until it is known whether the node is the root.
struct Output {
    Words8 cv;
    Words16 block;
    uint64_t counter;
    uint32_t block_len;
    uint32_t flags;

    Words8 chaining_value() const { return first8(compress(cv, block, counter, block_len, flags)); }
    Words16 root() const { return compress(cv, block, 0, block_len, flags | kRoot); }
};

Output chunk_output(std::span<const uint8_t> chunk, uint64_t counter) {
    Words8 cv = kIv;
    size_t pos = 0;
    uint32_t flags = kChunkStart;
    // Every block but the last goes into the chaining value; an empty chunk is one empty block.
    while (chunk.size() - pos > kBlockLen) {
        cv = first8(compress(cv, block_words(chunk.subspan(pos, kBlockLen)), counter, kBlockLen, flags));
        // kChunkStart marks the first block alone. A chunk of 130 bytes runs as 64, 64 and 2, the
        // last one after this loop.
        flags = 0;
        pos += kBlockLen;
    }
    const auto last = chunk.subspan(pos);
    return Output{cv, block_words(last), counter, static_cast<uint32_t>(last.size()), flags | kChunkEnd};
}

Output parent_output(const Words8& left, const Words8& right) {
    Words16 block;
    std::copy(left.begin(), left.end(), block.begin());
    std::copy(right.begin(), right.end(), block.begin() + 8);
    return Output{kIv, block, 0, kBlockLen, kParent};
}

}  // namespace

Blake3Digest blake3(std::span<const uint8_t> bytes) {
    // Chunks are merged as soon as a complete subtree exists: after chunk k (counting
    // from 1) as many merges as k has trailing zero bits, which keeps the stack at
    // one entry per bit of the chunk count.
    std::vector<Words8> stack;
    uint64_t chunks = 0;
    size_t pos = 0;
    // The strict comparison holds back the last chunk even when it is full, so an input of exactly
    // 1024 bytes skips the loop and its chunk can still become the root.
    while (bytes.size() - pos > kChunkLen) {
        Words8 cv = chunk_output(bytes.subspan(pos, kChunkLen), chunks).chaining_value();
        ++chunks;
        // At chunks = 4 (binary 100) this merges twice, first with chunk 3, then with the pair
        // before it. The stack cannot run dry: it holds one entry per set bit of the previous
        // count, here 3.
        for (uint64_t n = chunks; (n & 1) == 0; n >>= 1) {
            cv = parent_output(stack.back(), cv).chaining_value();
            stack.pop_back();
        }
        stack.push_back(cv);
        pos += kChunkLen;
    }
    Output out = chunk_output(bytes.subspan(pos), chunks);
    // Joins the leftover subtrees from smallest to largest. With 7 chunks the stack holds subtrees
    // of 4 and 2, so the last chunk joins the 2 first, then the 4.
    while (!stack.empty()) {
        out = parent_output(stack.back(), out.chaining_value());
        stack.pop_back();
    }
    const Words16 words = out.root();
    Blake3Digest digest;
    for (size_t i = 0; i < 8; ++i)
        for (size_t b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    return digest;
}

std::string blake3_hex(std::span<const uint8_t> bytes) {
    const Blake3Digest d = blake3(bytes);
    std::string out;
    out.reserve(64);
    for (uint8_t b : d) out += fmt::format("{:02x}", b);
    return out;
}

uint32_t crc32c(std::span<const uint8_t> bytes) {
    // 0x1EDC6F41 is 0x82F63B78 with its bits reversed; the two true arguments reflect the input
    // bytes and the result to match.
    boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true> crc;
    crc.process_bytes(bytes.data(), bytes.size());
    return crc.checksum();
}

}  // namespace korvale::base
