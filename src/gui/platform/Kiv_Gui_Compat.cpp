/*
 * Bridges GLFW input and drawing needs to the widget library's current context. Input is queued as
 * it arrives and moved into ImGuiIO one frame's share at a time; this has to happen before
 * ImGui::NewFrame, which turns the key and button states into presses and releases. The key tests
 * then read those states by GLFW code. The rest keeps small globals between calls: the scales, the
 * capture buffer, the frame requests and the hover timing. The widget helpers work on the last
 * item or the current window, so they belong inside a frame.
 */
#include "gui/platform/Kiv_Gui_Compat.h"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

// ---- Keys -----------------------------------------------------------------------

static bool key_in_range(int key) { return key >= 0 && key < (int)IM_ARRAYSIZE(ImGuiIO::KeysDown); }

// The range test comes first because the library asserts on an index past KeysDown;
// GLFW_KEY_UNKNOWN (-1) thus reads as not down.
bool gui_key_down(int glfw_key) { return key_in_range(glfw_key) && ImGui::IsKeyDown(glfw_key); }

// With repeat, a held key answers true again at the library's key repeat rate, not at the rate of
// the window system's repeat events, which the queue drops.
bool gui_key_pressed(int glfw_key, bool repeat) {
    return key_in_range(glfw_key) && ImGui::IsKeyPressed(glfw_key, repeat);
}

bool gui_key_released(int glfw_key) { return key_in_range(glfw_key) && ImGui::IsKeyReleased(glfw_key); }

// The values are indexes into io->KeysDown, so they hold only while that array is filled by GLFW
// code, as gui_input_queue_apply does. The six letters serve the text field shortcuts such as
// copy, paste and undo.
void gui_key_map_init(ImGuiIO *io) {
    io->KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io->KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
    io->KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
    io->KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
    io->KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
    io->KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
    io->KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
    io->KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
    io->KeyMap[ImGuiKey_End] = GLFW_KEY_END;
    io->KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
    io->KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
    io->KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    io->KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
    io->KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io->KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io->KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
    io->KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io->KeyMap[ImGuiKey_C] = GLFW_KEY_C;
    io->KeyMap[ImGuiKey_V] = GLFW_KEY_V;
    io->KeyMap[ImGuiKey_X] = GLFW_KEY_X;
    io->KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
    io->KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

// The views point at string literals, so they stay valid for the whole run. GLFW codes name key
// positions on a US layout, so the name can differ from what is printed on the user's key.
std::string_view gui_key_name(int glfw_key) {
    static const char *const letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                          "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
    static const char *const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    static const char *const functions[] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                            "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                            "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
    // GLFW numbers letters, digits and function keys without gaps, so the distance from the first
    // is the index: G is 6 past A and gives letters[6], F5 is 4 past F1 and gives functions[4].
    if (glfw_key >= GLFW_KEY_A && glfw_key <= GLFW_KEY_Z) return letters[glfw_key - GLFW_KEY_A];
    if (glfw_key >= GLFW_KEY_0 && glfw_key <= GLFW_KEY_9) return digits[glfw_key - GLFW_KEY_0];
    if (glfw_key >= GLFW_KEY_F1 && glfw_key <= GLFW_KEY_F24) return functions[glfw_key - GLFW_KEY_F1];
    switch (glfw_key) {
        case GLFW_KEY_SPACE: return "Space";
        case GLFW_KEY_APOSTROPHE: return "'";
        case GLFW_KEY_COMMA: return ",";
        case GLFW_KEY_MINUS: return "-";
        case GLFW_KEY_PERIOD: return ".";
        case GLFW_KEY_SLASH: return "/";
        case GLFW_KEY_SEMICOLON: return ";";
        case GLFW_KEY_EQUAL: return "=";
        case GLFW_KEY_LEFT_BRACKET: return "[";
        case GLFW_KEY_BACKSLASH: return "\\";
        case GLFW_KEY_RIGHT_BRACKET: return "]";
        case GLFW_KEY_GRAVE_ACCENT: return "`";
        case GLFW_KEY_ESCAPE: return "Escape";
        case GLFW_KEY_ENTER: return "Enter";
        case GLFW_KEY_TAB: return "Tab";
        case GLFW_KEY_BACKSPACE: return "Backspace";
        case GLFW_KEY_INSERT: return "Insert";
        case GLFW_KEY_DELETE: return "Delete";
        case GLFW_KEY_RIGHT: return "RightArrow";
        case GLFW_KEY_LEFT: return "LeftArrow";
        case GLFW_KEY_DOWN: return "DownArrow";
        case GLFW_KEY_UP: return "UpArrow";
        case GLFW_KEY_PAGE_UP: return "PageUp";
        case GLFW_KEY_PAGE_DOWN: return "PageDown";
        case GLFW_KEY_HOME: return "Home";
        case GLFW_KEY_END: return "End";
        case GLFW_KEY_CAPS_LOCK: return "CapsLock";
        case GLFW_KEY_SCROLL_LOCK: return "ScrollLock";
        case GLFW_KEY_NUM_LOCK: return "NumLock";
        case GLFW_KEY_PRINT_SCREEN: return "PrintScreen";
        case GLFW_KEY_PAUSE: return "Pause";
        case GLFW_KEY_KP_ENTER: return "KeypadEnter";
        case GLFW_KEY_LEFT_SHIFT: return "LeftShift";
        case GLFW_KEY_LEFT_CONTROL: return "LeftCtrl";
        case GLFW_KEY_LEFT_ALT: return "LeftAlt";
        case GLFW_KEY_LEFT_SUPER: return "LeftSuper";
        case GLFW_KEY_RIGHT_SHIFT: return "RightShift";
        case GLFW_KEY_RIGHT_CONTROL: return "RightCtrl";
        case GLFW_KEY_RIGHT_ALT: return "RightAlt";
        case GLFW_KEY_RIGHT_SUPER: return "RightSuper";
        case GLFW_KEY_MENU: return "Menu";
        default: break;
    }
    if (glfw_key >= GLFW_KEY_KP_0 && glfw_key <= GLFW_KEY_KP_9) {
        static const char *const keypad[] = {"Keypad0", "Keypad1", "Keypad2", "Keypad3", "Keypad4",
                                             "Keypad5", "Keypad6", "Keypad7", "Keypad8", "Keypad9"};
        return keypad[glfw_key - GLFW_KEY_KP_0];
    }
    // Callers test empty(); the keypad's operator keys end here too.
    return {};
}

// ---- Input queue ----------------------------------------------------------------

void gui_input_queue_push(Kiv_Input_Queue *queue, Kiv_Input_Kind kind, s32 code, bool down) {
    queue->events.push_back(Kiv_Input_Event{kind, code, down, ImVec2()});
}

void gui_input_queue_push_mouse_pos(Kiv_Input_Queue *queue, ImVec2 pos) {
    queue->events.push_back(Kiv_Input_Event{Kiv_Input_Kind::MOUSE_POS, 0, false, pos});
}

// The code point travels in the signed code field and is cast back when applied; Unicode ends at
// 0x10FFFF, so nothing is lost.
void gui_input_queue_push_character(Kiv_Input_Queue *queue, u32 code_point) {
    queue->events.push_back(Kiv_Input_Event{Kiv_Input_Kind::CHARACTER, (s32)code_point, false, ImVec2()});
}

bool gui_input_queue_empty(const Kiv_Input_Queue *queue) { return queue->events.empty(); }

// Walks the queue from the front and stops at the first event that must wait, leaving it and all
// behind it in order. For a press and release of one button in the same frame, the first call
// applies the press and returns 1, the next applies the release. The result also counts moves and
// skipped events, which are not added to applied. Because e refers into the queue, applied must be
// another array.
s64 gui_input_queue_apply(Kiv_Input_Queue *queue, ImGuiIO *io, Array<Kiv_Input_Event> *applied) {
    constexpr s32 KEY_COUNT = (s32)IM_ARRAYSIZE(ImGuiIO::KeysDown);
    constexpr s32 BUTTON_COUNT = (s32)IM_ARRAYSIZE(ImGuiIO::MouseDown);
    bool key_changed[KEY_COUNT] = {};
    bool button_changed[BUTTON_COUNT] = {};
    bool any_button_changed = false;
    bool any_character = false;
    size_t taken = 0;
    for (; taken < queue->events.size(); taken++) {
        const Kiv_Input_Event &e = queue->events[taken];
        if (e.kind == Kiv_Input_Kind::MOUSE_POS) {
            // Breaking skips the loop's increment, so this move stays queued. Moves before any
            // button change overwrite each other, and a press sees the last of them.
            if (any_button_changed) break;  // a move after a press or release waits
            io->MousePos = e.pos;
            continue;
        }
        // The field a click leaves would take what is typed in its frame:
        // characters and button changes never share one.
        if (e.kind == Kiv_Input_Kind::CHARACTER) {
            if (any_button_changed) break;
            any_character = true;
            io->AddInputCharacter((unsigned)e.code);
            if (applied) applied->push_back(e);
            continue;
        }
        // Tested before the slot and repeat checks, so after a character even a button event that
        // would change nothing waits.
        if (e.kind == Kiv_Input_Kind::MOUSE_BUTTON && any_character) break;
        bool *changed = nullptr;
        bool *state = nullptr;
        if (e.kind == Kiv_Input_Kind::KEY && e.code >= 0 && e.code < KEY_COUNT) {
            changed = &key_changed[e.code];
            state = &io->KeysDown[e.code];
        } else if (e.kind == Kiv_Input_Kind::MOUSE_BUTTON && e.code >= 0 && e.code < BUTTON_COUNT) {
            changed = &button_changed[e.code];
            state = &io->MouseDown[e.code];
        } else {
            continue;  // a code the library has no slot for
        }
        // This test precedes the one for a second change, so a repeat never holds up the queue: of
        // down, down, up the second down is dropped and only the up waits.
        if (*state == e.down) continue;  // no transition: a repeat, or a release of a key never seen down
        if (*changed) break;             // its second change this frame waits for the next
        *changed = true;
        *state = e.down;
        if (e.kind == Kiv_Input_Kind::MOUSE_BUTTON) any_button_changed = true;
        if (applied) applied->push_back(e);
    }
    queue->events.erase(queue->events.begin(), queue->events.begin() + (ptrdiff_t)taken);

    // Derived from the key states after the loop, so a modifier still queued does not count yet,
    // and letting go of the left Ctrl while the right one is held keeps KeyCtrl set.
    const bool *k = io->KeysDown;
    io->KeyCtrl = k[GLFW_KEY_LEFT_CONTROL] || k[GLFW_KEY_RIGHT_CONTROL];
    io->KeyShift = k[GLFW_KEY_LEFT_SHIFT] || k[GLFW_KEY_RIGHT_SHIFT];
    io->KeyAlt = k[GLFW_KEY_LEFT_ALT] || k[GLFW_KEY_RIGHT_ALT];
    io->KeySuper = k[GLFW_KEY_LEFT_SUPER] || k[GLFW_KEY_RIGHT_SUPER];
    return (s64)taken;
}

// ---- Scale ----------------------------------------------------------------------

f32 gui_font_scale_main = 1.0f;
f32 gui_content_scale = 1.0f;

// With preference 0 and content scale 1.5 the answer is 1.5; with both 0 it is 1, so the result is
// above 0 in each case.
f32 gui_scale_choose(f32 preference, f32 content_scale) {
    if (preference > 0) return preference;
    if (content_scale > 0) return content_scale;
    return 1.0f;
}

// ---- Text capture ---------------------------------------------------------------

std::string *gui_text_capture = nullptr;

// Callers must have checked gui_text_capture, which is used here without a test. The text is
// copied before LogFinish because that call clears the log buffer. The newline keeps the rows of
// two windows from running together.
static void harvest_log() {
    ImGuiContext &g = *ImGui::GetCurrentContext();
    if (!g.LogEnabled) return;
    if (!gui_text_capture->empty() && gui_text_capture->back() != '\n') gui_text_capture->push_back('\n');
    gui_text_capture->append(g.LogBuffer.c_str());
    ImGui::LogFinish();
}

// A log may still run from an enclosing window, and the library ignores a start while one does;
// harvesting first keeps that text and lets the new log begin.
void gui_text_capture_start() {
    if (!gui_text_capture) return;
    harvest_log();
    ImGui::LogToBuffer();
}

// Has to run before the window's End, where the library may finish the log itself and drop the
// text.
void gui_text_capture_stop() {
    if (gui_text_capture) harvest_log();
}

// ---- Widgets --------------------------------------------------------------------

bool gui_frames_requested = false;
f64 gui_frame_time = -1;

// Keeps the earliest request: after 12, 10 and 15 the kept time is 10. Negative times are ignored
// since they stand for none.
void gui_frame_at(f64 time) {
    if (time >= 0 && (gui_frame_time < 0 || time < gui_frame_time)) gui_frame_time = time;
}

static constexpr f64 HOVER_DELAY_NORMAL = 0.40;
static constexpr f64 HOVER_STATIONARY_DELAY = 0.15;

// One state, kept between frames, is shared by all callers.
bool gui_item_hovered_for_tooltip() {
    struct Hover_State {
        ImGuiID item = 0;
        s32 last_seen_frame = -1;
        f64 hovered_since = 0;
        ImVec2 mouse_pos;
        f64 still_since = 0;
    };
    static Hover_State s;
    ImGuiContext &g = *ImGui::GetCurrentContext();
    f64 now = ImGui::GetTime();
    // Noted before the hover test, so movement counts even when the item asked about is not under
    // the mouse.
    if (g.IO.MousePos.x != s.mouse_pos.x || g.IO.MousePos.y != s.mouse_pos.y) {
        s.mouse_pos = g.IO.MousePos;
        s.still_since = now;
    }
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return false;

    ImGuiID item = g.LastItemData.ID;
    if (item == 0) {
        // Items without an id (texts) are told apart by where they are.
        const ImRect &r = g.LastItemData.Rect;
        f32 corners[4] = {r.Min.x, r.Min.y, r.Max.x, r.Max.y};
        // The window's id seeds the hash, so equal rectangles in two windows differ. A text that
        // scrolls gets a new id and its delay starts again.
        item = ImHashData(corners, sizeof(corners), g.CurrentWindow ? g.CurrentWindow->ID : 0);
    }
    // A gap of one frame restarts the delay: an item last seen in frame 10 carries on in frame 11
    // but starts afresh in frame 12.
    if (item != s.item || s.last_seen_frame < g.FrameCount - 1) {
        s.item = item;
        s.hovered_since = now;
    }
    s.last_seen_frame = g.FrameCount;
    // Both waits must be over: for an item entered at 10.00 s with the last mouse movement at
    // 10.30 s, the tooltip is due at 10.45 s, not at 10.40 s.
    bool ready = now - s.hovered_since >= HOVER_DELAY_NORMAL && now - s.still_since >= HOVER_STATIONARY_DELAY;
    if (!ready) gui_frames_requested = true;  // the delay runs out without input
    return ready;
}

void gui_separator_text(std::string_view label) {
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::SameLine();
    ImVec2 at = ImGui::GetCursorScreenPos();
    f32 height = ImGui::GetTextLineHeight();
    // The content edge is relative to the window, while the cursor and the draw list use screen
    // coordinates, hence the added window position.
    f32 right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    f32 y = at.y + height * 0.5f;
    if (right > at.x) {
        ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, y), ImVec2(right, y), ImGui::GetColorU32(ImGuiCol_Separator),
                                            3.0f);
    }
    // The drawn line is no item, so this reserves its space and ends the row SameLine opened. It
    // is needed even at zero width, or the next widget would land beside the label.
    ImGui::Dummy(ImVec2(right > at.x ? right - at.x : 0.0f, height));
}
