/*
 * Unpacks compressed images by streaming: a ReadFn supplies compressed bytes, the decoder for the
 * given kind turns them into output, and a Sink gathers that output up to one byte past the limit.
 * The two public unpackers differ in the ReadFn and zip source they hand to unpack, which runs the
 * decoder and passes its status and the sink to finish. Zip goes round the ReadFn, because libzip
 * needs a source it can seek in. A decoder that stops on a full sink still returns ok, so finish
 * has to tell success from too much output or too little memory.
 */
#include "sdcard/format.hpp"

#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "base/text.hpp"
#include "platform/file.hpp"

namespace korvale::sdcard {

namespace fs = std::filesystem;

namespace {

// Where the compressed bytes come from: gives how many it put in the buffer, 0 at the end.
using ReadFn = std::function<Result<size_t>(std::span<uint8_t>)>;

// The returned function keeps a reference to `file`, so the File must outlive it.
ReadFn file_reader(const platform::File& file) {
    return [&file](std::span<uint8_t> buf) -> Result<size_t> {
        for (;;) {
            const ssize_t n = ::read(file.fd(), buf.data(), buf.size());
            if (n >= 0) return static_cast<size_t>(n);
            // EINTR means a signal arrived before any byte was read, so the loop simply tries
            // again.
            if (errno != EINTR) return errno_error(fmt::format("read {}", file.path().string()));
        }
    };
}

ReadFn memory_reader(std::span<const uint8_t> bytes) {
    // The position lives in the lambda, hence `mutable`; the span owns nothing, so the bytes must
    // outlive the reader.
    return [bytes, pos = size_t{0}](std::span<uint8_t> buf) mutable -> Result<size_t> {
        // n never exceeds what is left, so pos cannot pass the end and the subtraction cannot
        // wrap; once all is read, n is 0, which marks the end.
        const size_t n = std::min(buf.size(), bytes.size() - pos);
        std::memcpy(buf.data(), bytes.data() + pos, n);
        pos += n;
        return n;
    };
}

// The decoders' working buffers: the compressed bytes go in through 32 KiB, the
// decoded ones come out through 64 KiB. Left uninitialised, since the decoders fill
// them, and small enough that opening an image touches little fresh memory.
constexpr size_t kInBytes = 32 * 1024;
constexpr size_t kOutBytes = 64 * 1024;

class Buffer {
public:
    // Plain `new uint8_t[n]` skips the zeroing that make_unique<uint8_t[]>(n) would do.
    explicit Buffer(size_t n) : data_(new uint8_t[n]), size_(n) {}
    uint8_t* data() { return data_.get(); }
    size_t size() const { return size_; }
    operator std::span<uint8_t>() { return {data_.get(), size_}; }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_;
};

// Collects decoded bytes up to limit + 1; `full()` says to stop decoding.
class Sink {
public:
    // The extra byte lets finish tell an image of exactly the limit from a larger one: a limit of
    // 512 gives a cap of 513. UINT64_MAX stays as it is, since adding one would wrap to 0 and make
    // the sink full from the start.
    explicit Sink(uint64_t limit) : cap_(limit == UINT64_MAX ? limit : limit + 1) {}
    void put(const uint8_t* data, size_t n) {
        // out_ never grows past cap_, so this cannot wrap; on a full sink room is 0 and nothing is
        // added.
        const uint64_t room = cap_ - out_.size();
        try {
            out_.insert(out_.end(), data, data + std::min<uint64_t>(n, room));
        } catch (const std::bad_alloc&) {
            // An image of up to 4 GiB may not fit in this machine's memory.
            out_of_memory_ = true;
            // Swapping with an empty vector gives the memory back at once, which clear() would not
            // do. full() is now true, so the decoder stops and finish reports the failure.
            std::vector<uint8_t>().swap(out_);
        }
    }
    bool full() const { return out_of_memory_ || out_.size() >= cap_; }
    bool out_of_memory() const { return out_of_memory_; }
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    uint64_t cap_;
    std::vector<uint8_t> out_;
    bool out_of_memory_ = false;
};

// Decodes until the input ends or the sink is full. In the second case the rest of the input is
// neither read nor checked.
Status unzstd(const ReadFn& read, Sink& sink) {
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> ds(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!ds) return Error("zstd decode", Error("cannot create a decoder"));
    if (const size_t r = ZSTD_initDStream(ds.get()); ZSTD_isError(r))
        return Error("zstd decode", Error(ZSTD_getErrorName(r)));
    Buffer in_buf(kInBytes);
    Buffer out_buf(kOutBytes);
    size_t last = 0;    // 0 when the last frame is complete and flushed
    bool full = false;  // the last call filled the output: more may be waiting
    // Tells empty input from a finished frame: `last` starts at 0, so without this flag an empty
    // file would pass as a complete image.
    bool any = false;
    // One decoder call; false when it failed or the sink has all it takes.
    std::optional<Error> failed;
    auto step = [&](ZSTD_inBuffer& in) {
        ZSTD_outBuffer out{out_buf.data(), out_buf.size(), 0};
        last = ZSTD_decompressStream(ds.get(), &out, &in);
        if (ZSTD_isError(last)) {
            failed = Error("zstd decode", Error(ZSTD_getErrorName(last)));
            return false;
        }
        // Output is stored before the fullness test, so the bytes of the call that reaches the cap
        // are kept and finish can see the excess.
        sink.put(out_buf.data(), out.pos);
        full = out.pos == out.size;
        return !sink.full();
    };
    for (;;) {
        const size_t n = TRY_CTX("zstd decode", read(in_buf));
        if (n == 0) break;
        any = true;
        ZSTD_inBuffer in{in_buf.data(), n, 0};
        // Frames that follow one another are decoded one after the other.
        while (in.pos < in.size)
            if (!step(in)) return failed ? Status(*failed) : ok();
    }
    // The decoder may still hold output that did not fit the last time.
    while (full && last != 0) {
        // With no new input the decoder can just flush what it holds. The loop ends when a call
        // leaves room in the output or the frame completes.
        ZSTD_inBuffer in{nullptr, 0, 0};
        if (!step(in)) return failed ? Status(*failed) : ok();
    }
    // A nonzero `last` at the end of the input means the decoder still expects data, so the image
    // was cut short.
    if (!any || last != 0) return Error("zstd decode", Error("unexpected end of file inside a frame"));
    return ok();
}

Status gunzip(const ReadFn& read, Sink& sink) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, not its own
    // wrapper.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error("gzip decode", Error("cannot create a decoder"));
    // Declared after inflateInit2 has succeeded, so inflateEnd runs on every way out below, read
    // errors included.
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&zs};
    Buffer in_buf(kInBytes);
    Buffer out_buf(kOutBytes);
    for (;;) {
        if (zs.avail_in == 0) {
            const size_t n = TRY_CTX("gzip decode", read(in_buf));
            // The trailer follows the last data, so running out of input before Z_STREAM_END means
            // a truncated member. Empty input ends here too.
            if (n == 0) return Error("gzip decode", Error("unexpected end of file"));
            zs.next_in = in_buf.data();
            zs.avail_in = static_cast<uInt>(n);
        }
        zs.next_out = out_buf.data();
        zs.avail_out = static_cast<uInt>(out_buf.size());
        const int r = inflate(&zs, Z_NO_FLUSH);
        const size_t produced = out_buf.size() - zs.avail_out;
        sink.put(out_buf.data(), produced);
        // Only the first member counts: whatever follows its trailer is ignored.
        if (r == Z_STREAM_END || sink.full()) return ok();
        // Z_BUF_ERROR means no progress was possible. With the input used up that is harmless, as
        // the next round refills it; with input left and nothing produced, going on would loop
        // forever.
        if ((r != Z_OK && r != Z_BUF_ERROR) || (r == Z_BUF_ERROR && zs.avail_in != 0 && produced == 0))
            return Error("gzip decode", Error(zs.msg ? zs.msg : fmt::format("zlib error {}", r)));
    }
}

std::string zip_message(zip_error_t* e) { return zip_error_strerror(e); }

// Takes over `src` in every case.
Status unzip(zip_source_t* src, Sink& sink) {
    zip_error_t err;
    zip_error_init(&err);
    // On success the archive owns `src` and releases it when discarded; on failure ownership stays
    // here, hence the zip_source_free below.
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) {
        // The message is copied into the Error before zip_error_fini releases the string behind
        // it.
        Error e("reading zip", Error(zip_message(&err)));
        zip_error_fini(&err);
        zip_source_free(src);
        return e;
    }
    zip_error_fini(&err);
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(za, zip_discard);

    const zip_int64_t entries = zip_get_num_entries(za, 0);
    std::optional<zip_uint64_t> chosen;
    zip_uint64_t best = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        // An entry the reader refuses (an unsupported method, encryption) is passed over.
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (!f) continue;
        // This opening was just a test of whether the entry can be read; the chosen one is opened
        // again below.
        zip_fclose(f);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) continue;
        // With sizes 10, 20 and 20 the third entry is chosen, because an equal size replaces the
        // earlier choice.
        if (!chosen || st.size >= best) {
            chosen = static_cast<zip_uint64_t>(i);
            best = st.size;
        }
    }
    // Reached both when the archive has no entries and when none could be opened with a known
    // size.
    if (!chosen) return Error("zip archive is empty");

    zip_file_t* f = zip_fopen_index(za, *chosen, 0);
    if (!f) return Error("reading zip entry", Error(zip_error_strerror(zip_get_error(za))));
    // Declared after `archive`, so it is destroyed first and the entry closes before the archive
    // it reads from.
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(f, zip_fclose);
    Buffer buf(kOutBytes);
    for (;;) {
        const zip_int64_t n = zip_fread(f, buf.data(), buf.size());
        if (n < 0) return Error("zip decode", Error(zip_error_strerror(zip_file_get_error(f))));
        if (n == 0) return ok();
        sink.put(buf.data(), static_cast<size_t>(n));
        if (sink.full()) return ok();
    }
}

// Turns the decoder's status and the sink's state into the result. Memory comes first: the
// decoders return ok after an allocation failure, and without this test the emptied vector would
// pass as an unpacked image.
Result<std::vector<uint8_t>> finish(Status decoded, Sink& sink, ImageKind kind, uint64_t limit) {
    if (sink.out_of_memory())
        return Error(fmt::format("{} decode", display_name(kind)), Error("not enough memory for the unpacked image"));
    TRY(decoded);
    std::vector<uint8_t> out = sink.take();
    if (out.size() > limit)
        return Error(fmt::format("{}: decompressed image exceeds {} bytes", display_name(kind), limit));
    // Growth by insertion can leave much spare capacity, which would otherwise stay allocated for
    // as long as the image is kept.
    out.shrink_to_fit();
    return out;
}

// Makes the archive reader's source, or sets the error and gives nullptr.
using ZipSourceFn = std::function<zip_source_t*(zip_error_t*)>;

// `zip_source` is called for Zip alone and `read` for the two stream formats alone. Raw is
// refused, since there is nothing to unpack.
Result<std::vector<uint8_t>> unpack(ImageKind kind, const ReadFn& read, uint64_t limit, const ZipSourceFn& zip_source) {
    Sink sink(limit);
    Status decoded = ok();
    switch (kind) {
    case ImageKind::Zstd: decoded = unzstd(read, sink); break;
    case ImageKind::Gzip: decoded = gunzip(read, sink); break;
    case ImageKind::Zip: {
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t* src = zip_source(&err);
        if (!src) {
            Error e("reading zip", Error(zip_message(&err)));
            zip_error_fini(&err);
            return e;
        }
        zip_error_fini(&err);
        decoded = unzip(src, sink);
        break;
    }
    case ImageKind::Raw: return Error("not a compressed image");
    }
    return finish(std::move(decoded), sink, kind, limit);
}

// Keeps the root cause of the failure and drops the contexts between, so the message names the
// path and the reason.
Error opening(const fs::path& path, const Error& e) {
    return Error(fmt::format("opening {}", path.string()), Error(e.root_cause().message()));
}

}  // namespace

bool is_sd_card_image(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".img" is refused. "CARD.IMG"
    // passes, while "card.img.gz" does not, as the last dot decides.
    if (dot == std::string::npos || dot == 0) return false;
    const std::string ext = text::to_lower(std::string_view(name).substr(dot + 1));
    return ext == "img" || ext == "mmc";
}

std::string_view display_name(ImageKind kind) {
    switch (kind) {
    case ImageKind::Zstd: return "zstd";
    case ImageKind::Gzip: return "gzip";
    case ImageKind::Zip: return "zip";
    case ImageKind::Raw: break;
    }
    return {};
}

ImageKind kind_from_magic(std::span<const uint8_t> first) {
    // Gzip needs two bytes and the others four, so a short input can still be gzip: 1F 8B alone
    // gives Gzip, but 28 B5 2F gives Raw.
    const size_t n = std::min<size_t>(first.size(), 4);
    const bool gzip = n >= 2 && first[0] == 0x1F && first[1] == 0x8B;
    if (n == 4) {
        if (first[0] == 0x28 && first[1] == 0xB5 && first[2] == 0x2F && first[3] == 0xFD) return ImageKind::Zstd;
        if (gzip) return ImageKind::Gzip;
        if (first[0] == 0x50 && first[1] == 0x4B && first[2] == 0x03 && first[3] == 0x04) return ImageKind::Zip;
        return ImageKind::Raw;
    }
    return gzip ? ImageKind::Gzip : ImageKind::Raw;
}

Result<ImageKind> detect_image_kind(const fs::path& path) {
    auto file = platform::File::open(path, platform::File::Mode::Read);
    if (!file) return opening(path, file.error());
    uint8_t head[4];
    const size_t n = TRY(file_reader(*file)(head));
    // The view stops at n because the rest of `head` is uninitialised. An empty file gives n = 0
    // and so Raw.
    return kind_from_magic(std::span<const uint8_t>(head, n));
}

// The kind is the caller's word and is not checked against the magic here. Both lambdas refer to
// the local `file`, which works because unpack finishes with them before it returns.
Result<std::vector<uint8_t>> unpack_image_file(const fs::path& path, ImageKind kind, uint64_t limit) {
    auto file = platform::File::open(path, platform::File::Mode::Read);
    if (!file) return opening(path, file.error());
    return unpack(kind, file_reader(*file), limit, [&](zip_error_t* err) -> zip_source_t* {
        // libzip reads through its own stream over a duplicate of the descriptor,
        // which it closes with the archive.
        const int fd = ::dup(file->fd());
        FILE* fp = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
        if (!fp) {
            // errno is recorded before close, which could overwrite it.
            zip_error_set(err, ZIP_ER_OPEN, errno);
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        // Start 0 and length -1 cover the whole file. If this fails the stream is still ours, and
        // fclose also closes the duplicated descriptor.
        zip_source_t* src = zip_source_filep_create(fp, 0, -1, err);
        if (!src) std::fclose(fp);
        return src;
    });
}

Result<std::vector<uint8_t>> unpack_image_bytes(std::span<const uint8_t> bytes, ImageKind kind, uint64_t limit) {
    return unpack(kind, memory_reader(bytes), limit, [&](zip_error_t* err) {
        // The 0 tells libzip not to free the buffer, which belongs to the caller; the archive is
        // gone before unpack returns.
        return zip_source_buffer_create(bytes.data(), bytes.size(), 0, err);
    });
}

}  // namespace korvale::sdcard
