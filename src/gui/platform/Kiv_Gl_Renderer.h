#pragma once
// The OpenGL renderer back end: checks the context's version, builds the
// shader program and buffers, keeps the font atlas as a texture and draws
// each frame's draw lists as indexed triangles with scissor clipping.
// Desktop core profile only; the shaders are GLSL 410.
#include <imgui.h>

#include "Base/Types.h"

// One per widget context, reached through io.BackendRendererUserData.
struct Kiv_Gl_Renderer_Data {
    u32 gl_version = 0;  // major * 100 + minor * 10
    char glsl_version_string[32] = {};
    bool gl_profile_is_compat = false;
    s32 gl_profile_mask = 0;
    u32 font_texture = 0;
    u32 shader_handle = 0;  // 0 until the device objects exist
    s32 attrib_location_tex = 0;
    s32 attrib_location_proj_mtx = 0;
    u32 attrib_location_vtx_pos = 0;
    u32 attrib_location_vtx_uv = 0;
    u32 attrib_location_vtx_color = 0;
    u32 vbo_handle = 0;
    u32 elements_handle = 0;
};

// Ends the process with exit code 1 when the context's version is below the
// required one (major * 100 + minor * 10) or cannot be told.
bool imgui_gl_renderer_init(u32 required_version);
void imgui_gl_renderer_shutdown();
// Makes the device objects on the first frame.
void imgui_gl_renderer_new_frame();
bool imgui_gl_renderer_create_device_objects();
bool imgui_gl_renderer_create_fonts_texture();
// For a font atlas rebuilt at a new scale: the next frame uploads it again.
void imgui_gl_renderer_destroy_fonts_texture();
void imgui_gl_renderer_render_draw_data(ImDrawData *draw_data);
void imgui_gl_renderer_setup_render_state(ImDrawData *draw_data, int fb_width, int fb_height, u32 vertex_array);
bool imgui_gl_renderer_check_shader(u32 handle, const char *desc);
bool imgui_gl_renderer_check_program(u32 handle, const char *desc);

// The context's version from its major and minor numbers, or, when both are
// 0, from the version text ("4.5 (Core Profile) Mesa ..."); 0 when neither tells.
u32 imgui_gl_renderer_parse_version(s32 major, s32 minor, const char *version_text);
// The orthographic projection of the display rectangle, column by column.
void imgui_gl_renderer_projection(ImVec2 display_pos, ImVec2 display_size, f32 out[4][4]);
// A draw command's clip rectangle in framebuffer pixels; false when it is
// empty or inverted, so the command is skipped.
bool imgui_gl_renderer_clip(ImVec4 clip_rect, ImVec2 display_pos, ImVec2 framebuffer_scale, ImVec2 *min, ImVec2 *max);
