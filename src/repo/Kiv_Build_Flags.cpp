/*
 * Turns build flag states into words and back, finds clashes among flag definitions, edits the
 * flag entries of a changelist revision and derives from them whether a changelist is stable. The
 * clash checks report by flag id, as bits of a set or as a byte of reasons per id. Once a
 * changelist's stable state has changed, kiv_branch_follow_stable_state moves the branch's stable
 * head through kiv_stable_head_move and writes branch_info only if the head moved.
 */
#include "repo/Kiv_Build_Flags.h"

#include <algorithm>

#include "Utf8/Unicode_Case_Unique.h"
#include "repo/Kiv_Branch_Db.h"
#include "util/Kiv_File_System.h"

std::string_view kiv_build_flag_state_word(Kiv_Build_Flag_State state) {
    switch (state) {
        case Kiv_Build_Flag_State::NONE: return "none";
        case Kiv_Build_Flag_State::RUNNING: return "running";
        case Kiv_Build_Flag_State::OK: return "ok";
        case Kiv_Build_Flag_State::FAIL: return "fail";
    }
    // A value outside the enumerators ends here; kiv_build_flag_state_from_name does not accept
    // this word back.
    return "unknown";
}

std::string_view kiv_stable_state_word(Kiv_Stable_State state) {
    switch (state) {
        case Kiv_Stable_State::UNKNOWN: return "unknown";
        case Kiv_Stable_State::UNSTABLE: return "unstable";
        case Kiv_Stable_State::STABLE: return "stable";
    }
    return "unknown";
}

// Compares against the words kiv_build_flag_state_word gives, so both directions share one list;
// "OK" and "ok" both read as OK. Any other text sets NONE and gives false, so only the result
// tells a bad word from "none".
bool kiv_build_flag_state_from_name(std::string_view text, Kiv_Build_Flag_State *state) {
    for (Kiv_Build_Flag_State s : {Kiv_Build_Flag_State::NONE, Kiv_Build_Flag_State::RUNNING, Kiv_Build_Flag_State::OK,
                                   Kiv_Build_Flag_State::FAIL}) {
        if (kiv_equals_nocase_ascii(text, kiv_build_flag_state_word(s))) {
            *state = s;
            return true;
        }
    }
    *state = Kiv_Build_Flag_State::NONE;
    return false;
}

// The view points into the flag's own strings and must not outlive them.
std::string_view kiv_build_flag_display_name(const Kiv_Build_Flag &flag) {
    return flag.name.empty() ? std::string_view(flag.icon) : std::string_view(flag.name);
}

std::string_view kiv_build_flag_tooltip_tprint(const Kiv_Build_Flag &flag, Kiv_Build_Flag_State state,
                                               std::string_view data) {
    if (data.empty()) return tprint("% (%)", kiv_build_flag_display_name(flag), kiv_build_flag_state_word(state));
    return tprint("% (%)\n%", kiv_build_flag_display_name(flag), kiv_build_flag_state_word(state), data);
}

// A flag without a name is found by its icon. The first match wins, and the pointer leads into the
// project's flag array, so changing that array can invalidate it.
const Kiv_Build_Flag *kiv_project_get_build_flag(const Kiv_Project &project, std::string_view name) {
    std::string wanted(utf8_to_lower_unique(name));
    for (const Kiv_Build_Flag &flag : project.data.build_flags)
        if (utf8_to_lower_unique(kiv_build_flag_display_name(flag)) == wanted) return &flag;
    return nullptr;
}

// Id 3 gives 8. An id above the maximum gives the empty set instead of a shift beyond the ids the
// set is meant for.
static Kiv_Build_Flag_Id_Set id_bit(u8 id) { return id <= KIV_MAX_BUILD_FLAG_ID ? (Kiv_Build_Flag_Id_Set)1 << id : 0; }

// Marks both flags of a pair with equal icons: ids 2 and 5 sharing one give 4 | 32 = 36.
Kiv_Build_Flag_Id_Set kiv_get_build_flag_ids_with_duplicate_icon_talloc(std::span<const Kiv_Build_Flag> flags,
                                                                        bool *found) {
    Kiv_Build_Flag_Id_Set ids = 0;
    for (size_t i = 0; i < flags.size(); i++)
        for (size_t j = i + 1; j < flags.size(); j++)
            if (flags[i].icon == flags[j].icon) ids |= id_bit(flags[i].id) | id_bit(flags[j].id);
    *found = ids != 0;
    return ids;
}

Kiv_Build_Flag_Id_Set kiv_get_build_flag_ids_with_duplicate_name_talloc(std::span<const Kiv_Build_Flag> flags,
                                                                        bool *found) {
    Kiv_Build_Flag_Id_Set ids = 0;
    for (size_t i = 0; i < flags.size(); i++) {
        // Testing the first of the pair is enough, as an empty second name cannot equal a
        // non-empty first.
        if (flags[i].name.empty()) continue;
        for (size_t j = i + 1; j < flags.size(); j++)
            if (kiv_equals_nocase_ascii(flags[i].name, flags[j].name)) ids |= id_bit(flags[i].id) | id_bit(flags[j].id);
    }
    *found = ids != 0;
    return ids;
}

static void add_once(Array<std::string> *list, std::string_view text) {
    if (std::find(list->begin(), list->end(), text) == list->end()) list->emplace_back(text);
}

// Works in two passes: the flags against each other, then, only if that found nothing, against the
// content flags. Each clash sets a reason bit for the flag and in the summary, and lists the
// shared text once.
Kiv_Build_Flag_Duplicates kiv_get_duplicated_build_flags_talloc(std::span<const Kiv_Build_Flag> flags,
                                                                std::span<const Kiv_Content_Flag> content_flags) {
    Kiv_Build_Flag_Duplicates d;
    // An id beyond the table is someone else's damage; its bits go nowhere.
    u8 scratch = 0;
    // The scratch byte is zeroed at each call, so one id beyond the table does not see bits set
    // through another.
    auto bits = [&](u8 id) -> u8 & { return id < d.per_id.size() ? d.per_id[id] : (scratch = 0, scratch); };

    // The name each flag is shown by, for comparing: a nameless flag with icon "x" clashes with
    // one named "X".
    Array<std::string> display(flags.size());
    for (size_t i = 0; i < flags.size(); i++)
        display[i] = flags[i].name.empty() ? flags[i].icon : std::string(utf8_to_lower_unique(flags[i].name));

    for (size_t i = 0; i < flags.size(); i++) {
        const Kiv_Build_Flag &a = flags[i];
        if (display[i].empty()) {
            bits(a.id) |= KIV_BUILD_FLAG_NO_NAME_NOR_ICON;
            d.summary |= KIV_BUILD_FLAG_NO_NAME_NOR_ICON;
        }
        for (size_t j = i + 1; j < flags.size(); j++) {
            const Kiv_Build_Flag &b = flags[j];
            if (!a.icon.empty() && a.icon == b.icon) {
                // With flags 1, 2 and 3 on one icon, 1 against 2 records it; in the later pairs
                // the first flag already has its bit, so only the second is marked.
                if (!(bits(a.id) & (KIV_BUILD_FLAG_DUPLICATE_ICON | KIV_BUILD_FLAG_ICON_OF_CONTENT_FLAG))) {
                    bits(a.id) |= KIV_BUILD_FLAG_DUPLICATE_ICON;
                    add_once(&d.icons, a.icon);
                    d.summary |= KIV_BUILD_FLAG_DUPLICATE_ICON;
                }
                bits(b.id) |= KIV_BUILD_FLAG_DUPLICATE_ICON;
            }
            if (display[i] == display[j]) {
                if (!(bits(a.id) & (KIV_BUILD_FLAG_DUPLICATE_NAME | KIV_BUILD_FLAG_NAME_OF_CONTENT_FLAG))) {
                    bits(a.id) |= KIV_BUILD_FLAG_DUPLICATE_NAME;
                    add_once(&d.names, display[i]);
                    d.summary |= KIV_BUILD_FLAG_DUPLICATE_NAME;
                }
                bits(b.id) |= KIV_BUILD_FLAG_DUPLICATE_NAME;
            }
        }
    }
    // A result therefore holds reasons from the first pass or from the second, not from both.
    if (d.summary != 0) return d;

    for (size_t i = 0; i < flags.size(); i++) {
        const Kiv_Build_Flag &a = flags[i];
        for (const Kiv_Content_Flag &c : content_flags) {
            std::string icon(utf8_to_lower_unique(c.icon));
            // A nameless content flag goes by its icon, as build flags do in display.
            std::string name = c.name.empty() ? icon : std::string(utf8_to_lower_unique(c.name));
            if (!a.icon.empty() && a.icon == icon &&
                !(bits(a.id) & (KIV_BUILD_FLAG_DUPLICATE_ICON | KIV_BUILD_FLAG_ICON_OF_CONTENT_FLAG))) {
                bits(a.id) |= KIV_BUILD_FLAG_ICON_OF_CONTENT_FLAG;
                add_once(&d.icons, a.icon);
                d.summary |= KIV_BUILD_FLAG_ICON_OF_CONTENT_FLAG;
            }
            if (display[i] == name &&
                !(bits(a.id) & (KIV_BUILD_FLAG_DUPLICATE_NAME | KIV_BUILD_FLAG_NAME_OF_CONTENT_FLAG))) {
                bits(a.id) |= KIV_BUILD_FLAG_NAME_OF_CONTENT_FLAG;
                add_once(&d.names, display[i]);
                d.summary |= KIV_BUILD_FLAG_NAME_OF_CONTENT_FLAG;
            }
        }
    }
    return d;
}

// Also refuses an entry with state NONE, since a flag without a state is kept by having no entry.
// An empty list passes.
bool kiv_ensure_no_duplicate_build_flag_ids(std::span<const Kiv_Build_Flag_Entry> entries) {
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i].state == Kiv_Build_Flag_State::NONE) return false;
        for (size_t j = i + 1; j < entries.size(); j++)
            if (entries[i].id == entries[j].id) return false;
    }
    return true;
}

// True when the list changed. NONE removes the entry, and removing an absent one is no change.
// Data that is stored is moved out of the caller's entry, which is left with empty data.
bool kiv_cl_revision_set_build_flag(Kiv_Changelist_Revision *revision, Kiv_Build_Flag_Entry *entry,
                                    bool ignore_flag_data) {
    Array<Kiv_Build_Flag_Entry> &list = revision->build_flags;
    auto found =
        std::find_if(list.begin(), list.end(), [&](const Kiv_Build_Flag_Entry &e) { return e.id == entry->id; });
    const bool removing = entry->state == Kiv_Build_Flag_State::NONE;
    if (found == list.end()) {
        if (removing) return false;
        // A new entry takes its data even with ignore_flag_data, as there is no older data to
        // keep.
        list.push_back(Kiv_Build_Flag_Entry{std::move(entry->data), entry->id, entry->state});
        entry->data.clear();
    } else if (removing) {
        list.erase(found);
    } else {
        // With ignore_flag_data, RUNNING over RUNNING is no change even if the data differs;
        // RUNNING to OK changes the state and keeps the old data.
        if (entry->state == found->state && (ignore_flag_data || entry->data == found->data)) return false;
        found->state = entry->state;
        if (!ignore_flag_data) {
            found->data = std::move(entry->data);
            entry->data.clear();
        }
    }
    assert_and_break(kiv_ensure_no_duplicate_build_flag_ids(list));
    return true;
}

// Only an UNKNOWN state is derived, and only to STABLE; a state already set stands. If flags 1 and
// 2 affect stability, 1 being OK while 2 is RUNNING or has no entry leaves it UNKNOWN.
Kiv_Stable_State kiv_derive_stable_state(std::span<const Kiv_Build_Flag> definitions,
                                         std::span<const Kiv_Build_Flag_Entry> entries, Kiv_Stable_State current) {
    if (current != Kiv_Stable_State::UNKNOWN) return current;
    s64 counted = 0;
    for (const Kiv_Build_Flag &def : definitions) {
        if (!def.affects_stable) continue;
        counted++;
        auto e =
            std::find_if(entries.begin(), entries.end(), [&](const Kiv_Build_Flag_Entry &x) { return x.id == def.id; });
        if (e == entries.end() || e->state != Kiv_Build_Flag_State::OK) return current;
    }
    // Without this count, a project where no flag affects stability would have its changelists
    // turn STABLE.
    return counted > 0 ? Kiv_Stable_State::STABLE : current;
}

// The entry must already carry its new state, with old_state the one before. Changelist id N is
// read at position N-1 of entries. True means the head moved and needs saving.
bool kiv_stable_head_move(std::span<const Kiv_Changelist_Entry> entries, const Kiv_Changelist_Entry &entry,
                          Kiv_Stable_State old_state, u32 *stable_head_cl_id) {
    const Kiv_Stable_State state = entry.stable_state;
    if (old_state == state) return false;
    // The head itself stopped being stable, so walk back to the newest older stable commit: from 9
    // past an unstable 6 to a stable 4 gives 4, and 0 if there is none.
    if (old_state == Kiv_Stable_State::STABLE && *stable_head_cl_id == entry.cl_id) {
        u32 head = 0;
        // Each step goes to an older changelist, so a damaged index cannot loop.
        for (u32 id = entry.prev_committed_cl_id, below = entry.cl_id; id != 0 && id < below && id <= entries.size();) {
            const Kiv_Changelist_Entry &e = entries[id - 1];
            if (e.stable_state == Kiv_Stable_State::STABLE) {
                head = id;
                break;
            }
            below = id;
            id = e.prev_committed_cl_id;
        }
        *stable_head_cl_id = head;
        return true;
    }
    // Only committed changelists head a branch's stable history.
    if (state == Kiv_Stable_State::STABLE && entry.commit_id != 0 && *stable_head_cl_id < entry.cl_id) {
        *stable_head_cl_id = entry.cl_id;
        return true;
    }
    // A change below the head leaves it alone: with head 9, changelist 6 may become stable or stop
    // being so.
    return false;
}

// The committed revision is held apart from the revision list, so its flags are copied to the
// listed revision of the same number; call this after changing them there.
void kiv_cl_sync_committed_build_flags(Kiv_Changelist *cl) {
    for (Kiv_Changelist_Revision &r : cl->revisions)
        if (r.revision == cl->committed_revision.revision) r.build_flags = cl->committed_revision.build_flags;
}

// True as well when the head did not move and nothing was written. On false the head in memory has
// already moved, but branch_info was not saved.
bool kiv_branch_follow_stable_state(Kiv_Project *project, Kiv_Branch *branch, const Kiv_Changelist_Entry &entry,
                                    Kiv_Stable_State old) {
    if (!kiv_stable_head_move(project->cl_db.cl_entries, entry, old, &branch->info.stable_head_cl_id)) return true;
    return kiv_branch_save(branch, kiv_project_get_branch_path_talloc(project, branch->data.id));
}
