#pragma once
// The branch graph beside the History panel's cards: one lane per branch
// with history in the shown part of the list, a node on each card in its
// branch's lane, strokes from merged-from lanes and a filled node where a
// branch starts. The lanes are a pure function of the shown entries and the
// project's branches (kiv_history_build_lanes); the layout is kept between
// frames for the whole program and rebuilt only when its key changes.
#include <imgui.h>
#include <span>

#include "repo/Kiv_Project.h"

struct Kiv_History_Lane {
    s64 first_row = -1;  // the shown row where the line starts; -1 not started
    s64 end_row = -1;    // the shown row of end_cl_id; -1 not shown
    u32 end_cl_id = 0;   // where the lane ends: the branch's root (the trunk: below the oldest shown)
    s64 num_rows = 0;    // rows the line runs through while not ended
    bool ended = false;
    friend bool operator==(const Kiv_History_Lane &, const Kiv_History_Lane &) = default;
};

struct Kiv_History_Lane_Key {
    s64 session_id = 0;
    s64 branch_count = 0;
    u32 head_cl_id = 0;
    u32 newest_cl_id = 0;
    u32 oldest_cl_id = 0;
    friend bool operator==(const Kiv_History_Lane_Key &, const Kiv_History_Lane_Key &) = default;
};

struct Kiv_History_Lanes {
    Kiv_History_Lane_Key key;
    Array<u32> branch_ids;  // in lane order; the changelist menu offers these branches
    Table<u32, s64> lane_by_branch;
    Array<Kiv_History_Lane> lanes;
};
// The program's one layout, shared by all clients.
extern Kiv_History_Lanes history_lanes;

// Lays the lanes out for the shown entries (newest first).
void kiv_history_build_lanes(std::span<const Kiv_Branch> branches, std::span<const Kiv_Changelist_Entry *const> rows,
                             Kiv_History_Lanes *lanes);
// Rebuilds when the key differs (or no lane is kept); with no rows it empties
// the layout. True when it rebuilt.
bool kiv_history_lanes_refresh(Kiv_History_Lanes *lanes, const Kiv_History_Lane_Key &key,
                               std::span<const Kiv_Branch> branches, std::span<const Kiv_Changelist_Entry *const> rows);

// What the graph draws with, beside the layout.
struct Kiv_History_Graph_Frame {
    ImVec2 origin;  // the screen position of the first shown card's top-left corner
    f32 card_height = 0;
    u32 current_cl_id = 0;  // the workspace's
    u32 current_branch_id = 0;
};
void kiv_history_graph_draw(ImDrawList *draw, const Kiv_History_Lanes &lanes, const Kiv_History_Graph_Frame &frame,
                            Kiv_Project *project, std::span<const Kiv_Changelist_Entry *const> rows);
