/*
 * Builds the texts of the main window's bottom line and draws them with the notifications button.
 * The functions under "Decisions" work out texts and state changes without drawing;
 * kiv_gui_status_bar asks them once a frame and places the results. kiv_gui_status_bar_frame also
 * stores the corner that kiv_gui_notifications_frame reads, so the bar has to be drawn first in a
 * frame.
 */
#include "gui/Kiv_Gui_Status_Bar.h"

#include <cmath>

#include "Platform/Platform_Time.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/Kiv_Gui_Notifications.h"
#include "gui/Kiv_Gui_Shell.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "repo/Kiv_Ids.h"
#include "util/Kiv_Utils.h"

// ---- Decisions ------------------------------------------------------------------

std::string kiv_gui_fraction_text(s64 numerator, s64 denominator) {
    // An unknown or empty total gives no text instead of a division by zero. Otherwise 3 of 12 is
    // passed on as 0.25, divided in f64 so that large byte counts keep their precision until the
    // end.
    if (denominator <= 0) return {};
    return std::string(kiv_percentage_tprint((f32)((f64)numerator / (f64)denominator)));
}

std::string_view kiv_gui_connection_state_text(Kiv_Connection_State state) {
    switch (state) {
        case Kiv_Connection_State::DISCONNECTED: return "Disconnected";
        case Kiv_Connection_State::CONNECTING: return "Connecting";
        case Kiv_Connection_State::AUTHENTICATING: return "Authenticating";
        case Kiv_Connection_State::AUTHENTICATED: return "Authenticated";
        default: return "";
    }
}

static std::string get_text(const Kiv_Changelist_Get &g, f64 now) {
    using S = Kiv_Changelist_Get_State;
    // A cl_id of 0 means there is no shelf to name, so the label stays general.
    std::string label = g.shelf_id.cl_id == 0
                            ? std::string("Getting assets")
                            : sprint("Getting %", kiv_shelf_id_tprint(g.shelf_id.cl_id, g.shelf_id.cl_revision));
    std::string_view elapsed = kiv_time_tprint(now - g.start_time);
    switch (g.state) {
        case S::BEGIN_GETTING: return sprint("%: Requesting Permission (%)", label, elapsed);
        case S::SENDING_ASSET_IDS:
            // index_ack is measured against the list of the current step: the transfers here, the
            // assets while copying. In a state without a case the text is empty, and the bar then
            // shows no progress.
            return sprint("%: Receiving Transfers Information % (%)", label,
                          kiv_gui_fraction_text(g.index_ack, (s64)g.transfers.size()), elapsed);
        case S::DOWNLOADING:
            return sprint("%: Downloading % (% / %) (%)", label, kiv_gui_fraction_text(g.bytes_ack, g.bytes_size),
                          kiv_size_tprint(g.bytes_ack), kiv_size_tprint(g.bytes_size), elapsed);
        case S::RESOLVING_CONFLICTS: return sprint("%: Resolving Conflicts (%)", label, elapsed);
        case S::COPYING:
            return sprint("%: Processing Files % / % (% / %) (%)", label, g.index_ack, (s64)g.assets.size(),
                          kiv_size_tprint(g.bytes_ack), kiv_size_tprint(g.bytes_size), elapsed);
        default: return {};
    }
}

static std::string shelve_text(const Kiv_Changelist_Shelve &s, f64 now) {
    using S = Kiv_Changelist_Shelve_State;
    std::string_view elapsed = kiv_time_tprint(now - s.start_time);
    s64 files = (s64)s.ws_files.size();
    switch (s.state) {
        case S::BEGIN_SHELVING: return sprint("Requesting Permission... (%)", elapsed);
        case S::REQUESTING_ASSET_IDS:
            return sprint("Requesting Asset Ids... % (%)", kiv_gui_fraction_text(s.index_ack, files), elapsed);
        // Reverts are counted against num_reverts, while the steps before and after count against
        // all files of the shelve.
        case S::SENDING_REVERTS:
            return sprint("Requesting Reverts... % (%)", kiv_gui_fraction_text(s.index_ack, s.num_reverts), elapsed);
        case S::SHELVING:
            return sprint("Preparing Upload... % (%)", kiv_gui_fraction_text(s.index_ack, files), elapsed);
        case S::UPLOADING:
            return sprint("Uploading % (% / %) (%)", kiv_gui_fraction_text(s.bytes_ack, s.bytes_size),
                          kiv_size_tprint(s.bytes_ack), kiv_size_tprint(s.bytes_size), elapsed);
        case S::END_SHELVING:
            // The last step reads as a commit only when the shelve was started with that option.
            if (s.post_shelve_options.commit) return sprint("Committing CL % (%)", s.cl_id, elapsed);
            return sprint("Finishing up... (%)", elapsed);
    }
    return {};
}

Kiv_Gui_Progress_Text kiv_gui_status_progress_text(const Kiv_Client *c, f64 now) {
    Kiv_Gui_Progress_Text r;
    switch (c->ws.state) {
        case Kiv_Client_State::IDLE:
            // A pending reconnect goes before the refusal text, which is shown only when no
            // attempt is scheduled.
            if (c->time_can_reconnect != KIV_NEVER) {
                // Whole seconds are shown, the last one until the attempt.
                f64 left = c->time_can_reconnect + 1 - now;
                r.text = sprint("Reconnecting in %...", kiv_time_tprint(left));
                r.reconnect = true;
                // With time_can_reconnect 100 and now 97.3, left is 3.7 and its floor 3, so
                // changes_at is 98. At 98 left is exactly 3, and just after it the whole seconds
                // drop to 2.
                r.changes_at = c->time_can_reconnect + 1 - std::floor(left);
            } else if (c->connection->state == Kiv_Connection_State::DISCONNECTED && !c->login_refusal.empty()) {
                // Cut off for who the user is: why, beside the state.
                r.text = c->login_refusal;
            }
            break;
        case Kiv_Client_State::RECONCILING: {
            const Kiv_Client_Reconcile &rc = c->ws.reconcile_in_progress;
            using R = Kiv_Client_Reconcile_State;
            // At most one of these three tests holds; in another state the text stays empty.
            if (rc.state == R::REBUILDING_WS_FILES) r.text = "Reconciling - Rebuilding files...";
            if (rc.state == R::COMPUTING_CHECKSUMS)
                r.text = "Reconciling - Computing checksums... " +
                         kiv_gui_fraction_text(rc.checksum_bytes_read, rc.checksum_bytes_size);
            if (rc.state == R::RECONCILING) r.text = "Reconciling";
            break;
        }
        case Kiv_Client_State::GETTING: r.text = get_text(c->get, now); break;
        case Kiv_Client_State::SHELVING:
            // Only the first shelve is described, even when several are in progress. The list may
            // be empty, hence the test.
            if (!c->shelves_in_progress.empty()) r.text = shelve_text(c->shelves_in_progress[0], now);
            break;
    }
    return r;
}

void kiv_gui_notifications_button(Kiv_Gui *gui, Kiv_Client *c) {
    // With new notifications waiting, the first click only files them, in their order, and closes
    // the history; the next click opens it.
    if (!c->new_actionable_notifications.empty()) {
        for (Kiv_Actionable_Notification &n : c->new_actionable_notifications)
            c->actionable_notifications.push_back(std::move(n));
        // Moving the elements out leaves emptied ones behind, so the list itself must be cleared
        // or the next click would file them again.
        c->new_actionable_notifications.clear();
        gui->notifications.open = false;
    } else {
        gui->notifications.open = !gui->notifications.open;
    }
}

void kiv_gui_cancel_reconnect(Kiv_Client *c) {
    // KIV_NEVER is what kiv_gui_status_progress_text tests, so the countdown is gone from the next
    // frame on. Failures are then counted from zero again.
    c->time_can_reconnect = KIV_NEVER;
    c->times_failed_reconnection = 0;
}

// ---- In the frame ---------------------------------------------------------------

void kiv_gui_status_bar(Kiv_Gui *gui, Kiv_Client *c, f32 available_width) {
    if (!c) return;
    ImGui::SetCursorPosX(4);
    Kiv_Gui_Progress_Text progress = kiv_gui_status_progress_text(c, seconds_since_init());
    // Kept because the items below move the cursor; the state and the button return to this
    // height, whether or not a progress text was drawn.
    f32 line_y = ImGui::GetCursorPosY();
    if (!progress.text.empty()) {
        gui_label(progress.text);
        if (progress.reconnect) {
            ImGui::SameLine();
            if (ImGui::SmallButton("Cancel")) kiv_gui_cancel_reconnect(c);
        }
        // Passes on when the text changes next, so that the countdown moves on without any input.
        // The value is -1 for every other text.
        gui_frame_at(progress.changes_at);
        ImGui::SameLine();
    }

    // The connection state centred in a slot as wide as the widest text.
    f32 slot_w = ImGui::CalcTextSize("Authenticating").x;
    f32 slot_right = available_width - 8;
    // For a width of 800 and a slot of 100, the slot runs from 692 to 792, and a text 80 wide
    // starts at 702. The fixed slot keeps the button and the count in place when the state
    // changes.
    f32 slot_left = slot_right - slot_w;
    std::string_view state = kiv_gui_connection_state_text(c->connection->state);
    // Measured with an explicit end, since a string_view need not be null-terminated.
    f32 text_w = ImGui::CalcTextSize(state.data(), state.data() + state.size()).x;
    ImGui::SetCursorPosY(line_y);
    ImGui::SetCursorPosX(slot_left + (slot_w - text_w) * 0.5f);
    gui_label(state);

    bool none = c->new_actionable_notifications.empty() && c->actionable_notifications.empty();
    ImGui::SameLine(slot_left - 40 * gui_scale);
    ImGui::SetCursorPosY(line_y);
    ImGui::BeginDisabled(none);
    if (ImGui::SmallButton(KIV_ICON_NOTIFICATIONS "##notifications")) kiv_gui_notifications_button(gui, c);
    ImGui::EndDisabled();
    // A disabled item normally does not count as hovered; the flag lets the right click open the
    // menu even when there are no notifications.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
        ImGui::OpenPopup("gui-notifications-context-menu");
    // The popup takes its padding when it begins, so the style is pushed before and popped whether
    // or not the popup is open.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 4));
    if (ImGui::BeginPopup("gui-notifications-context-menu")) {
        if (ImGui::MenuItem("Clear All")) {
            c->new_actionable_notifications.clear();
            c->actionable_notifications.clear();
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    // The number counts the history only; new notifications are not in it until the button files
    // them.
    if (!c->actionable_notifications.empty()) {
        // The draw list wants screen coordinates, whereas slot_left and line_y are relative to the
        // window's content. So the window position is added and the scroll taken off: a window at
        // x 100 with slot_left 692 and scale 1 puts the number at 774.
        ImVec2 at = ImGui::GetWindowPos();
        at.x += slot_left - 18 * gui_scale - ImGui::GetScrollX();
        at.y += line_y - 7 * gui_scale - ImGui::GetScrollY();
        std::string count = std::to_string(c->actionable_notifications.size());
        ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), count.c_str());
    }
}

// Top-right corner of the bar in screen coordinates, written by kiv_gui_status_bar_frame and read
// by kiv_gui_notifications_frame.
static ImVec2 notifications_anchor;

void kiv_gui_status_bar_frame(Kiv_Gui *gui, Kiv_Client *client) {
    // Read before the separator is drawn, as that moves the cursor down.
    ImVec2 at = ImGui::GetCursorScreenPos();
    notifications_anchor = ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y);
    // The line sits right under the separator: the place below is a text line high.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gui_item_spacing.x, 0));
    ImGui::Separator();
    ImGui::PopStyleVar();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20, 0));
    kiv_gui_status_bar(gui, client, ImGui::GetContentRegionAvail().x);
    ImGui::PopStyleVar();
}

void kiv_gui_notifications_frame(Kiv_Gui *gui, Kiv_Client *client) {
    // Runs without a client too; only the cards need one.
    kiv_gui_notifications_flash(gui);
    if (client) kiv_gui_client_notifications(gui, client, notifications_anchor);
}
