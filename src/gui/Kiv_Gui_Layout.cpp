#include "gui/Kiv_Gui_Layout.h"

#include <imgui_internal.h>

#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"

// ---- Places and fractions -------------------------------------------------------

Kiv_Gui_Layout kiv_gui_default_layout() {
    Kiv_Gui_Layout layout;
    layout.places = {
        {"Create Workspace##create-workspace", Kiv_Gui_Region::LEFT},
        {"Files", Kiv_Gui_Region::LEFT},
        {"Changes", Kiv_Gui_Region::MIDDLE},
        {"History", Kiv_Gui_Region::RIGHT_TOP},
        {"Changelist Details", Kiv_Gui_Region::RIGHT_BOTTOM},
        {"Log", Kiv_Gui_Region::BOTTOM},
        {"Stats", Kiv_Gui_Region::BOTTOM},
    };
    return layout;
}

void kiv_gui_reset_layout(Kiv_Gui_Layout *layout) { *layout = kiv_gui_default_layout(); }

Kiv_Gui_Region kiv_gui_layout_region(const Kiv_Gui_Layout &layout, std::string_view panel) {
    for (const Kiv_Gui_Panel_Place &p : layout.places) {
        if (p.panel == panel) return (s64)p.region < KIV_GUI_REGION_COUNT ? p.region : Kiv_Gui_Region::FLOATING;
    }
    return Kiv_Gui_Region::FLOATING;
}

void kiv_gui_layout_move(Kiv_Gui_Layout *layout, std::string_view panel, Kiv_Gui_Region region) {
    for (Kiv_Gui_Panel_Place &p : layout->places) {
        if (p.panel == panel) {
            p.region = region;
            return;
        }
    }
    layout->places.push_back(Kiv_Gui_Panel_Place{std::string(panel), region});
}

std::string_view kiv_gui_region_label(Kiv_Gui_Region region) {
    switch (region) {
        case Kiv_Gui_Region::LEFT: return "Left";
        case Kiv_Gui_Region::MIDDLE: return "Middle";
        case Kiv_Gui_Region::RIGHT_TOP: return "Right Top";
        case Kiv_Gui_Region::RIGHT_BOTTOM: return "Right Bottom";
        case Kiv_Gui_Region::BOTTOM: return "Bottom";
        case Kiv_Gui_Region::FLOATING: return "Floating";
    }
    return "Floating";
}

static f32 kept_fraction(f32 f) { return f < 0.05f ? 0.05f : (f > 0.95f ? 0.95f : f); }

static f32 at_least_zero(f32 v) { return v > 0 ? v : 0; }

// The four gaps between regions, in the order of the fractions they move.
struct Layout_Geometry {
    Kiv_Gui_Region_Rects regions;
    ImRect bottom_gap, left_gap, middle_gap, right_gap;
};

static Layout_Geometry geometry(const Kiv_Gui_Layout &layout, ImVec2 pos, ImVec2 size, f32 s) {
    f32 x = pos.x, y = pos.y, w = size.x, h = size.y;
    f32 bottom_h = at_least_zero(h * kept_fraction(layout.bottom_fraction));
    f32 upper_h = at_least_zero(h - bottom_h - s);
    f32 left_w = at_least_zero(w * kept_fraction(layout.left_fraction));
    f32 rest_w = at_least_zero(w - left_w - s);
    f32 middle_w = at_least_zero(rest_w * kept_fraction(layout.middle_fraction));
    f32 right_x = x + left_w + s + middle_w + s;
    f32 top_h = at_least_zero((upper_h - s) * kept_fraction(layout.right_top_fraction));

    Layout_Geometry g;
    ImRect *r = g.regions.rects;
    r[(int)Kiv_Gui_Region::LEFT] = ImRect(x, y, x + left_w, y + upper_h);
    r[(int)Kiv_Gui_Region::MIDDLE] = ImRect(x + left_w + s, y, x + left_w + s + middle_w, y + upper_h);
    r[(int)Kiv_Gui_Region::RIGHT_TOP] = ImRect(right_x, y, ImMax(right_x, x + w), y + top_h);
    r[(int)Kiv_Gui_Region::RIGHT_BOTTOM] = ImRect(right_x, y + top_h + s, ImMax(right_x, x + w), y + upper_h);
    r[(int)Kiv_Gui_Region::BOTTOM] = ImRect(x, y + upper_h + s, x + w, y + h);
    g.bottom_gap = ImRect(x, y + upper_h, x + w, y + upper_h + s);
    g.left_gap = ImRect(x + left_w, y, x + left_w + s, y + upper_h);
    g.middle_gap = ImRect(x + left_w + s + middle_w, y, right_x, y + upper_h);
    g.right_gap = ImRect(right_x, y + top_h, ImMax(right_x, x + w), y + top_h + s);
    return g;
}

Kiv_Gui_Region_Rects kiv_gui_layout_rects(const Kiv_Gui_Layout &layout, ImVec2 pos, ImVec2 size, f32 splitter) {
    return geometry(layout, pos, size, splitter).regions;
}

// ---- In the frame ---------------------------------------------------------------

// This frame's region rectangles, set by gui_layout_frame.
static Kiv_Gui_Region_Rects frame_regions;
// A panel that left its region floats first where its region was.
static std::string newly_floating;
static ImRect newly_floating_rect;
static std::string focus_request;

struct Panel_State {
    bool floating = false;
    bool selected = false;
};
static Array<Panel_State> panel_stack;

// A splitter over one gap: dragging it moves the fraction by the mouse's
// travel since the press over the length the fraction is of.
static void splitter(const char *id, const ImRect &gap, bool vertical, f32 length, f32 *fraction) {
    static f32 start_fraction = 0;
    static f32 start_mouse = 0;
    if (gap.GetWidth() <= 0 || gap.GetHeight() <= 0 || length <= 0) return;
    ImGui::SetCursorScreenPos(gap.Min);
    ImGui::InvisibleButton(id, gap.GetSize());
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
        ImGui::SetMouseCursor(vertical ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    }
    ImVec2 mouse = ImGui::GetIO().MousePos;
    if (ImGui::IsItemActivated()) {
        start_fraction = *fraction;
        start_mouse = vertical ? mouse.x : mouse.y;
    }
    if (ImGui::IsItemActive()) *fraction = kept_fraction(start_fraction + ((vertical ? mouse.x : mouse.y) - start_mouse) / length);
}

void gui_layout_frame(Kiv_Gui_Layout *layout, ImVec2 pos, ImVec2 size) {
    // The host stays behind the regions: windows that never come to the front
    // on focus are put at the back when made, the regions after the host.
    ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
    f32 s = KIV_GUI_SPLITTER_WIDTH * gui_scale;
    Layout_Geometry g = geometry(*layout, pos, size, s);
    frame_regions = g.regions;
    ImVec2 cursor = ImGui::GetCursorScreenPos();
    f32 upper_h = g.bottom_gap.Min.y - pos.y;
    f32 rest_w = size.x - (g.left_gap.Max.x - pos.x);
    // The bottom strip grows as its top edge moves up.
    f32 bottom = 1.0f - layout->bottom_fraction;
    splitter("##split_bottom", g.bottom_gap, false, size.y, &bottom);
    layout->bottom_fraction = kept_fraction(1.0f - bottom);
    splitter("##split_left", g.left_gap, true, size.x, &layout->left_fraction);
    splitter("##split_middle", g.middle_gap, true, rest_w, &layout->middle_fraction);
    splitter("##split_right", g.right_gap, false, upper_h - s, &layout->right_top_fraction);
    ImGui::SetCursorScreenPos(cursor);
}

static void move_to_menu(Kiv_Gui_Layout *layout, const char *name, Kiv_Gui_Region current, const ImRect &from) {
    if (!ImGui::BeginMenu("Move To")) return;
    for (s64 r = 0; r <= KIV_GUI_REGION_COUNT; r++) {
        Kiv_Gui_Region region = (Kiv_Gui_Region)r;
        std::string label(kiv_gui_region_label(region));
        if (ImGui::MenuItem(label.c_str(), nullptr, region == current, region != current)) {
            kiv_gui_layout_move(layout, name, region);
            if (region == Kiv_Gui_Region::FLOATING) {
                newly_floating = name;
                newly_floating_rect = from;
            }
            focus_request = name;
        }
    }
    ImGui::EndMenu();
}

static const char *const REGION_WINDOWS[KIV_GUI_REGION_COUNT] = {"##region_left", "##region_middle", "##region_right_top",
                                                                   "##region_right_bottom", "##region_bottom"};

bool gui_panel_begin(Kiv_Gui_Layout *layout, const char *name, bool *open, ImGuiWindowFlags flags) {
    Kiv_Gui_Region region = kiv_gui_layout_region(*layout, name);
    bool focus = focus_request == name;
    if (focus) focus_request.clear();

    if (region == Kiv_Gui_Region::FLOATING) {
        if (newly_floating == name) {
            ImGui::SetNextWindowPos(newly_floating_rect.Min);
            ImGui::SetNextWindowSize(newly_floating_rect.GetSize());
            newly_floating.clear();
        }
        if (focus) ImGui::SetNextWindowFocus();
        bool visible = ImGui::Begin(name, open, flags);
        ImGuiWindow *window = ImGui::GetCurrentWindow();
        if (ImGui::BeginPopupContextItem("##panel_menu")) {
            move_to_menu(layout, name, region, window->Rect());
            ImGui::EndPopup();
        }
        panel_stack.push_back(Panel_State{true, visible});
        gui_text_capture_start();
        return visible;
    }

    const ImRect &rect = frame_regions.rects[(int)region];
    ImGui::SetNextWindowPos(rect.Min);
    ImGui::SetNextWindowSize(rect.GetSize());
    ImGuiWindowFlags host = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                            ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                            ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                            ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::Begin(REGION_WINDOWS[(int)region], nullptr, host);
    ImGui::BeginTabBar("##tabs", ImGuiTabBarFlags_Reorderable);
    bool selected = ImGui::BeginTabItem(name, open, focus ? ImGuiTabItemFlags_SetSelected : ImGuiTabItemFlags_None);
    if (ImGui::BeginPopupContextItem("##panel_menu")) {
        move_to_menu(layout, name, region, rect);
        ImGui::EndPopup();
    }
    if (selected) {
        ImGui::BeginChild(name, ImVec2(0, 0), false, flags);
        gui_text_capture_start();
    }
    panel_stack.push_back(Panel_State{false, selected});
    return selected;
}

void gui_panel_end() {
    assert(!panel_stack.empty() && "gui_panel_end without gui_panel_begin");
    Panel_State state = panel_stack.back();
    panel_stack.pop_back();
    if (state.floating || state.selected) gui_text_capture_stop();
    if (state.floating) {
        ImGui::End();
        return;
    }
    if (state.selected) {
        ImGui::EndChild();
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
    ImGui::End();
}

void gui_panel_focus(const char *name) { focus_request = name; }
