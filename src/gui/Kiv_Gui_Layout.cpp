// Sections: places and fractions - in the frame.
#include "gui/Kiv_Gui_Layout.h"

#include <imgui_internal.h>

#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"

// ---- Places and fractions -------------------------------------------------------

Kiv_Gui_Layout kiv_gui_default_layout() {
    // The names match what each panel passes to gui_panel_begin, as the lookup compares the whole
    // string, "##" part included. The fractions and fronts keep the defaults of their declaration.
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

// The first entry with the name decides. A stored region outside the docked ones, say 9, also
// answers FLOATING, so callers can use any other answer as an index into arrays of
// KIV_GUI_REGION_COUNT.
Kiv_Gui_Region kiv_gui_layout_region(const Kiv_Gui_Layout &layout, std::string_view panel) {
    for (const Kiv_Gui_Panel_Place &p : layout.places) {
        if (p.panel == panel) return (s64)p.region < KIV_GUI_REGION_COUNT ? p.region : Kiv_Gui_Region::FLOATING;
    }
    return Kiv_Gui_Region::FLOATING;
}

// Overwriting the entry in place keeps one place per panel. A panel moved out keeps its entry,
// with FLOATING as its region.
void kiv_gui_layout_move(Kiv_Gui_Layout *layout, std::string_view panel, Kiv_Gui_Region region) {
    for (Kiv_Gui_Panel_Place &p : layout->places) {
        if (p.panel == panel) {
            p.region = region;
            return;
        }
    }
    layout->places.push_back(Kiv_Gui_Panel_Place{std::string(panel), region});
}

// The view borrows the string stored in the layout, so it holds only until that entry or the list
// of fronts changes.
std::string_view kiv_gui_layout_front(const Kiv_Gui_Layout &layout, Kiv_Gui_Region region) {
    for (const Kiv_Gui_Panel_Place &f : layout.fronts) {
        if (f.region == region) return f.panel;
    }
    return "";
}

void kiv_gui_layout_set_front(Kiv_Gui_Layout *layout, Kiv_Gui_Region region, std::string_view panel) {
    for (Kiv_Gui_Panel_Place &f : layout->fronts) {
        if (f.region == region) {
            // gui_panel_begin calls this in each frame for the selected tab, so an unchanged name
            // is not copied again.
            if (f.panel != panel) f.panel = std::string(panel);
            return;
        }
    }
    layout->fronts.push_back(Kiv_Gui_Panel_Place{std::string(panel), region});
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
    // Reached only by a value outside the enumerators, which gets the same label as the region
    // kiv_gui_layout_region would answer for it.
    return "Floating";
}

// Keeps both sides of a split reachable: 0.02 becomes 0.05 and 0.99 becomes 0.95.
static f32 kept_fraction(f32 f) { return f < 0.05f ? 0.05f : (f > 0.95f ? 0.95f : f); }

// In an area smaller than its gaps the subtractions go below zero; a size of zero keeps the
// rectangles from turning inside out.
static f32 at_least_zero(f32 v) { return v > 0 ? v : 0; }

// The gaps between regions that hold a panel. A column gap moves the share
// of the two columns beside it.
struct Column_Gap {
    ImRect rect;
    // A left of -1 marks an entry without a gap, which gui_layout_frame skips.
    int left = -1, right = -1;  // columns 0 left, 1 middle, 2 right
};
// Gaps that geometry does not set stay empty rectangles, and splitter ignores those.
struct Layout_Geometry {
    Kiv_Gui_Region_Rects regions;
    ImRect bottom_gap, right_gap;
    Column_Gap column_gaps[2];
    f32 columns_width = 0;  // of the used columns together, gaps left out
    f32 used_share = 0;     // of the width, the used columns' shares together
};

// The columns' shares of the width, from the fractions.
static void column_shares(const Kiv_Gui_Layout &layout, f32 share[3]) {
    // The three shares add up to 1: with 0.30 and 0.5 they are 0.30, 0.35 and 0.35. They cover
    // hidden columns too, so a column that comes back has its old share.
    f32 left = kept_fraction(layout.left_fraction), middle = kept_fraction(layout.middle_fraction);
    share[0] = left;
    share[1] = (1 - left) * middle;
    share[2] = (1 - left) * (1 - middle);
}

// The inverse of column_shares: shares 0.365, 0.285 and 0.35 give a left fraction of 0.365 and a
// middle fraction of 0.285 / 0.635, about 0.449.
static void set_column_shares(Kiv_Gui_Layout *layout, const f32 share[3]) {
    layout->left_fraction = kept_fraction(share[0]);
    f32 rest = share[1] + share[2];
    if (rest > 0) layout->middle_fraction = kept_fraction(share[1] / rest);
}

// Works out rectangles and gaps from the arguments alone, without touching the layout or any
// window. The splitters need the gaps and lengths as well; kiv_gui_layout_rects hands out only the
// regions.
static Layout_Geometry geometry(const Kiv_Gui_Layout &layout, ImVec2 pos, ImVec2 size, f32 s,
                                const Kiv_Gui_Region_Use &use) {
    const bool *u = use.used;
    bool right_top = u[(int)Kiv_Gui_Region::RIGHT_TOP], right_bottom = u[(int)Kiv_Gui_Region::RIGHT_BOTTOM];
    bool columns[3] = {u[(int)Kiv_Gui_Region::LEFT], u[(int)Kiv_Gui_Region::MIDDLE], right_top || right_bottom};
    bool upper = columns[0] || columns[1] || columns[2];
    bool bottom = u[(int)Kiv_Gui_Region::BOTTOM];
    f32 x = pos.x, y = pos.y, w = size.x, h = size.y;
    // An empty region gives its room to its neighbours.
    f32 bottom_h = !bottom ? 0 : !upper ? h : at_least_zero(h * kept_fraction(layout.bottom_fraction));
    // For a height of 600, a gap of 6 and a bottom fraction of 0.33, the strip takes 198 and the
    // columns 396. The gap comes out of the columns' part.
    f32 upper_h = !upper ? 0 : !bottom ? h : at_least_zero(h - bottom_h - s);

    Layout_Geometry g;
    f32 share[3];
    column_shares(layout, share);
    f32 used_share = 0;
    int used_columns = 0;
    for (int c = 0; c < 3; c++) {
        if (!columns[c]) continue;
        used_share += share[c];
        used_columns++;
    }
    g.used_share = used_share;
    // Only gaps between used columns cost width: 1000 wide with a gap of 6 leaves 988 for three
    // columns, 994 for two and 1000 for one.
    g.columns_width = at_least_zero(w - s * (f32)(used_columns > 0 ? used_columns - 1 : 0));
    ImRect column_rects[3];
    f32 at = x;
    int previous = -1, gaps = 0;
    for (int c = 0; c < 3; c++) {
        if (!columns[c]) {
            // An unused column gets an empty rectangle at the running position and does not move
            // it.
            column_rects[c] = ImRect(at, y, at, y);
            continue;
        }
        if (previous >= 0) {
            // The gap joins the nearest used columns, not always adjacent ones: with the middle
            // empty, the first entry has left 0 and right 2. Three columns make at most two gaps,
            // so the array suffices.
            g.column_gaps[gaps++] = Column_Gap{ImRect(at, y, at + s, y + upper_h), previous, c};
            at += s;
        }
        // Dividing by the used share spreads the whole width. Without the middle, 994 splits by
        // 0.30 and 0.35 of 0.65 into about 459 and 535.
        f32 width = used_share > 0 ? g.columns_width * share[c] / used_share : 0;
        // The last used column ends at the area's edge whatever the rounding.
        bool last = true;
        for (int later = c + 1; later < 3; later++) last = last && !columns[later];
        // The maximum keeps the column from ending before it starts when the gaps alone are wider
        // than the area.
        f32 end = last ? ImMax(at, x + w) : at + width;
        column_rects[c] = ImRect(at, y, end, y + upper_h);
        at = end;
        previous = c;
    }
    ImRect *r = g.regions.rects;
    r[(int)Kiv_Gui_Region::LEFT] = column_rects[0];
    r[(int)Kiv_Gui_Region::MIDDLE] = column_rects[1];
    const ImRect &right = column_rects[2];
    // With both right regions used, the gap is taken off before the split: a height of 396 and a
    // fraction of 0.5 give 195 on top, and the lower region starts 201 below the top edge.
    f32 top_h = !right_top      ? 0
                : !right_bottom ? upper_h
                                : at_least_zero((upper_h - s) * kept_fraction(layout.right_top_fraction));
    f32 lower_y = !right_top ? y : y + top_h + s;
    r[(int)Kiv_Gui_Region::RIGHT_TOP] = ImRect(right.Min.x, y, right.Max.x, y + top_h);
    r[(int)Kiv_Gui_Region::RIGHT_BOTTOM] =
        ImRect(right.Min.x, right_bottom ? lower_y : y + upper_h, right.Max.x, y + upper_h);
    f32 bottom_y = upper ? y + upper_h + s : y;
    r[(int)Kiv_Gui_Region::BOTTOM] = ImRect(x, bottom ? bottom_y : y + h, x + w, y + h);
    if (upper && bottom) g.bottom_gap = ImRect(x, y + upper_h, x + w, y + upper_h + s);
    if (right_top && right_bottom) g.right_gap = ImRect(right.Min.x, y + top_h, right.Max.x, y + top_h + s);
    return g;
}

Kiv_Gui_Region_Rects kiv_gui_layout_rects(const Kiv_Gui_Layout &layout, ImVec2 pos, ImVec2 size, f32 splitter,
                                          const Kiv_Gui_Region_Use &use) {
    return geometry(layout, pos, size, splitter, use).regions;
}

// ---- In the frame ---------------------------------------------------------------

// This frame's region rectangles, set by gui_layout_frame.
static Kiv_Gui_Region_Rects frame_regions;
// A panel that left its region floats first where its region was.
static std::string newly_floating;
// Set together with newly_floating and read only while that name is waiting for its panel.
static ImRect newly_floating_rect;
// Holds one name until gui_panel_begin meets that panel; a later request replaces it.
static std::string focus_request;

// What gui_panel_begin opened, so that gui_panel_end closes exactly that.
struct Panel_State {
    bool floating = false;
    bool selected = false;
};
static Array<Panel_State> panel_stack;

// A splitter over one gap: dragging it moves the fraction by the mouse's
// travel since the press over the length the fraction is of.
static void splitter(const char *id, const ImRect &gap, bool vertical, f32 length, f32 *fraction) {
    // One pair serves all splitters, because ImGui has only one active item at a time and the
    // press sets both values afresh.
    static f32 start_fraction = 0;
    static f32 start_mouse = 0;
    // InvisibleButton does not accept a size of zero, and the length is a divisor below.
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
    // Measured from the press, not from the last frame, so a mouse dragged past the limit has to
    // come back to it before the splitter moves again.
    if (ImGui::IsItemActive())
        *fraction = kept_fraction(start_fraction + ((vertical ? mouse.x : mouse.y) - start_mouse) / length);
}

// The regions that held a panel in the last frame, and those that hold one in this.
static Kiv_Gui_Region_Use used_last_frame;
static Kiv_Gui_Region_Use used_this_frame;

void gui_layout_frame(Kiv_Gui_Layout *layout, ImVec2 pos, ImVec2 size) {
    // The host stays behind the regions: windows that never come to the front
    // on focus are put at the back when made, the regions after the host.
    ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
    // The panels of this frame are known only once drawn: the last frame's
    // tell which regions share the room, and a change draws once more.
    if (ImGui::GetFrameCount() > 1) {
        // During the first frame nothing has been recorded yet, and the default of all regions
        // used stands.
        bool changed = false;
        for (int r = 0; r < KIV_GUI_REGION_COUNT; r++)
            changed = changed || used_last_frame.used[r] != used_this_frame.used[r];
        used_last_frame = used_this_frame;
        if (changed) gui_frames_requested = true;
    }
    for (bool &u : used_this_frame.used) u = false;
    f32 s = KIV_GUI_SPLITTER_WIDTH * gui_scale;
    Layout_Geometry g = geometry(*layout, pos, size, s, used_last_frame);
    frame_regions = g.regions;
    // The splitters move the cursor to their gaps; it is put back at the end so that the host's
    // later contents start where they would have.
    ImVec2 cursor = ImGui::GetCursorScreenPos();
    f32 upper_h = g.bottom_gap.GetHeight() > 0 ? g.bottom_gap.Min.y - pos.y : size.y;
    // The bottom strip grows as its top edge moves up.
    f32 bottom = 1.0f - layout->bottom_fraction;
    // Dragging up by 60 of 600 takes the passed value from 0.67 to 0.57, and so the strip from
    // 0.33 to 0.43.
    splitter("##split_bottom", g.bottom_gap, false, size.y, &bottom);
    layout->bottom_fraction = kept_fraction(1.0f - bottom);
    for (int i = 0; i < 2; i++) {
        const Column_Gap &gap = g.column_gaps[i];
        if (gap.left < 0) continue;
        // The two columns beside the gap trade width; the others keep theirs.
        f32 share[3];
        // Read again for each gap, since the splitter before it may just have changed the
        // fractions.
        column_shares(*layout, share);
        f32 pair = share[gap.left] + share[gap.right];
        // The pixels both columns have together, so the edge follows the mouse: shares 0.30 and
        // 0.35 of 988 make about 642, and a drag of 64 moves t by 0.1.
        f32 length = g.used_share > 0 ? g.columns_width * pair / g.used_share : 0;
        f32 t = pair > 0 ? share[gap.left] / pair : 0.5f;
        f32 before = t;
        splitter(i == 0 ? "##split_left" : "##split_middle", gap.rect, true, length, &t);
        // Without a drag the fractions are not written, so converting to shares and back cannot
        // shift them by rounding.
        if (t != before) {
            share[gap.left] = pair * t;
            share[gap.right] = pair * (1 - t);
            set_column_shares(layout, share);
        }
    }
    // The length is the one geometry splits, the upper height less the gap.
    splitter("##split_right", g.right_gap, false, upper_h - s, &layout->right_top_fraction);
    ImGui::SetCursorScreenPos(cursor);
}

static void move_to_menu(Kiv_Gui_Layout *layout, const char *name, Kiv_Gui_Region current, const ImRect &from) {
    if (!ImGui::BeginMenu("Move To")) return;
    // The bound is inclusive because FLOATING, with the value 5, follows the docked regions and is
    // offered too.
    for (s64 r = 0; r <= KIV_GUI_REGION_COUNT; r++) {
        Kiv_Gui_Region region = (Kiv_Gui_Region)r;
        std::string label(kiv_gui_region_label(region));
        if (ImGui::MenuItem(label.c_str(), nullptr, region == current, region != current)) {
            // The caller has already read its region, so the panel finishes this frame in the old
            // place and appears in the new one in the next.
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

// Indexed by region, so the order must follow the enumerators.
static const char *const REGION_WINDOWS[KIV_GUI_REGION_COUNT] = {
    "##region_left", "##region_middle", "##region_right_top", "##region_right_bottom", "##region_bottom"};

// Panels of one region each begin the same host window and tab bar again, and ImGui appends to
// them. Each call pushes one state, whatever it returns, for gui_panel_end to pop.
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
        // Right after Begin the last item is the title bar, so the context menu opens from there.
        ImGuiWindow *window = ImGui::GetCurrentWindow();
        if (ImGui::BeginPopupContextItem("##panel_menu")) {
            move_to_menu(layout, name, region, window->Rect());
            ImGui::EndPopup();
        }
        panel_stack.push_back(Panel_State{true, visible});
        gui_text_capture_start();
        return visible;
    }

    // Noted even for a tab that is not selected: the region needs its room as long as it has a
    // tab.
    used_this_frame.used[(int)region] = true;
    const ImRect &rect = frame_regions.rects[(int)region];
    ImGui::SetNextWindowPos(rect.Min);
    ImGui::SetNextWindowSize(rect.GetSize());
    ImGuiWindowFlags host = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                            ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                            ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                            ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::Begin(REGION_WINDOWS[(int)region], nullptr, host);
    ImGui::BeginTabBar("##tabs", ImGuiTabBarFlags_Reorderable);
    ImGuiTabBar *bar = ImGui::GetCurrentContext()->CurrentTabBar;
    // A tab bar that has not chosen yet (its first frame) brings back the
    // panel that was in front when the settings were saved.
    bool restore = bar && bar->SelectedTabId == 0 && kiv_gui_layout_front(*layout, region) == name;
    bool selected =
        ImGui::BeginTabItem(name, open, focus || restore ? ImGuiTabItemFlags_SetSelected : ImGuiTabItemFlags_None);
    // Tabs compare their own id with the bar's choice, so only the selected one is noted as the
    // front.
    if (bar && bar->SelectedTabId != 0 && bar->SelectedTabId == ImGui::GetItemID()) {
        kiv_gui_layout_set_front(layout, region, name);
    }
    if (ImGui::BeginPopupContextItem("##panel_menu")) {
        move_to_menu(layout, name, region, rect);
        ImGui::EndPopup();
    }
    if (selected) {
        // The host neither scrolls nor takes the caller's flags; the child does both for the
        // panel's contents.
        ImGui::BeginChild(name, ImVec2(0, 0), false, flags);
        gui_text_capture_start();
    }
    panel_stack.push_back(Panel_State{false, selected});
    return selected;
}

// Undoes gui_panel_begin in reverse order. The text capture stops under the same condition it
// started: for every floating window, but for a docked panel only when its tab was selected.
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

// The name must equal the one given to gui_panel_begin; the request waits while that panel is not
// drawn.
void gui_panel_focus(const char *name) { focus_request = name; }
