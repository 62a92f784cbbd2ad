// Sections: life - device objects - drawing.
#include "gui/platform/Kiv_Gl_Renderer.h"

#include <cstdio>

#include "Base/Base.h"
#include "Platform/Platform_Signals.h"
#include "gui/platform/Kiv_Gui_Libraries.h"

// ---- Life -----------------------------------------------------------------------

static Kiv_Gl_Renderer_Data *renderer_data() {
    // Null without a widget context or before init. Shutdown and the font release test for that;
    // the building and drawing steps use the pointer as it comes, so init has to run first.
    return ImGui::GetCurrentContext() ? (Kiv_Gl_Renderer_Data *)ImGui::GetIO().BackendRendererUserData : nullptr;
}

// Both streams are flushed by hand before exit_process_now, so the message that explains the exit
// is out by the time the process ends.
[[noreturn]] static void end_process(std::string_view message) {
    write_stdout(message);
    fflush(stdout);
    fflush(stderr);
    exit_process_now(1);
}

// Major 4 and minor 1 give 410. With 0 and 0, a text starting "3.3.0" gives 330, and one that
// starts with letters gives 0.
u32 imgui_gl_renderer_parse_version(s32 major, s32 minor, const char *version_text) {
    if (major == 0 && minor == 0) {
        // sscanf overwrites major and minor, so the sign check and the sum below work on the
        // parsed numbers.
        if (!version_text || sscanf(version_text, "%d.%d", &major, &minor) != 2) return 0;
    }
    if (major < 0 || minor < 0) return 0;
    return (u32)(major * 100 + minor * 10);
}

// Needs a current widget context and a current GL context. No GL objects are made here, and a
// return means success, since an unusable version ends the process instead.
bool imgui_gl_renderer_init(u32 required_version) {
    ImGuiIO &io = ImGui::GetIO();
    assert(io.BackendRendererUserData == nullptr && "a second renderer in one context");
    Kiv_Gl_Renderer_Data *bd = new Kiv_Gl_Renderer_Data{};
    io.BackendRendererUserData = bd;
    io.BackendRendererName = "imgui_gl_renderer";

    // A context older than 3.0 does not know these two queries and leaves the zeros in place,
    // which sends the parser to the version text.
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    bd->gl_version = imgui_gl_renderer_parse_version(major, minor, (const char *)glGetString(GL_VERSION));
    if (bd->gl_version == 0) {
        end_process(tprint("Error determining OpenGL version. App requires %+ OpenGL version.\n", required_version));
    }
    // Both sides use the same scale: a 4.0 context is 400 and fails against a required 410.
    if (bd->gl_version < required_version) {
        end_process(tprint("Unsupported version of OpenGL detected %. App requires %+ OpenGL.\n", bd->gl_version,
                           required_version));
    }
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    bd->gl_profile_mask = mask;
    bd->gl_profile_is_compat = (mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
    // Lets the widget library give commands a vertex offset, so that one list can hold more
    // vertices than a 16-bit index reaches.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // The two check functions print this in their messages. The shader sources carry their own
    // version line, so a change of version touches both.
    snprintf(bd->glsl_version_string, sizeof(bd->glsl_version_string), "#version 410");
    return true;
}

// The GL context must still be current for the deletes. Calling it without a renderer does
// nothing, and handles still 0, as before the first frame, are passed over.
void imgui_gl_renderer_shutdown() {
    Kiv_Gl_Renderer_Data *bd = renderer_data();
    if (!bd) return;
    if (bd->vbo_handle) glDeleteBuffers(1, &bd->vbo_handle);
    if (bd->elements_handle) glDeleteBuffers(1, &bd->elements_handle);
    if (bd->shader_handle) glDeleteProgram(bd->shader_handle);
    // Has to come before the user data is cleared, because it finds the font texture through that
    // same pointer.
    imgui_gl_renderer_destroy_fonts_texture();
    ImGuiIO &io = ImGui::GetIO();
    io.BackendRendererUserData = nullptr;
    io.BackendRendererName = nullptr;
    delete bd;
}

// Run it before the widgets of the frame are built: uploading the font texture also gives the
// atlas the id that text draws with.
void imgui_gl_renderer_new_frame() {
    Kiv_Gl_Renderer_Data *bd = renderer_data();
    assert(bd && "no renderer in this context");
    if (bd->shader_handle == 0) imgui_gl_renderer_create_device_objects();
    // The device objects bring a font texture of their own, so this catches the later case where
    // the atlas texture was destroyed but the shader program still stands.
    if (bd->font_texture == 0) imgui_gl_renderer_create_fonts_texture();
}

// ---- Device objects -------------------------------------------------------------

static const char VERTEX_SHADER[] =
    "#version 410\n"
    "layout (location = 0) in vec2 Position;\n"
    "layout (location = 1) in vec2 UV;\n"
    "layout (location = 2) in vec4 Color;\n"
    "uniform mat4 ProjMtx;\n"
    "out vec2 Frag_UV;\n"
    "out vec4 Frag_Color;\n"
    "void main()\n"
    "{\n"
    "  Frag_UV = UV;\n"
    "  Frag_Color = Color;\n"
    "  gl_Position = ProjMtx * vec4(Position.xy,0,1);\n"
    "}\n";

// Multiplies the vertex color by the texel, so the texture's alpha shapes glyphs while the vertex
// color tints them. Out_Color at location 0 goes to the first color attachment.
static const char FRAGMENT_SHADER[] =
    "#version 410\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "uniform sampler2D Texture;\n"
    "layout (location = 0) out vec4 Out_Color;\n"
    "void main()\n"
    "{\n"
    "  Out_Color = Frag_Color * texture(Texture, Frag_UV.st);\n"
    "}\n";

static void print_info_log(GLint length, bool program, GLuint handle) {
    // GL counts the closing null in the length, so 1 means an empty log.
    if (length <= 1) return;
    std::string log((size_t)length + 1, '\0');
    if (program) {
        glGetProgramInfoLog(handle, length, nullptr, log.data());
    } else {
        glGetShaderInfoLog(handle, length, nullptr, log.data());
    }
    // Cuts the buffer at the first null, so the spare zeros are not printed with the text.
    log.resize(strlen(log.c_str()));
    print("%\n", log);
}

// Needs the renderer's state for the message. The log is printed after a successful compile too,
// since drivers can leave warnings there.
bool imgui_gl_renderer_check_shader(u32 handle, const char *desc) {
    Kiv_Gl_Renderer_Data *bd = renderer_data();
    GLint status = 0, length = 0;
    glGetShaderiv(handle, GL_COMPILE_STATUS, &status);
    glGetShaderiv(handle, GL_INFO_LOG_LENGTH, &length);
    if (status == GL_FALSE) {
        print("ERROR: ImGui_ImplOpenGL3_CreateDeviceObjects: failed to compile %! With GLSL: %\n", desc,
              bd->glsl_version_string);
    }
    print_info_log(length, false, handle);
    return status == GL_TRUE;
}

bool imgui_gl_renderer_check_program(u32 handle, const char *desc) {
    Kiv_Gl_Renderer_Data *bd = renderer_data();
    GLint status = 0, length = 0;
    glGetProgramiv(handle, GL_LINK_STATUS, &status);
    glGetProgramiv(handle, GL_INFO_LOG_LENGTH, &length);
    if (status == GL_FALSE) {
        print("ERROR: ImGui_ImplOpenGL3_CreateDeviceObjects: failed to link %! With GLSL %\n", desc,
              bd->glsl_version_string);
    }
    print_info_log(length, true, handle);
    return status == GL_TRUE;
}

// The three bindings read first are put back at the end, so a caller's own texture, buffer and
// vertex array stay bound across the build.
bool imgui_gl_renderer_create_device_objects() {
    Kiv_Gl_Renderer_Data *bd = renderer_data();
    GLint last_texture = 0, last_array_buffer = 0, last_vertex_array = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &last_array_buffer);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &last_vertex_array);

    const GLchar *vertex_source = VERTEX_SHADER;
    GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(vertex, 1, &vertex_source, nullptr);
    glCompileShader(vertex);
    imgui_gl_renderer_check_shader(vertex, "vertex shader");

    const GLchar *fragment_source = FRAGMENT_SHADER;
    GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(fragment, 1, &fragment_source, nullptr);
    glCompileShader(fragment);
    imgui_gl_renderer_check_shader(fragment, "fragment shader");

    bd->shader_handle = glCreateProgram();
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        char code[16];
        // Formatted as hexadecimal first, the form GL error codes are listed in: 1282 prints as
        // 0x502.
        snprintf(code, sizeof(code), "%x", error);
        print("glCreateProgram failed 0x%\n", code);
    }
    glAttachShader(bd->shader_handle, vertex);
    glAttachShader(bd->shader_handle, fragment);
    glLinkProgram(bd->shader_handle);
    imgui_gl_renderer_check_program(bd->shader_handle, "shader program");
    // A linked program keeps its own compiled code. Once detached, the shader objects are freed by
    // the deletes rather than living as long as the program.
    glDetachShader(bd->shader_handle, vertex);
    glDetachShader(bd->shader_handle, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);

    // Locations exist only after linking. The layout qualifiers fix the three attributes at 0, 1
    // and 2, while the linker picks the uniforms' places.
    bd->attrib_location_tex = glGetUniformLocation(bd->shader_handle, "Texture");
    bd->attrib_location_proj_mtx = glGetUniformLocation(bd->shader_handle, "ProjMtx");
    bd->attrib_location_vtx_pos = (u32)glGetAttribLocation(bd->shader_handle, "Position");
    bd->attrib_location_vtx_uv = (u32)glGetAttribLocation(bd->shader_handle, "UV");
    bd->attrib_location_vtx_color = (u32)glGetAttribLocation(bd->shader_handle, "Color");
    // Names only; the storage comes with each list's upload during drawing.
    glGenBuffers(1, &bd->vbo_handle);
    glGenBuffers(1, &bd->elements_handle);

    imgui_gl_renderer_create_fonts_texture();

    glBindTexture(GL_TEXTURE_2D, (GLuint)last_texture);
    glBindBuffer(GL_ARRAY_BUFFER, (GLuint)last_array_buffer);
    glBindVertexArray((GLuint)last_vertex_array);
    return true;
}

bool imgui_gl_renderer_create_fonts_texture() {
    Kiv_Gl_Renderer_Data *bd = renderer_data();
    ImGuiIO &io = ImGui::GetIO();
    unsigned char *pixels = nullptr;
    int width = 0, height = 0;
    // Builds the atlas if that has not happened yet. The pixels stay the atlas's property and are
    // not freed here; glTexImage2D takes its own copy.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

    GLint last_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    glGenTextures(1, &bd->font_texture);
    glBindTexture(GL_TEXTURE_2D, bd->font_texture);
    // The default minifying filter reads mipmaps, and none are uploaded, so without this line the
    // texture would be incomplete and would not sample properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // A row length left by another upload would skew the image. 0 means the rows are exactly width
    // pixels long; both unpack settings stay changed afterwards.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    io.Fonts->SetTexID((ImTextureID)(intptr_t)bd->font_texture);
    glBindTexture(GL_TEXTURE_2D, (GLuint)last_texture);
    return true;
}

// A second call does nothing, because the handle is zeroed. Draw commands already recorded hold
// the old id, so call it between frames, before the next new_frame.
void imgui_gl_renderer_destroy_fonts_texture() {
    Kiv_Gl_Renderer_Data *bd = renderer_data();
    if (!bd || !bd->font_texture) return;
    glDeleteTextures(1, &bd->font_texture);
    ImGui::GetIO().Fonts->SetTexID(0);
    bd->font_texture = 0;
}

// ---- Drawing --------------------------------------------------------------------

void imgui_gl_renderer_projection(ImVec2 display_pos, ImVec2 display_size, f32 out[4][4]) {
    // For position (0,0) and size 800 by 600, x scales by 0.0025 and y by -0.0033, with offsets -1
    // and 1. The corner (800,600) lands on (1,-1), the bottom right, because y grows downwards in
    // widget space and upwards in GL. Width and height must not be zero.
    f32 l = display_pos.x;
    f32 r = display_pos.x + display_size.x;
    f32 t = display_pos.y;
    f32 b = display_pos.y + display_size.y;
    f32 m[4][4] = {
        {2.0f / (r - l), 0.0f, 0.0f, 0.0f},
        {0.0f, 2.0f / (t - b), 0.0f, 0.0f},
        {0.0f, 0.0f, -1.0f, 0.0f},
        {(r + l) / (l - r), (t + b) / (b - t), 0.0f, 1.0f},
    };
    memcpy(out, m, sizeof(m));
}

bool imgui_gl_renderer_clip(ImVec4 clip_rect, ImVec2 display_pos, ImVec2 framebuffer_scale, ImVec2 *min, ImVec2 *max) {
    *min = ImVec2((clip_rect.x - display_pos.x) * framebuffer_scale.x,
                  (clip_rect.y - display_pos.y) * framebuffer_scale.y);
    *max = ImVec2((clip_rect.z - display_pos.x) * framebuffer_scale.x,
                  (clip_rect.w - display_pos.y) * framebuffer_scale.y);
    // With display position (0,0) and scale 2, the rectangle (100,50)-(300,150) becomes
    // (200,100)-(600,300). Both outputs are written even when the result is false.
    return max->x > min->x && max->y > min->y;
}

// Also serves the reset command in the middle of a list, so it sets the full state drawing relies
// on, not just what changed.
void imgui_gl_renderer_setup_render_state(ImDrawData *draw_data, int fb_width, int fb_height, u32 vertex_array) {
    Kiv_Gl_Renderer_Data *bd = renderer_data();
    glEnable(GL_MULTISAMPLE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Alpha has its own factors so that it adds up as coverage: 0.5 drawn over an opaque 1.0 gives
    // 0.5 + 0.5 = 1.0, where the color factors would give 0.75 and leave the framebuffer partly
    // transparent.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_PRIMITIVE_RESTART);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glViewport(0, 0, (GLsizei)fb_width, (GLsizei)fb_height);

    f32 projection[4][4];
    imgui_gl_renderer_projection(draw_data->DisplayPos, draw_data->DisplaySize, projection);
    glUseProgram(bd->shader_handle);
    glUniform1i(bd->attrib_location_tex, 0);
    glUniformMatrix4fv(bd->attrib_location_proj_mtx, 1, GL_FALSE, &projection[0][0]);
    // A sampler object bound to unit 0 would override the filters set on the texture itself.
    // Samplers came with GL 3.3.
    if (bd->gl_version >= 330) glBindSampler(0, 0);
    // Must be bound before the lines below, since it records the element buffer and the attribute
    // layout. Each attribute pointer in turn captures the array buffer bound at that moment.
    glBindVertexArray(vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, bd->vbo_handle);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, bd->elements_handle);
    glEnableVertexAttribArray(bd->attrib_location_vtx_pos);
    glEnableVertexAttribArray(bd->attrib_location_vtx_uv);
    glEnableVertexAttribArray(bd->attrib_location_vtx_color);
    glVertexAttribPointer(bd->attrib_location_vtx_pos, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          (GLvoid *)offsetof(ImDrawVert, pos));
    glVertexAttribPointer(bd->attrib_location_vtx_uv, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          (GLvoid *)offsetof(ImDrawVert, uv));
    // The color is four bytes, normalized so that 255 reaches the shader as 1.0.
    glVertexAttribPointer(bd->attrib_location_vtx_color, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                          (GLvoid *)offsetof(ImDrawVert, col));
}

// Needs new_frame to have run, for the program and the buffers. An 800 by 600 display at scale 2
// draws into 1600 by 1200 pixels; a minimized window gives 0 and returns before touching GL.
void imgui_gl_renderer_render_draw_data(ImDrawData *draw_data) {
    Kiv_Gl_Renderer_Data *bd = renderer_data();
    int fb_width = (int)(draw_data->DisplaySize.x * draw_data->FramebufferScale.x);
    int fb_height = (int)(draw_data->DisplaySize.y * draw_data->FramebufferScale.y);
    if (fb_width <= 0 || fb_height <= 0) return;

    // The caller gets the state drawing leaves: nothing is saved or restored.
    GLuint vertex_array = 0;
    // The core profile draws nothing without a vertex array, and contexts do not share them as
    // they share buffers, so one is made for each call.
    glGenVertexArrays(1, &vertex_array);
    imgui_gl_renderer_setup_render_state(draw_data, fb_width, fb_height, vertex_array);

    ImVec2 clip_off = draw_data->DisplayPos;
    ImVec2 clip_scale = draw_data->FramebufferScale;
    for (int n = 0; n < draw_data->CmdListsCount; n++) {
        const ImDrawList *list = draw_data->CmdLists[n];
        // Uploads go to the buffers bound by the setup. Fresh storage for each list leaves draws
        // still queued on the previous one with their data.
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)list->VtxBuffer.Size * (GLsizeiptr)sizeof(ImDrawVert),
                     list->VtxBuffer.Data, GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)list->IdxBuffer.Size * (GLsizeiptr)sizeof(ImDrawIdx),
                     list->IdxBuffer.Data, GL_STREAM_DRAW);
        for (int i = 0; i < list->CmdBuffer.Size; i++) {
            const ImDrawCmd *cmd = &list->CmdBuffer[i];
            if (cmd->UserCallback) {
                // This is a marker value, not a function, so it has to be told apart before the
                // call below.
                if (cmd->UserCallback == ImDrawCallback_ResetRenderState) {
                    imgui_gl_renderer_setup_render_state(draw_data, fb_width, fb_height, vertex_array);
                } else {
                    cmd->UserCallback(list, cmd);
                }
                continue;
            }
            ImVec2 min, max;
            if (!imgui_gl_renderer_clip(cmd->ClipRect, clip_off, clip_scale, &min, &max)) continue;
            // GL measures the scissor from the bottom. In a framebuffer 1200 high, a clip from y
            // 100 to 300 starts at 1200 - 300 = 900 and is 200 high.
            glScissor((GLint)min.x, (GLint)((f32)fb_height - max.y), (GLsizei)(max.x - min.x),
                      (GLsizei)(max.y - min.y));
            // May be a texture other than the font's: an image's id has to be a GL texture name.
            glBindTexture(GL_TEXTURE_2D, (GLuint)(intptr_t)cmd->GetTexID());
            // GL wants bytes into the bound element buffer, not an index count: 100 indices of two
            // bytes make 200.
            const void *offset = (const void *)(intptr_t)(cmd->IdxOffset * sizeof(ImDrawIdx));
            GLenum index_type = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
            if (bd->gl_version >= 320) {
                // The vertex offset is added to each index: index 5 with offset 70000 reads vertex
                // 70005.
                glDrawElementsBaseVertex(GL_TRIANGLES, (GLsizei)cmd->ElemCount, index_type, offset,
                                         (GLint)cmd->VtxOffset);
            } else {
                glDrawElements(GL_TRIANGLES, (GLsizei)cmd->ElemCount, index_type, offset);
            }
        }
    }
    glDeleteVertexArrays(1, &vertex_array);
}
