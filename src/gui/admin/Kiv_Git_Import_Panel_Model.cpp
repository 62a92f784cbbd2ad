// Sections: readiness and the gate - selection of table rows - users - commits and tags - progress.
#include "gui/admin/Kiv_Git_Import_Panel_Model.h"

#include "Base/Log.h"
#include "Utf8/Unicode_Case_Unique.h"
#include "users/Kiv_User_Db.h"
#include "util/Kiv_Utils.h"

// The path buffer stands for all three: they are allocated together, so once it is non-empty a
// later call returns at once and the typed text survives. The zero fill makes each buffer a valid
// empty string from the start.
void kiv_gui_import_panel_allocate_buffers(Kiv_Gui_Import_Panel *panel) {
    if (!panel->git_path_buffer.empty()) return;
    panel->git_path_buffer.assign((size_t)KIV_GUI_GIT_PATH_CAPACITY, '\0');
    panel->from_hash_buffer.assign((size_t)KIV_GUI_FROM_HASH_CAPACITY, '\0');
    panel->user_filter_buffer.assign((size_t)KIV_GUI_USER_FILTER_CAPACITY, '\0');
}

// Reads up to the first zero, so the buffer must keep its terminator. The view points into the
// buffer and is only good until that is written to or reallocated.
std::string_view kiv_gui_import_buffer_text(const Array<char> &buffer) {
    if (buffer.empty()) return {};
    return std::string_view(buffer.data());
}

// The last byte is kept for the terminator, so a buffer of 40 takes at most 39 bytes and longer
// text is cut. The text must not be a view of this same buffer, which is wiped before the copy. A
// buffer not yet allocated ignores the call.
void kiv_gui_import_buffer_set(Array<char> *buffer, std::string_view text) {
    if (buffer->empty()) return;
    size_t n = std::min(text.size(), buffer->size() - 1);
    std::fill(buffer->begin(), buffer->end(), '\0');
    std::copy(text.begin(), text.begin() + (s64)n, buffer->begin());
}

// ---- Readiness and the gate ----

bool kiv_gui_import_data_complete(const Kiv_Import_Git &import) { return kiv_import_git_can_prepare(&import); }

std::string_view kiv_gui_import_start_refusal(bool may_override_authors) {
    if (may_override_authors) return {};
    return "Only an Admin or a Bot can import from git: the server refuses commits with the authors and times of git "
           "from anyone else.";
}

// ---- Selection of table rows ----

static void set_range(Array<bool> *selected, s64 a, s64 b, bool value) {
    // The anchor may lie on either side of the clicked row, and both ends are included: anchor 7
    // and row 3 give rows 3 to 7. The clipping in the loop keeps an anchor left over from a longer
    // list inside the array.
    s64 lo = std::min(a, b), hi = std::max(a, b);
    for (s64 i = std::max<s64>(lo, 0); i <= hi && i < (s64)selected->size(); i++) (*selected)[(size_t)i] = value;
}

// A plain click leaves only row i selected, shift adds the range from the anchor without clearing
// the rest, ctrl toggles the row, and ctrl with shift deselects the range. Every accepted click
// moves the anchor to i, so clicking row 2 and then shift-clicking 5 and 9 selects 2 to 5 and then
// 5 to 9. Without an anchor (-1) shift acts on row i alone.
void kiv_gui_import_select_click(Array<bool> *selected, s64 *anchor, s64 i, bool ctrl, bool shift) {
    if (i < 0 || i >= (s64)selected->size()) return;
    if (!ctrl && shift) {
        if (*anchor < 0)
            (*selected)[(size_t)i] = true;
        else
            set_range(selected, *anchor, i, true);
    } else if (!ctrl) {
        std::fill(selected->begin(), selected->end(), false);
        (*selected)[(size_t)i] = true;
    } else if (shift && *anchor >= 0) {
        set_range(selected, *anchor, i, false);
    } else {
        (*selected)[(size_t)i] = !(*selected)[(size_t)i];
    }
    *anchor = i;
}

// A row that is already selected leaves the selection as it is, so that a menu opened on it can
// act on all the selected rows.
void kiv_gui_import_select_right_click(Array<bool> *selected, s64 *anchor, s64 i) {
    if (i < 0 || i >= (s64)selected->size()) return;
    if (!(*selected)[(size_t)i]) {
        std::fill(selected->begin(), selected->end(), false);
        (*selected)[(size_t)i] = true;
    }
    *anchor = i;
}

// The anchor goes to the last row; for an empty table that gives -1, the value for no anchor.
void kiv_gui_import_select_all(Array<bool> *selected, s64 *anchor) {
    std::fill(selected->begin(), selected->end(), true);
    *anchor = (s64)selected->size() - 1;
}

void kiv_gui_import_select_all_users(Array<bool> *selected, s64 *anchor, const Array<Kiv_Import_User> &users) {
    kiv_gui_import_select_all(selected, anchor);
    // Stops at the first new user, so the list must hold the existing users first; one that came
    // later would stay selected.
    for (size_t i = 0; i < users.size() && i < selected->size() && users[i].already_exists; i++) (*selected)[i] = false;
}

// ---- Users ----

bool any_email_lowercase_contains(const Kiv_Import_User &user, std::string_view text) {
    // Searching for an empty string succeeds at position 0, so without this test every user with
    // an e-mail would match.
    if (text.empty()) return false;
    for (std::string_view e : user.emails_lowercase)
        if (e.find(text) != std::string_view::npos) return true;
    return false;
}

static std::string_view trim_blanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

void kiv_gui_import_filter_users(const Array<Kiv_Import_User> &users, std::string_view filter, Array<bool> *visible) {
    // The trimmed text and the terms below are only views into this string, so it has to stay
    // alive until the matching is done.
    std::string lowered(utf8_to_lower_unique(filter));
    std::string_view t = trim_blanks(lowered);
    // One entry for each user: a blank filter sets them all to true and is done, any other starts
    // from false and the matching below only ever turns entries on.
    visible->assign(users.size(), t.empty());
    if (t.empty()) return;
    Array<std::string_view> terms;
    // Only the space character splits terms. "bob  @x" with two spaces gives "bob", "" and "@x";
    // the last term is pushed before the loop ends, as no space follows it.
    for (size_t at = 0;;) {
        size_t end = t.find(' ', at);
        terms.push_back(t.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    for (size_t i = 0; i < users.size(); i++) {
        // One matching term is enough, so a further term widens the list instead of narrowing it.
        for (std::string_view term : terms) {
            if (term.empty()) continue;  // two spaces in a row match nothing
            if (users[i].username_lowercase.find(term) != std::string_view::npos ||
                any_email_lowercase_contains(users[i], term)) {
                (*visible)[i] = true;
                break;
            }
        }
    }
}

s64 kiv_gui_import_count_new_users(const Kiv_Import_Git &import) {
    s64 n = 0;
    for (const Kiv_Import_User &u : import.users) n += !u.already_exists;
    return n;
}

// Counts the new users that are neither left out nor replaced by another user. The switch for the
// whole import wins over the marks of the single users, which keep their values while it is on.
s64 kiv_gui_import_count_users_to_import(const Kiv_Import_Git &import) {
    if (import.do_not_import_users) return 0;
    s64 n = 0;
    for (const Kiv_Import_User &u : import.users)
        n += !u.already_exists && !u.do_not_import && u.import_as_username_lowercase.empty();
    return n;
}

s64 kiv_gui_import_count_tags_to_import(const Kiv_Import_Git &import) {
    if (import.do_not_import_tags) return 0;
    s64 n = 0;
    for (const Kiv_Import_Git_Tag &t : import.tags) n += !t.do_not_import;
    return n;
}

bool kiv_gui_import_email_valid(std::string_view email) {
    if (email.empty() || email.front() == '@') return false;
    size_t at = email.find('@');
    // The test against npos comes first because the later ones compute with the position. "a@b"
    // passes; "a@" fails as nothing follows the sign, and "a@b@c" fails on the second one.
    return at != std::string_view::npos && email.find('@', at + 1) == std::string_view::npos && at + 1 < email.size();
}

// A replaced user carries do_not_import as well as the name of the replacement, so the name has to
// be looked at before the row may say that the user is left out. The role counts only when
// do_not_import is off.
std::string_view kiv_gui_import_user_action(const Kiv_Import_User &user) {
    if (user.do_not_import)
        return user.import_as_username_lowercase.empty() ? std::string_view("Do not import")
                                                         : user.import_as_username_lowercase;
    return kiv_user_role_name(user.role);
}

// Selected rows that the filter hides are passed over, so a menu action changes nothing the user
// cannot see. An index past the end of either array counts as not selected or not visible, which
// keeps arrays shorter than the user list from being read out of bounds.
template <class F> static void for_selected_visible(Kiv_Import_Git *import, const Kiv_Gui_Import_Panel &panel, F f) {
    for (size_t i = 0; i < import->users.size(); i++) {
        bool selected = i < panel.users_selected.size() && panel.users_selected[i];
        bool visible = i < panel.users_visible.size() && panel.users_visible[i];
        if (selected && visible) f(import->users[i], (s64)i);
    }
}

// Giving a role also takes back an earlier "do not import" or replacement, so the user counts as
// one to import again. Existing users keep what they have, even when selected.
void kiv_gui_import_users_set_role(Kiv_Import_Git *import, const Kiv_Gui_Import_Panel &panel, Kiv_User_Role role) {
    for_selected_visible(import, panel, [&](Kiv_Import_User &u, s64) {
        if (u.already_exists) return;
        u.role = role;
        u.do_not_import = false;
        u.import_as_username_lowercase = {};
    });
}

void kiv_gui_import_users_do_not_import(Kiv_Import_Git *import, const Kiv_Gui_Import_Panel &panel) {
    for_selected_visible(import, panel, [&](Kiv_Import_User &u, s64) {
        if (u.already_exists) return;
        u.do_not_import = true;
        // Clearing the name matters: with it still set, the row would go on showing the
        // replacement.
        u.import_as_username_lowercase = {};
    });
}

void kiv_gui_import_users_replace_with(Kiv_Import_Git *import, const Kiv_Gui_Import_Panel &panel, s64 replacement) {
    if (replacement < 0 || replacement >= (s64)import->users.size()) return;
    std::string_view name = import->users[(size_t)replacement].username_lowercase;
    for_selected_visible(import, panel, [&](Kiv_Import_User &u, s64 i) {
        // The replacement may be among the selected rows and must not be replaced by itself: with
        // rows 2, 4 and 5 selected and replacement 4, only 2 and 5 take its name.
        if (i == replacement || u.already_exists) return;
        u.do_not_import = true;
        u.import_as_username_lowercase = name;
    });
}

std::string kiv_gui_import_user_emails_text(const Kiv_Import_User &user) {
    std::string out;
    // A negative index turns into a huge number here and fails the bounds test, which leaves the
    // e-mails in list order. With a, b, c and index 1 the result is b, a, c, one on each line.
    size_t selected = (size_t)user.selected_email_index;
    if (selected < user.emails.size()) out = user.emails[selected];
    for (size_t i = 0; i < user.emails.size(); i++) {
        if (i == selected) continue;
        if (!out.empty()) out += '\n';
        out += user.emails[i];
    }
    return out;
}

// ---- Commits and tags ----

void kiv_gui_import_apply_from_hash(Kiv_Import_Git *import, Kiv_Gui_Import_Panel *panel) {
    // Both results are reset before the lookup, so an empty field or an unknown hash leaves the
    // import starting at commit 0, and an earlier error mark does not linger.
    panel->invalid_from_hash = false;
    import->commit_from_index = 0;
    if (panel->from_hash_buffer.empty() || panel->from_hash_buffer[0] == '\0') return;
    // The comparison below is exact, so upper-case letters typed or pasted have to be lowered
    // first.
    for (char &c : panel->from_hash_buffer)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    std::string_view hash = kiv_gui_import_buffer_text(panel->from_hash_buffer);
    for (size_t i = 0; i < import->commits.size(); i++) {
        // The whole string has to be equal: a shorter prefix of a commit's hash does not find it.
        if (import->commits[i].hash == hash) {
            import->commit_from_index = (s64)i;
            return;
        }
    }
    panel->invalid_from_hash = true;
    log_error("Failed to find commit with short hash %, falling back to all commits", hash);
}

Array<s64> kiv_gui_import_commit_rows(s64 commit_from_index, s64 num_commits) {
    Array<s64> rows;
    // With start 5 and 30 commits, 25 remain: the rows are 5 to 14, the elided row, and 20 to 29,
    // which hides five. At 21 the two halves still do not overlap and one commit is hidden. A
    // start at or past the end gives no rows.
    s64 n = num_commits - commit_from_index;
    if (n <= 20) {
        for (s64 i = commit_from_index; i < num_commits; i++) rows.push_back(i);
        return rows;
    }
    for (s64 i = 0; i < 10; i++) rows.push_back(commit_from_index + i);
    rows.push_back(KIV_GUI_IMPORT_ELIDED_ROW);
    for (s64 i = num_commits - 10; i < num_commits; i++) rows.push_back(i);
    return rows;
}

void kiv_gui_import_tags_set_do_not_import(Kiv_Import_Git *import, const Kiv_Gui_Import_Panel &panel, bool value) {
    // Sets the given value instead of toggling, so a mixed selection ends up uniform; both lengths
    // bound the loop.
    for (size_t i = 0; i < import->tags.size() && i < panel.tags_selected.size(); i++)
        if (panel.tags_selected[i]) import->tags[i].do_not_import = value;
}

// ---- Progress ----

// Where the commits stood when the import stopped.
static std::string_view stopped_at_tprint(const Kiv_Import_Git &import) {
    // Here current is the next commit to import, and first and last are both included. With first
    // 10 and last 19, current 10 means none is done, 20 means all are, and 15 means that 10 to 14
    // are done and 15 is next.
    const Kiv_Import_Git_Commits_Importing &c = import.commits_importing;
    auto commit = [&](s64 i) -> const Kiv_Import_Git_Commit & {
        // The clamp keeps the index inside the list, but it needs at least one commit; the callers
        // test for an empty list before they come here.
        return import.commits[(size_t)std::clamp<s64>(i, 0, (s64)import.commits.size() - 1)];
    };
    if (c.current == c.first)
        return tprint("No commit was imported yet, first would be % \"%\".", commit(c.current).hash,
                      commit(c.current).subject);
    if (c.current > c.last)
        return tprint("All commits were already imported, the last was % \"%\".", commit(c.last).hash,
                      commit(c.last).subject);
    return tprint("Some commits were already imported, the next one would be % \"%\".", commit(c.current).hash,
                  commit(c.current).subject);
}

std::string_view kiv_gui_import_stopped_text_tprint(const Kiv_Import_Git &import) {
    // A stop the import made itself must not read as if the user made it.
    if (!import.stop_reason.empty()) {
        if (import.commits.empty()) return tprint("The import stopped by itself: %", import.stop_reason);
        return tprint("The import stopped by itself: %\n\n%", import.stop_reason, stopped_at_tprint(import));
    }
    if (import.commits.empty()) return "Import was stopped.";
    return tprint("Import was stopped. %", stopped_at_tprint(import));
}

std::string_view kiv_gui_import_counts_text_tprint(const Kiv_Import_Git &import) {
    const Kiv_Import_Git_Commits_Importing &c = import.commits_importing;
    // Capped on both sides: with first 10 and last 19, current 15 gives 5 commits read, 20 or more
    // gives 10, and a current below first gives 0.
    const s64 read = std::max<s64>(0, std::min(c.current, c.last + 1) - c.first);
    std::string text(tprint("Changelists made: % from % commits read.", import.commit_hash_to_cl_id.size(), read));
    if (!c.empty_commits.empty()) {
        text +=
            tprint(" % commits changed nothing the workspace holds and made no changelist:", c.empty_commits.size());
        s64 shown = 0;
        for (s64 i : c.empty_commits) {
            // Ten hashes are listed and an eleventh entry turns into the dots, so the length of
            // the text stays bounded while the count before it is still the full one. An index
            // outside the commits uses up one of the ten places without printing.
            if (shown++ == 10) {
                text += " ...";
                break;
            }
            if (i >= 0 && i < (s64)import.commits.size()) text += tprint(" %", import.commits[(size_t)i].hash);
        }
        text += ".";
    }
    if (c.num_paths_left_out > 0)
        text += tprint(" % paths were left out (links, executable bits); the log names each.", c.num_paths_left_out);
    // The text is copied once more because the local string is gone when the function returns.
    return tprint("%", text);
}

std::string_view kiv_gui_import_failed_text_tprint(const Kiv_Import_Git &import) {
    if (import.state != Kiv_Import_Git_State::FAILED) return {};
    const Kiv_Import_Git_Commits_Importing &c = import.commits_importing;
    std::string_view why = import.failure.empty() ? std::string_view("see the log") : import.failure;
    // Only when current points at a commit of the import is there a hash to take up again;
    // otherwise the reason stands alone.
    if (c.current < c.first || c.current > c.last || c.current >= (s64)import.commits.size())
        return tprint("The import failed: %.", why);
    return tprint(
        "The import failed: %. Mend the cause, then import again from hash % (what came before it is "
        "imported).",
        why, import.commits[(size_t)c.current].hash);
}

// The part after ### alone makes up the ImGui id, so the button stays the same widget, and stays
// held, while the countdown in its label changes. With a deadline of 103, a call at 101.5 shows
// 1.5 seconds left; the first call at 103 or later sets want_to_stop and clears the deadline, so
// one hold asks once.
std::string_view kiv_gui_import_stop_button_label_tprint(Kiv_Gui_Import_Panel *panel, Kiv_Import_Git *import, f64 now) {
    if (panel->stop_hold_deadline < 0) return "Hold To Stop Importing###stop-importing-button";
    f64 left = panel->stop_hold_deadline - now;
    if (left <= 0) {
        panel->stop_hold_deadline = -1.0;
        import->want_to_stop = true;
        left = 0;
    }
    return tprint("Stop Importing in %###stop-importing-button", kiv_time_tprint(left));
}

// While a counted hold goes on nothing is written, so the deadline is not pushed back from frame
// to frame. Letting go early clears it, and the next press has to last the full three seconds
// again.
void kiv_gui_import_stop_button_held(Kiv_Gui_Import_Panel *panel, bool was_counting, bool active, f64 now) {
    if (!was_counting) {
        if (active) panel->stop_hold_deadline = now + KIV_GUI_STOP_HOLD_SECONDS;
    } else if (!active) {
        panel->stop_hold_deadline = -1.0;
    }
}
