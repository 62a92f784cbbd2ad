#pragma once
// Build flags and stable states: the status lights tools and users set on
// changelist revisions, the stable state of each changelist, and each
// branch's stable head, which "stable" and get-stable resolve to.
#include <array>
#include <span>

#include "repo/Kiv_Content_Config.h"
#include "repo/Kiv_Project.h"
#include "users/Kiv_User.h"

constexpr u8 KIV_MAX_BUILD_FLAG_ID = 16;

// "none", "running", "ok", "fail".
std::string_view kiv_build_flag_state_word(Kiv_Build_Flag_State state);
// "unknown", "unstable", "stable".
std::string_view kiv_stable_state_word(Kiv_Stable_State state);
// A state word in any ASCII letter case; false (and NONE) for any other text.
bool kiv_build_flag_state_from_name(std::string_view text, Kiv_Build_Flag_State *state);
// The name, or the icon when the name is empty.
std::string_view kiv_build_flag_display_name(const Kiv_Build_Flag &flag);
// "name (state)", then a line with the data when there is any.
std::string_view kiv_build_flag_tooltip_tprint(const Kiv_Build_Flag &flag, Kiv_Build_Flag_State state,
                                               std::string_view data);
// The first definition whose display name equals name, both lower-cased.
const Kiv_Build_Flag *kiv_project_get_build_flag(const Kiv_Project &project, std::string_view name);

// Ids 0 to 16 as bits: bit n for the definition with id n.
using Kiv_Build_Flag_Id_Set = u32;
// Ids of definitions sharing an icon byte for byte (empty icons too).
Kiv_Build_Flag_Id_Set kiv_get_build_flag_ids_with_duplicate_icon_talloc(std::span<const Kiv_Build_Flag> flags,
                                                                        bool *found);
// Ids of definitions sharing a name with A-Z folded; an empty name never clashes.
Kiv_Build_Flag_Id_Set kiv_get_build_flag_ids_with_duplicate_name_talloc(std::span<const Kiv_Build_Flag> flags,
                                                                        bool *found);

enum : u8 {
    KIV_BUILD_FLAG_DUPLICATE_NAME = 1,
    KIV_BUILD_FLAG_DUPLICATE_ICON = 2,
    KIV_BUILD_FLAG_NO_NAME_NOR_ICON = 4,
    KIV_BUILD_FLAG_NAME_OF_CONTENT_FLAG = 8,
    KIV_BUILD_FLAG_ICON_OF_CONTENT_FLAG = 16,
};
struct Kiv_Build_Flag_Duplicates {
    u8 summary = 0;                  // every problem found
    std::array<u8, 17> per_id = {};  // the problems of the definition with that id
    Array<std::string> names;        // each clashing display name once
    Array<std::string> icons;        // each clashing icon once
};
// Clashes among the definitions, and only when there are none, with the
// content flags.
Kiv_Build_Flag_Duplicates kiv_get_duplicated_build_flags_talloc(std::span<const Kiv_Build_Flag> flags,
                                                                std::span<const Kiv_Content_Flag> content_flags);

// Sets, replaces or (state NONE) removes the revision's entry of the flag's
// id. The entry's data moves into the revision when it is stored. False
// when nothing changed.
bool kiv_cl_revision_set_build_flag(Kiv_Changelist_Revision *revision, Kiv_Build_Flag_Entry *entry,
                                    bool ignore_flag_data);
// At most one entry per id, none in state NONE.
bool kiv_ensure_no_duplicate_build_flag_ids(std::span<const Kiv_Build_Flag_Entry> entries);

// What the build flags of a revision make of its changelist's stable state:
// STABLE from UNKNOWN when at least one definition affects stability and
// every such definition is OK on the revision; otherwise the state as it is.
Kiv_Stable_State kiv_derive_stable_state(std::span<const Kiv_Build_Flag> definitions,
                                         std::span<const Kiv_Build_Flag_Entry> entries, Kiv_Stable_State current);

// Moves a branch's stable head after its changelist entry went from old_state
// to its present state: up to it when a committed changelist above the head
// became STABLE, back along the branch's commits to the newest STABLE one (or
// 0) when the head lost STABLE. True when the head moved.
bool kiv_stable_head_move(std::span<const Kiv_Changelist_Entry> entries, const Kiv_Changelist_Entry &entry,
                          Kiv_Stable_State old_state, u32 *stable_head_cl_id);

// The loaded copy of the committed revision's file follows the record kept
// inside the changelist.
void kiv_cl_sync_committed_build_flags(Kiv_Changelist *cl);
// Moves the branch's stable head after the entry's state changed from old
// (kiv_stable_head_move); true unless branch_info had to be saved and could
// not be.
bool kiv_branch_follow_stable_state(Kiv_Project *project, Kiv_Branch *branch, const Kiv_Changelist_Entry &entry,
                                    Kiv_Stable_State old);
