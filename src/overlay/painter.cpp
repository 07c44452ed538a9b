/*
 * Draws Dear ImGui's output over a picture already painted with OpenGL, leaving the GL state it
 * saves as it found it. OverlayPainter::create builds the program and buffers, paint uploads the
 * font atlas when its version has changed and then draws the command lists, and gl_cleanup deletes
 * the objects. These calls need the GL context current, and the destructor makes no GL calls, so
 * gl_cleanup has to come before it. OverlayUi joins a painter to an overlay context and a display
 * scale.
 */
#include "overlay/painter.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <imgui.h>

#include <cstddef>
#include <utility>

#include "base/log.hpp"
#include "overlay/context.hpp"
#include "overlay/display.hpp"

namespace korvale::overlay {
namespace {

constexpr const char* kLogTarget = "overlay";

// Two dialects: GLSL 3.30 for core contexts, 1.20 for older drivers.
constexpr const char* kVertex330 = R"(#version 330 core
uniform mat4 projection;
layout (location = 0) in vec2 position;
layout (location = 1) in vec2 uv;
layout (location = 2) in vec4 colour;
out vec2 frag_uv;
out vec4 frag_colour;
void main() {
    frag_uv = uv;
    frag_colour = colour;
    gl_Position = projection * vec4(position, 0.0, 1.0);
}
)";
// The vertex colour multiplies the atlas sample, so the glyph's coverage in the atlas becomes the
// alpha of the drawn text.
constexpr const char* kFragment330 = R"(#version 330 core
uniform sampler2D atlas;
in vec2 frag_uv;
in vec4 frag_colour;
layout (location = 0) out vec4 out_colour;
void main() { out_colour = frag_colour * texture(atlas, frag_uv); }
)";
// This dialect has no layout qualifiers for attributes, so create() binds their locations by name
// before linking.
constexpr const char* kVertex120 = R"(#version 120
uniform mat4 projection;
attribute vec2 position;
attribute vec2 uv;
attribute vec4 colour;
varying vec2 frag_uv;
varying vec4 frag_colour;
void main() {
    frag_uv = uv;
    frag_colour = colour;
    gl_Position = projection * vec4(position, 0.0, 1.0);
}
)";
constexpr const char* kFragment120 = R"(#version 120
uniform sampler2D atlas;
varying vec2 frag_uv;
varying vec4 frag_colour;
void main() { gl_FragColor = frag_colour * texture2D(atlas, frag_uv); }
)";

// On success the caller owns the shader and must delete it. On failure the log is read before the
// shader is deleted, since the log goes with the object.
Result<GLuint> compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    if (shader == 0) return Error("the driver made no shader object");
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        std::string log = gl_info_log(shader, false);
        glDeleteShader(shader);
        return Error(fmt::format("the {} shader does not compile: {}",
                                 kind == GL_VERTEX_SHADER ? "vertex" : "fragment", log));
    }
    return shader;
}

// What the picture's painter may rely on, put back after the overlay's draw.
struct SavedState {
    GLint program = 0, texture = 0, active_texture = 0, array_buffer = 0, vertex_array = 0;
    GLint viewport[4]{}, scissor_box[4]{};
    GLint blend_src_rgb = 0, blend_dst_rgb = 0, blend_src_alpha = 0, blend_dst_alpha = 0;
    GLint blend_eq_rgb = 0, blend_eq_alpha = 0;
    GLboolean blend = 0, cull = 0, depth = 0, scissor = 0;

    // The texture binding belongs to a texture unit, so the active unit is noted first and unit 0
    // selected before the binding is read. Unit 0 is the one the overlay draws with.
    void save(bool vao) {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
        // Asked just where vertex arrays exist; elsewhere the query would raise a GL error.
        if (vao) glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_SCISSOR_BOX, scissor_box);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blend_src_rgb);
        glGetIntegerv(GL_BLEND_DST_RGB, &blend_dst_rgb);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_src_alpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_dst_alpha);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &blend_eq_rgb);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blend_eq_alpha);
        blend = glIsEnabled(GL_BLEND);
        cull = glIsEnabled(GL_CULL_FACE);
        depth = glIsEnabled(GL_DEPTH_TEST);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
    }
    // Expects unit 0 to be active still, as save() left it: the texture is bound again before the
    // former active unit is selected. The other order would put the texture on the wrong unit.
    void restore(bool vao) const {
        glUseProgram(GLuint(program));
        glBindTexture(GL_TEXTURE_2D, GLuint(texture));
        glActiveTexture(GLenum(active_texture));
        // The element buffer binding is part of the vertex array, so it comes back with this call.
        if (vao) glBindVertexArray(GLuint(vertex_array));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(array_buffer));
        glBlendEquationSeparate(GLenum(blend_eq_rgb), GLenum(blend_eq_alpha));
        glBlendFuncSeparate(GLenum(blend_src_rgb), GLenum(blend_dst_rgb), GLenum(blend_src_alpha),
                            GLenum(blend_dst_alpha));
        auto set = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
        set(GL_BLEND, blend);
        set(GL_CULL_FACE, cull);
        set(GL_DEPTH_TEST, depth);
        set(GL_SCISSOR_TEST, scissor);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glScissor(scissor_box[0], scissor_box[1], scissor_box[2], scissor_box[3]);
    }
};

}  // namespace

// Shader and program objects have separate query functions, and `program` says which kind `object`
// is. An object without a log gives an empty string.
std::string gl_info_log(uint32_t object, bool program) {
    GLint length = 0;
    if (program) glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // The length GL reports includes the terminating null, which is why trailing nulls are
    // stripped below along with newlines.
    std::string log(size_t(length > 0 ? length : 0), '\0');
    if (length > 0) {
        if (program) glGetProgramInfoLog(object, length, nullptr, log.data());
        else glGetShaderInfoLog(object, length, nullptr, log.data());
    }
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

struct OverlayPainter::Gl {
    GLuint program = 0;
    GLint projection = -1, atlas = -1;
    // These must match the layout locations in kVertex330; for the older dialect they are the
    // numbers given to glBindAttribLocation.
    GLuint position = 0, uv = 1, colour = 2;
    GLuint vertices = 0, indices = 0, vertex_array = 0;
    GLuint texture = 0;
    uint64_t texture_version = 0;  // the atlas version the texture holds; 0 none
    bool vao = false;
};

// Each failure path deletes the GL objects made up to that point, so an error leaves nothing
// behind for the caller to release.
Result<OverlayPainter> OverlayPainter::create() {
    int version = epoxy_gl_version();
    // epoxy gives the version as ten times the major number plus the minor: 21 is 2.1.
    if (version < 20) return Error(fmt::format("OpenGL {}.{} is older than 2.0", version / 10, version % 10));
    // The shader dialect follows the GLSL version, whereas vertex arrays follow the GL version
    // further down. A 3.0 context therefore uses the 1.20 shaders together with a vertex array.
    bool modern = epoxy_glsl_version() >= 330;
    auto vertex = compile(GL_VERTEX_SHADER, modern ? kVertex330 : kVertex120);
    if (!vertex) return vertex.error();
    auto fragment = compile(GL_FRAGMENT_SHADER, modern ? kFragment330 : kFragment120);
    if (!fragment) {
        glDeleteShader(*vertex);
        return fragment.error();
    }
    OverlayPainter painter;
    painter.gl_ = std::make_unique<Gl>();
    Gl& gl = *painter.gl_;
    gl.program = glCreateProgram();
    glAttachShader(gl.program, *vertex);
    glAttachShader(gl.program, *fragment);
    if (!modern) {
        // Bound locations take effect at the next link, so these calls have to stand before
        // glLinkProgram.
        glBindAttribLocation(gl.program, gl.position, "position");
        glBindAttribLocation(gl.program, gl.uv, "uv");
        glBindAttribLocation(gl.program, gl.colour, "colour");
    }
    glLinkProgram(gl.program);
    // A linked program no longer needs its shader objects. Releasing them before the link status
    // is read leaves just the program to delete if linking failed.
    glDetachShader(gl.program, *vertex);
    glDetachShader(gl.program, *fragment);
    glDeleteShader(*vertex);
    glDeleteShader(*fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(gl.program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        std::string log = gl_info_log(gl.program, true);
        glDeleteProgram(gl.program);
        painter.gl_.reset();
        return Error(fmt::format("the shader program does not link: {}", log));
    }
    // Uniform locations exist once the program is linked, so they are looked up here and kept for
    // paint().
    gl.projection = glGetUniformLocation(gl.program, "projection");
    gl.atlas = glGetUniformLocation(gl.program, "atlas");
    glGenBuffers(1, &gl.vertices);
    glGenBuffers(1, &gl.indices);
    gl.vao = version >= 30;
    if (gl.vao) glGenVertexArrays(1, &gl.vertex_array);
    return painter;
}

// The source is marked destroyed and its pointer is empty, so a later gl_cleanup on it makes no GL
// call and the objects keep a single owner.
OverlayPainter::OverlayPainter(OverlayPainter&& other) noexcept
    : gl_(std::move(other.gl_)), destroyed_(std::exchange(other.destroyed_, true)) {}

// Assigning frees the target's old record but not the GL objects it names; a target that still
// holds any needs gl_cleanup first.
OverlayPainter& OverlayPainter::operator=(OverlayPainter&& other) noexcept {
    gl_ = std::move(other.gl_);
    destroyed_ = std::exchange(other.destroyed_, true);
    return *this;
}

// The GL objects are the caller's to delete with the context current (gl_cleanup): no
// GL call is made here, where no context may be current.
OverlayPainter::~OverlayPainter() = default;

// A second call, or one on a moved-from painter, does nothing. Afterwards paint() and
// upload_atlas() return at once, because destroyed_ is set.
void OverlayPainter::gl_cleanup() {
    if (destroyed_ || !gl_) {
        destroyed_ = true;
        return;
    }
    Gl& gl = *gl_;
    glDeleteProgram(gl.program);
    glDeleteBuffers(1, &gl.vertices);
    glDeleteBuffers(1, &gl.indices);
    if (gl.vao) glDeleteVertexArrays(1, &gl.vertex_array);
    if (gl.texture) glDeleteTextures(1, &gl.texture);
    // Zeroing the record drops the deleted names, which GL may hand out again for other objects.
    gl = Gl{};
    destroyed_ = true;
}

// Binds to whichever texture unit is active. The former binding and the unpack alignment are put
// back at the end; the alignment is not part of SavedState.
void OverlayPainter::upload_atlas(OverlayContext& context) {
    if (destroyed_ || !gl_) return;
    Gl& gl = *gl_;
    ImFontAtlas& atlas = context.atlas();
    // In most frames the atlas is unchanged and the work ends here, without a GL call.
    if (gl.texture_version == context.atlas_version()) return;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    GLint unpack = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    // The texture of an atlas that was rebuilt goes now: nothing draws with it any more.
    if (gl.texture) glDeleteTextures(1, &gl.texture);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // The pixels belong to the atlas, so they are not freed here.
    atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
    glGenTextures(1, &gl.texture);
    glBindTexture(GL_TEXTURE_2D, gl.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The rows are tightly packed. With an alignment of 8 left by other code, a row of 3 pixels,
    // 12 bytes, would be read as 16 and the image would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    // The GL name travels as the atlas's texture id; paint() casts the id of each draw command
    // back to a name.
    atlas.SetTexID(ImTextureID(uintptr_t(gl.texture)));
    gl.texture_version = context.atlas_version();
}

// An area without width or height draws nothing and returns before any GL state is touched.
void OverlayPainter::paint(uint32_t width, uint32_t height, float pixels_per_point, const ImDrawData& draw,
                           OverlayContext& context) {
    if (destroyed_ || !gl_ || width == 0 || height == 0) return;
    Gl& gl = *gl_;
    SavedState saved;
    saved.save(gl.vao);

    glActiveTexture(GL_TEXTURE0);
    // Runs after the state is saved and unit 0 selected, because the upload binds its texture on
    // the active unit.
    upload_atlas(context);

    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Colour is blended by straight alpha, but the alpha channel uses a source factor of one so
    // that an opaque picture stays opaque: half-transparent text over alpha 1 gives 0.5 + 0.5 = 1,
    // where the colour's factors would give 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    glViewport(0, 0, GLsizei(width), GLsizei(height));

    // Points to clip space; the framebuffer is pixels_per_point pixels a point.
    float l = draw.DisplayPos.x, r = draw.DisplayPos.x + draw.DisplaySize.x;
    float t = draw.DisplayPos.y, b = draw.DisplayPos.y + draw.DisplaySize.y;
    // Stored by columns, with the offsets in the last four values, and with y turned over because
    // the toolkit counts downwards. For a display of 800 by 600 at the origin, x = 800 gives 2 - 1
    // = 1, y = 0 gives 1 and y = 600 gives -2 + 1 = -1.
    const float ortho[16] = {2.0f / (r - l), 0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, -1.0f, 0,
                             (r + l) / (l - r), (t + b) / (b - t), 0, 1.0f};
    glUseProgram(gl.program);
    glUniformMatrix4fv(gl.projection, 1, GL_FALSE, ortho);
    glUniform1i(gl.atlas, 0);
    // Must come before the element buffer and the attribute setup, since those are recorded in the
    // bound vertex array; otherwise they would change the one the picture's painter uses.
    if (gl.vao) glBindVertexArray(gl.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, gl.vertices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl.indices);
    glEnableVertexAttribArray(gl.position);
    glEnableVertexAttribArray(gl.uv);
    glEnableVertexAttribArray(gl.colour);
    // The pointers refer to the buffer object bound now. The loop gives that same object new
    // contents for each list, so this setup serves them all.
    glVertexAttribPointer(gl.position, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(gl.uv, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, uv)));
    // The colour is four packed bytes; GL_TRUE scales them so that 255 reaches the shader as 1.0.
    glVertexAttribPointer(gl.colour, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, col)));

    float scale = pixels_per_point;
    for (int n = 0; n < draw.CmdListsCount; ++n) {
        const ImDrawList* list = draw.CmdLists[n];
        // Each list has indices that count from its own first vertex, so both buffers are filled
        // anew before its commands are drawn.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(list->VtxBuffer.Size) * GLsizeiptr(sizeof(ImDrawVert)),
                     list->VtxBuffer.Data, GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(list->IdxBuffer.Size) * GLsizeiptr(sizeof(ImDrawIdx)),
                     list->IdxBuffer.Data, GL_STREAM_DRAW);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue;  // the overlay draws nothing of its own
            // Clip rectangles are in points from the same origin as the vertices; subtracting the
            // display position and scaling turns them into framebuffer pixels.
            float x0 = (cmd.ClipRect.x - l) * scale, y0 = (cmd.ClipRect.y - t) * scale;
            float x1 = (cmd.ClipRect.z - l) * scale, y1 = (cmd.ClipRect.w - t) * scale;
            // An empty rectangle shows nothing, and a negative size would make glScissor fail and
            // leave the previous rectangle in force.
            if (x1 <= x0 || y1 <= y0) continue;
            // GL measures the scissor box from the bottom edge. At scale 2 and height 1200, a clip
            // from y 100 to 250 becomes 200 to 500, so the box starts at 700 and is 300 high.
            glScissor(GLint(x0), GLint(float(height) - y1), GLsizei(x1 - x0), GLsizei(y1 - y0));
            glBindTexture(GL_TEXTURE_2D, GLuint(uintptr_t(cmd.GetTexID())));
            // The index type follows the size ImDrawIdx was built with, and the offset is in
            // bytes: command index 6 with 16-bit indices starts at byte 12.
            glDrawElements(GL_TRIANGLES, GLsizei(cmd.ElemCount), sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(uintptr_t(cmd.IdxOffset) * sizeof(ImDrawIdx)));
        }
    }
    // Without vertex arrays the enabled attributes are global state, which SavedState does not
    // record, so they are switched off by hand.
    glDisableVertexAttribArray(gl.position);
    glDisableVertexAttribArray(gl.uv);
    glDisableVertexAttribArray(gl.colour);
    // Without vertex arrays the element buffer binding is global state of its own.
    if (!gl.vao) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    saved.restore(gl.vao);
}

// Written as a negated comparison so that NaN is refused along with zero and negative scales. An
// unchanged scale returns early, so the log gets one line for each change.
void OverlayUi::set_display_scale(float scale) {
    if (!(scale > 0.0f) || scale == display_scale) return;
    logging::info(kLogTarget, "overlay: display scale {}", shortest(scale));
    display_scale = scale;
}

// The painter's objects are deleted here, so the GL context must still be current at this call.
void OverlayUi::teardown() {
    painter.gl_cleanup();
    context.reset();
}

// A painter that cannot be made is logged as a warning and gives no value, and the overlay context
// is created just when the painter succeeded. The scale starts at 1 until set_display_scale
// changes it.
std::optional<OverlayUi> overlay_create_painter() {
    auto painter = OverlayPainter::create();
    if (!painter) {
        logging::warn(kLogTarget, "overlay: painter unavailable: {}", painter.error().to_string());
        return std::nullopt;
    }
    return OverlayUi{std::move(*painter), overlay_create_context(), 1.0f};
}

}  // namespace korvale::overlay
