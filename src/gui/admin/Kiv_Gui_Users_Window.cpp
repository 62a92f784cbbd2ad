// Sections: opening - the form and its buttons - the window.
#include "gui/admin/Kiv_Gui_Users_Window.h"

#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "gui/admin/Kiv_Gui_Users_Model.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "protocol/Kiv_Connection.h"
#include "users/Kiv_User_Db.h"
#include "users/Kiv_Vault.h"

// ---- Opening --------------------------------------------------------------------

Kiv_Gui_Users_Window *gui_users_window = nullptr;

// Does nothing while the window exists, so a second call keeps the edits in the form. The object
// lives until kiv_gui_users_window deletes it on closing.
void kiv_gui_users_window_open() {
    if (gui_users_window) return;
    gui_users_window = new Kiv_Gui_Users_Window{};
    gui_users_window->user.role = Kiv_User_Role::NORMAL;
}

// ---- The form and its buttons ---------------------------------------------------

namespace {

// Ids are positions counted from 1, with the bot kept apart from the array: of 3 users, id 3 is
// slot 2 and id 4 gives null. Id 0 stands for no selection. The result points into the client's
// own data, so the window looks it up anew each frame instead of storing it.
Kiv_User *user_by_id(Kiv_Client *client, u32 id) {
    if (id == KIV_BOT_USER_ID) return &client->user_db.bot;
    if (id == 0 || id > client->user_db.users.size()) return nullptr;
    return &client->user_db.users[id - 1];
}

// Fills the input buffers first and then takes both texts back from them, so the record to be sent
// holds just what the fields show. Selection, adding mode and auto-fill are left to the caller.
void load_form(Kiv_Gui_Users_Window *w, const Kiv_User_Data &stored) {
    kiv_gui_copy_to_buffer(w->username_buffer, sizeof w->username_buffer, stored.username);
    kiv_gui_copy_to_buffer(w->email_buffer, sizeof w->email_buffer, stored.email);
    w->user = stored;
    w->user.username = w->username_buffer;
    w->user.email = w->email_buffer;
}

// Starts the field at a fixed column so the rows line up; the widths in the window subtract the
// same 150.
void row_label(const char *label) {
    ImGui::TextUnformatted(label);
    ImGui::SameLine(150 * gui_scale);
}

// A button that shows the status as its tooltip while disabled.
bool gated_button(const char *label, bool enabled, std::string_view status) {
    // ImGui reports no press for a disabled button, so callers can act on the result without
    // testing the condition again.
    ImGui::BeginDisabled(!enabled);
    bool pressed = ImGui::Button(label, ImVec2(140 * gui_scale, 0));
    ImGui::EndDisabled();
    if (!enabled) kiv_gui_admin_tooltip(status);
    return pressed;
}

// The answer's token goes to the clipboard, asked for by this click only.
void put_bot_token_on_clipboard(Kiv_Client *, u64 token) { gui_set_clipboard("%", kiv_bot_token_tprint(token)); }

// The handler is set before the request is made, so it is in place when the answer comes. With
// generate the server is asked for a new token, without it for the current one.
void push_bot_token(Kiv_Client *client, bool generate) {
    client->bot_token_received = put_bot_token_on_clipboard;
    (void)kiv_client_get_bot_token(client, generate);
}

const char *const BOT_TOKEN_NOTE =
    "\nNote: this token allows anybody with it to login using\n"
    "the bot account, so make sure to keep it private!\n";

}  // namespace

// ---- The window -----------------------------------------------------------------

void kiv_gui_users_window(Kiv_Client *client) {
    Kiv_Gui_Users_Window *w = gui_users_window;
    if (!w) return;
    bool waiting = false;
    // A non-zero id means an add or edit was sent. It is looked up among the awaited requests each
    // frame and reset once it is no longer there, which opens the form again.
    if (w->request_id != 0) {
        waiting = kiv_gui_awaited_request(client->connection, w->request_id) != nullptr;
        if (!waiting) w->request_id = 0;
    }
    Kiv_User *requester = kiv_gui_admin_user(client, false);
    bool sufficient = kiv_gui_users_role_sufficient(requester);
    bool connected = kiv_gui_admin_connected(client);
    bool gate = connected && sufficient && !waiting;
    // This also ends adding after a successful click on Add: the request is then awaited, the gate
    // closes and the form for a new user goes away. Losing the connection or the rank has the same
    // effect.
    if (!gate) w->is_adding = false;
    std::string status(kiv_gui_users_status(connected, sufficient, waiting));

    gui_next_window_inside("Users", ImVec2(800 * gui_scale, 600 * gui_scale));
    bool open = true;
    bool visible = ImGui::Begin("Users", &open, ImGuiWindowFlags_NoCollapse);
    {
        // Unsaved edits are measured against the client they were made on, which need not be the
        // one shown now. The block runs even when the window's content is hidden, so that closing
        // and switching are still noticed.
        Kiv_Client *source = kiv_gui_unsaved_source(w->guard, client);
        const Kiv_User *stored = source ? user_by_id(source, w->selected_user_id) : nullptr;
        // An edited user counts as changed when any compared field differs from the stored record.
        // A new user counts only once text was typed: picking a role alone does not.
        bool dirty = source && ((stored && !w->is_adding && !kiv_gui_users_form_unchanged(w->user, stored->data)) ||
                                (w->is_adding && (w->email_buffer[0] || w->username_buffer[0])));
        Kiv_Gui_Unsaved_Step step = kiv_gui_unsaved_guard(&w->guard, client, dirty, !open);
        // The guard has the last word on closing: after a click on the close button the window
        // stays open unless the step is CLOSE.
        open = step != Kiv_Gui_Unsaved_Step::CLOSE;
        if (step == Kiv_Gui_Unsaved_Step::DROP_EDITS) {
            // Dropping edits also drops the selection, so the form is hidden until a user is
            // picked or added.
            w->selected_user_id = 0;
            w->is_adding = false;
            load_form(w, Kiv_User_Data{});
        }
    }
    if (visible) {
        gui_text_capture_start();
        const ImGuiStyle &style = ImGui::GetStyle();
        // Leaves room below the table for seven rows and the gaps between them. With 560
        // available, padding 8, rows of 20 and spacing 4, the table gets 560 - (16 + 140 + 24) =
        // 380. A negative result is replaced by 0 further down, since ImGui reads a negative
        // height as a distance from the bottom edge.
        f32 table_height = ImGui::GetContentRegionAvail().y -
                           (2 * style.WindowPadding.y + 7 * gui_frame_height + 6 * style.ItemSpacing.y);
        // Rows change this copy only; comparing it with the stored id after the table tells
        // whether another user was picked.
        u32 selection = w->selected_user_id;
        bool context_menu = false;
        if (ImGui::BeginTable("users-table", 4,
                              ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Borders,
                              ImVec2(0, table_height > 0 ? table_height : 0))) {
            ImGui::TableSetupColumn("ID", ImGuiTableColumnFlags_WidthFixed, 100 * gui_scale);
            ImGui::TableSetupColumn("Username", ImGuiTableColumnFlags_WidthStretch, 1);
            ImGui::TableSetupColumn("Email", ImGuiTableColumnFlags_WidthStretch, 2);
            ImGui::TableSetupColumn("Role", ImGuiTableColumnFlags_WidthFixed, 100 * gui_scale);
            ImGui::TableHeadersRow();
            // Draws one user over four columns, with the clickable item in the first spanning them
            // all. The bot's label starts with "##", which gives ImGui an id to work with but
            // shows no text.
            auto row = [&](const Kiv_User_Data &u, bool is_bot) {
                ImGui::TableNextRow();
                bool dim = u.role == Kiv_User_Role::INACTIVE;
                // The flag is worked out once, so this push and the pop at the end of the row
                // always match.
                if (dim) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
                ImGui::TableNextColumn();
                std::string label = is_bot ? std::string("##bot-id") : sprint("%", u.id);
                if (ImGui::Selectable(label.c_str(), u.id == selection, ImGuiSelectableFlags_SpanAllColumns))
                    selection = u.id;
                gui_admin_mark(is_bot ? std::string_view("users/row/bot") : tprint("users/row/%", u.id));
                // A right click selects the row as well, so the menu copies from the user under
                // the mouse. The bot's row has no menu.
                if (!is_bot && ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
                    selection = u.id;
                    context_menu = true;
                }
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(u.username.c_str());
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(u.email.c_str());
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(std::string(is_bot ? "Bot" : kiv_user_role_name(u.role)).c_str());
                if (dim) ImGui::PopStyleVar();
            };
            for (const Kiv_User &u : client->user_db.users) row(u.data, false);
            row(client->user_db.bot.data, true);
            ImGui::EndTable();
        }

        Kiv_User *selected = nullptr;
        // The form is loaded only when the selection changes, so clicking the selected row again
        // leaves the edits alone.
        if (selection != w->selected_user_id) {
            w->selected_user_id = selection;
            if (Kiv_User *found = user_by_id(client, selection)) {
                w->is_adding = false;
                // Auto-fill starts switched on when the stored username is already the part of the
                // e-mail before the "@", and off when the user has a name of his own.
                w->auto_fill = found->data.username == kiv_gui_email_local_part(found->data.email);
                load_form(w, found->data);
            }
        }
        selected = user_by_id(client, w->selected_user_id);

        // ImGui derives a popup's id from the current id stack, so the popup is opened here, next
        // to BeginPopup, and not inside the table where the click was seen.
        if (context_menu) ImGui::OpenPopup("user-context-menu");
        if (ImGui::BeginPopup("user-context-menu")) {
            if (selected && ImGui::BeginMenu("Copy")) {
                if (ImGui::MenuItem("Id")) gui_set_clipboard("%", selected->data.id);
                if (ImGui::MenuItem("Email")) gui_set_clipboard("%", selected->data.email);
                if (ImGui::MenuItem("Username")) gui_set_clipboard("%", selected->data.username);
                if (ImGui::MenuItem("Role")) gui_set_clipboard("%", kiv_user_role_name(selected->data.role));
                ImGui::EndMenu();
            }
            ImGui::EndPopup();
        }

        // A sufficient role implies that the requester exists, so he can be read here without a
        // test. The empty status keeps an earlier reason from being replaced by this one.
        if (sufficient && status.empty() && selected && !kiv_gui_users_may_edit(requester->data.role, selected->data)) {
            status = KIV_GUI_USERS_NO_PERMISSION;
            gate = false;
        }

        // Measured once, before anything is placed, because the rows below are sized and
        // right-aligned from it: with 784 and a scale of 1 the e-mail field is 784 - 150 = 634
        // wide.
        f32 avail = ImGui::GetContentRegionAvail().x;
        // The status row shows the reasons known before the form; the form's
        // own errors then close its buttons, with the first as their tooltip.
        std::string row_status = status;
        // The requester is part of the condition because the role combo reads his role without a
        // further test.
        bool form = (selected || w->is_adding) && requester;
        std::string_view email_error, username_error;
        if (form) {
            // The errors judge the texts as the last frame left them; what is typed below is
            // judged on the next one. Both are worked out even if the status is already taken,
            // since each field shows its own.
            email_error = kiv_gui_users_email_error_tprint(&client->user_db, w->user, w->is_adding);
            if (status.empty()) status = email_error;
            username_error = kiv_gui_users_username_error_tprint(&client->user_db, w->user, w->is_adding);
            if (status.empty()) status = username_error;
        }
        if (!row_status.empty())
            ImGui::TextColored(KIV_GUI_WARNING_COLOR, "%s", row_status.c_str());
        else
            ImGui::NewLine();
        ImGui::SameLine();
        if (w->is_adding) {
            // Takes up the height of the missing button, so the form below does not jump when
            // adding starts or ends.
            ImGui::Dummy(ImVec2(0, gui_text_line_height + 2 * style.FramePadding.y));
        } else {
            ImGui::SetCursorPosX(avail - 140 * gui_scale + style.ItemSpacing.x);
            bool add_user = gated_button("Add User", gate, row_status);
            gui_admin_mark("users/add-user");
            if (add_user) {
                // The switch happens in the middle of the frame, so selected and form are
                // corrected too; the rest of this frame then already draws the empty form.
                // Auto-fill starts on, and the username follows the e-mail.
                w->is_adding = true;
                w->selected_user_id = 0;
                Kiv_User_Data blank;
                blank.role = Kiv_User_Role::NORMAL;
                load_form(w, blank);
                w->auto_fill = true;
                selected = nullptr;
                form = requester != nullptr;
            }
        }
        gui_separator_text(selected       ? tprint("Editing %", selected->data.username)
                           : w->is_adding ? std::string_view("New User")
                                          : std::string_view("Add or Select a User"));
        if (form && (selected || w->is_adding)) {
            bool is_bot = !w->is_adding && w->user.id == KIV_BOT_USER_ID;
            // Closes every field at once, the token and password buttons included, while a request
            // is awaited or the requester may not edit this user.
            ImGui::BeginDisabled(!gate);
            row_label("Id");
            if (w->is_adding) {
                ImGui::TextUnformatted("-");
            } else if (is_bot) {
                ImGui::TextUnformatted("-");
                ImGui::SameLine(avail - 2 * 140 * gui_scale - style.ItemSpacing.x);
                if (ImGui::Button("Copy Token", ImVec2(140 * gui_scale, 0))) push_bot_token(client, false);
                gui_admin_mark("users/copy-token");
                kiv_gui_admin_tooltip(
                    tprint("Copies the Bot user login token to clipboard once received from the "
                           "server.\n%",
                           BOT_TOKEN_NOTE));
                ImGui::SameLine();
                if (ImGui::Button("Invalidate Token", ImVec2(140 * gui_scale, 0))) push_bot_token(client, true);
                kiv_gui_admin_tooltip(
                    tprint("Invalidates the current token for bot login and generates a new one.\n"
                           "For convenience, it will be copied to the clipboard once received.\n%",
                           BOT_TOKEN_NOTE));
            } else {
                ImGui::TextUnformatted(std::string(tprint("%", w->user.id)).c_str());
                ImGui::SameLine(avail - 140 * gui_scale);
                if (ImGui::Button("Reset Password", ImVec2(140 * gui_scale, 0))) {
                    u32 id = w->user.id;
                    kiv_client_reset_user_passwords(client, std::span<const u32>(&id, 1));
                }
                kiv_gui_admin_tooltip(
                    tprint("Resets %'s password, allowing them to set a new password at login.\n"
                           "If they are logged in, they will be disconnected.",
                           selected ? selected->data.username : ""));
            }

            row_label("Email");
            ImGui::SetNextItemWidth(avail - 150 * gui_scale);
            // Colour is pushed and popped on the same error text, which typing in the field does
            // not change during this frame, so the two stay balanced.
            if (!email_error.empty()) ImGui::PushStyleColor(ImGuiCol_Text, KIV_GUI_ERROR_COLOR);
            bool email_changed = ImGui::InputText("##user-email", w->email_buffer, sizeof w->email_buffer);
            gui_admin_mark("users/email");
            if (!email_error.empty()) ImGui::PopStyleColor();
            if (!email_error.empty()) kiv_gui_admin_tooltip(email_error);
            if (email_changed) {
                // The record is updated first because the username is taken from it. Typing
                // "dev@host" gives the username "dev"; "@host" has no local part and empties it,
                // which the next frame reports as a missing username.
                w->user.email = w->email_buffer;
                if (w->auto_fill) {
                    kiv_gui_copy_to_buffer(w->username_buffer, sizeof w->username_buffer,
                                           kiv_gui_email_local_part(w->user.email));
                    w->user.username = w->username_buffer;
                }
            }

            row_label("Username");
            ImGui::SetNextItemWidth(avail - 150 * gui_scale - gui_frame_height - style.ItemSpacing.x);
            // Locked while auto-fill is on, since the next change of the e-mail would overwrite
            // whatever was typed here.
            ImGui::BeginDisabled(w->auto_fill);
            if (!username_error.empty()) ImGui::PushStyleColor(ImGuiCol_Text, KIV_GUI_ERROR_COLOR);
            if (ImGui::InputText("##user-username", w->username_buffer, sizeof w->username_buffer))
                w->user.username = w->username_buffer;
            gui_admin_mark("users/username");
            if (!username_error.empty()) ImGui::PopStyleColor();
            ImGui::EndDisabled();
            if (!username_error.empty()) kiv_gui_admin_tooltip(username_error);
            ImGui::SameLine(avail - gui_frame_height);
            // Ticking the box does not touch the username at once; it is filled in with the next
            // change of the e-mail.
            ImGui::Checkbox("##auto-fill", &w->auto_fill);

            if (is_bot) {
                row_label("Enabled");
                // The bot is either BOT or INACTIVE, so a checkbox takes the place of the combo,
                // whose choices do not include BOT.
                bool enabled = w->user.role == Kiv_User_Role::BOT;
                if (ImGui::Checkbox("##bot-enabled", &enabled))
                    w->user.role = enabled ? Kiv_User_Role::BOT : Kiv_User_Role::INACTIVE;
            } else {
                row_label("Role");
                ImGui::SetNextItemWidth(avail - 150 * gui_scale);
                if (ImGui::BeginCombo("##role", std::string(kiv_user_role_name(w->user.role)).c_str())) {
                    for (Kiv_User_Role role : KIV_GUI_USER_ROLE_CHOICES) {
                        // Roles out of reach stay in the list but cannot be picked: a manager sees
                        // ADMIN greyed out with the reason as its tooltip.
                        bool allowed = kiv_gui_users_role_allowed(requester->data.role, role);
                        ImGui::BeginDisabled(!allowed);
                        if (ImGui::Selectable(std::string(kiv_user_role_name(role)).c_str(), role == w->user.role))
                            w->user.role = role;
                        ImGui::EndDisabled();
                        if (!allowed) kiv_gui_admin_tooltip("Not enough permissions to set this role");
                    }
                    ImGui::EndCombo();
                }
            }
            // Ends before the lower buttons, which have conditions of their own: Discard needs
            // only a change and works with the gate closed, while Add and Save test the gate
            // themselves.
            ImGui::EndDisabled();

            if (w->is_adding) {
                // Clearing the flag is enough, because the next Add User or selection loads the
                // form afresh.
                if (ImGui::Button("Cancel", ImVec2(140 * gui_scale, 0))) w->is_adding = false;
                ImGui::SameLine();
                bool add = gated_button("Add", gate && status.empty(), status);
                gui_admin_mark("users/add");
                if (add) w->request_id = kiv_client_add_user(client, w->user);
            } else if (selected) {
                // The comparison is with the client's current record, so a change to that record
                // while the form is open also counts as a difference.
                bool unchanged = kiv_gui_users_form_unchanged(w->user, selected->data);
                ImGui::BeginDisabled(unchanged);
                if (ImGui::Button("Discard", ImVec2(140 * gui_scale, 0))) {
                    bool keep = w->auto_fill;
                    load_form(w, selected->data);
                    w->auto_fill = keep;
                }
                ImGui::EndDisabled();
                ImGui::SameLine();
                // An unchanged record is never sent, and neither is one with an error in its
                // e-mail or username.
                bool save = gated_button("Save", gate && !unchanged && status.empty(), status);
                gui_admin_mark("users/save");
                if (save) w->request_id = kiv_client_edit_user(client, w->user);
            }
        }
        gui_text_capture_stop();
    }
    ImGui::End();
    // Only the guard's CLOSE step leads here. Deleting comes last because w points to the same
    // object and is used up to this point; the next opening starts with a fresh one.
    if (!open) {
        delete gui_users_window;
        gui_users_window = nullptr;
    }
}
