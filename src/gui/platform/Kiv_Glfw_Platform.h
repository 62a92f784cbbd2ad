#pragma once
// The window-system back end: joins one GLFW window to one widget context.
// Its callbacks turn GLFW input into widget input (keys and mouse buttons
// through the input queue, so no tap is lost); each frame it hands the
// widgets the display size, the time step, the mouse and the cursor shape.
// All windows of the GUI live inside this one OS window: the widget library
// has no secondary viewports, so neither has this back end.
#include <imgui.h>

#include "Base/Types.h"
#include "gui/platform/Kiv_Gui_Compat.h"

struct GLFWwindow;
struct GLFWcursor;
struct GLFWmonitor;

enum class Kiv_Glfw_Client_Api : u8 { UNKNOWN = 0, OPENGL = 1 };

// One per widget context, reached through io.BackendPlatformUserData.
struct Kiv_Glfw_Platform_Data {
    GLFWwindow *window = nullptr;
    Kiv_Glfw_Client_Api client_api = Kiv_Glfw_Client_Api::UNKNOWN;
    f64 time = 0;                        // of the previous frame; 0 before the first
    GLFWwindow *mouse_window = nullptr;  // the window the cursor is in
    GLFWcursor *cursors[ImGuiMouseCursor_COUNT] = {};
    ImVec2 last_valid_mouse_pos;
    bool callbacks_installed = false;
    // Previous callbacks get only the main window's events; there is no other.
    bool chain_for_all_windows = false;

    void (*prev_window_focus)(GLFWwindow *, int) = nullptr;
    void (*prev_cursor_enter)(GLFWwindow *, int) = nullptr;
    void (*prev_cursor_pos)(GLFWwindow *, double, double) = nullptr;
    void (*prev_mouse_button)(GLFWwindow *, int, int, int) = nullptr;
    void (*prev_scroll)(GLFWwindow *, double, double) = nullptr;
    void (*prev_key)(GLFWwindow *, int, int, int, int) = nullptr;
    void (*prev_char)(GLFWwindow *, unsigned int) = nullptr;

    Kiv_Input_Queue input;
    // Any input reached the widgets since the flag was last taken (render on demand).
    bool input_arrived = false;
};

bool imgui_glfw_platform_init_for_opengl(GLFWwindow *window, bool install_callbacks);
bool imgui_glfw_platform_init(GLFWwindow *window, bool install_callbacks, Kiv_Glfw_Client_Api client_api);
void imgui_glfw_platform_install_callbacks(GLFWwindow *window);
// Before ImGui::NewFrame.
void imgui_glfw_platform_new_frame();
void imgui_glfw_platform_update_mouse_data();
void imgui_glfw_platform_update_mouse_cursor();
void imgui_glfw_platform_update_gamepads();
// Frees the record and the cursors of the current context's back end.
void imgui_glfw_platform_shutdown();

// The current context's back end, or null.
Kiv_Glfw_Platform_Data *imgui_glfw_platform_data();
// Whether input arrived since the last call, or is still queued.
bool imgui_glfw_platform_take_input_arrived();

// ---- Rules of the frame step, apart for tests ------------------------------------
// The time step from the kept time to now; a clock that did not advance still
// moves 0.00001 s, and the first frame takes 1/60 s. Updates the kept time.
f32 imgui_glfw_platform_time_step(f64 *kept_time, f64 now);
// Framebuffer pixels per window unit; a window of no size (minimised) keeps the old scale.
ImVec2 imgui_glfw_platform_framebuffer_scale(ImVec2 previous, int window_w, int window_h, int framebuffer_w,
                                             int framebuffer_h);
// The GLFW standard cursor shape for a widget cursor; 0 for none (the arrow is shown).
int imgui_glfw_platform_cursor_shape(ImGuiMouseCursor cursor);
