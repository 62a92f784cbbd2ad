/*
 * Draws the Git import wizard in one ImGui window, with a setup, a review and a progress page.
 * Every call redraws the page chosen from panel->page and the import's state. The setup page also
 * moves the fetching along, asking for the git version, then the branches, then the commits, users
 * and tags as each earlier step reports OK. Widget state lives in one global panel, the fetched
 * data and the user's choices in client->import, and the controls write straight into both. Cached
 * counts are set to -1 on a change and made again on the next draw.
 */
#include "gui/admin/Kiv_Git_Import_Panel.h"

#include <cfloat>
#include <imgui.h>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Time.h"
#include "client/Kiv_Client.h"
#include "git_import/Kiv_Import_Git_Requests.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Path_Dialog.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "repo/Kiv_Tag_Db.h"
#include "users/Kiv_User_Db.h"
#include "util/Kiv_Utils.h"

// Sections: state and widgets; the setup page's users; its commits and tags;
// the setup page; the review page; the progress page; the frame.

// ---- State and widgets ----

Kiv_Gui_Import_Panel kiv_gui_import_panel_state;
// The clock is a replaceable pointer. The progress page subtracts the import's time_started from
// it, so a replacement has to run on the same time base as those stamps.
f64 (*kiv_gui_import_panel_now)() = &seconds_since_init;

static const ImVec4 WARNING_COLOR = ImVec4(1.0f, 0.9f, 0.2f, 0.8f);
// Sizes here are unscaled; they go through scaled() where they are used.
static constexpr f32 LABEL_COLUMN = 230;
static constexpr f32 WIDE_BUTTON = 300;

using Panel = Kiv_Gui_Import_Panel;
using S = Kiv_Task_State;

// With gui_scale 1.5 a size of 230 becomes 345, and with 0.5 it becomes 115, while grown(400)
// stays 400 at 0.5.
static f32 scaled(f32 size) { return size * gui_scale; }
// The window's first size and the tables' heights grow with the scale only.
static f32 grown(f32 size) { return gui_scale > 1 ? size * gui_scale : size; }

// Leaves the cursor on the same line at a fixed column, so the widget drawn next lines up with
// those of the other rows. The frame padding call puts the text on the baseline of a framed
// widget.
static void label(const char *text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine(scaled(LABEL_COLUMN));
}

// Takes no item: it concerns whatever was drawn last, so call it directly after the widget it
// explains.
static void tooltip(std::string_view text) {
    if (gui_item_hovered_for_tooltip()) gui_set_tooltip(text);
}

// Draws by begin and end pointer, so the text needs no terminating zero and a percent sign in it
// is not read as a format. A wrap position of 0 wraps at the right edge of the window's content.
static void colored_text(const ImVec4 &color, std::string_view text, bool wrapped = false) {
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    if (wrapped) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
    } else {
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
    }
    ImGui::PopStyleColor();
}

// Pushing the current text color changes nothing visible, which lets plain wrapped text share the
// colored path.
static void wrapped_text(std::string_view text) { colored_text(ImGui::GetStyleColorVec4(ImGuiCol_Text), text, true); }

static void text(std::string_view t) { ImGui::TextUnformatted(t.data(), t.data() + t.size()); }

// Counts that a change set to -1 are made again.
static void update_counts(Panel *panel, const Kiv_Import_Git &import) {
    // A negative count means unknown. It stays so until the fetch is OK, then is worked out once
    // instead of every frame. num_users_to_import guards both user counts, so setting
    // num_new_users alone to -1 has no effect.
    if (panel->num_users_to_import < 0 && import.users_state == S::OK) {
        panel->num_new_users = kiv_gui_import_count_new_users(import);
        panel->num_users_to_import = kiv_gui_import_count_users_to_import(import);
    }
    if (panel->num_tags_to_import < 0 && import.tags_state == S::OK)
        panel->num_tags_to_import = kiv_gui_import_count_tags_to_import(import);
}

// For a change of branch or git path, after which the counts of the old data mean nothing.
static void forget_counts(Panel *panel) {
    panel->num_tags_to_import = -1;
    panel->num_users_to_import = -1;
    panel->num_new_users = -1;
}

// ---- The setup page: users ----

struct Row_Input {
    // One snapshot of the modifiers and the right button per frame, shared by the user and tag
    // tables. The right flag says the button is down, so it stays true for as long as it is held.
    bool ctrl = false, shift = false, right = false;
};

// The selection model's answer to the row just drawn; true when a right
// click asks for the row's menu.
static bool handle_row(Array<bool> *selected, s64 *anchor, s64 i, bool clicked, const Row_Input &in,
                       const Array<Kiv_Import_User> *users) {
    // The click comes before the hover test, so a row activated without the mouse over it is still
    // selected.
    if (clicked) kiv_gui_import_select_click(selected, anchor, i, in.ctrl, in.shift);
    if (!ImGui::IsItemHovered()) return false;
    // Runs on each frame the button is held over the row, and returns before the Ctrl+A check.
    if (in.right) {
        kiv_gui_import_select_right_click(selected, anchor, i);
        return true;
    }
    // Ctrl+A works only while the mouse is over a row, which is how the code knows which of the
    // two tables is meant.
    if (in.ctrl && ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_A))) {
        // The user table passes its records so that selecting all can take them into account; the
        // tag table passes null and selects by position alone.
        if (users)
            kiv_gui_import_select_all_users(selected, anchor, *users);
        else
            kiv_gui_import_select_all(selected, anchor);
    }
    return false;
}

// The role and replacement entries act on the panel's selection, while Email and Copy act on the
// anchor row alone.
static void users_context_menu(Panel *panel, Kiv_Import_Git *import) {
    if (!ImGui::BeginPopup("users-context-menu")) return;
    // The anchor is a plain index that may be negative or lie past the end of a list that was
    // fetched again, so it is checked before it becomes a pointer.
    Kiv_Import_User *u = panel->users_anchor >= 0 && panel->users_anchor < (s64)import->users.size()
                             ? &import->users[(size_t)panel->users_anchor]
                             : nullptr;
    // A disabled menu does not open, so the body may use u without a null check. The same holds
    // for Copy below.
    if (ImGui::BeginMenu("Email", u != nullptr)) {
        for (size_t i = 0; i < u->emails.size(); i++) {
            // ImGui tells items apart by label, so the index is pushed to keep equal texts from
            // sharing one ID.
            ImGui::PushID((int)i);
            if (ImGui::MenuItem(std::string(u->emails[i]).c_str(), nullptr, (s64)i == u->selected_email_index))
                u->selected_email_index = (s64)i;
            ImGui::PopID();
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Import As")) {
        for (Kiv_User_Role role :
             {Kiv_User_Role::NORMAL, Kiv_User_Role::MANAGER, Kiv_User_Role::ADMIN, Kiv_User_Role::INACTIVE}) {
            if (ImGui::MenuItem(std::string(kiv_user_role_name(role)).c_str())) {
                kiv_gui_import_users_set_role(import, *panel, role);
                // A new role can change who gets imported; -1 makes update_counts count again on
                // the next frame.
                panel->num_users_to_import = -1;
            }
        }
        ImGui::Separator();
        if (ImGui::MenuItem("Do not import")) {
            kiv_gui_import_users_do_not_import(import, *panel);
            panel->num_users_to_import = -1;
        }
        if (ImGui::BeginMenu("Replace with")) {
            for (size_t i = 0; i < import->users.size(); i++) {
                // A user who is not imported cannot stand in for another. The index handed on
                // still counts in the full list, not among the entries shown.
                if (import->users[i].do_not_import) continue;
                ImGui::PushID((int)i);
                if (ImGui::MenuItem(std::string(import->users[i].username_lowercase).c_str())) {
                    kiv_gui_import_users_replace_with(import, *panel, (s64)i);
                    panel->num_users_to_import = -1;
                }
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Copy", u != nullptr)) {
        // The clipboard call wants a zero-terminated string; the temporary std::string lives until
        // the call returns.
        if (ImGui::MenuItem("Username")) ImGui::SetClipboardText(std::string(u->username).c_str());
        if (ImGui::MenuItem("Emails")) ImGui::SetClipboardText(kiv_gui_import_user_emails_text(*u).c_str());
        ImGui::EndMenu();
    }
    ImGui::EndPopup();
}

static void users_section(Panel *panel, Kiv_Import_Git *import, f32 w, const Row_Input &in) {
    std::string_view header = import->users_state == S::FAILED ? "Users (Failed to retrieve data)"
                              : import->users_state == S::OK
                                  ? tprint("Users (Importing % / %)", panel->num_users_to_import, panel->num_new_users)
                                  : "Users (Retrieving data...)";
    // The title changes with the state and the counts, and ImGui normally derives the ID from it.
    // The part after ### fixes the ID, so the section stays open or closed as the text changes.
    if (!ImGui::CollapsingHeader(tprint("%###users-header", header).data(), ImGuiTreeNodeFlags_DefaultOpen)) return;
    const size_t n = import->users.size();
    // Both arrays run parallel to import->users and are indexed without a check below, so they
    // have to be brought to its size first.
    if (panel->users_visible.size() != n) {
        panel->users_visible.assign(n, true);
        panel->users_selected.resize(n, false);
    }
    label("Import Users?");
    // The checkbox shows the opposite of the stored flag, which says do not import.
    bool import_users = !import->do_not_import_users;
    if (ImGui::Checkbox("##users-import", &import_users)) {
        import->do_not_import_users = !import_users;
        panel->num_users_to_import = -1;
    }
    tooltip(
        "If users are imported, new users will be created when needed and associated to the commits.\nIf they "
        "are not imported, all commits will be associated with the user importing.");

    // Covers the filter, the table and the popup. EndDisabled must be reached on every path from
    // here, whether or not the table is drawn.
    ImGui::BeginDisabled(import->do_not_import_users);
    ImGui::SetNextItemWidth(w);
    // True only when the text was edited, so the filter runs per edit and users_visible keeps its
    // result between frames.
    if (ImGui::InputTextWithHint("##user-filter", "Filter users", panel->user_filter_buffer.data(),
                                 panel->user_filter_buffer.size()))
        kiv_gui_import_filter_users(import->users, kiv_gui_import_buffer_text(panel->user_filter_buffer),
                                    &panel->users_visible);

    // Rows only note that the menu is wanted. OpenPopup inside the table and the row's PushID
    // would produce another ID than the BeginPopup in users_context_menu, and the menu would never
    // show.
    bool open_menu = false;
    ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_NoSavedSettings |
                            ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersOuterV | ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("##user-table", 4, flags, ImVec2(0, grown(400)))) {
        // Keeps the header row and the first column in view while the table scrolls.
        ImGui::TableSetupScrollFreeze(1, 1);
        ImGui::TableSetupColumn("Username", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Email", ImGuiTableColumnFlags_WidthStretch, 2.0f);
        ImGui::TableSetupColumn("# Commits", ImGuiTableColumnFlags_WidthFixed, scaled(100));
        ImGui::TableSetupColumn("Import As", ImGuiTableColumnFlags_WidthStretch, 0.5f);
        ImGui::TableHeadersRow();
        for (size_t i = 0; i < n; i++) {
            // Hidden rows are skipped but i still counts in the full list, so selection and anchor
            // mean the same user whatever the filter.
            if (!panel->users_visible[i]) continue;
            const Kiv_Import_User &u = import->users[i];
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::PushID((int)i);
            // Users that already exist are greyed out and never reach handle_row, so neither a
            // click nor a right click can select them.
            ImGui::BeginDisabled(u.already_exists);
            // Spanning all columns makes the whole row the click target, not just the name.
            bool clicked = ImGui::Selectable(std::string(u.username).c_str(), (bool)panel->users_selected[i],
                                             ImGuiSelectableFlags_SpanAllColumns);
            if (!u.already_exists &&
                handle_row(&panel->users_selected, &panel->users_anchor, (s64)i, clicked, in, &import->users))
                open_menu = true;
            ImGui::EndDisabled();
            ImGui::TableNextColumn();
            // The cast turns a negative index into a huge one, so a single comparison rules out
            // both -1 and an index past the end.
            std::string_view email =
                (size_t)u.selected_email_index < u.emails.size() ? u.emails[(size_t)u.selected_email_index] : "";
            // A user with three emails shows the selected one followed by [3], a hint that the
            // context menu offers others.
            std::string_view shown = u.emails.size() > 1 ? tprint("% [%]", email, u.emails.size()) : email;
            if (kiv_gui_import_email_valid(email)) {
                text(shown);
            } else {
                colored_text(KIV_GUI_ERROR_COLOR, shown);
                tooltip(tprint("'%' is an invalid email, this user will fail to import.", email));
            }
            ImGui::TableNextColumn();
            text(tprint("%", u.num_commits));
            ImGui::TableNextColumn();
            text(kiv_gui_import_user_action(u));
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Back at the ID level at which users_context_menu calls BeginPopup.
    if (open_menu) ImGui::OpenPopup("users-context-menu");
    users_context_menu(panel, import);
    ImGui::EndDisabled();
}

// ---- The setup page: commits and tags ----

static void commits_section(Panel *panel, Kiv_Import_Git *import, f32 w) {
    // With 100 commits and a start index of 30, the header reads Importing 70 / 100.
    const s64 total = (s64)import->commits.size();
    std::string_view header = import->commits_state == S::FAILED ? "Commits (Failed to retrieve data)"
                              : import->commits_state == S::OK
                                  ? tprint("Commits (Importing % / %)", total - import->commit_from_index, total)
                                  : "Commits (Retrieving data...)";
    if (!ImGui::CollapsingHeader(tprint("%###commits-header", header).data(), ImGuiTreeNodeFlags_DefaultOpen)) return;
    label("Import From Hash");
    // Read once, so that the color push, its pop and the message agree within a frame. Applying a
    // new hash below can change the flag, which then shows on the next frame.
    const bool invalid = panel->invalid_from_hash;
    // An invalid hash makes the field narrower by one more label column, to leave room for the
    // message beside it.
    ImGui::SetNextItemWidth(invalid ? w - scaled(2 * LABEL_COLUMN) : w - scaled(LABEL_COLUMN));
    if (invalid) ImGui::PushStyleColor(ImGuiCol_Text, KIV_GUI_ERROR_COLOR);
    // Reports true on Enter only, so a half-typed hash is not looked up and marked invalid.
    bool entered = ImGui::InputTextWithHint(
        "##from-hash", "Short hash to start from (optional, will import all commits if not set)",
        panel->from_hash_buffer.data(), panel->from_hash_buffer.size(), ImGuiInputTextFlags_EnterReturnsTrue);
    if (invalid) {
        ImGui::PopStyleColor();
        ImGui::SameLine();
        colored_text(KIV_GUI_ERROR_COLOR, "Invalid short hash");
    }
    if (entered) kiv_gui_import_apply_from_hash(import, panel);

    ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_NoSavedSettings |
                            ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersOuterV;
    // Nothing is open that needs closing, so this section can simply return when the table is not
    // drawn.
    if (!ImGui::BeginTable("##commits", 4, flags)) return;
    ImGui::TableSetupColumn("Hash", ImGuiTableColumnFlags_WidthStretch, 0.5f);
    ImGui::TableSetupColumn("Email", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("Subject", ImGuiTableColumnFlags_WidthStretch, 2.0f);
    ImGui::TableSetupColumn("Date", ImGuiTableColumnFlags_WidthStretch, 0.5f);
    ImGui::TableHeadersRow();
    const s64 shown = total - import->commit_from_index;
    // Only the listed rows are drawn, not every commit, which is why this table has no scrolling
    // of its own.
    for (s64 row : kiv_gui_import_commit_rows(import->commit_from_index, total)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // The marker is not an index, so it must be caught before the commit is looked up. With 70
        // commits to import the row reads ... (+50), and its other columns stay blank.
        if (row == KIV_GUI_IMPORT_ELIDED_ROW) {
            text(tprint("... (+%)", shown - 20));
            continue;
        }
        const Kiv_Import_Git_Commit &c = import->commits[(size_t)row];
        text(c.hash);
        ImGui::TableNextColumn();
        text(c.email_lowercase);
        ImGui::TableNextColumn();
        text(c.subject);
        ImGui::TableNextColumn();
        text(kiv_time_tprint(c.commit_time, Kiv_Time_Zone::LOCAL, true, false));
    }
    ImGui::EndTable();
}

static void tags_context_menu(Panel *panel, Kiv_Import_Git *import) {
    if (!ImGui::BeginPopup("tags-context-menu")) return;
    Kiv_Import_Git_Tag *t = panel->tags_anchor >= 0 && panel->tags_anchor < (s64)import->tags.size()
                                ? &import->tags[(size_t)panel->tags_anchor]
                                : nullptr;
    // The tick shows the state of the anchor tag, but choosing the entry sets every selected tag.
    // Without an anchor neither entry is ticked.
    if (ImGui::MenuItem("Import", nullptr, t && !t->do_not_import)) {
        kiv_gui_import_tags_set_do_not_import(import, *panel, false);
        panel->num_tags_to_import = -1;
    }
    if (ImGui::MenuItem("Do not import", nullptr, t && t->do_not_import)) {
        kiv_gui_import_tags_set_do_not_import(import, *panel, true);
        panel->num_tags_to_import = -1;
    }
    if (ImGui::BeginMenu("Copy", t != nullptr)) {
        if (ImGui::MenuItem("Copy Tag")) ImGui::SetClipboardText(std::string(t->tag).c_str());
        if (ImGui::MenuItem("Copy Hash")) ImGui::SetClipboardText(std::string(t->commit_hash).c_str());
        ImGui::EndMenu();
    }
    ImGui::EndPopup();
}

static void tags_section(Panel *panel, Kiv_Import_Git *import, const Row_Input &in) {
    const size_t n = import->tags.size();
    // The count is -1 until update_counts has run on finished data; the clamp shows that as 0.
    std::string_view header =
        n > 0 ? tprint("Tags (Importing % / %)", std::max<s64>(panel->num_tags_to_import, 0), n) : "Tags (None found)";
    if (!ImGui::CollapsingHeader(tprint("%###tags-header", header).data(), n > 0 ? ImGuiTreeNodeFlags_DefaultOpen : 0))
        return;
    // Done before the return for an empty list, so that old selection flags do not outlive their
    // tags.
    if (panel->tags_selected.size() != n) panel->tags_selected.resize(n, false);
    if (n == 0) return;
    label("Import Tags?");
    bool import_tags = !import->do_not_import_tags;
    if (ImGui::Checkbox("##import-tags", &import_tags)) {
        import->do_not_import_tags = !import_tags;
        panel->num_tags_to_import = -1;
    }
    tooltip("Note that tags marked for import will only be imported if the commit they belong to is imported.");

    // Paired with the EndDisabled at the end of the section, after the popup, so the menu is
    // disabled along with the table.
    ImGui::BeginDisabled(import->do_not_import_tags);
    bool open_menu = false;
    ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_NoSavedSettings |
                            ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersOuterV | ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("##tags-table", 3, flags, ImVec2(0, grown(400)))) {
        ImGui::TableSetupScrollFreeze(1, 1);
        ImGui::TableSetupColumn("Tag", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Commit Hash", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 0.5f);
        ImGui::TableHeadersRow();
        for (size_t i = 0; i < n; i++) {
            const Kiv_Import_Git_Tag &t = import->tags[i];
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // The tag's address serves as the ID, which keeps rows with equal text apart.
            ImGui::PushID(&t);
            const bool valid = kiv_tag_name_is_valid(t.tag);
            // A warning color and not the error color, because such a tag can still be imported:
            // 1234 would become 1234_git.
            if (!valid) ImGui::PushStyleColor(ImGuiCol_Text, WARNING_COLOR);
            bool clicked = ImGui::Selectable(std::string(t.tag).c_str(), (bool)panel->tags_selected[i],
                                             ImGuiSelectableFlags_SpanAllColumns);
            if (!valid) {
                ImGui::PopStyleColor();
                tooltip(
                    tprint("Tag names cannot conflict with changelist ids.\nIf this tag is imported, it will be "
                           "imported as %_git.",
                           t.tag));
            }
            // handle_row asks whether the last item is hovered, so it has to run before the next
            // column draws its text.
            if (handle_row(&panel->tags_selected, &panel->tags_anchor, (s64)i, clicked, in, nullptr)) open_menu = true;
            ImGui::PopID();
            ImGui::TableNextColumn();
            text(t.commit_hash);
            ImGui::TableNextColumn();
            text(t.do_not_import ? "Do not import" : "Import");
        }
        ImGui::EndTable();
    }
    if (open_menu) ImGui::OpenPopup("tags-context-menu");
    tags_context_menu(panel, import);
    ImGui::EndDisabled();
}

// ---- The setup page ----

static void set_path_from_buffer(Panel *panel, Kiv_Import_Git *import) {
    kiv_import_git_set_path(import, kiv_gui_import_buffer_text(panel->git_path_buffer));
}

// Needs client->import to exist. Besides drawing, each call starts the next fetch whose turn has
// come, so the data loads only while this page is shown.
static void setup_page(Panel *panel, Kiv_Client *client, f32 w, bool *open) {
    Kiv_Import_Git *import = client->import;
    // The text fields below write straight into these buffers, so they must have their size before
    // the first field is drawn.
    kiv_gui_import_panel_allocate_buffers(panel);
    wrapped_text(
        "This wizard will help you import a Git repository into your Kiv project.\n\nAlong with commits, you "
        "can also import users and tags.\n\nYou can also continue a previous import by setting a short hash "
        "of the commit you want to start from.\n\n");
    colored_text(WARNING_COLOR,
                 "Warning: Kiv will execute git checkout to import each commit, any uncommitted git changes will be "
                 "lost!",
                 true);
    ImGui::NewLine();
    // Checked on every frame, so a repository created while the window is open is noticed without
    // opening it again.
    const bool has_git = file_exists(kiv_workspace_get_path_talloc(client->workspace, ".git"));
    if (!has_git) {
        colored_text(
            KIV_GUI_ERROR_COLOR,
            tprint("No .git folder found at the root of the workspace (i.e. %.git/).", client->workspace->path), true);
        ImGui::NewLine();
    }

    label("Git Path");
    // What remains of the line after the label, the square button of one frame height, and the gap
    // before it.
    ImGui::SetNextItemWidth(w - scaled(LABEL_COLUMN) - ImGui::GetFrameHeight() - ImGui::GetStyle().ItemSpacing.x);
    bool path_changed =
        ImGui::InputTextWithHint("##git-path", "Path to git binary (optional)", panel->git_path_buffer.data(),
                                 panel->git_path_buffer.size(), ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    if (ImGui::Button("...##choose-git-path", ImVec2(ImGui::GetFrameHeight(), 0)))
        kiv_gui_choose_executable("git-import");
    std::string chosen;
    // The dialog's answer arrives through the same key the button passed, possibly many frames
    // later. The test for an empty buffer keeps size() - 1 from wrapping around.
    if (kiv_gui_path_dialog_take("git-import", &chosen) && !panel->git_path_buffer.empty()) {
        // Cuts a long path to leave room for the zero: a buffer of 256 bytes takes at most 255.
        size_t n = std::min(chosen.size(), panel->git_path_buffer.size() - 1);
        memcpy(panel->git_path_buffer.data(), chosen.data(), n);
        panel->git_path_buffer[n] = 0;
        path_changed = true;
    }
    // Handed over before the version check below, so that a check started in this frame already
    // uses the new path.
    if (path_changed) set_path_from_buffer(panel, import);

    // A step is started only from NONE. As this runs every frame, that test keeps it from being
    // started again once its state has moved on, and a step that FAILED stays so until a reset.
    if (import->version_state == S::NONE) (void)kiv_import_git_version(client);
    if (has_git && import->version_state == S::OK && import->branches_state == S::NONE)
        kiv_client_queue_import_git_branches(client);
    // The data belongs to one branch, so nothing is fetched until one is selected.
    if (import->branches_state == S::OK && import->commits_state == S::NONE && import->selected_branch_index >= 0)
        kiv_client_queue_import_git_data(client);
    const bool complete = kiv_gui_import_data_complete(*import);

    label("Git Version");
    if (import->version_state == S::FAILED)
        colored_text(KIV_GUI_ERROR_COLOR,
                     "Failed to fetch git version. If you're sure git is installed, try manually setting the Git Path.",
                     true);
    else
        text(import->version);
    ImGui::NewLine();

    label("Branch To Import");
    ImGui::BeginDisabled(!(has_git && import->version_state == S::OK && import->branches_state == S::OK));
    ImGui::SetNextItemWidth(w - scaled(LABEL_COLUMN));
    std::string preview(kiv_import_git_has_selected_branch(import)
                            ? import->branches[(size_t)import->selected_branch_index]
                            : std::string_view());
    if (ImGui::BeginCombo("##branches", preview.c_str())) {
        for (size_t i = 0; i < import->branches.size(); i++) {
            const bool selected = (s64)i == import->selected_branch_index;
            ImGui::PushID((int)i);
            // Picking the branch that is already selected does nothing, so the fetched data and
            // the choices made in it survive.
            if (ImGui::Selectable(std::string(import->branches[i]).c_str(), selected) && !selected) {
                import->selected_branch_index = (s64)i;
                kiv_import_git_reset(import, true);
                forget_counts(panel);
                // The starting hash was entered for the old branch's commits, so the field and its
                // error mark are cleared with them.
                kiv_gui_import_buffer_set(&panel->from_hash_buffer, "");
                panel->invalid_from_hash = false;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();

    // The sections are drawn before the data is complete, with headers that tell the state, but
    // they take no input until then.
    ImGui::BeginDisabled(!complete);
    // Must come before the sections, whose headers print these counts.
    update_counts(panel, *import);
    if (import->selected_branch_index >= 0) {
        ImGuiIO &io = ImGui::GetIO();
        Row_Input in{io.KeyCtrl, io.KeyShift, io.MouseDown[1]};
        ImGui::NewLine();
        users_section(panel, import, w, in);
        ImGui::NewLine();
        commits_section(panel, import, w);
        ImGui::NewLine();
        tags_section(panel, import, in);
        ImGui::NewLine();
        if (ImGui::Button("Close")) *open = false;
        ImGui::SameLine();
        if (ImGui::Button("Review Import...")) {
            // The review page prints the sizes of the users_importing and tags_importing lists, so
            // they are prepared before the page changes.
            kiv_import_git_prepare_to_import(client);
            panel->page = Kiv_Gui_Import_Page::REVIEW;
        }
    }
    ImGui::EndDisabled();

    // Left to the end so that the sections above draw this frame from unchanged data. The path is
    // set once more after the reset, and the user filter is cleared too, which a change of branch
    // does not do.
    if (path_changed) {
        kiv_import_git_reset(import, false);
        set_path_from_buffer(panel, import);
        kiv_gui_import_buffer_set(&panel->from_hash_buffer, "");
        kiv_gui_import_buffer_set(&panel->user_filter_buffer, "");
        forget_counts(panel);
    }
}

// ---- The review page ----

static void review_page(Panel *panel, Kiv_Client *client) {
    Kiv_Import_Git *import = client->import;
    text("Once you start importing, the following be executed in this order:");
    // The text is passed as an argument to %s, so a percent sign in it is not taken for a format.
    ImGui::BulletText("%s", tprint("% users will be imported", import->users_importing.indexes.size()).data());
    ImGui::BulletText(
        "%s", tprint("% commits will be imported", (s64)import->commits.size() - import->commit_from_index).data());
    ImGui::BulletText("%s", tprint("% tags will be imported", import->tags_importing.indexes.size()).data());
    ImGui::NewLine();
    wrapped_text(
        "You can stop the import process in the middle, but make sure to store at which commit short hash "
        "you stopped to continue at a later date.");
    ImGui::NewLine();
    // An empty text means the import may start. It is asked for on every frame, so the button
    // becomes usable as soon as the answer changes.
    std::string_view refusal = kiv_gui_import_start_refusal(kiv_import_git_may_override_authors(client));
    if (!refusal.empty()) {
        colored_text(WARNING_COLOR, refusal, true);
        ImGui::NewLine();
    }
    if (ImGui::Button("Go Back")) panel->page = Kiv_Gui_Import_Page::SETUP;
    ImGui::SameLine();
    ImGui::BeginDisabled(!refusal.empty());
    if (ImGui::Button("Start Importing")) {
        // Leaves the review page at once; the progress page also serves the time between the
        // request and the import's first step.
        panel->page = Kiv_Gui_Import_Page::IMPORTING;
        kiv_client_queue_git_import(client);
    }
    ImGui::EndDisabled();
    // Comes right after the button, with only EndDisabled between, so it explains the button
    // itself.
    if (!refusal.empty()) tooltip(refusal);
}

// ---- The progress page ----

static void progress_bar(f32 fraction, std::string_view overlay) {
    // The overlay is written by moving the cursor back over the finished bar, so it stays at the
    // left edge whatever the fraction. The saved end position is then restored, or the next widget
    // would land on the bar.
    const ImVec2 at = ImGui::GetCursorPos();
    // A width of -FLT_MIN means up to the right edge in ImGui.
    gui_progress_bar(fraction, ImVec2(-FLT_MIN, 0), "");
    const ImVec2 after = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(at.x + gui_frame_padding.x, at.y + gui_frame_padding.y));
    text(overlay);
    ImGui::SetCursorPos(after);
}

// Stopping takes a held button, not a click. A stop_hold_deadline below 0 means no countdown is
// running.
static void stop_control(Panel *panel, Kiv_Import_Git *import, f64 now) {
    const ImVec2 size(scaled(WIDE_BUTTON), 0);
    // Once a stop is requested it cannot be taken back here; the greyed button stays until the
    // import changes its state.
    if (import->want_to_stop) {
        ImGui::BeginDisabled();
        ImGui::Button("Stopping Import...", size);
        ImGui::EndDisabled();
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Button, KIV_GUI_ERROR_COLOR);
    // Read before the label is made, since that call gets the panel and the import by pointer and
    // may change them. The hold logic needs to know how things stood before it.
    const bool was_counting = panel->stop_hold_deadline >= 0;
    std::string label_text(kiv_gui_import_stop_button_label_tprint(panel, import, now));
    ImGui::Button(label_text.c_str(), size);
    // IsItemActive speaks of the last item, so nothing may be drawn between the button and this
    // call.
    kiv_gui_import_stop_button_held(panel, was_counting, ImGui::IsItemActive(), now);
    ImGui::PopStyleColor();
    if (panel->stop_hold_deadline >= 0) gui_frames_requested = true;  // the count runs down by itself
}

static void progress_page(Panel *panel, Kiv_Client *client, bool *open) {
    Kiv_Import_Git *import = client->import;
    const Kiv_Import_Git_Commits_Importing &c = import->commits_importing;
    const f64 now = kiv_gui_import_panel_now();
    const s64 num_users = (s64)import->users_importing.indexes.size();
    // Also keeps the division below from having a zero count; the tags do the same.
    if (num_users > 0)
        progress_bar((f32)import->users_importing.current / (f32)num_users,
                     tprint("Users: % / %", import->users_importing.current, num_users));
    else
        text("Users: not importing");
    // The range includes both ends: first 30 and last 99 make 70 commits, and with current at 65
    // the bar shows 35 / 70, half full. An empty range counts as done and fills the bar.
    const s64 num_commits = c.last - c.first + 1;
    progress_bar(num_commits > 0 ? (f32)(c.current - c.first) / (f32)num_commits : 1.0f,
                 tprint("Commits: % / %", c.current - c.first, num_commits));
    const s64 num_tags = (s64)import->tags_importing.indexes.size();
    if (num_tags > 0)
        progress_bar((f32)import->tags_importing.current / (f32)num_tags,
                     tprint("Tags: % / %", import->tags_importing.current, num_tags));
    else
        text("Tags: not importing");
    ImGui::NewLine();
    const ImVec2 wide(scaled(WIDE_BUTTON), 0);

    switch (import->state) {
        case Kiv_Import_Git_State::OK:
        case Kiv_Import_Git_State::FAILED: {
            // From the start of the users to the end of the tags, plus the time of runs before a
            // stop. A start at 100, an end at 160 and 40 accumulated give 100 seconds.
            const f64 seconds = import->tags_importing.time_finished - import->users_importing.time_started +
                                import->time_accumulated_from_stops;
            text(tprint("Finished importing from git (%).", kiv_time_tprint(seconds)));
            wrapped_text(kiv_gui_import_counts_text_tprint(*import));
            if (std::string_view failed = kiv_gui_import_failed_text_tprint(*import); !failed.empty()) {
                colored_text(KIV_GUI_ERROR_COLOR, failed, true);
            }
            ImGui::NewLine();
            if (ImGui::Button("Close", wide)) *open = false;
            break;
        }
        case Kiv_Import_Git_State::STOPPED:
            // A stop with a recorded reason is drawn in the warning color, one without as plain
            // text.
            if (import->stop_reason.empty())
                wrapped_text(kiv_gui_import_stopped_text_tprint(*import));
            else
                colored_text(WARNING_COLOR, kiv_gui_import_stopped_text_tprint(*import), true);
            wrapped_text(kiv_gui_import_counts_text_tprint(*import));
            ImGui::NewLine();
            if (ImGui::Button("Close")) *open = false;
            ImGui::SameLine();
            // The state leaves STOPPED before the import is queued again. Until it starts, the
            // page falls to the default case and shows only the accumulated time.
            if (ImGui::Button("Continue Importing", wide)) {
                import->state = Kiv_Import_Git_State::NONE;
                kiv_client_queue_git_import(client);
            }
            break;
        // Covers the running states and NONE, in which the import is queued but has not started.
        default:
            // In NONE the start time does not belong to the coming run and is left out. Otherwise
            // a start at 500, a clock of 530 and 40 accumulated show 70 seconds.
            text(tprint("Time elapsed: %", kiv_time_tprint(import->state == Kiv_Import_Git_State::NONE
                                                               ? import->time_accumulated_from_stops
                                                               : now - import->users_importing.time_started +
                                                                     import->time_accumulated_from_stops)));
            // current can step past last when the commits are done, so it is checked before it is
            // used as an index.
            if (import->state == Kiv_Import_Git_State::IMPORTING_COMMITS && c.current <= c.last) {
                const Kiv_Import_Git_Commit &k = import->commits[(size_t)c.current];
                text(tprint("Importing %: %", k.hash, k.subject));
            }
            ImGui::NewLine();
            stop_control(panel, import, now);
            gui_frames_requested = true;  // the time and the bars move without input
            break;
    }
}

// ---- The frame ----

static void close_window(Kiv_Client *client) {
    // A running import still works on its data, so that is kept and the import goes on without the
    // window. In any other state, STOPPED included, it is released, and a stopped import can then
    // no longer be continued from here.
    if (Kiv_Import_Git *import = client->import) {
        Kiv_Import_Git_State s = import->state;
        bool running = s == Kiv_Import_Git_State::IMPORTING_USERS || s == Kiv_Import_Git_State::IMPORTING_COMMITS ||
                       s == Kiv_Import_Git_State::IMPORTING_TAGS;
        if (!running) kiv_client_import_git_deinit(client);
    }
    kiv_gui_import_panel_state = Kiv_Gui_Import_Panel{};
}

// Call once per frame for as long as it returns true; false means the window was closed in this
// call and its state has been reset.
bool kiv_gui_import_panel(Kiv_Client *client) {
    Panel *panel = &kiv_gui_import_panel_state;
    bool open = true;
    gui_next_window_inside("Git Importer", ImVec2(grown(800), grown(600)));
    // Begin returns false for a collapsed window, which skips the page but not the End below:
    // ImGui needs that call either way.
    if (ImGui::Begin("Git Importer", &open) && client->workspace) {
        gui_text_capture_start();
        const f32 w = ImGui::GetContentRegionAvail().x;
        // Every page reads client->import without a null check, so this has to come first.
        kiv_client_import_git_init(client);
        // The import's state counts as well as the page. A window opened again during an import
        // starts with a fresh panel, yet goes straight to the progress page.
        if (panel->page != Kiv_Gui_Import_Page::SETUP || client->import->state != Kiv_Import_Git_State::NONE) {
            if (panel->page == Kiv_Gui_Import_Page::REVIEW)
                review_page(panel, client);
            else
                progress_page(panel, client, &open);
        } else {
            setup_page(panel, client, w, &open);
        }
        gui_text_capture_stop();
    }
    ImGui::End();
    // Closing waits until the page is drawn, because the pages hold pointers into the import that
    // close_window may release.
    if (!open) close_window(client);
    return open;
}
