/*
 * Feeds one GLFW window's size, time, mouse, keyboard and gamepad to the widget library, and hands
 * its cursor shape and clipboard text back. Init hangs a state block on the widget context, and
 * the callbacks, the frame step and shutdown all find it there, so that context must be current
 * whenever GLFW delivers events. Mouse moves, buttons, keys and characters wait in a queue until
 * the frame step applies them; scrolling and focus go to the library directly. The frame step
 * belongs before the library's own new frame.
 */
#include "gui/platform/Kiv_Glfw_Platform.h"

#include <cfloat>

#include "Base/Base.h"
#include "gui/platform/Kiv_Gui_Libraries.h"
#include "gui/platform/Kiv_Gui_Test_Switches.h"

// Null without a widget context, before init and after shutdown.
Kiv_Glfw_Platform_Data *imgui_glfw_platform_data() {
    return ImGui::GetCurrentContext() ? (Kiv_Glfw_Platform_Data *)ImGui::GetIO().BackendPlatformUserData : nullptr;
}

// ---- Rules of the frame step ----------------------------------------------------

f32 imgui_glfw_platform_time_step(f64 *kept_time, f64 now) {
    // The library needs a step above zero, but two frames can read the same clock value. With 5.0
    // kept and 5.0 now, time moves to 5.00001 and the step is about 0.00001.
    if (now <= *kept_time) now = *kept_time + 0.00001;
    // A kept time of 0 marks the first frame, which has nothing to measure from and takes a
    // sixtieth of a second.
    f32 step = *kept_time > 0 ? (f32)(now - *kept_time) : 1.0f / 60.0f;
    *kept_time = now;
    return step;
}

ImVec2 imgui_glfw_platform_framebuffer_scale(ImVec2 previous, int window_w, int window_h, int framebuffer_w,
                                             int framebuffer_h) {
    // A minimized window can report a size of 0; keeping the last scale avoids a division by zero.
    if (window_w <= 0 || window_h <= 0) return previous;
    // A window of 800 by 600 with a framebuffer of 1600 by 1200 gives a scale of 2 both ways.
    return ImVec2((f32)framebuffer_w / (f32)window_w, (f32)framebuffer_h / (f32)window_h);
}

int imgui_glfw_platform_cursor_shape(ImGuiMouseCursor cursor) {
    // GLFW 3.3 has six standard shapes; the others show as the arrow.
    switch (cursor) {
        case ImGuiMouseCursor_Arrow: return GLFW_ARROW_CURSOR;
        case ImGuiMouseCursor_TextInput: return GLFW_IBEAM_CURSOR;
        case ImGuiMouseCursor_ResizeNS: return GLFW_VRESIZE_CURSOR;
        case ImGuiMouseCursor_ResizeEW: return GLFW_HRESIZE_CURSOR;
        case ImGuiMouseCursor_Hand: return GLFW_HAND_CURSOR;
        case ImGuiMouseCursor_ResizeAll:
        case ImGuiMouseCursor_ResizeNESW:
        case ImGuiMouseCursor_ResizeNWSE:
        case ImGuiMouseCursor_NotAllowed: return GLFW_ARROW_CURSOR;
        // 0 is no GLFW shape: init stores a null cursor for it, and the cursor update then falls
        // back to the arrow.
        default: return 0;
    }
}

// ---- Callbacks ------------------------------------------------------------------

static bool chains(Kiv_Glfw_Platform_Data *bd, GLFWwindow *window) {
    // Decides whether the callback that was there before ours also gets the event: for the back
    // end's own window yes, for another one just when the flag is set.
    return bd->chain_for_all_windows || window == bd->window;
}

static void window_focus_callback(GLFWwindow *window, int focused) {
    Kiv_Glfw_Platform_Data *bd = imgui_glfw_platform_data();
    // The earlier callback runs first, so it sees the event before the widget library does.
    if (bd->prev_window_focus && chains(bd, window)) bd->prev_window_focus(window, focused);
    ImGui::GetIO().AddFocusEvent(focused != 0);
    bd->input_arrived = true;
}

static void cursor_enter_callback(GLFWwindow *window, int entered) {
    Kiv_Glfw_Platform_Data *bd = imgui_glfw_platform_data();
    if (bd->prev_cursor_enter && chains(bd, window)) bd->prev_cursor_enter(window, entered);
    if (entered) {
        bd->mouse_window = window;
        // Brings back the position that leaving wiped out, without waiting for the mouse to move.
        gui_input_queue_push_mouse_pos(&bd->input, bd->last_valid_mouse_pos);
    } else if (bd->mouse_window == window) {
        bd->mouse_window = nullptr;
        // The library reads this value as no mouse at all, so nothing stays hovered.
        // last_valid_mouse_pos is left alone for the next enter.
        gui_input_queue_push_mouse_pos(&bd->input, ImVec2(-FLT_MAX, -FLT_MAX));
    }
    bd->input_arrived = true;
}

static void cursor_pos_callback(GLFWwindow *window, double x, double y) {
    Kiv_Glfw_Platform_Data *bd = imgui_glfw_platform_data();
    if (bd->prev_cursor_pos && chains(bd, window)) bd->prev_cursor_pos(window, x, y);
    // In window coordinates, the same units as io.DisplaySize, not in framebuffer pixels.
    ImVec2 pos((f32)x, (f32)y);
    gui_input_queue_push_mouse_pos(&bd->input, pos);
    bd->last_valid_mouse_pos = pos;
    bd->input_arrived = true;
}

static void mouse_button_callback(GLFWwindow *window, int button, int action, int mods) {
    Kiv_Glfw_Platform_Data *bd = imgui_glfw_platform_data();
    if (bd->prev_mouse_button && chains(bd, window)) bd->prev_mouse_button(window, button, action, mods);
    if (action != GLFW_PRESS && action != GLFW_RELEASE) return;
    // Queued rather than written to io, so it keeps its order among the moves, keys and characters
    // around it.
    gui_input_queue_push(&bd->input, Kiv_Input_Kind::MOUSE_BUTTON, button, action == GLFW_PRESS);
    bd->input_arrived = true;
}

static void scroll_callback(GLFWwindow *window, double x, double y) {
    Kiv_Glfw_Platform_Data *bd = imgui_glfw_platform_data();
    if (bd->prev_scroll && chains(bd, window)) bd->prev_scroll(window, x, y);
    ImGuiIO &io = ImGui::GetIO();
    // Added up, because several scroll events can arrive between two frames: two of 1.0 make 2.0.
    // The library zeroes the sums when a frame ends.
    io.MouseWheelH += (f32)x;
    io.MouseWheel += (f32)y;
    bd->input_arrived = true;
}

static void key_callback(GLFWwindow *window, int key, int scancode, int action, int mods) {
    Kiv_Glfw_Platform_Data *bd = imgui_glfw_platform_data();
    if (bd->prev_key && chains(bd, window)) bd->prev_key(window, key, scancode, action, mods);
    // Repeats are the widget library's own business.
    if (action != GLFW_PRESS && action != GLFW_RELEASE) return;
    gui_input_queue_push(&bd->input, Kiv_Input_Kind::KEY, key, action == GLFW_PRESS);
    // Repeats have returned by now, so a held key does not count as new input here. The characters
    // it repeats still do, through the character callback.
    bd->input_arrived = true;
}

static void char_callback(GLFWwindow *window, unsigned int c) {
    Kiv_Glfw_Platform_Data *bd = imgui_glfw_platform_data();
    if (bd->prev_char && chains(bd, window)) bd->prev_char(window, c);
    // In order with the clicks and keys around it (gui_input_queue_apply).
    gui_input_queue_push_character(&bd->input, c);
    bd->input_arrived = true;
}

// Needs the state block from init, with its window set. GLFW returns the callback it replaces;
// that one is kept for chaining and for shutdown to put back.
void imgui_glfw_platform_install_callbacks(GLFWwindow *window) {
    Kiv_Glfw_Platform_Data *bd = imgui_glfw_platform_data();
    // A second round would save our own callbacks as the previous ones, and each would then call
    // itself without end.
    assert(bd && !bd->callbacks_installed && "callbacks installed twice");
    assert(bd->window == window && "callbacks for another window than the back end's");
    bd->prev_window_focus = glfwSetWindowFocusCallback(window, window_focus_callback);
    bd->prev_cursor_enter = glfwSetCursorEnterCallback(window, cursor_enter_callback);
    bd->prev_cursor_pos = glfwSetCursorPosCallback(window, cursor_pos_callback);
    bd->prev_mouse_button = glfwSetMouseButtonCallback(window, mouse_button_callback);
    bd->prev_scroll = glfwSetScrollCallback(window, scroll_callback);
    bd->prev_key = glfwSetKeyCallback(window, key_callback);
    bd->prev_char = glfwSetCharCallback(window, char_callback);
    bd->callbacks_installed = true;
}

// ---- Start ----------------------------------------------------------------------

static const char *get_clipboard_text(void *user_data) { return glfwGetClipboardString((GLFWwindow *)user_data); }

// The user data is the window that init stores in io.ClipboardUserData.
static void set_clipboard_text(void *user_data, const char *text) {
    glfwSetClipboardString((GLFWwindow *)user_data, text);
}

bool imgui_glfw_platform_init(GLFWwindow *window, bool install_callbacks, Kiv_Glfw_Client_Api client_api) {
    ImGuiIO &io = ImGui::GetIO();
    assert(io.BackendPlatformUserData == nullptr && "a second platform back end in one context");

    Kiv_Glfw_Platform_Data *bd = new Kiv_Glfw_Platform_Data{};
    // Has to be set before the callbacks are installed, since the installer looks the state up
    // through it.
    io.BackendPlatformUserData = bd;
    io.BackendPlatformName = "imgui_glfw_platform";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    // A promise to move the real pointer when io.WantSetMousePos is set, which the mouse update
    // keeps.
    io.BackendFlags |= ImGuiBackendFlags_HasSetMousePos;
    bd->window = window;
    bd->time = 0;

    gui_key_map_init(&io);

    io.GetClipboardTextFn = get_clipboard_text;
    io.SetClipboardTextFn = set_clipboard_text;
    io.ClipboardUserData = window;

    // A shape the system lacks is no error: the arrow stands in for it.
    GLFWerrorfun previous_error_callback = glfwSetErrorCallback(nullptr);
    for (ImGuiMouseCursor c = 0; c < ImGuiMouseCursor_COUNT; c++) {
        int shape = imgui_glfw_platform_cursor_shape(c);
        // Shapes that share the arrow still get a cursor object each, so shutdown can destroy
        // every entry without freeing one twice.
        bd->cursors[c] = shape ? glfwCreateStandardCursor(shape) : nullptr;
    }
    glfwSetErrorCallback(previous_error_callback);
    (void)glfwGetError(nullptr);  // clears what a missing shape left behind

    if (install_callbacks) imgui_glfw_platform_install_callbacks(window);
    bd->client_api = client_api;
    return true;
}

bool imgui_glfw_platform_init_for_opengl(GLFWwindow *window, bool install_callbacks) {
    return imgui_glfw_platform_init(window, install_callbacks, Kiv_Glfw_Client_Api::OPENGL);
}

// Call it while the window and GLFW are still alive. Without a back end it does nothing.
void imgui_glfw_platform_shutdown() {
    Kiv_Glfw_Platform_Data *bd = imgui_glfw_platform_data();
    if (!bd) return;
    // Without this GLFW would go on calling functions whose state block is about to be deleted. A
    // callback set on the window after ours is replaced as well.
    if (bd->callbacks_installed) {
        glfwSetWindowFocusCallback(bd->window, bd->prev_window_focus);
        glfwSetCursorEnterCallback(bd->window, bd->prev_cursor_enter);
        glfwSetCursorPosCallback(bd->window, bd->prev_cursor_pos);
        glfwSetMouseButtonCallback(bd->window, bd->prev_mouse_button);
        glfwSetScrollCallback(bd->window, bd->prev_scroll);
        glfwSetKeyCallback(bd->window, bd->prev_key);
        glfwSetCharCallback(bd->window, bd->prev_char);
    }
    for (GLFWcursor *c : bd->cursors) {
        if (c) glfwDestroyCursor(c);
    }
    ImGuiIO &io = ImGui::GetIO();
    io.BackendPlatformUserData = nullptr;
    io.BackendPlatformName = nullptr;
    delete bd;
}

// ---- Frame ----------------------------------------------------------------------

void imgui_glfw_platform_update_mouse_data() {
    Kiv_Glfw_Platform_Data *bd = imgui_glfw_platform_data();
    ImGuiIO &io = ImGui::GetIO();
    // Without focus the pointer is neither moved nor polled, and the position from the queue
    // stands.
    if (!glfwGetWindowAttrib(bd->window, GLFW_FOCUSED)) return;
    if (io.WantSetMousePos) glfwSetCursorPos(bd->window, (double)io.MousePos.x, (double)io.MousePos.y);
    // True when no enter event was seen, as without callbacks, and after the pointer leaves. While
    // the window has focus, the polled position then replaces the one from the queue, so a drag
    // past the edge can still be followed.
    if (bd->mouse_window == nullptr) {
        double x = 0, y = 0;
        glfwGetCursorPos(bd->window, &x, &y);
        io.MousePos = ImVec2((f32)x, (f32)y);
        bd->last_valid_mouse_pos = io.MousePos;
    }
}

void imgui_glfw_platform_update_mouse_cursor() {
    Kiv_Glfw_Platform_Data *bd = imgui_glfw_platform_data();
    ImGuiIO &io = ImGui::GetIO();
    // In both cases the application governs the cursor itself, and a change here would undo its
    // choice.
    if ((io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) ||
        glfwGetInputMode(bd->window, GLFW_CURSOR) == GLFW_CURSOR_DISABLED) {
        return;
    }
    ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    // Must be ruled out before the lookup below, as None is -1 and no index. With MouseDrawCursor
    // the library paints its own pointer, and a visible system one would double it.
    if (cursor == ImGuiMouseCursor_None || io.MouseDrawCursor) {
        glfwSetInputMode(bd->window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
        return;
    }
    // If even the arrow is null, GLFW shows the system's default cursor.
    GLFWcursor *shape = bd->cursors[cursor] ? bd->cursors[cursor] : bd->cursors[ImGuiMouseCursor_Arrow];
    glfwSetCursor(bd->window, shape);
    glfwSetInputMode(bd->window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
}

void imgui_glfw_platform_update_gamepads() {
    ImGuiIO &io = ImGui::GetIO();
    if (!(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad)) return;
    // Cleared first and set again on success, so unplugging the gamepad shows in the next frame.
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
    GLFWgamepadstate gamepad;
    if (!glfwGetGamepadState(GLFW_JOYSTICK_1, &gamepad)) return;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    auto button = [&](ImGuiNavInput nav, int b) {
        // Only ever raises the value; the library zeroes the inputs at the end of a frame, which
        // is what releases a button.
        if (gamepad.buttons[b]) io.NavInputs[nav] = 1.0f;
    };
    auto analog = [&](ImGuiNavInput nav, int axis, f32 v0, f32 v1) {
        // v0 is the edge of the dead zone and v1 full tilt. For the left direction, an axis at
        // -0.625 gives -0.375 / -0.75 = 0.5; for the right it comes out negative and is clamped to
        // 0.
        f32 v = (gamepad.axes[axis] - v0) / (v1 - v0);
        v = v < 0 ? 0 : (v > 1 ? 1 : v);
        // Keeps the stronger value if something else already drives this input.
        if (io.NavInputs[nav] < v) io.NavInputs[nav] = v;
    };
    button(ImGuiNavInput_Activate, GLFW_GAMEPAD_BUTTON_A);
    button(ImGuiNavInput_Cancel, GLFW_GAMEPAD_BUTTON_B);
    button(ImGuiNavInput_Menu, GLFW_GAMEPAD_BUTTON_X);
    button(ImGuiNavInput_Input, GLFW_GAMEPAD_BUTTON_Y);
    button(ImGuiNavInput_DpadLeft, GLFW_GAMEPAD_BUTTON_DPAD_LEFT);
    button(ImGuiNavInput_DpadRight, GLFW_GAMEPAD_BUTTON_DPAD_RIGHT);
    button(ImGuiNavInput_DpadUp, GLFW_GAMEPAD_BUTTON_DPAD_UP);
    button(ImGuiNavInput_DpadDown, GLFW_GAMEPAD_BUTTON_DPAD_DOWN);
    button(ImGuiNavInput_FocusPrev, GLFW_GAMEPAD_BUTTON_LEFT_BUMPER);
    button(ImGuiNavInput_FocusNext, GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER);
    button(ImGuiNavInput_TweakSlow, GLFW_GAMEPAD_BUTTON_LEFT_BUMPER);
    button(ImGuiNavInput_TweakFast, GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER);
    analog(ImGuiNavInput_LStickLeft, GLFW_GAMEPAD_AXIS_LEFT_X, -0.25f, -1.0f);
    analog(ImGuiNavInput_LStickRight, GLFW_GAMEPAD_AXIS_LEFT_X, +0.25f, +1.0f);
    // GLFW's vertical axis is negative upwards, hence the negative range for up.
    analog(ImGuiNavInput_LStickUp, GLFW_GAMEPAD_AXIS_LEFT_Y, -0.25f, -1.0f);
    analog(ImGuiNavInput_LStickDown, GLFW_GAMEPAD_AXIS_LEFT_Y, +0.25f, +1.0f);
}

bool imgui_glfw_platform_take_input_arrived() {
    Kiv_Glfw_Platform_Data *bd = imgui_glfw_platform_data();
    // Events still queued after a frame count as input too, so they are reported until later
    // frames have taken them. The flag itself is reported once.
    bool arrived = bd->input_arrived || !gui_input_queue_empty(&bd->input);
    bd->input_arrived = false;
    return arrived;
}

void imgui_glfw_platform_new_frame() {
    Kiv_Glfw_Platform_Data *bd = imgui_glfw_platform_data();
    assert(bd && "no platform back end in this context");
    ImGuiIO &io = ImGui::GetIO();

    int w = 0, h = 0, fw = 0, fh = 0;
    glfwGetWindowSize(bd->window, &w, &h);
    glfwGetFramebufferSize(bd->window, &fw, &fh);
    io.DisplaySize = ImVec2((f32)w, (f32)h);
    // The last frame's scale goes in so that it can survive a window of size 0.
    io.DisplayFramebufferScale = imgui_glfw_platform_framebuffer_scale(io.DisplayFramebufferScale, w, h, fw, fh);

    io.DeltaTime = imgui_glfw_platform_time_step(&bd->time, glfwGetTime());

    // This frame's share of the queued keys and buttons.
    if (gui_test_tracing()) {
        // The list is gathered just for the trace; io receives the events the same way in both
        // branches.
        Array<Kiv_Input_Event> applied;
        gui_input_queue_apply(&bd->input, &io, &applied);
        for (const Kiv_Input_Event &e : applied) {
            if (e.kind == Kiv_Input_Kind::CHARACTER)
                gui_test_trace("character %", e.code);
            else
                gui_test_trace("% % %", e.kind == Kiv_Input_Kind::KEY ? "key" : "button", e.code,
                               e.down ? "down" : "up");
        }
    } else {
        gui_input_queue_apply(&bd->input, &io);
    }

    // Comes after the queue, because it may replace the mouse position the queue has just written.
    imgui_glfw_platform_update_mouse_data();
    imgui_glfw_platform_update_mouse_cursor();
    imgui_glfw_platform_update_gamepads();
}
