/*
 * Runs a native window that has its own OpenGL context and its own ImGui context, from opening
 * through one frame per update to destruction. The window record carries the per-window state,
 * while GLFW's start, the window hints and the current scale are shared by all windows. An update
 * polls events, decides whether to draw, makes both contexts current, draws, serves the test
 * switches before the buffers are swapped, and then puts back the contexts that were current. A
 * window must have been opened successfully before it is updated.
 */
#include "gui/platform/Kiv_Platform_Window.h"

#include "Base/Base.h"
#include "Platform/Platform_Sleep.h"
#include "gui/platform/Kiv_Gl_Renderer.h"
#include "gui/platform/Kiv_Glfw_Platform.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/platform/Kiv_Gui_Fonts.h"
#include "gui/platform/Kiv_Gui_Libraries.h"
#include "gui/platform/Kiv_Gui_Test_Switches.h"

// The context asked for, and the least the renderer accepts: OpenGL 4.1 core.
static constexpr int GL_MAJOR = 4;
static constexpr int GL_MINOR = 1;
// Has to agree with the two numbers above: 4 * 100 + 1 * 10 = 410.
static constexpr u32 GL_REQUIRED_VERSION = 410;

// Set only once glfwInit has succeeded, so after a failure the next window to open tries again.
static bool glfw_started = false;

// Stands in for can_render when the owner sets none: such a window draws on every update.
bool kiv_platform_window_always_render(Kiv_Platform_Window *) { return true; }

bool kiv_platform_window_system_started() { return glfw_started; }

// Repeated calls do nothing. GLFW keeps hints until they are changed, so setting them once here
// covers the windows created later.
void kiv_platform_window_system_init() {
    if (glfw_started) return;
    if (!glfwInit()) return;  // the window creation that follows reports it
    glfw_started = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, GL_MAJOR);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, GL_MINOR);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    // macOS hands out core profile contexts only when they are forward compatible.
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_SAMPLES, 4);
}

// Must come after the last kiv_platform_window_destroy: glfwTerminate destroys any window still
// open, and its handle in the record would then dangle.
void kiv_platform_window_system_deinit() {
    if (glfw_started) glfwTerminate();
}

// ---- Style ----------------------------------------------------------------------

void kiv_platform_window_apply_style(ImGuiStyle *style) {
    // Fills in every colour first, so one that no group below names keeps the library's dark
    // value.
    ImGui::StyleColorsDark(style);
    style->WindowPadding = ImVec2(8, 4);
    style->WindowRounding = 0;
    style->WindowBorderSize = 4;
    style->WindowMenuButtonPosition = ImGuiDir_Right;
    style->SelectableTextAlign = ImVec2(0, 0.5f);
    style->TabRounding = 0;
    style->TabMinWidthForCloseButton = 130;

    struct Colour_Group {
        ImVec4 value;
        std::initializer_list<ImGuiCol> colours;
    };
    const Colour_Group groups[] = {
        {{0.88f, 0.88f, 0.88f, 1}, {ImGuiCol_Text}},
        {{0.5f, 0.5f, 0.5f, 1}, {ImGuiCol_TextDisabled}},
        {{0.15f, 0.15f, 0.15f, 1}, {ImGuiCol_WindowBg, ImGuiCol_PlotHistogram}},
        {{0, 0, 0, 0}, {ImGuiCol_ChildBg, ImGuiCol_BorderShadow, ImGuiCol_TableRowBg}},
        {{0.08f, 0.08f, 0.08f, 0.94f}, {ImGuiCol_PopupBg}},
        {{0.34f, 0.34f, 0.34f, 1}, {ImGuiCol_Border, ImGuiCol_Button, ImGuiCol_Separator, ImGuiCol_SeparatorActive}},
        {{0.2f, 0.2f, 0.2f, 1}, {ImGuiCol_FrameBg}},
        {{0.2f, 0.2f, 0.2f, 0.68f}, {ImGuiCol_FrameBgHovered}},
        {{0.24f, 0.24f, 0.24f, 1}, {ImGuiCol_FrameBgActive, ImGuiCol_ResizeGrip, ImGuiCol_Tab}},
        {{0.14f, 0.14f, 0.14f, 1}, {ImGuiCol_TitleBg, ImGuiCol_TitleBgCollapsed, ImGuiCol_MenuBarBg}},
        {{0.1f, 0.1f, 0.11f, 1}, {ImGuiCol_TitleBgActive, ImGuiCol_TableHeaderBg}},
        {{0.02f, 0.02f, 0.02f, 0.53f}, {ImGuiCol_ScrollbarBg}},
        {{0.31f, 0.31f, 0.31f, 1}, {ImGuiCol_ScrollbarGrab}},
        {{0.41f, 0.41f, 0.41f, 1}, {ImGuiCol_ScrollbarGrabHovered}},
        {{1, 1, 1, 1}, {ImGuiCol_ScrollbarGrabActive, ImGuiCol_SliderGrabActive}},
        {{0.69f, 0.69f, 0.69f, 1}, {ImGuiCol_SliderGrab}},
        {{0, 0.55f, 1, 0.44f}, {ImGuiCol_CheckMark, ImGuiCol_ButtonActive, ImGuiCol_HeaderActive}},
        {{0, 0.55f, 1, 0.17f},
         {ImGuiCol_ButtonHovered, ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_PlotHistogramHovered,
          ImGuiCol_TextSelectedBg}},
        {{0.47f, 0.47f, 0.47f, 1}, {ImGuiCol_SeparatorHovered}},
        // Selected tabs are the library's "active" ones, dimmed tabs its "unfocused" ones.
        {{0.5f, 0.5f, 0.51f, 0.96f},
         {ImGuiCol_ResizeGripHovered, ImGuiCol_ResizeGripActive, ImGuiCol_TabHovered, ImGuiCol_TabActive,
          ImGuiCol_TabUnfocusedActive}},
        {{0.5f, 0.5f, 0.51f, 0.31f}, {ImGuiCol_TabUnfocused}},
        {{0.61f, 0.61f, 0.61f, 1}, {ImGuiCol_PlotLines}},
        {{1, 0.43f, 0.35f, 1}, {ImGuiCol_PlotLinesHovered}},
        {{0.31f, 0.31f, 0.35f, 1}, {ImGuiCol_TableBorderStrong}},
        {{0.23f, 0.23f, 0.25f, 1}, {ImGuiCol_TableBorderLight}},
        {{1, 1, 1, 0.06f}, {ImGuiCol_TableRowBgAlt}},
        {{1, 1, 0, 0.9f}, {ImGuiCol_DragDropTarget}},
        {{0.26f, 0.59f, 0.98f, 1}, {ImGuiCol_NavHighlight}},
        {{1, 1, 1, 0.7f}, {ImGuiCol_NavWindowingHighlight}},
        {{0.8f, 0.8f, 0.8f, 0.2f}, {ImGuiCol_NavWindowingDimBg}},
        {{0.8f, 0.8f, 0.8f, 0.35f}, {ImGuiCol_ModalWindowDimBg}},
    };
    // No colour appears in two groups, so their order does not matter; if one did, the later group
    // would win.
    for (const Colour_Group &g : groups) {
        for (ImGuiCol c : g.colours) style->Colors[c] = g.value;
    }
}

// ---- Creation -------------------------------------------------------------------

// The window's icon: a light K on a blue tile, drawn here rather than stored.
static void make_icon(unsigned char pixels[32 * 32 * 4]) {
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < 32; x++) {
            // Four bytes per pixel, row after row from the top: x 3, y 2 starts at (2 * 32 + 3) *
            // 4 = 268.
            unsigned char *p = pixels + (y * 32 + x) * 4;
            // A frame two pixels wide: columns and rows 0, 1, 30 and 31.
            bool edge = x < 2 || y < 2 || x > 29 || y > 29;
            bool stem = x >= 9 && x <= 12 && y >= 7 && y <= 24;
            // Both diagonals in one test: the distance from the stem must match the distance from
            // row 16, give or take a pixel. Row 16 lights columns 13 and 14, row 10 lights 18 to
            // 20, and row 22 mirrors row 10.
            bool arm = x >= 13 && x <= 22 && y >= 7 && y <= 24 && std::abs((x - 13) - std::abs(y - 16)) <= 1;
            bool bar = stem || arm;
            p[0] = edge ? 224 : (bar ? 240 : 0);
            p[1] = edge ? 224 : (bar ? 240 : 140);
            p[2] = edge ? 224 : (bar ? 240 : 255);
            p[3] = 255;
        }
    }
}

// Tries with the samples asked for, then without. The changed hint stays in force, so windows
// opened after a fallback ask for no multisampling from the start.
static GLFWwindow *create_glfw_window(int w, int h) {
    GLFWwindow *window = glfwCreateWindow(w, h, "", nullptr, nullptr);
    if (window) return window;
    // Some displays (Xvfb among them) offer no multisampled visual.
    glfwWindowHint(GLFW_SAMPLES, 0);
    return glfwCreateWindow(w, h, "", nullptr, nullptr);
}

// Returns false before touching the record if no window could be made. On success the new OpenGL
// context stays current, while an ImGui context that was current before is put back.
bool kiv_platform_window_open(Kiv_Platform_Window *window, std::string_view title, ImVec2 position, ImVec2 size,
                              bool maximized) {
    kiv_platform_window_system_init();
    gui_test_switches_init();

    // GLFW 3.3 takes no position at creation: the window is placed while still hidden.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    if (maximized) glfwWindowHint(GLFW_MAXIMIZED, GLFW_TRUE);
    GLFWwindow *glfw_window = glfw_started ? create_glfw_window((int)size.x, (int)size.y) : nullptr;
    if (!glfw_window) {
        // GLFW owns this text and keeps it only until its next error, so it is printed and logged
        // at once. It stays null when there is no error to report.
        const char *description = nullptr;
        int code = glfwGetError(&description);
        std::string_view text = description ? description : "";
        print("Couldn't create window: % (%)\n", text, code);
        log_error("Couldn't create window: % (%)", text, code);
        return false;
    }
    glfwSetWindowPos(glfw_window, (int)position.x, (int)position.y);
    glfwShowWindow(glfw_window);
    if (maximized) glfwMaximizeWindow(glfw_window);

    static unsigned char icon_pixels[32 * 32 * 4];
    make_icon(icon_pixels);
    // Must precede glfwSwapInterval and the renderer's setup, which act on the current context.
    glfwMakeContextCurrent(glfw_window);
    GLFWimage icon = {32, 32, icon_pixels};
    glfwSetWindowIcon(glfw_window, 1, &icon);
    glfwSwapInterval(0);  // the main loop's tick paces the frames

    window->glfw_window = glfw_window;
    window->title.reserve(64);
    if (!window->can_render) window->can_render = kiv_platform_window_always_render;
    int left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowFrameSize(glfw_window, &left, &top, &right, &bottom);
    window->frame = Kiv_Platform_Window_Frame{(f32)left, (f32)top, (f32)right, (f32)bottom};

    // The caller may be using another ImGui context, for example when one window opens a second.
    // If there was none, the new context stays current.
    ImGuiContext *previous = ImGui::GetCurrentContext();
    window->imgui_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(window->imgui_context);
    // A window's layout is kept by its owner, never in a file of the library's own in the current folder.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    imgui_glfw_platform_init_for_opengl(glfw_window, true);
    imgui_gl_renderer_init(GL_REQUIRED_VERSION);

    // base_style keeps the unscaled sizes; apply_scale derives each scaled style from it.
    kiv_platform_window_apply_style(&window->base_style);
    ImGui::GetStyle() = window->base_style;
    kiv_platform_window_set_title(window, title);
    if (previous) ImGui::SetCurrentContext(previous);
    return true;
}

// ---- Tick -----------------------------------------------------------------------

// The scale this frame draws at; fonts and sizes follow a change between frames.
static void apply_scale(Kiv_Platform_Window *window) {
    f32 content_x = 1, content_y = 1;
    glfwGetWindowContentScale(window->glfw_window, &content_x, &content_y);
    // Falls back to 1 when the reported scale is not positive. Only the horizontal scale is used.
    gui_content_scale = content_x > 0 ? content_x : 1.0f;
    f32 scale = gui_scale_choose(window->font_scale, content_x);
    gui_font_scale_main = scale;
    // The take call stands first, so the change is used up even when the scale differs too; the
    // full reload further down then covers both.
    if (gui_fonts_take_letters_changed() && scale == window->built_scale) {
        // Letters of another script were met: the atlas takes them in.
        gui_fonts_load(scale);
        imgui_gl_renderer_destroy_fonts_texture();
        gui_frames_requested = true;
        return;
    }
    if (scale == window->built_scale) return;
    window->built_scale = scale;
    // Starts from the unscaled style each time because ScaleAllSizes multiplies what it finds.
    // Going from 1.5 to 2 on the live style would turn a padding of 8 into 12 and then 24 instead
    // of 16.
    ImGuiStyle style = window->base_style;
    style.ScaleAllSizes(scale);
    ImGui::GetStyle() = style;
    gui_fonts_load(scale);
    // The old texture no longer matches the rebuilt atlas, whose glyphs may have moved.
    imgui_gl_renderer_destroy_fonts_texture();
}

// Writes the frame just drawn (still in the back buffer) as a PNG.
static void capture_frame(const std::string &path, int width, int height) {
    std::string pixels((size_t)width * (size_t)height * 4, '\0');
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The back buffer's content is undefined after a swap, so this has to run before
    // glfwSwapBuffers.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    gui_test_write_png(path, pixels, width, height);
}

// Returns true when the close or the render callback asks to quit; acting on that is left to the
// caller. A skipped frame returns false before any context is switched.
bool kiv_platform_window_update(Kiv_Platform_Window *window) {
    glfwPollEvents();
    bool quit = false;
    if (glfwWindowShouldClose(window->glfw_window)) {
        // Clears GLFW's flag so that the close callback decides; without a callback the request is
        // dropped. A frame with a close request is drawn without asking can_render.
        glfwSetWindowShouldClose(window->glfw_window, GLFW_FALSE);
        if (window->close) quit = window->close(window);
    } else if (window->can_render && !window->can_render(window) && !gui_test_capture_requested()) {
        return false;
    }

    GLFWwindow *previous_gl = glfwGetCurrentContext();
    ImGuiContext *previous_imgui = ImGui::GetCurrentContext();
    glfwMakeContextCurrent(window->glfw_window);
    ImGui::SetCurrentContext(window->imgui_context);

    // Must come before ImGui::NewFrame, which locks the font atlas against changes until the frame
    // ends.
    apply_scale(window);
    imgui_gl_renderer_new_frame();
    imgui_glfw_platform_new_frame();
    ImGui::NewFrame();
    if (window->render && window->render(window)) quit = true;
    ImGui::Render();

    int width = 0, height = 0;
    // The framebuffer is measured in pixels and can be larger than the window size on high density
    // displays. The viewport and the capture both need pixels.
    glfwGetFramebufferSize(window->glfw_window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    imgui_gl_renderer_render_draw_data(ImGui::GetDrawData());
    // Checked here as well as inside gui_test_trace, to spare the position and size queries when
    // no trace is open.
    if (gui_test_tracing()) {
        ImVec2 at = kiv_platform_window_get_position(window), size = kiv_platform_window_get_size(window);
        gui_test_trace("frame % at % % size % % scale %", ImGui::GetFrameCount(), (int)at.x, (int)at.y, (int)size.x,
                       (int)size.y, gui_font_scale_main);
    }
    if (gui_test_dumping()) {
        ImVec2 size = ImGui::GetIO().DisplaySize;
        gui_test_write_dump(gui_frame_dump(ImGui::GetDrawData(), ImGui::GetFrameCount(),
                                           kiv_platform_window_get_position(window), size));
    }
    // Asked after drawing and before the swap, while the finished frame can still be read back.
    std::string capture = gui_test_take_capture_path(ImGui::GetFrameCount());
    if (!capture.empty()) capture_frame(capture, width, height);
    glfwSwapBuffers(window->glfw_window);
    // Sleeps after the swap, so the new frame has already been handed over for display. A pause of
    // 0.25 seconds becomes 250000000 nanoseconds.
    if (f64 pause = gui_test_frame_pause(); pause > 0) sleep_nanoseconds((s64)(pause * 1e9));

    // Contexts are put back only if there were any; otherwise this window's stay current.
    if (previous_imgui) ImGui::SetCurrentContext(previous_imgui);
    if (previous_gl) glfwMakeContextCurrent(previous_gl);
    return quit;
}

// ---- The rest -------------------------------------------------------------------

void kiv_platform_window_set_title(Kiv_Platform_Window *window, std::string_view title) {
    // The stored title is what counts as current, so repeating the same one makes no call to the
    // window system.
    if (window->title == title) return;
    window->title.assign(title);
    // A window without an OS window (a frame built headless) only keeps it.
    if (window->glfw_window) glfwSetWindowTitle(window->glfw_window, window->title.c_str());
}

// In GLFW's screen coordinates, not framebuffer pixels. Unlike setting the title, this needs an
// existing OS window.
ImVec2 kiv_platform_window_get_size(Kiv_Platform_Window *window) {
    int w = 0, h = 0;
    glfwGetWindowSize(window->glfw_window, &w, &h);
    return ImVec2((f32)w, (f32)h);
}

ImVec2 kiv_platform_window_get_position(Kiv_Platform_Window *window) {
    int x = 0, y = 0;
    glfwGetWindowPos(window->glfw_window, &x, &y);
    return ImVec2((f32)x, (f32)y);
}

// Accepts null. The record itself is released at the end, so the caller's pointer is dead
// afterwards.
void kiv_platform_window_destroy(Kiv_Platform_Window *window) {
    if (!window) return;
    if (window->imgui_context) {
        ImGuiContext *previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(window->imgui_context);
        // The renderer's shutdown deletes OpenGL objects, which works only with the context that
        // holds them current. For the same reason the OS window, which takes that context with it,
        // goes last.
        glfwMakeContextCurrent(window->glfw_window);
        imgui_gl_renderer_shutdown();
        imgui_glfw_platform_shutdown();
        ImGui::DestroyContext(window->imgui_context);
        // If the destroyed context was itself the current one, putting it back would leave ImGui
        // with a dangling pointer.
        ImGui::SetCurrentContext(previous == window->imgui_context ? nullptr : previous);
    }
    if (window->glfw_window) glfwDestroyWindow(window->glfw_window);
    // An owner that did not allocate the record with new must set free_record, since the other
    // branch uses delete.
    if (window->free_record) {
        window->free_record(window);
    } else {
        delete window;
    }
}
