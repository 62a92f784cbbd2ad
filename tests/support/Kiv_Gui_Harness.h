#pragma once
// A widget context with no window and no GPU, for testing what a panel shows
// and how it answers input, frame by frame. Input is scripted through the
// same queue the window-system back end fills (so a tap takes two frames, as
// in the program), and the text each frame draws is captured.
//
//   Kiv_Gui_Harness h;
//   h.frame([&] { draw_my_panel(); });
//   h.click(h.item_center("OK"));   // queued: applies in the next frames
//   h.frames(2, [&] { draw_my_panel(); });
//   EXPECT_TRUE(h.shows("Saved"));
#include <imgui.h>
#include <imgui_internal.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <functional>
#include <string>

#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/platform/Kiv_Gui_Fonts.h"
#include "gui/platform/Kiv_Platform_Window.h"

struct Kiv_Gui_Harness {
    ImGuiContext *context = nullptr;
    ImGuiContext *previous = nullptr;
    Kiv_Input_Queue input;
    std::string text;  // what the last frame drew, one line per text item
    f32 delta_time = 1.0f / 60.0f;

    explicit Kiv_Gui_Harness(ImVec2 display_size = ImVec2(1200, 720), f32 scale = 1.0f) {
        previous = ImGui::GetCurrentContext();
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = display_size;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        gui_key_map_init(&io);
        ImGuiStyle style;
        kiv_platform_window_apply_style(&style);
        style.ScaleAllSizes(scale);
        ImGui::GetStyle() = style;
        gui_font_scale_main = scale;
        gui_fonts_load(scale);
        unsigned char *pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID((ImTextureID)(intptr_t)1);
    }
    ~Kiv_Gui_Harness() {
        ImGui::DestroyContext(context);
        ImGui::SetCurrentContext(previous == context ? nullptr : previous);
    }
    Kiv_Gui_Harness(const Kiv_Gui_Harness &) = delete;
    Kiv_Gui_Harness &operator=(const Kiv_Gui_Harness &) = delete;

    // One frame: this frame's share of the queued input, then draw between
    // NewFrame and Render with its text captured: what the GUI's own window
    // helpers and window() below draw. A window new this frame is only
    // measured: its contents show from its second frame on.
    void frame(const std::function<void()> &draw) {
        ImGui::SetCurrentContext(context);
        ImGuiIO &io = ImGui::GetIO();
        io.DeltaTime = delta_time;
        gui_input_queue_apply(&input, &io);
        ImGui::NewFrame();
        text.clear();
        gui_text_capture = &text;
        draw();
        gui_text_capture = nullptr;
        ImGui::Render();
    }
    // A plain window for a test to draw widgets into, its text captured.
    static void window(const char *name, const std::function<void()> &draw, ImVec2 size = ImVec2(0, 0)) {
        if (size.x > 0) ImGui::SetNextWindowSize(size);
        ImGui::Begin(name);
        gui_text_capture_start();
        draw();
        gui_text_capture_stop();
        ImGui::End();
    }
    void frames(int count, const std::function<void()> &draw) {
        for (int i = 0; i < count; i++) frame(draw);
    }
    bool shows(std::string_view part) const { return text.find(part) != std::string::npos; }

    // ---- Scripted input: applied from the next frame on ----
    void mouse_move(ImVec2 pos) { gui_input_queue_push_mouse_pos(&input, pos); }
    void mouse_down(int button = 0) { gui_input_queue_push(&input, Kiv_Input_Kind::MOUSE_BUTTON, button, true); }
    void mouse_up(int button = 0) { gui_input_queue_push(&input, Kiv_Input_Kind::MOUSE_BUTTON, button, false); }
    // Move there, press and release: seen over the next two frames.
    void click(ImVec2 pos, int button = 0) {
        mouse_move(pos);
        mouse_down(button);
        mouse_up(button);
    }
    void key_down(int glfw_key) { gui_input_queue_push(&input, Kiv_Input_Kind::KEY, glfw_key, true); }
    void key_up(int glfw_key) { gui_input_queue_push(&input, Kiv_Input_Kind::KEY, glfw_key, false); }
    void key_tap(int glfw_key) {
        key_down(glfw_key);
        key_up(glfw_key);
    }
    // Characters go in the queue, in order with the clicks and keys, as the
    // window system's arrive.
    void type(std::string_view utf8) {
        for (size_t at = 0; at < utf8.size();) {
            u32 code_point = 0;
            at += (size_t)ImTextCharFromUtf8(&code_point, utf8.data() + at, utf8.data() + utf8.size());
            gui_input_queue_push_character(&input, code_point);
        }
    }

    // ---- Where things were drawn (the frame before) ----
    // The centre of the last frame's item with this label inside the named
    // window, found by its id; a far-away point when there is none.
    ImVec2 item_center(std::string_view window_name, std::string_view label) {
        ImGuiWindow *w = ImGui::FindWindowByName(std::string(window_name).c_str());
        if (!w) return ImVec2(-1000, -1000);
        ImGuiID id = w->GetID(std::string(label).c_str());
        const ImRect *r = rects.count(id) ? &rects[id] : nullptr;
        return r ? r->GetCenter() : ImVec2(-1000, -1000);
    }
    // Call inside draw right after an item to remember where it is.
    void remember_last_item() {
        ImGuiContext &g = *context;
        rects[g.LastItemData.ID] = g.LastItemData.Rect;
    }
    Table<ImGuiID, ImRect> rects;
};
