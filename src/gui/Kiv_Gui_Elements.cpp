/*
 * Copies the ImGui style into shared globals once per frame and builds small widgets and size
 * calculations on top of them. gui_style_update has to run first in the frame, because the
 * tooltip, port and height code multiplies by those globals without checking that they are set.
 * Cutting text, placing a window and judging a port are kept free of drawing: they take their
 * measurements as arguments, and thin wrappers pass in the current font or the main viewport. Each
 * style push is popped again before its function returns, so callers keep their own style.
 */
#include "gui/Kiv_Gui_Elements.h"

#include <charconv>
#include <imgui_internal.h>

#include "gui/platform/Kiv_Gui_Compat.h"

f32 gui_scale = 1.0f;
f32 gui_text_line_height = 0;
f32 gui_frame_height = 0;
ImVec2 gui_item_spacing;
ImVec2 gui_window_padding;
ImVec2 gui_frame_padding;
f32 gui_frame_height_padded = 0;
f32 gui_row_height = 0;
ImVec2 gui_row_item_spacing;
f32 gui_multiline_input_height = 0;
f32 gui_scrollbar_size = 0;
Kiv_Gui_Form_Layout gui_form_layout;

// The derived heights read globals assigned a few lines earlier, so the order of the assignments
// matters. With a text line of 16 pixels, a list row becomes 2 * 1.5 + 16 = 19.
void gui_style_update() {
    const ImGuiStyle &style = ImGui::GetStyle();
    gui_scale = gui_font_scale_main;
    gui_text_line_height = ImGui::GetTextLineHeight();
    gui_frame_height = ImGui::GetFrameHeight();
    gui_item_spacing = style.ItemSpacing;
    gui_window_padding = style.WindowPadding;
    gui_frame_padding = style.FramePadding;
    gui_frame_height_padded = gui_frame_height + 2 * gui_frame_padding.y;
    gui_row_height = 2 * gui_row_padding + gui_text_line_height;
    gui_row_item_spacing = ImVec2(gui_item_spacing.x, 0);
    gui_multiline_input_height = 2 * gui_frame_padding.y + 4 * gui_text_line_height;
    gui_scrollbar_size = style.ScrollbarSize;
    gui_form_layout = Kiv_Gui_Form_Layout{};
}

void gui_set_tooltip(std::string_view text, bool zero_terminated) {
    if (text.empty()) return;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8 * gui_scale, 8 * gui_scale));
    const char *c_text = text.data();
    // ImGui is handed only a start pointer below and reads up to a zero byte, which a string_view
    // need not have. The flag lets a caller whose text already ends in zero skip the copy.
    if (!zero_terminated) {
        char *copy = talloc_array<char>((s64)text.size() + 1);
        memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        c_text = copy;
    }
    // As SetTooltip does, with the text unformatted.
    ImGui::BeginTooltipEx(ImGuiWindowFlags_None, ImGuiTooltipFlags_OverridePreviousTooltip);
    gui_text_capture_start();
    ImGui::TextUnformatted(c_text);
    gui_text_capture_stop();
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
}

void kiv_gui_error_text(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, KIV_GUI_ERROR_COLOR);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

// In UTF-8 the second and later bytes of a letter have the bit form 10xxxxxx. For "é" (C3 A9) the
// mask gives C0 for the first byte, a start, and 80 for the second, which is none.
static bool starts_letter(char c) { return ((unsigned char)c & 0xC0) != 0x80; }

// Binary search over the number of bytes kept, which relies on a longer part never measuring
// narrower. With every byte 1 wide, "abcdefgh" at width 5 tries 4 (too wide), 2 (fits) and 3 (too
// wide), and gives "ab..." or "...gh". When no part fits, the dots alone come back, even if they
// are wider than the width.
std::string kiv_gui_fit_text(std::string_view text, f32 width, bool keep_end,
                             const std::function<f32(std::string_view)> &measure) {
    if (measure(text) <= width) return std::string(text);
    constexpr std::string_view DOTS = "...";
    // The longest part of whole letters that fits beside the dots.
    size_t best = 0;
    size_t lo = 0, hi = text.size();
    while (lo < hi) {
        // Rounded up so that the range always shrinks: with lo 2 and hi 3, rounding down would try
        // 2 again and again.
        size_t mid = (lo + hi + 1) / 2;
        std::string candidate = keep_end ? std::string(DOTS) + std::string(text.substr(text.size() - mid))
                                         : std::string(text.substr(0, mid)) + std::string(DOTS);
        if (measure(candidate) <= width) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    best = lo;
    if (keep_end) {
        // The search counts bytes and may stop inside a letter. Moving the start to the right
        // drops the partial letter, so the result holds no more than what was measured.
        size_t start = text.size() - best;
        while (start < text.size() && !starts_letter(text[start])) start++;
        return std::string(DOTS) + std::string(text.substr(start));
    }
    // Here the cut moves left for the same reason, back to the first byte of the split letter,
    // which is then left out.
    size_t end = best;
    while (end > 0 && end < text.size() && !starts_letter(text[end])) end--;
    return std::string(text.substr(0, end)) + std::string(DOTS);
}

std::string gui_fit_text(std::string_view text, f32 width, bool keep_end) {
    return kiv_gui_fit_text(text, width, keep_end,
                            [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; });
}

void gui_progress_bar(f32 fraction, ImVec2 size, const char *overlay) {
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, KIV_GUI_PROGRESS_FILL_COLOR);
    ImGui::ProgressBar(fraction, size, overlay);
    ImGui::PopStyleColor();
}

std::string_view gui_shortcut(int glfw_key, bool ctrl, bool shift, bool alt, bool super) {
    std::string s;
    if (super) s += "Win+";
    if (ctrl) s += "Ctrl+";
    if (shift) s += "Shift+";
    if (alt) s += "Alt+";
    s += gui_key_name(glfw_key);
    // The view has to outlive the local string, so it points into a copy.
    return tcopy(s);
}

// Reads the rectangle of the last submitted item, so it must be called directly after the field it
// marks.
void gui_mark_bad_item() {
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                        ImGui::GetColorU32(KIV_GUI_ERROR_COLOR), ImGui::GetStyle().FrameRounding, 0,
                                        1.5f * gui_scale);
}

void gui_disabled_reason(std::string_view reason) {
    if (reason.empty()) return;
    // The hover test has to come before the text is drawn, since the text then becomes the last
    // item. Without the flag a disabled button would never count as hovered.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) gui_set_tooltip(reason);
    ImGui::SameLine();
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.6f);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(reason.data(), reason.data() + reason.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleVar();
}

// Works on each axis alone. In an area from 0 to 800 with margin 10, a length of 900 at -50
// becomes 780 at 10, and a length of 300 at 700 moves to 490.
Kiv_Gui_Window_Place kiv_gui_place_inside(Kiv_Gui_Window_Place place, ImVec2 area_pos, ImVec2 area_size, f32 margin) {
    auto fit = [&](f32 *pos, f32 *size, f32 start, f32 length) {
        f32 room = length - 2 * margin;
        // An area smaller than its two margins gives up the margin and is used whole.
        if (room < 0) room = length;
        // Shrinking comes before the limits are computed, which keeps highest from falling below
        // lowest.
        if (*size > room) *size = room;
        f32 lowest = start + (length - room) / 2, highest = lowest + room - *size;
        if (*pos < lowest) *pos = lowest;
        if (*pos > highest) *pos = highest;
    };
    fit(&place.pos.x, &place.size.x, area_pos.x, area_size.x);
    fit(&place.pos.y, &place.size.y, area_pos.y, area_size.y);
    return place;
}

void gui_next_window_inside(const char *name, ImVec2 size, ImGuiCond cond) {
    const ImGuiViewport *view = ImGui::GetMainViewport();
    f32 margin = 10 * gui_scale;
    ImVec2 centred(view->WorkPos.x + (view->WorkSize.x - size.x) / 2,
                   view->WorkPos.y + (view->WorkSize.y - size.y) / 2);
    Kiv_Gui_Window_Place first = kiv_gui_place_inside({centred, size}, view->WorkPos, view->WorkSize, margin);
    ImGui::SetNextWindowPos(first.pos, cond);
    ImGui::SetNextWindowSize(first.size, cond);
    // Shown again (this run, or from the stored layout) in a main window that
    // has become smaller: brought inside once, then left where the user puts it.
    ImGuiWindow *window = ImGui::FindWindowByName(name);
    // No window yet means the placement above applies; one that was active in the last frame is
    // already under the user's control.
    if (!window || window->WasActive) return;
    Kiv_Gui_Window_Place now{window->Pos, window->SizeFull};
    Kiv_Gui_Window_Place inside = kiv_gui_place_inside(now, view->WorkPos, view->WorkSize, 0);
    if (inside.pos.x == now.pos.x && inside.pos.y == now.pos.y && inside.size.x == now.size.x &&
        inside.size.y == now.size.y)
        return;
    // Without a condition these calls take effect at once and replace the conditional request made
    // above.
    ImGui::SetNextWindowPos(inside.pos);
    ImGui::SetNextWindowSize(inside.size);
}

bool kiv_gui_port_text_valid(std::string_view text) {
    if (text.empty()) return true;
    s64 port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The number must use up the whole text: "90a" stops at the letter and fails, as does a value
    // too large for s64.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    // The range a server takes: 1023 would pass here and be refused there.
    return port >= 1024 && port <= 65535;
}

bool kiv_gui_port_input(char *buffer, s64 *length, f32 width) {
    bool valid = kiv_gui_port_text_valid(std::string_view(buffer, (size_t)*length));
    ImGui::SetNextItemWidth(width);
    if (!valid) ImGui::PushStyleColor(ImGuiCol_Text, KIV_GUI_ERROR_COLOR);
    bool edited = ImGui::InputTextWithHint("##port", "Port (default 9000)", buffer, (size_t)KIV_GUI_PORT_CAPACITY,
                                           ImGuiInputTextFlags_CharsDecimal);
    if (edited) *length = (s64)strlen(buffer);
    // The pop tests the same value as the push, so valid must not change between them; the edited
    // text is judged only afterwards.
    if (!valid) ImGui::PopStyleColor();
    if (gui_item_hovered_for_tooltip()) {
        ImGui::SetTooltip(
            "Port the Server will listen on.\nIf you're not sure just leave it clear,\nit will use the default %s",
            "9000");
    }
    // An edit is acceptable only when the text before it was too.
    if (edited && *length > 0) valid = valid && kiv_gui_port_text_valid(std::string_view(buffer, (size_t)*length));
    return valid;
}

f32 get_ui_elements_height(s64 text_lines, s64 frames, bool window_padding) {
    assert(text_lines >= 0 && frames >= 0);
    f32 height = 0;
    if (window_padding) height += 2 * gui_window_padding.y;
    if (text_lines >= 1) height += (f32)text_lines * gui_text_line_height;
    if (frames >= 1) height += (f32)frames * gui_frame_height;
    // Spacing lies between the elements only: two lines and one frame have two gaps.
    height += (f32)(text_lines + frames - 1) * gui_item_spacing.y;
    return height;
}
