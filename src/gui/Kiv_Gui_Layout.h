#pragma once
// The main window's layout: fixed regions (left, middle, right top, right
// bottom, bottom), each a host window with a tab bar of its panels, with
// splitters between them whose fractions are kept. A panel moves to another
// region, or out to float inside the main window, through its tab's context
// menu "Move To". Panels not placed in a region float. The fractions and the
// places are saved with the GUI's settings; "Reset Layout" restores both.
//
//   if (gui_panel_begin(&gui->layout, "Files", &open, flags)) { ...draw... }
//   gui_panel_end();
#include <imgui.h>
#include <imgui_internal.h>

#include "Base/Base.h"
#include "Dv_Serialization/Dv_Serialization.h"

DV_ENUM(Kiv_Gui_Region, u8, (LEFT, 0), (MIDDLE, 1), (RIGHT_TOP, 2), (RIGHT_BOTTOM, 3), (BOTTOM, 4), (FLOATING, 5))
constexpr s64 KIV_GUI_REGION_COUNT = 5;  // the docked ones; FLOATING is none of them

// clang-format off
DV_RECORD(Kiv_Gui_Panel_Place,
    (std::string, panel, "dv"),  // the panel's window name
    (Kiv_Gui_Region, region, "dv"))
// clang-format on

// Declared in place in the GUI record.
// clang-format off
DV_ANON_RECORD(Kiv_Gui_Layout,
    (f32, bottom_fraction, (), = 0.33f),     // of the height: the bottom strip
    (f32, left_fraction, (), = 0.30f),       // of the width above it: the left column
    (f32, middle_fraction, (), = 0.5f),      // of the width the left column leaves
    (f32, right_top_fraction, (), = 0.5f),   // of the right column's height
    (Array<Kiv_Gui_Panel_Place>, places, ()),
    // The panel in front of each region that showed one; a region without an
    // entry shows its first tab.
    (Array<Kiv_Gui_Panel_Place>, fronts, ()))
// clang-format on

// The default layout: Files and the create-workspace page left, Changes in
// the middle, History above Changelist Details on the right, Log and Stats
// below.
Kiv_Gui_Layout kiv_gui_default_layout();
void kiv_gui_reset_layout(Kiv_Gui_Layout *layout);

// The region a panel is in; FLOATING when it has no place.
Kiv_Gui_Region kiv_gui_layout_region(const Kiv_Gui_Layout &layout, std::string_view panel);
void kiv_gui_layout_move(Kiv_Gui_Layout *layout, std::string_view panel, Kiv_Gui_Region region);
// The panel in front of a docked region; empty when none was noted.
std::string_view kiv_gui_layout_front(const Kiv_Gui_Layout &layout, Kiv_Gui_Region region);
void kiv_gui_layout_set_front(Kiv_Gui_Layout *layout, Kiv_Gui_Region region, std::string_view panel);
// The region's name as the "Move To" menu shows it.
std::string_view kiv_gui_region_label(Kiv_Gui_Region region);

// The screen rectangle of each docked region inside the area, with a gap of
// splitter width between neighbours. Fractions are kept within 0.05 .. 0.95.
// A region that holds no panel gives its room to its neighbours: the used
// columns share the width by their fractions, a lone right region or a lone
// strip takes the whole height.
struct Kiv_Gui_Region_Rects {
    ImRect rects[KIV_GUI_REGION_COUNT];
};
struct Kiv_Gui_Region_Use {
    bool used[KIV_GUI_REGION_COUNT] = {true, true, true, true, true};
};
constexpr f32 KIV_GUI_SPLITTER_WIDTH = 6.0f;
Kiv_Gui_Region_Rects kiv_gui_layout_rects(const Kiv_Gui_Layout &layout, ImVec2 pos, ImVec2 size, f32 splitter,
                                          const Kiv_Gui_Region_Use &use = {});

// ---- In the frame ---------------------------------------------------------------
// Sets where the regions are this frame and draws the splitters (inside the
// host window that covers the area). Dragging a splitter moves its fraction.
void gui_layout_frame(Kiv_Gui_Layout *layout, ImVec2 pos, ImVec2 size);
// A panel's window: a tab in its region's tab bar, or a floating window.
// True when its contents are to be drawn (the selected tab, or a visible
// floating window); gui_panel_end follows in every case. The tab's close
// button clears *open.
bool gui_panel_begin(Kiv_Gui_Layout *layout, const char *name, bool *open, ImGuiWindowFlags flags = 0);
void gui_panel_end();
// Brings a docked panel's tab to the front on the next frame, or focuses its floating window.
void gui_panel_focus(const char *name);
