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

// One triangle that covers the viewport, placed from the vertex index alone: no buffers,
// and no seam along a diagonal. uv's v runs down, so v = 0 is the frame's first row.
constexpr std::string_view kVertexShader = R"(#version 330 core
out vec2 uv;
void main() {
    float x = float((gl_VertexID & 1) << 2) - 1.0;
    float y = float((gl_VertexID & 2) << 1) - 1.0;
    uv = vec2((x + 1.0) * 0.5, 1.0 - (y + 1.0) * 0.5);
    gl_Position = vec4(x, y, 0.0, 1.0);
}
)";

// Filtering by position would show the source pixel under the destination pixel's
// centre, half a row away from the row the gap test looks at: at a scale such as
// 256 -> 384 the wrong rows would be dimmed. So the destination pixel is found as whole
// numbers (from its window position, whose centre lies half a pixel inside, so
// truncating is exact) and the source texel by the device-context painter's arithmetic,
// floor(i × source / destination). A division for each pixel is what a software
// rasteriser pays most for, so `scaled` takes a floating-point estimate, less than one
// off, and puts it right with whole-number products: the same result, exactly.
constexpr std::string_view kFragmentShader = R"(#version 330 core
out vec4 colour;
uniform sampler2D frame;
uniform ivec2 origin;
uniform int top;
uniform ivec2 src;
uniform ivec2 dst;
uniform vec2 ratio;
uniform int weight;
int scaled(int n, int s, int d, float r) {
    int p = n * s;
    int q = int(float(n) * r);
    if (q * d > p) q -= 1;
    else if ((q + 1) * d <= p) q += 1;
    return q;
}
void main() {
    int i = int(gl_FragCoord.x) - origin.x;
    int r = top - int(gl_FragCoord.y);
    int sy = scaled(r, src.y, dst.y, ratio.y);
    vec3 rgb = texelFetch(frame, ivec2(scaled(i, src.x, dst.x, ratio.x), sy), 0).rgb;
    if (weight != 0 && r > 0 && sy == scaled(r - 1, src.y, dst.y, ratio.y)) {
        // Eight levels, floor(v / 255 * 7 + 0.5): the nearest boundary is 1/510 of a
        // level away, far beyond any rounding of the texel's conversion.
        ivec3 c = ivec3(rgb * 7.0 + 0.5);
        ivec3 d;
        if (weight == 1) d = c >> 1;
        else if (weight == 2) d = (c + (c >> 1)) >> 1;
        else d = (c + (c >> 1) + (c >> 2)) >> 1;
        // d / 7 of full scale; the framebuffer rounds it to the nearest 8-bit step.
        rgb = vec3(d) * (1.0 / 7.0);
    }
    colour = vec4(rgb, 1.0);
}
)";

const char* gl_text(GLenum name) {
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    return text ? text : "";
}

}  // namespace

std::optional<GlPresenter> GlPresenter::create() {
    GlPresenter p;
    std::vector<GLuint> shaders;
    // Whatever this attempt made goes again when it ends early.
    const auto fail = [&]() -> std::optional<GlPresenter> {
        for (GLuint s : shaders) glDeleteShader(s);
        p.destroy();
        return std::nullopt;
    };

    p.program_ = glCreateProgram();
    if (p.program_ == 0) return fail();
    const std::pair<GLenum, std::string_view> stages[] = {{GL_VERTEX_SHADER, kVertexShader},
                                                          {GL_FRAGMENT_SHADER, kFragmentShader}};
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
        glAttachShader(p.program_, shader);
        shaders.push_back(shader);
    }
    glLinkProgram(p.program_);
    for (GLuint s : shaders) {
        glDetachShader(p.program_, s);
        glDeleteShader(s);
    }
    shaders.clear();
    GLint linked = GL_FALSE;
    glGetProgramiv(p.program_, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        logging::warn(kPresentTarget, "gl: program link failed: {}", overlay::gl_info_log(p.program_, true));
        return fail();
    }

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
    p.uniforms_.origin = glGetUniformLocation(p.program_, "origin");
    p.uniforms_.top = glGetUniformLocation(p.program_, "top");
    p.uniforms_.src = glGetUniformLocation(p.program_, "src");
    p.uniforms_.dst = glGetUniformLocation(p.program_, "dst");
    p.uniforms_.ratio = glGetUniformLocation(p.program_, "ratio");
    p.uniforms_.weight = glGetUniformLocation(p.program_, "weight");
    return p;
}

GlPresenter::GlPresenter(GlPresenter&& other) noexcept { *this = std::move(other); }

GlPresenter& GlPresenter::operator=(GlPresenter&& other) noexcept {
    uniforms_ = other.uniforms_;
    texture_width_ = other.texture_width_;
    texture_height_ = other.texture_height_;
    texture_allocations_ = other.texture_allocations_;
    program_ = std::exchange(other.program_, 0);
    vertex_array_ = std::exchange(other.vertex_array_, 0);
    texture_ = std::exchange(other.texture_, 0);
    return *this;
}

void GlPresenter::destroy() {
    if (texture_) glDeleteTextures(1, &texture_);
    if (vertex_array_) glDeleteVertexArrays(1, &vertex_array_);
    if (program_) glDeleteProgram(program_);
    texture_ = vertex_array_ = program_ = 0;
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
    glUseProgram(program_);
    if (uniforms_.origin >= 0) glUniform2i(uniforms_.origin, GLint(rect.x), GLint(bottom));
    if (uniforms_.top >= 0) glUniform1i(uniforms_.top, GLint(bottom + rect.height - 1));
    if (uniforms_.src >= 0) glUniform2i(uniforms_.src, GLint(fw), GLint(fh));
    if (uniforms_.dst >= 0) glUniform2i(uniforms_.dst, GLint(rect.width), GLint(rect.height));
    if (uniforms_.ratio >= 0)
        glUniform2f(uniforms_.ratio, float(double(fw) / rect.width), float(double(fh) / rect.height));
    if (uniforms_.weight >= 0) glUniform1i(uniforms_.weight, weight & 3);
    glBindVertexArray(vertex_array_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace korvale::desktop
