#pragma once
// The decisions of the "Git Importer" window, as plain functions over the
// client's importer and the window's own view state, which the drawing in
// Kiv_Git_Import_Panel.cpp reads: readiness of the data, the row selection
// of the users and tags tables, the users filter and counts, the start-from
// hash, the rows of the commits table, the gate before starting, and the
// hold-to-stop button.
#include "Base/Base.h"
#include "git_import/Kiv_Import_Git.h"

enum class Kiv_Gui_Import_Page : s64 { SETUP = 0, REVIEW = 1, IMPORTING = 2 };

constexpr s64 KIV_GUI_GIT_PATH_CAPACITY = 2048;
constexpr s64 KIV_GUI_FROM_HASH_CAPACITY = 40;
constexpr s64 KIV_GUI_USER_FILTER_CAPACITY = 128;
constexpr f64 KIV_GUI_STOP_HOLD_SECONDS = 3.0;

// One for the whole GUI, whichever client is shown; back to these values when
// the window closes.
struct Kiv_Gui_Import_Panel {
    // Zero-terminated edit buffers; empty until the setup page is first drawn.
    Array<char> git_path_buffer;
    Array<char> from_hash_buffer;
    Array<char> user_filter_buffer;
    Array<bool> tags_selected;  // index for index with the importer's tags
    s64 tags_anchor = -1;
    s64 num_tags_to_import = -1;  // -1: count again
    Array<bool> users_selected;   // index for index with the importer's users
    Array<bool> users_visible;
    s64 users_anchor = -1;
    s64 num_users_to_import = -1;
    s64 num_new_users = -1;
    bool invalid_from_hash = false;
    Kiv_Gui_Import_Page page = Kiv_Gui_Import_Page::SETUP;
    f64 stop_hold_deadline = -1.0;  // when the held stop button takes effect; -1: not held
};

void kiv_gui_import_panel_allocate_buffers(Kiv_Gui_Import_Panel *panel);
// The text of a zero-terminated buffer (empty when not allocated).
std::string_view kiv_gui_import_buffer_text(const Array<char> &buffer);
void kiv_gui_import_buffer_set(Array<char> *buffer, std::string_view text);

// ---- Readiness and the gate ----

// Everything the review needs is read.
bool kiv_gui_import_data_complete(const Kiv_Import_Git &import);
// Why the import cannot start, empty when it can: the server refuses commits
// with another author and time from users other than BOT and ADMIN.
std::string_view kiv_gui_import_start_refusal(bool may_override_authors);

// ---- Selection of table rows ----

// A click on row i with the modifier keys held.
void kiv_gui_import_select_click(Array<bool> *selected, s64 *anchor, s64 i, bool ctrl, bool shift);
// A right click on row i: an unselected row becomes the only selected one.
void kiv_gui_import_select_right_click(Array<bool> *selected, s64 *anchor, s64 i);
// Ctrl+A: every row; for users, the existing users at the start of the list
// are left out again, so that the new ones end up selected.
void kiv_gui_import_select_all(Array<bool> *selected, s64 *anchor);
void kiv_gui_import_select_all_users(Array<bool> *selected, s64 *anchor, const Array<Kiv_Import_User> &users);

// ---- Users ----

// The text is a substring of one of the user's lower-cased e-mails.
bool any_email_lowercase_contains(const Kiv_Import_User &user, std::string_view text);
// Which users the filter text shows: any of its space-separated terms in the
// lower-cased name or an e-mail; an empty (or blank) filter shows everyone.
void kiv_gui_import_filter_users(const Array<Kiv_Import_User> &users, std::string_view filter, Array<bool> *visible);
// Users the server does not have, and of them those the import creates.
s64 kiv_gui_import_count_new_users(const Kiv_Import_Git &import);
s64 kiv_gui_import_count_users_to_import(const Kiv_Import_Git &import);
s64 kiv_gui_import_count_tags_to_import(const Kiv_Import_Git &import);
// Not empty, no leading "@", exactly one "@" and something after it.
bool kiv_gui_import_email_valid(std::string_view email);
// The "Import As" cell.
std::string_view kiv_gui_import_user_action(const Kiv_Import_User &user);
// The context menu's actions on the rows that are selected and visible.
void kiv_gui_import_users_set_role(Kiv_Import_Git *import, const Kiv_Gui_Import_Panel &panel, Kiv_User_Role role);
void kiv_gui_import_users_do_not_import(Kiv_Import_Git *import, const Kiv_Gui_Import_Panel &panel);
void kiv_gui_import_users_replace_with(Kiv_Import_Git *import, const Kiv_Gui_Import_Panel &panel, s64 replacement);
// The user's e-mails for the clipboard: the selected one first.
std::string kiv_gui_import_user_emails_text(const Kiv_Import_User &user);

// ---- Commits and tags ----

// Enter in the start-from field: the buffer is lower-cased in place and the
// importer starts at the commit of exactly that abbreviated hash; empty or
// unknown: every commit (unknown also marks the input invalid, logged).
void kiv_gui_import_apply_from_hash(Kiv_Import_Git *import, Kiv_Gui_Import_Panel *panel);
// The rows of the commits table, as commit indexes; -1 stands for the row
// that says how many are not shown (more than 20: the first and last 10).
Array<s64> kiv_gui_import_commit_rows(s64 commit_from_index, s64 num_commits);
constexpr s64 KIV_GUI_IMPORT_ELIDED_ROW = -1;
void kiv_gui_import_tags_set_do_not_import(Kiv_Import_Git *import, const Kiv_Gui_Import_Panel &panel, bool value);

// ---- Progress ----

// The text of a stopped import, by where the commits stopped.
// A stop the import made itself leads with its reason and what to do.
std::string_view kiv_gui_import_stopped_text_tprint(const Kiv_Import_Git &import);
// What the commits made: changelists against commits read, the commits
// that made none (by hash), and how many paths were left out.
std::string_view kiv_gui_import_counts_text_tprint(const Kiv_Import_Git &import);
// Why a FAILED import failed and where to take it up again; empty otherwise.
std::string_view kiv_gui_import_failed_text_tprint(const Kiv_Import_Git &import);

// The hold-to-stop button over one frame: its label before it is drawn (a
// hold that has lasted long enough asks the import to stop here), then what
// its being held in this frame does.
std::string_view kiv_gui_import_stop_button_label_tprint(Kiv_Gui_Import_Panel *panel, Kiv_Import_Git *import, f64 now);
void kiv_gui_import_stop_button_held(Kiv_Gui_Import_Panel *panel, bool was_counting, bool active, f64 now);
