#include "gui/Kiv_Gui_Main_Window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/Kiv_App.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "Platform/Platform_Signals.h"

bool main_window_close(Kiv_Platform_Window *window) {
    ((Kiv_Gui_Main_Window *)window)->wants_to_quit = true;
    return false;
}

// The saved geometry is always that of the last window that was not maximised.
static void window_moved(GLFWwindow *window, int x, int y) {
    if (glfwGetWindowAttrib(window, GLFW_MAXIMIZED)) return;
    app->gui->window_properties.x = x;
    app->gui->window_properties.y = y;
}

static void window_resized(GLFWwindow *window, int w, int h) {
    if (glfwGetWindowAttrib(window, GLFW_MAXIMIZED)) return;
    app->gui->window_properties.w = w;
    app->gui->window_properties.h = h;
}

Kiv_Gui_Main_Window *kiv_gui_main_window_create() {
    Kiv_Gui *gui = app->gui;
    kiv_platform_window_system_init();

    const Kiv_Gui_Window_Properties &p = gui->window_properties;
    ImVec2 position((f32)p.x, (f32)p.y);
    ImVec2 size((f32)p.w, (f32)p.h);
    if (gui->is_first_launch && kiv_platform_window_system_started()) {
        f32 sx = 1, sy = 1;
        if (GLFWmonitor *monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &sx, &sy);
        if (!(sx > 0)) sx = 1;
        if (!(sy > 0)) sy = 1;
        position = ImVec2(position.x * sx, position.y * sy);
        size = ImVec2(size.x * sx, size.y * sy);
    }

    Kiv_Gui_Main_Window *main = kiv_platform_window_create<Kiv_Gui_Main_Window>("Kiv", position, size, p.is_fullscreen);
    if (!main) {
        write_stdout("Failed to create window, aborting..\n");
        fflush(stdout);
        fflush(stderr);
        exit_process_now(1);
    }
    main->window.render = kiv_gui_main_window_render;
    main->window.close = main_window_close;
    main->window.font_scale = app->preferences.font_scale;
    glfwSetWindowPosCallback(main->window.glfw_window, window_moved);
    glfwSetWindowSizeCallback(main->window.glfw_window, window_resized);

    ImGuiContext *previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(main->window.imgui_context);
    if (!gui->imgui.empty()) ImGui::LoadIniSettingsFromMemory(gui->imgui.data(), gui->imgui.size());
    // The layout lives only in the settings file's text, never in a file of the library's own.
    ImGui::GetIO().IniFilename = nullptr;
    // The fonts are made by the window's first frame, at the scale it draws at.
    ImGui::SetCurrentContext(previous);
    return main;
}

bool kiv_gui_main_window_render(Kiv_Platform_Window *) {
    Kiv_Gui *gui = app->gui;
    gui_style_update();
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                             ImGuiWindowFlags_NoNavFocus;
    ImGui::Begin("MainWindow", nullptr, flags);
    ImGui::End();
    kiv_gui_style_editor_panel(gui);
    return false;
}
