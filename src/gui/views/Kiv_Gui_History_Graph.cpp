/*
 * Turns the shown slice of the history into branch lanes and paints them. The refresh function
 * decides whether the kept layout still fits, the build function fills it, and the draw function
 * reads it. A lane stores indexes into the shown rows, so drawing needs the same rows the layout
 * was built from. The branch ids, the lanes and the map from branch to lane describe one order and
 * are filled and cleared together. Branch ids count from 1: a branch is found at index id - 1.
 */
#include "gui/views/Kiv_Gui_History_Graph.h"

#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "repo/Kiv_Changelist_Db.h"

Kiv_History_Lanes history_lanes;

void kiv_history_build_lanes(std::span<const Kiv_Branch> branches, std::span<const Kiv_Changelist_Entry *const> rows,
                             Kiv_History_Lanes *lanes) {
    lanes->branch_ids.clear();
    lanes->lanes.clear();
    lanes->lane_by_branch.clear();
    if (rows.empty()) return;
    lanes->branch_ids.reserve(branches.size());
    lanes->lanes.reserve(branches.size());
    u32 newest = rows.front()->cl_id;
    u32 oldest = rows.back()->cl_id;
    for (const Kiv_Branch &b : branches) {
        // A branch gets a lane if its span overlaps the shown ids. With rows from 50 down to 40, a
        // branch with head 35 that was merged into 45 is kept, because its line comes in at the
        // merge; one rooted at 55 is left out.
        bool has_history = b.info.head_cl_id >= oldest || b.info.merged_to_cl_id >= oldest;
        bool started = b.data.root_cl_id == 0 || b.data.root_cl_id <= newest;
        if (!has_history || !started) continue;
        lanes->lane_by_branch[b.data.id] = (s64)lanes->lanes.size();
        lanes->branch_ids.push_back(b.data.id);
        Kiv_History_Lane lane;
        lane.end_cl_id = b.data.root_cl_id;
        // Branch 1 ends just below the oldest shown row, so its line runs off the bottom. If that
        // row has no predecessor, the row itself becomes the end and gets the filled node.
        if (b.data.id == 1)
            lane.end_cl_id = rows.back()->prev_committed_cl_id != 0 ? rows.back()->prev_committed_cl_id : oldest;
        lanes->lanes.push_back(lane);
    }
    for (s64 i = 0; i < (s64)rows.size(); i++) {
        const Kiv_Changelist_Entry &en = *rows[(size_t)i];
        for (size_t j = 0; j < lanes->lanes.size(); j++) {
            u32 branch_id = lanes->branch_ids[j];
            if (branch_id == 0 || branch_id > branches.size()) continue;
            const Kiv_Branch &b = branches[branch_id - 1];
            Kiv_History_Lane &lane = lanes->lanes[j];
            // A branch's first commit ends its own lane only: the lanes beside it run on.
            bool ends_here = en.cl_id == lane.end_cl_id || (en.prev_committed_cl_id == 0 && en.branch_id == branch_id);
            if (lane.first_row == -1) {
                if (en.cl_id <= b.info.head_cl_id) {
                    lane.first_row = i;
                    lane.ended = ends_here;
                } else if (en.cl_id <= b.info.merged_to_cl_id) {
                    lane.first_row = i;
                    lane.ended = ends_here;
                    // The merge stroke already covers the merge's own row, so the lane starts one
                    // row lower, and the -1 cancels the increment below. For a merge at row 2 and
                    // an end at row 5, first_row is 3 and num_rows counts rows 3, 4 and 5.
                    if (en.cl_id == b.info.merged_to_cl_id) {
                        lane.first_row = i + 1;
                        lane.num_rows = -1;
                    }
                }
            }
            if (lane.first_row != -1 && !lane.ended) {
                lane.num_rows += 1;
                lane.ended = ends_here;
            }
            if (lane.end_cl_id == en.cl_id) lane.end_row = i;
        }
    }
}

bool kiv_history_lanes_refresh(Kiv_History_Lanes *lanes, const Kiv_History_Lane_Key &key,
                               std::span<const Kiv_Branch> branches,
                               std::span<const Kiv_Changelist_Entry *const> rows) {
    // Dropping the lanes along with part of the key forces a rebuild once there are rows again,
    // and keeps old row indexes from being drawn meanwhile.
    if (rows.empty()) {
        lanes->key.newest_cl_id = 0;
        lanes->key.oldest_cl_id = 0;
        lanes->key.branch_count = 0;
        lanes->branch_ids.clear();
        lanes->lanes.clear();
        lanes->lane_by_branch.clear();
        return false;
    }
    if (key == lanes->key && !lanes->lanes.empty()) return false;
    lanes->key = key;
    kiv_history_build_lanes(branches, rows, lanes);
    return true;
}

void kiv_history_graph_draw(ImDrawList *draw, const Kiv_History_Lanes &lanes, const Kiv_History_Graph_Frame &frame,
                            Kiv_Project *project, std::span<const Kiv_Changelist_Entry *const> rows) {
    const f32 s = gui_scale;
    const f32 rh = frame.card_height;
    const f32 half_box = 3 * s + gui_text_line_height / 2;
    const Array<Kiv_Branch> &branches = project->branch_db.branches;
    auto x_of = [&](s64 lane) { return frame.origin.x + 14 * s + (f32)lane * 15 * s; };
    // This is the middle of the id box on the card: 8 units above the box, 3 of padding and half a
    // text line. It must follow any change to the card's layout.
    auto y_of = [&](s64 row) { return frame.origin.y + (f32)row * rh + 11 * s + gui_text_line_height / 2; };
    auto colour_of = [&](u32 branch_id) -> ImU32 {
        return branch_id != 0 && branch_id <= branches.size() ? branches[branch_id - 1].data.color : gui_colors.trunk;
    };
    auto lane_of = [&](u32 branch_id) -> s64 {
        auto it = lanes.lane_by_branch.find(branch_id);
        return it == lanes.lane_by_branch.end() ? -1 : it->second;
    };
    const ImU32 outline = ImGui::ColorConvertFloat4ToU32(gui_colors.current_cl_outline);
    const ImU32 node_fill = ImGui::ColorConvertFloat4ToU32(ImVec4(0.15f, 0.15f, 0.15f, 1));
    auto node = [&](ImVec2 c, ImU32 fill, ImU32 border) {
        ImVec2 a(c.x - 6 * s, c.y - 6 * s), b(c.x + 6 * s, c.y + 6 * s);
        draw->AddRectFilled(a, b, fill, 2 * s);
        draw->AddRect(a, b, border, 2 * s, 0, 2 * s);
    };

    // Lines go first, then merge strokes, then nodes, so that the nodes cover the line ends
    // beneath them.
    for (size_t j = 0; j < lanes.lanes.size(); j++) {
        const Kiv_History_Lane &lane = lanes.lanes[j];
        if (lane.num_rows == 0) continue;
        f32 top = y_of(lane.first_row);
        // An ended lane stops at the centre of its last row, so one row is taken off: first_row 3
        // with 3 rows ends at row 5. A lane still running reaches one row further, past the last
        // shown card.
        f32 bottom = top + (f32)lane.num_rows * rh - (lane.ended ? rh : 0);
        draw->AddLine(ImVec2(x_of((s64)j), top), ImVec2(x_of((s64)j), bottom), colour_of(lanes.branch_ids[j]), 2 * s);
    }
    for (s64 r = 0; r < (s64)rows.size(); r++) {
        const Kiv_Changelist_Entry &en = *rows[(size_t)r];
        s64 lane = lane_of(en.branch_id);
        if (lane < 0) continue;
        if (Kiv_Changelist *cl = kiv_project_get_cl(project, en.cl_id)) {
            for (const Kiv_Merge &m : cl->committed_revision.merges) {
                Kiv_Changelist_Entry *from = kiv_project_get_cl_entry(project, m.cl_id);
                s64 from_lane = from ? lane_of(from->branch_id) : -1;
                if (from_lane < 0) continue;
                ImU32 c = colour_of(from->branch_id);
                // Two strokes leave the height of the id box's lower edge in the source lane: one
                // down to the next row, where that lane's own line takes over, and one across to
                // the merge's node.
                ImVec2 start(x_of(from_lane), y_of(r) + half_box);
                draw->AddLine(start, ImVec2(start.x, y_of(r) + rh), c, 2 * s);
                draw->AddLine(start, ImVec2(x_of(lane), y_of(r)), c, 2 * s);
            }
        }
        if (en.prev_committed_cl_id == 0) continue;
        bool current = en.cl_id == frame.current_cl_id && en.branch_id == frame.current_branch_id;
        node(ImVec2(x_of(lane), y_of(r)), node_fill, current ? outline : colour_of(en.branch_id));
    }
    for (size_t j = 0; j < lanes.lanes.size(); j++) {
        const Kiv_History_Lane &lane = lanes.lanes[j];
        if (lane.end_row == -1) continue;
        ImU32 c = colour_of(lanes.branch_ids[j]);
        bool current = frame.current_cl_id == lane.end_cl_id && frame.current_branch_id == lanes.branch_ids[j];
        node(ImVec2(x_of((s64)j), y_of(lane.end_row)), c, current ? outline : c);
    }
}
