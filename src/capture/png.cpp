#include "capture/png.hpp"

#include <fmt/format.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <optional>

#include "platform/staged_file.hpp"

namespace korvale::capture {
namespace {

enum class Stage { Header, ImageData, End, Done };

// Shared with libpng's callbacks. libpng reports failures by longjmp, so the
// functions that run under setjmp keep no locals with destructors.
struct WriteContext {
    platform::StagedFile* file = nullptr;
    std::optional<Error> io_error;  // set when the file refused bytes
    char message[200] = {};         // libpng's own text otherwise
};

bool write_into(WriteContext& ctx, const uint8_t* data, size_t len) {
    Status written = ctx.file->write({data, len});
    if (written) return true;
    ctx.io_error = written.error();
    return false;
}

void on_write(png_structp png, png_bytep data, size_t len) {
    if (!write_into(*static_cast<WriteContext*>(png_get_io_ptr(png)), data, len))
        png_error(png, "write failed");
}

// Bytes stay in the staged file's buffer until the commit.
void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
    auto* ctx = static_cast<WriteContext*>(png_get_error_ptr(png));
    std::snprintf(ctx->message, sizeof ctx->message, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Runs the encoder; returns Stage::Done, or the stage at which it failed.
Stage encode(png_structp png, png_infop info, uint32_t width, uint32_t height,
             const uint8_t* pixels) {
    volatile Stage stage = Stage::Header;
    if (setjmp(png_jmpbuf(png))) return stage;
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_level(png, kPngCompressionLevel);
    png_write_info(png, info);
    stage = Stage::ImageData;
    const size_t stride = size_t{width} * 3;
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels + y * stride));  // libpng only reads it
    stage = Stage::End;
    png_write_end(png, nullptr);
    return Stage::Done;
}

Error encoder_error(const WriteContext& ctx) {
    if (ctx.io_error) return *ctx.io_error;
    return Error(ctx.message[0] ? ctx.message : "libpng error");
}

}  // namespace

Result<platform::StagedFile> stage_png_screenshot(const std::filesystem::path& path, uint32_t width,
                                                  uint32_t height, std::span<const uint8_t> picture) {
    const uint64_t need = uint64_t{width} * height * 3;
    if (picture.size() < need)
        return Error(fmt::format("frame buffer too small: have {} bytes, need {} for {}x{} RGB",
                                 picture.size(), need, width, height));

    const std::string shown = path.string();
    platform::StagedFile file =
        TRY_CTX(fmt::format("creating screenshot file {}", shown), platform::StagedFile::create(path));

    WriteContext ctx;
    ctx.file = &file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Error(fmt::format("writing PNG header for {}", shown), Error("out of memory"));
    }
    png_set_write_fn(png, &ctx, on_write, on_flush);
    const Stage reached = encode(png, info, width, height, picture.data());
    png_destroy_write_struct(&png, &info);

    switch (reached) {
        case Stage::Header:
            return Error(fmt::format("writing PNG header for {}", shown), encoder_error(ctx));
        case Stage::ImageData:
            return Error(fmt::format("writing PNG image data for {}", shown), encoder_error(ctx));
        case Stage::End:
            return Error(fmt::format("finishing PNG {}", shown), encoder_error(ctx));
        case Stage::Done:
            break;
    }
    // A full disk shows up here at the latest: the file is only renamed into
    // place once every byte is written and synced.
    TRY_CTX(fmt::format("finishing PNG {}", shown), file.sync());
    return file;
}

Status save_png_screenshot(const std::filesystem::path& path, uint32_t width, uint32_t height,
                           std::span<const uint8_t> picture) {
    platform::StagedFile file = TRY(stage_png_screenshot(path, width, height, picture));
    TRY_CTX(fmt::format("finishing PNG {}", path.string()), file.commit());
    return ok();
}

}  // namespace korvale::capture
