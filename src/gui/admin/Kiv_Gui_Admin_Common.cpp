/*
 * Finds the user and the pending request behind a client's connection, and runs the dialog that
 * stands between unsaved edits and their loss. The lookups return null or a pointer into the
 * client's own lists, which holds only while those lists stay unchanged. The dialog's state lives
 * in the caller's guard struct, from the frame that asks to the frame that gets the answer. The
 * tooltip and mark helpers work on the ImGui item drawn last, so they must directly follow it.
 */
#include "gui/admin/Kiv_Gui_Admin_Common.h"

#include <imgui_internal.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "protocol/Kiv_Connection.h"

Kiv_User *kiv_gui_admin_user(Kiv_Client *client, bool zero_by_email) {
    u32 id = client->connection ? client->connection->user_id : 0;
    if (id == KIV_BOT_USER_ID) return &client->user_db.bot;
    // Id 0 covers a client without a connection as well as one whose user is not known yet. It
    // must be handled before the id - 1 below, which would wrap around.
    if (id == 0) return zero_by_email ? kiv_user_db_get_by_email(&client->user_db, client->email) : nullptr;
    if (id > client->user_db.users.size()) return nullptr;
    return &client->user_db.users[id - 1];
}

bool kiv_gui_admin_connected(const Kiv_Client *client) {
    return client->connection && client->connection->state == Kiv_Connection_State::AUTHENTICATED;
}

bool kiv_gui_admin_is_admin(bool connected, const Kiv_User *user) {
    return connected && user && user->data.role == Kiv_User_Role::ADMIN;
}

const Kiv_Command_Request *kiv_gui_awaited_request(const Kiv_Connection *connection, u64 request_id) {
    if (!connection || request_id == 0) return nullptr;
    const Queue<Kiv_Command_Request> &q = connection->requests;
    // The queue is a ring: with 8 entries, first 6 and count 3, the loop visits slots 6, 7 and 0.
    s64 size = (s64)q.entries.size();
    for (s64 i = 0; i < q.count; i++) {
        const Kiv_Command_Request &r = q.entries[(size_t)((q.first + i) % size)];
        if (r.id == request_id) return &r;
    }
    return nullptr;
}

void kiv_gui_admin_tooltip(std::string_view text) {
    if (gui_item_hovered_for_tooltip()) gui_set_tooltip(text);
}

void kiv_gui_copy_to_buffer(char *buffer, s64 capacity, std::string_view text) {
    if (capacity <= 0) return;
    // With capacity 4 and the four bytes of "abé", n starts at 3, on the second byte of é; the
    // loop steps back to 2 and only "ab" is copied. Text that fits skips the loop, as text[n]
    // would lie past its end.
    size_t n = std::min(text.size(), (size_t)(capacity - 1));
    // Never end inside a character: step back over continuation bytes.
    if (n < text.size())
        while (n > 0 && ((u8)text[n] & 0xC0) == 0x80) n--;
    memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

Table<std::string, ImVec2> *gui_admin_marks = nullptr;

void gui_admin_mark(std::string_view name) {
    if (!gui_admin_marks) return;
    (*gui_admin_marks)[std::string(name)] = GImGui->LastItemData.Rect.GetCenter();
}

Kiv_Client *kiv_gui_unsaved_source(const Kiv_Gui_Unsaved_Guard &guard, Kiv_Client *shown) {
    if (guard.session_id < 0 || guard.session_id == shown->session_id) return shown;
    return app->gui ? kiv_gui_find_client(app->gui, guard.session_id) : nullptr;
}

Kiv_Gui_Unsaved_Step kiv_gui_unsaved_guard(Kiv_Gui_Unsaved_Guard *g, Kiv_Client *shown, bool dirty,
                                           bool close_pressed) {
    const char *popup = "Unsaved Changes";
    // While the question is open these checks are skipped, so the guard keeps the client the edits
    // came from, and the answer stays NONE until a button is pressed.
    if (!g->asking) {
        bool other_client = g->session_id >= 0 && g->session_id != shown->session_id;
        if (close_pressed || other_client) {
            if (!dirty) {
                g->session_id = shown->session_id;
                return close_pressed ? Kiv_Gui_Unsaved_Step::CLOSE : Kiv_Gui_Unsaved_Step::DROP_EDITS;
            }
            g->asking = true;
            // A change of client outranks the close button: if both fall in one frame, the
            // question is about the other workspace, and Discard then drops the edits but leaves
            // the window open.
            g->for_close = close_pressed && !other_client;
            ImGui::OpenPopup(popup);
        } else {
            g->session_id = shown->session_id;
        }
    }
    Kiv_Gui_Unsaved_Step step = Kiv_Gui_Unsaved_Step::NONE;
    if (!ImGui::BeginPopupModal(popup, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return step;
    gui_text_capture_start();
    ImGui::TextUnformatted(g->for_close ? "This window has unsaved changes. Discard them?"
                                        : "This window has unsaved changes of another workspace's server.\n"
                                          "Discard them, or go back to that workspace to save them?");
    bool discard = ImGui::Button("Discard");
    gui_admin_mark("unsaved/discard");
    ImGui::SameLine();
    bool keep = ImGui::Button(g->for_close ? "Cancel" : "Back");
    gui_admin_mark("unsaved/keep");
    gui_text_capture_stop();
    if (discard) {
        step = g->for_close ? Kiv_Gui_Unsaved_Step::CLOSE : Kiv_Gui_Unsaved_Step::DROP_EDITS;
        // Taking over the shown client ends the mismatch; otherwise the next frame would report
        // another client again.
        g->session_id = shown->session_id;
    } else if (keep && !g->for_close && app->gui) {
        // Back to the workspace the edits belong to; a client that is gone leaves nothing to go back to.
        Kiv_Gui *gui = app->gui;
        bool found = false;
        for (size_t i = 0; i < gui->clients.size(); i++) {
            if (gui->clients[i]->session_id == g->session_id) {
                gui->current_client_index = (s64)i;
                found = true;
            }
        }
        if (!found) {
            step = Kiv_Gui_Unsaved_Step::DROP_EDITS;
            g->session_id = shown->session_id;
        }
    }
    if (discard || keep) {
        g->asking = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    return step;
}
