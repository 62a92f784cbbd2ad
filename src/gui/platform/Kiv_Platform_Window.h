#pragma once
// One OS window made with GLFW, with its own OpenGL context and its own
// widget context, driven once per tick: events, close request, render on
// demand, drawing and the buffer swap. Every other window of the GUI lives
// inside it.
#include <imgui.h>

#include "Base/Types.h"

struct GLFWwindow;

struct Kiv_Platform_Window_Frame {
    f32 left = 0;
    f32 top = 0;
    f32 right = 0;
    f32 bottom = 0;
};

struct Kiv_Platform_Window;
using Kiv_Platform_Window_Proc = bool (*)(Kiv_Platform_Window *window);

// The first member of the record that embeds it (the GUI's main window).
struct Kiv_Platform_Window {
    GLFWwindow *glfw_window = nullptr;
    ImGuiContext *imgui_context = nullptr;
    std::string title;
    Kiv_Platform_Window_Frame frame;  // the OS frame around the client area, read at creation
    bool wants_close = false;         // for the embedding record; never written here
    bool had_multiple_viewports = false;
    Kiv_Platform_Window_Proc render = nullptr;      // draws one frame; true: the program is to end
    Kiv_Platform_Window_Proc close = nullptr;       // the OS asks to close; true: the program is to end
    Kiv_Platform_Window_Proc can_render = nullptr;  // false skips this tick's frame

    // The user's font scale, kept here by the embedding record; 0 or below
    // follows the window's content scale.
    f32 font_scale = 1.0f;
    f32 built_scale = 0;    // the scale the fonts and sizes were last made for; 0: none yet
    ImGuiStyle base_style;  // the style at scale 1, scaled into the context's style
    void (*free_record)(Kiv_Platform_Window *window) = nullptr;
};

// A render test that always answers true: the default of a new window.
bool kiv_platform_window_always_render(Kiv_Platform_Window *window);

void kiv_platform_window_system_init();
void kiv_platform_window_system_deinit();
bool kiv_platform_window_system_started();

// Opens the OS window, its contexts and back ends into a zero-filled record;
// false (after the message) when the window could not be made.
bool kiv_platform_window_open(Kiv_Platform_Window *window, std::string_view title, ImVec2 position, ImVec2 size,
                              bool maximized);

// Makes a record of type T, whose first member is a Kiv_Platform_Window named
// window, with the OS window open; null when it could not be opened. The
// caller owns it until kiv_platform_window_destroy.
template <class T> T *kiv_platform_window_create(std::string_view title, ImVec2 position, ImVec2 size, bool maximized) {
    static_assert(offsetof(T, window) == 0, "a platform window must be the first member");
    T *record = new T{};
    record->window.free_record = [](Kiv_Platform_Window *w) { delete (T *)w; };
    if (!kiv_platform_window_open(&record->window, title, position, size, maximized)) {
        delete record;
        return nullptr;
    }
    return record;
}

// One tick; true when the program is to end.
bool kiv_platform_window_update(Kiv_Platform_Window *window);
void kiv_platform_window_set_title(Kiv_Platform_Window *window, std::string_view title);
// As the window system reports them.
ImVec2 kiv_platform_window_get_size(Kiv_Platform_Window *window);
ImVec2 kiv_platform_window_get_position(Kiv_Platform_Window *window);
void kiv_platform_window_destroy(Kiv_Platform_Window *window);

// The program's visual style: the dark preset with the program's sizes and colours.
void kiv_platform_window_apply_style(ImGuiStyle *style);
