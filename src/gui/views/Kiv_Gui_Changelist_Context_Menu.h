#pragma once
// The context menu of a committed changelist of the History panel
// ("ui-changelist-context-menu"): open, get, download, merge from another
// branch, branch from it, tags, stable and build flags, switching branch and
// copying its facts.
#include "client/Kiv_Client.h"

struct Kiv_Cl_Menu_Switch {
    u32 branch_id = 0;
    bool starts_here = false;  // the branch's root is this changelist: a triangle marker
};
struct Kiv_Cl_Menu_State {
    bool offline = false;
    bool show_get = false;
    bool show_merge = false;
    bool show_flags = false;  // Stable Flag and Build Flags: a committed changelist
    bool build_flags_enabled = false;
    bool remove_tag_enabled = false;
    Array<Kiv_Cl_Menu_Switch> switches;  // the changelist's own branch first, then lane branches starting here
};
Kiv_Cl_Menu_State kiv_changelist_context_menu_state(Kiv_Client *client, const Kiv_Changelist &changelist,
                                                    std::span<const u32> lane_branch_ids);

DV_ENUM(Kiv_Cl_Copy, u8, (ID, 0), (COMMENT, 1), (USER, 2), (DATE, 3), (TAGS, 4), (CONTENT_FLAGS, 5), (BUILD_FLAGS, 6))
// The text a Copy item puts on the clipboard.
std::string kiv_changelist_copy_text(Kiv_Client *client, const Kiv_Changelist &changelist, Kiv_Cl_Copy what);

void kiv_gui_changelist_context_menu_render(Kiv_Client *client);
