#include "desktop/gl_present.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "overlay/painter.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kPresentTarget = "desktop::gl_present";

// The source texel of destination column i is floor(i × fw / w), as the device-context
// painter takes it, and likewise down. Sampling with GL_NEAREST at the pixel's centre,
// (i + 0.5) × fw / w, would land in the next texel now and then, so the coordinates are
// moved back by half a destination pixel less a small bias: the sampler then works out
// i × fw / w + 0.5 / w, whose whole part is the exact quotient's (that quotient is a
// whole number or at least 1/w above one, and single-precision rounding of the
// interpolated coordinate stays below half of that for canvases up to a few thousand
// pixels across; the tests hold it to the device-context painter up to 2049 × 1301).
// A plain sampled texture costs a software rasteriser half what per-pixel index
// arithmetic does.
//
// One triangle that covers the viewport, placed from the vertex index alone: no buffers,
// and no seam along a diagonal. uv's v runs down, so v = 0 is the frame's first row.
constexpr std::string_view kVertexShader = R"(#version 330 core
uniform vec2 offset;
out vec2 uv;
void main() {
    float x = float((gl_VertexID & 1) << 2) - 1.0;
    float y = float((gl_VertexID & 2) << 1) - 1.0;
    uv = vec2((x + 1.0) * 0.5, 1.0 - (y + 1.0) * 0.5) + offset;
    gl_Position = vec4(x, y, 0.0, 1.0);
}
)";

constexpr std::string_view kFragmentShader = R"(#version 330 core
in vec2 uv;
out vec4 colour;
uniform sampler2D frame;
void main() {
    colour = vec4(texture(frame, uv).rgb, 1.0);
}
)";

// The scanline gaps, drawn over the picture only where they are: for each source row s
// (the instance) one band of the destination rows that repeat it, from the row after
// the first that shows it, ceil(s × h / fh), to the first of the next source row. A
// row that does not repeat its source row gets an empty band, so where the picture is
// not enlarged down nothing is drawn. Across, the band samples as the picture does.
constexpr std::string_view kGapVertexShader = R"(#version 330 core
uniform vec2 offset;
uniform ivec2 src;
uniform ivec2 dst;
out vec2 uv;
flat out int row;
int first(int s) { return (s * dst.y + src.y - 1) / src.y; }
void main() {
    int s = gl_InstanceID;
    int a = first(s) + 1;
    int b = max(first(s + 1), a);
    // Two triangles, corners (0,0) (1,0) (0,1) and (0,1) (1,0) (1,1).
    int v = gl_VertexID;
    int cx = (v == 1 || v == 4 || v == 5) ? 1 : 0;
    int cy = (v == 2 || v == 3 || v == 5) ? 1 : 0;
    float x = float(cx) * 2.0 - 1.0;
    float y = 1.0 - 2.0 * float(cy == 0 ? a : b) / float(dst.y);
    uv = vec2((x + 1.0) * 0.5 + offset.x, 0.0);
    row = s;
    gl_Position = vec4(x, y, 0.0, 1.0);
}
)";

constexpr std::string_view kGapFragmentShader = R"(#version 330 core
in vec2 uv;
flat in int row;
out vec4 colour;
uniform sampler2D frame;
uniform ivec2 src;
uniform int weight;
void main() {
    vec3 rgb = texture(frame, vec2(uv.x, (float(row) + 0.5) / float(src.y))).rgb;
    // Eight levels, floor(v / 255 * 7 + 0.5): the nearest boundary is 1/510 of a level
    // away, far beyond any rounding of the texel's conversion.
    ivec3 c = ivec3(rgb * 7.0 + 0.5);
    ivec3 d;
    if (weight == 1) d = c >> 1;
    else if (weight == 2) d = (c + (c >> 1)) >> 1;
    else d = (c + (c >> 1) + (c >> 2)) >> 1;
    // d / 7 of full scale; the framebuffer rounds it to the nearest 8-bit step.
    colour = vec4(vec3(d) * (1.0 / 7.0), 1.0);
}
)";

const char* gl_text(GLenum name) {
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    return text ? text : "";
}

// A linked program of the two stages, or 0 (a failed compile or link is logged).
GLuint link_program(std::string_view vertex, std::string_view fragment) {
    const GLuint program = glCreateProgram();
    if (program == 0) return 0;
    std::vector<GLuint> shaders;
    const auto fail = [&]() -> GLuint {
        for (GLuint s : shaders) glDeleteShader(s);
        glDeleteProgram(program);
        return 0;
    };
    const std::pair<GLenum, std::string_view> stages[] = {{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}};
    for (const auto& [stage, source] : stages) {
        const GLuint shader = glCreateShader(stage);
        if (shader == 0) return fail();
        const GLchar* text = source.data();
        const GLint length = GLint(source.size());
        glShaderSource(shader, 1, &text, &length);
        glCompileShader(shader);
        GLint ok = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE) {
            logging::warn(kPresentTarget, "gl: shader compile failed: {}", overlay::gl_info_log(shader, false));
            glDeleteShader(shader);
            return fail();
        }
        glAttachShader(program, shader);
        shaders.push_back(shader);
    }
    glLinkProgram(program);
    for (GLuint s : shaders) {
        glDetachShader(program, s);
        glDeleteShader(s);
    }
    shaders.clear();
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        logging::warn(kPresentTarget, "gl: program link failed: {}", overlay::gl_info_log(program, true));
        return fail();
    }
    return program;
}

}  // namespace

std::optional<GlPresenter> GlPresenter::create() {
    GlPresenter p;
    // Whatever this attempt made goes again when it ends early.
    const auto fail = [&]() -> std::optional<GlPresenter> {
        p.destroy();
        return std::nullopt;
    };

    p.program_ = link_program(kVertexShader, kFragmentShader);
    if (p.program_ == 0) return fail();
    p.gap_program_ = link_program(kGapVertexShader, kGapFragmentShader);
    if (p.gap_program_ == 0) return fail();

    glGenVertexArrays(1, &p.vertex_array_);
    if (p.vertex_array_ == 0) return fail();
    glGenTextures(1, &p.texture_);
    if (p.texture_ == 0) return fail();
    glBindTexture(GL_TEXTURE_2D, p.texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    if (logging::enabled(kPresentTarget, logging::Level::Info))
        logging::info(kPresentTarget, "gl: {} — {} ({})", gl_text(GL_VERSION), gl_text(GL_RENDERER),
                      gl_text(GL_VENDOR));

    // A driver may drop a uniform it finds unused; that one is then simply not set.
    p.uniforms_.offset = glGetUniformLocation(p.program_, "offset");
    p.uniforms_.gap_offset = glGetUniformLocation(p.gap_program_, "offset");
    p.uniforms_.src = glGetUniformLocation(p.gap_program_, "src");
    p.uniforms_.dst = glGetUniformLocation(p.gap_program_, "dst");
    p.uniforms_.weight = glGetUniformLocation(p.gap_program_, "weight");
    return p;
}

GlPresenter::GlPresenter(GlPresenter&& other) noexcept { *this = std::move(other); }

GlPresenter& GlPresenter::operator=(GlPresenter&& other) noexcept {
    uniforms_ = other.uniforms_;
    texture_width_ = other.texture_width_;
    texture_height_ = other.texture_height_;
    texture_allocations_ = other.texture_allocations_;
    program_ = std::exchange(other.program_, 0);
    gap_program_ = std::exchange(other.gap_program_, 0);
    vertex_array_ = std::exchange(other.vertex_array_, 0);
    texture_ = std::exchange(other.texture_, 0);
    return *this;
}

void GlPresenter::destroy() {
    if (texture_) glDeleteTextures(1, &texture_);
    if (vertex_array_) glDeleteVertexArrays(1, &vertex_array_);
    if (program_) glDeleteProgram(program_);
    if (gap_program_) glDeleteProgram(gap_program_);
    texture_ = vertex_array_ = program_ = gap_program_ = 0;
    texture_width_ = texture_height_ = 0;
}

void GlPresenter::draw(std::span<const uint8_t> rgb, uint32_t fw, uint32_t fh, uint32_t dw, uint32_t dh,
                       const PresentRect& rect, uint8_t weight) {
    if (rect.width == 0 || rect.height == 0 || fw == 0 || fh == 0) return;
    if (rgb.size() / 3 / fw < fh) return;  // no partial upload
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // Rows of any width are read tightly packed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (fw == texture_width_ && fh == texture_height_) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(fw), GLsizei(fh), GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, GLsizei(fw), GLsizei(fh), 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        texture_width_ = fw;
        texture_height_ = fh;
        ++texture_allocations_;
    }
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glViewport(0, 0, GLsizei(dw), GLsizei(dh));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The rectangle's top-left origin becomes OpenGL's bottom-left one.
    const int64_t bottom = std::max<int64_t>(int64_t(dh) - (int64_t(rect.y) + rect.height), 0);
    glViewport(GLint(rect.x), GLint(bottom), GLsizei(rect.width), GLsizei(rect.height));
    // Half a destination pixel back, 0.5 / w of a texel forward, in texture units.
    const float offset_x = float(0.5 / (double(rect.width) * fw) - 0.5 / rect.width);
    const float offset_y = float(0.5 / (double(rect.height) * fh) - 0.5 / rect.height);
    glUseProgram(program_);
    if (uniforms_.offset >= 0) glUniform2f(uniforms_.offset, offset_x, offset_y);
    glBindVertexArray(vertex_array_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Gaps only where rows repeat: the picture enlarged down.
    if ((weight & 3) != 0 && rect.height > fh) {
        glUseProgram(gap_program_);
        if (uniforms_.gap_offset >= 0) glUniform2f(uniforms_.gap_offset, offset_x, offset_y);
        if (uniforms_.src >= 0) glUniform2i(uniforms_.src, GLint(fw), GLint(fh));
        if (uniforms_.dst >= 0) glUniform2i(uniforms_.dst, GLint(rect.width), GLint(rect.height));
        if (uniforms_.weight >= 0) glUniform1i(uniforms_.weight, weight & 3);
        glDrawArraysInstanced(GL_TRIANGLES, 0, 6, GLsizei(fh));
    }
}

}  // namespace korvale::desktop
