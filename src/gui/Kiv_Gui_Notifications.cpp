/*
 * Shows a client's notifications as a column of cards at an anchor point, either as pop-ups that
 * expire or as a history, and flashes the window when new ones arrive. In a frame, the list is
 * chosen first, then the pending card is found again in it by id, then the cards are drawn and may
 * record a press, and at last a finished decision is carried out. The steps share
 * notification_index and notification_decision, and the index is valid just for the list chosen in
 * that frame. The flash works apart from this, over all clients.
 */
#include "gui/Kiv_Gui_Notifications.h"

#include <cmath>
#include <imgui_internal.h>

#include "Platform/Platform_Time.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "gui/Kiv_Gui_Shell.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "repo/Kiv_History.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_File_Tree.h"

// Sections: Decisions, Cards, Flash.

using Decision = Kiv_Gui_Notification_Decision;
using Type = Kiv_Notification_Type;

// ---- Decisions ------------------------------------------------------------------

std::string kiv_gui_notification_age_text(f64 age) {
    // Each unit is cut off, not rounded. An age of 59.9 gives "Now", 5400 gives 1 hour and (5400 %
    // 3600) / 60 = 30 minutes, so "1h30m Ago", and 200000 gives "2d Ago".
    if (age < 60) return "Now";
    if (age < 3600) return sprint("%m Ago", (s64)(age / 60));
    if (age < 86400) return sprint("%h%m Ago", (s64)(age / 3600), ((s64)age % 3600) / 60);
    return sprint("%d Ago", (s64)(age / 86400));
}

// Leaves about one card's height of the work area free. A height of 1000 with cards of 120 fits 8,
// less one is 7, which is then capped by KIV_GUI_MAX_VISIBLE_CARDS. At least one card is allowed
// however low the area is, but the result does not exceed count, so an empty list gives 0.
s64 kiv_gui_notification_visible_cards(f32 work_height, f32 card_height, s64 count) {
    s64 fit = card_height > 0 ? (s64)(work_height / card_height) - 1 : 1;
    fit = std::clamp<s64>(fit, 1, KIV_GUI_MAX_VISIBLE_CARDS);
    return std::min(fit, count);
}

// Keeps the end of the path, where the file name is. The width of a wide letter stands for every
// byte: with 225 available and a w_width of 10, n is 225 / 11 = 20, so a path of 26 bytes loses
// its first 6. The dots come on top of those n bytes. With no room at all, a path that is not
// empty becomes just "...".
std::string kiv_gui_shorten_path(std::string_view path, f32 available_width, f32 w_width) {
    s64 n = w_width > 0 ? (s64)(available_width / (1.1f * w_width)) : 0;
    if (n < 0) n = 0;
    if ((s64)path.size() <= n) return std::string(path);
    size_t from = path.size() - (size_t)n;
    // Not inside a character: continuation bytes are 10xxxxxx.
    while (from < path.size() && ((u8)path[from] & 0xC0) == 0x80) from++;
    return "..." + std::string(path.substr(from));
}

// Moves the decision one step. REJECT and ACCEPT lead to a question, and YES or NO answers it.
// Nothing is sent or removed here; that waits for kiv_gui_notifications_apply.
void kiv_gui_notification_press(Kiv_Gui_Notifications *s, s64 index, Kiv_Gui_Card_Button button) {
    switch (button) {
        case Kiv_Gui_Card_Button::REJECT:
            s->notification_index = index;
            s->notification_decision = Decision::REJECT_CONFIRM;
            break;
        case Kiv_Gui_Card_Button::ACCEPT:
            s->notification_index = index;
            s->notification_decision = Decision::ACCEPT_CONFIRM;
            break;
        case Kiv_Gui_Card_Button::NO:
            s->notification_index = -1;
            s->notification_decision = Decision::NONE;
            break;
        case Kiv_Gui_Card_Button::YES:
            // The index argument is not used for YES: the card asked about is already in
            // notification_index. Any state but REJECT_CONFIRM turns into ACCEPT, so YES must come
            // from a card that is showing its question.
            s->notification_decision =
                s->notification_decision == Decision::REJECT_CONFIRM ? Decision::REJECT : Decision::ACCEPT;
            break;
        case Kiv_Gui_Card_Button::DISMISS:
            // Dismissing needs no question, so it goes straight to ACCEPT. For a card that is no
            // lock request, applying that just removes the entry.
            s->notification_index = index;
            s->notification_decision = Decision::ACCEPT;
            break;
    }
}

static void go_idle(Kiv_Gui_Notifications *s) {
    s->notification_index = -1;
    s->notification_decision = Decision::NONE;
}

// Picks the list to draw, or null for none, and changes state on the way: an empty history closes
// itself, and expired pop-ups move to the history. While the history is open the new entries are
// left alone, so their expiry is dealt with at the first call after it closes.
Array<Kiv_Actionable_Notification> *kiv_gui_notifications_shown(Kiv_Gui_Notifications *s, Kiv_Client *c, f64 now) {
    if (s->open) {
        if (!c->actionable_notifications.empty()) return &c->actionable_notifications;
        s->open = false;
        go_idle(s);
        return nullptr;
    }
    Array<Kiv_Actionable_Notification> &fresh = c->new_actionable_notifications;
    // Compacts the list in place: entries that stay slide down to position kept, and the order
    // holds in both lists.
    size_t kept = 0;
    for (size_t i = 0; i < fresh.size(); i++) {
        // The limit itself still counts as fresh: with 30 seconds, an entry received at 100 stays
        // at 130 and moves to the history just after.
        if (now > fresh[i].time_received + KIV_GUI_POPUP_SECONDS) {
            c->actionable_notifications.push_back(std::move(fresh[i]));
        } else {
            // The test avoids moving an entry onto itself.
            if (kept != i) fresh[kept] = std::move(fresh[i]);
            kept++;
        }
    }
    fresh.resize(kept);
    if (fresh.empty()) {
        go_idle(s);
        return nullptr;
    }
    return &fresh;
}

// An index goes stale when earlier entries leave the list. With ids 7, 8, 9 and 8 pending at index
// 1, the expiry of 7 puts 8 at index 0, and the search by id corrects that. If the id is gone,
// because its card expired or the other list is now shown, the open question is dropped.
void kiv_gui_notifications_follow(Kiv_Gui_Notifications *s, const Array<Kiv_Actionable_Notification> &list,
                                  u64 pending_id) {
    if (s->notification_index < 0) return;
    for (size_t i = 0; i < list.size(); i++) {
        if (list[i].id != pending_id) continue;
        s->notification_index = (s64)i;
        return;
    }
    go_idle(s);
}

// Acts on REJECT and ACCEPT alone; the two confirm states pass through untouched. It has to run
// after the cards are drawn, because erase shifts the entries and invalidates references into the
// list.
void kiv_gui_notifications_apply(Kiv_Gui_Notifications *s, Kiv_Client *c, Array<Kiv_Actionable_Notification> *list) {
    bool decided = s->notification_decision == Decision::REJECT || s->notification_decision == Decision::ACCEPT;
    if (!decided) return;
    s64 index = s->notification_index;
    // Guards against an index outside the list; the decision is then discarded without a request.
    if (index >= 0 && index < (s64)list->size()) {
        const Kiv_Notification &n = (*list)[(size_t)index].notification;
        if (n.type == Type::LOCK_REQUEST) {
            // The same request the command line gives a lock with.
            kiv_client_request_give_lock(c, n.data.lock_request.asset_id, n.data.lock_request.requester_id,
                                         s->notification_decision == Decision::ACCEPT);
        }
        list->erase(list->begin() + (ptrdiff_t)index);
    }
    go_idle(s);
}

static std::string user_name(Kiv_Client *c, u32 id) {
    // The empty result matters to kiv_gui_card_text, which words a lock response differently when
    // there is no responder to name.
    if (id == 0) return {};
    return std::string(kiv_user_db_get_username_or_email_to_print(&c->user_db, id));
}

// Turns an entry into texts and flags without drawing. A lock request has a body only while its
// own card is asking for confirmation, so other cards are unaffected by a pending one.
Kiv_Gui_Card_Text kiv_gui_card_text(Kiv_Client *c, const Kiv_Actionable_Notification &entry,
                                    const Kiv_Gui_Notifications &s, s64 index) {
    Kiv_Gui_Card_Text t;
    const Kiv_Notification &n = entry.notification;
    if (n.type == Type::LOCK_REQUEST) {
        t.is_lock_request = true;
        t.has_asset = true;
        t.title = "Lock Request: " + user_name(c, n.data.lock_request.requester_id);
        if (index == s.notification_index && s.notification_decision == Decision::REJECT_CONFIRM)
            t.body = "Are you sure you want to keep the lock?";
        else if (index == s.notification_index && s.notification_decision == Decision::ACCEPT_CONFIRM)
            t.body = "Are you sure you want to give the lock?";
    } else if (n.type == Type::LOCK_RESPONSE) {
        t.has_asset = true;
        t.has_dismiss = true;
        std::string who = user_name(c, n.data.lock_response.responder_id);
        bool accepted = n.data.lock_response.accepted;
        // With no responder the title alone tells the outcome and the body stays as it was
        // constructed; otherwise the body names who gave or kept the lock.
        if (who.empty()) {
            t.title = accepted ? "Lock Received" : "Lock Lost";
        } else {
            t.title = accepted ? "Lock Request: Accepted" : "Lock Request: Denied";
            t.body = who + (accepted ? " gave you lock ownership" : " kept lock ownership");
        }
    } else if (n.type == Type::SHUTTING_DOWN) {
        t.title = "Server shutting down...";
        t.has_dismiss = true;
    }
    return t;
}

// ---- Cards ----------------------------------------------------------------------

static u64 pending_id = 0;  // the entry of notification_index

static void press(Kiv_Gui_Notifications *s, const Kiv_Actionable_Notification &entry, s64 index,
                  Kiv_Gui_Card_Button b) {
    kiv_gui_notification_press(s, index, b);
    // Every press goes through here so that the id is stored along with the index. After NO the id
    // is left over without effect, since the index is then -1 and following stops at once.
    pending_id = entry.id;
}

static u32 asset_of(const Kiv_Notification &n) {
    if (n.type == Type::LOCK_REQUEST) return n.data.lock_request.asset_id;
    if (n.type == Type::LOCK_RESPONSE) return n.data.lock_response.asset_id;
    return 0;
}

// The asset's path as a selectable line; a click selects the file in the views.
static void asset_line(Kiv_Client *c, u32 asset_id, f32 width) {
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    std::string path;
    // Without a branch or an asset id the path stays empty and the line shows no text.
    if (place.branch && asset_id != 0)
        path = std::string(kiv_build_true_relative_path_talloc(asset_id, place.project, place.branch, 0, 0));
    std::string shown = kiv_gui_shorten_path(path, width, ImGui::CalcTextSize("W").x);
    // ImGui hides what follows "##" but uses it for the id, so the label is not empty even when
    // the path is.
    shown += "##asset";
    if (ImGui::Selectable(shown.c_str(), false, 0, ImVec2(width, 0))) {
        Kiv_Workspace *ws = c->workspace;
        // The lookup and the tooltip use the full path, not the shortened text.
        if (Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path(ws, path)) {
            kiv_workspace_select(ws, f, KIV_SELECT_REPLACE, 0);
            kiv_workspace_ui_set_scroll_to(ws, f);
        }
    }
    if (gui_item_hovered_for_tooltip()) gui_set_tooltip(path);
}

static bool right_button(const char *label, f32 right_edge) {
    // A button is as wide as its text plus the frame padding on both sides, so starting it this
    // far left makes it end at right_edge.
    f32 w = ImGui::CalcTextSize(label).x + 2 * gui_frame_padding.x;
    ImGui::SameLine(right_edge - w);
    return ImGui::Button(label);
}

static void draw_card(Kiv_Gui *gui, Kiv_Client *c, Array<Kiv_Actionable_Notification> *list, s64 index, f64 now,
                      f32 card_top) {
    Kiv_Gui_Notifications &s = gui->notifications;
    const Kiv_Actionable_Notification &entry = (*list)[(size_t)index];
    Kiv_Gui_Card_Text t = kiv_gui_card_text(c, entry, s, index);
    f32 card_h = KIV_GUI_CARD_HEIGHT * gui_scale;
    f32 bar_h = 5 * gui_scale;
    f32 width = ImGui::GetContentRegionAvail().x;
    f32 left = ImGui::GetCursorPosX();
    // All cards use the same button labels, so the id of the entry tells them apart. Unlike the
    // index, it stays the same when other entries leave.
    ImGui::PushID((int)entry.id);

    // Positions inside the card are set from card_top, so each card keeps its fixed height
    // whatever its text needs.
    ImGui::SetCursorPosY(card_top);
    ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(top, ImVec2(top.x + width, top.y + gui_frame_height),
                                              ImGui::GetColorU32(ImGuiCol_TableHeaderBg));
    // The title on the band, wrapped; the history shows the age beside it.
    ImGui::SetCursorPosY(card_top + gui_frame_padding.y);
    ImGui::PushTextWrapPos(left + width);
    ImGui::TextUnformatted(t.title.c_str());
    ImGui::PopTextWrapPos();
    if (s.open) {
        std::string age = kiv_gui_notification_age_text(now - entry.time_received);
        ImGui::SameLine(left + width - ImGui::CalcTextSize(age.c_str()).x);
        ImGui::TextUnformatted(age.c_str());
    }
    ImGui::SetCursorPosY(card_top + gui_frame_height + gui_item_spacing.y);

    f32 buttons_y = card_top + card_h - bar_h - gui_item_spacing.y - gui_frame_height;
    u32 asset_id = asset_of(entry.notification);
    // Taken once before the buttons. A press on the left one changes the decision at once, and the
    // right one must still act by the label it was given in this frame.
    bool pending =
        t.is_lock_request && index == s.notification_index &&
        (s.notification_decision == Decision::REJECT_CONFIRM || s.notification_decision == Decision::ACCEPT_CONFIRM);
    if (t.is_lock_request) {
        asset_line(c, asset_id, width);
        if (!t.body.empty()) ImGui::TextUnformatted(t.body.c_str());
        ImGui::SetCursorPosY(buttons_y);
        const char *left_label = pending ? "No" : "Reject";
        const char *right_label = pending ? "Yes" : "Accept";
        if (ImGui::Button(left_label))
            press(&s, entry, index, pending ? Kiv_Gui_Card_Button::NO : Kiv_Gui_Card_Button::REJECT);
        if (right_button(right_label, left + width))
            press(&s, entry, index, pending ? Kiv_Gui_Card_Button::YES : Kiv_Gui_Card_Button::ACCEPT);
    } else if (t.has_dismiss) {
        f32 dismiss_w = ImGui::CalcTextSize("Dismiss").x + 2 * gui_frame_padding.x;
        bool wraps = false;
        if (!t.body.empty()) {
            ImGui::PushTextWrapPos(left + width);
            ImGui::TextUnformatted(t.body.c_str());
            ImGui::PopTextWrapPos();
            // Measured at the same wrap width; 1.5 lines lies between one line and two, so
            // rounding cannot tip the result.
            wraps = ImGui::CalcTextSize(t.body.c_str(), nullptr, false, width).y > gui_text_line_height * 1.5f;
        }
        if (t.has_asset) {
            // A long message leaves the asset only the line of the button.
            if (wraps) {
                ImGui::SetCursorPosY(buttons_y);
                // The path shares its line with the button here, so the button's width and the
                // gaps are taken off.
                asset_line(c, asset_id, width - dismiss_w - 2 * gui_frame_padding.x - gui_item_spacing.x);
            } else {
                asset_line(c, asset_id, width);
                ImGui::SetCursorPosY(buttons_y);
            }
        } else {
            ImGui::SetCursorPosY(buttons_y);
        }
        // right_button continues the line of the last item, so something has to stand on the
        // button's line first. With a wrapped message that is the asset line; in the other cases
        // this empty item does it.
        if (!wraps || !t.has_asset) ImGui::Dummy(ImVec2(0, gui_frame_height));
        if (right_button("Dismiss", left + width)) press(&s, entry, index, Kiv_Gui_Card_Button::DISMISS);
    }

    // The age as a bar: full in the history, filling over the 30 s of a pop-up.
    ImGui::SetCursorPosY(card_top + card_h - bar_h);
    // Received at 100 and drawn at 115, a 30 second pop-up is at 0.5. The clamp keeps the bar
    // within its ends.
    f32 fraction = s.open ? 1.0f : (f32)std::clamp((now - entry.time_received) / KIV_GUI_POPUP_SECONDS, 0.0, 1.0);
    gui_progress_bar(fraction, ImVec2(width, bar_h), "");
    ImGui::PopID();
}

void kiv_gui_client_notifications(Kiv_Gui *gui, Kiv_Client *client, ImVec2 anchor) {
    if (!client) return;
    f64 now = seconds_since_init();
    Kiv_Gui_Notifications &s = gui->notifications;
    Array<Kiv_Actionable_Notification> *list = kiv_gui_notifications_shown(&s, client, now);
    if (!list) return;
    // A pop-up's bar fills and the card leaves with time alone: five frames a second.
    if (!s.open) gui_frame_at(now + 0.2);
    kiv_gui_notifications_follow(&s, *list, pending_id);

    const ImGuiStyle &style = ImGui::GetStyle();
    f32 card_h = KIV_GUI_CARD_HEIGHT * gui_scale;
    f32 border = 3 * gui_scale;
    s64 count = (s64)list->size();
    s64 visible = kiv_gui_notification_visible_cards(ImGui::GetMainViewport()->WorkSize.y, card_h, count);
    ImVec2 size(KIV_GUI_CARD_WIDTH * gui_scale + 2 * style.WindowPadding.x + 2 * border,
                (f32)visible * card_h + 2 * style.WindowPadding.y);
    // The anchor is the bottom right corner of the window, so it grows upwards and to the left.
    ImGui::SetNextWindowPos(ImVec2(anchor.x - size.x, anchor.y - size.y));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, border);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoFocusOnAppearing;
    // Its own window, so that it floats over the panels.
    if (ImGui::Begin("##notifications", nullptr, flags)) {
        // Over the panels, but never over a modal popup.
        if (!ImGui::GetTopMostPopupModal()) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        gui_text_capture_start();
        f32 start = ImGui::GetCursorPosY();
        // Draws just the cards in view, with one extra for when two are cut by the edges. Scrolled
        // by 250 with cards of 100, 10 entries and 3 visible, above is 2 and drawn is 4, so the
        // entries 7, 6, 5 and 4 are drawn.
        s64 above = std::clamp<s64>((s64)(ImGui::GetScrollY() / card_h), 0, count);
        s64 drawn = std::min(visible + 1, count - above);
        // Newest first: the card at position p shows entry count - 1 - p.
        for (s64 p = above; p < above + drawn; p++)
            draw_card(gui, client, list, count - 1 - p, now, start + (f32)p * card_h);
        // The empty item at the end of the full column makes the content as high as all count
        // cards, so the scroll range also covers those not drawn.
        ImGui::SetCursorPosY(start + (f32)count * card_h);
        ImGui::Dummy(ImVec2(0, 0));
        kiv_gui_notifications_apply(&s, client, list);
        gui_text_capture_stop();
    }
    // ImGui needs End after every Begin, even one that returned false, so it stands outside the
    // block.
    ImGui::End();
    ImGui::PopStyleVar();
}

// ---- Flash ----------------------------------------------------------------------

void kiv_gui_notifications_flash(Kiv_Gui *gui) {
    static Table<s64, s64> last_counts;  // per client session: new notifications last frame
    static bool flashing = false;
    bool arrived = false, any = false;
    for (Kiv_Client *c : gui->clients) {
        s64 fresh = (s64)c->new_actionable_notifications.size();
        s64 &last = last_counts[c->session_id];
        // Compared before last is overwritten. A count going from 2 to 3 is an arrival; staying at
        // 2 or falling is not.
        arrived = arrived || fresh > last;
        last = fresh;
        any = any || fresh > 0 || !c->actionable_notifications.empty();
    }
    // The counts are already updated at this point, so arrivals noticed without a main window do
    // not cause a flash later.
    if (!gui->main_window) return;
    if (arrived) {
        kiv_platform_window_flash(&gui->main_window->window);
        // Remembered so that the flash is cleared once, and not until both lists of every client
        // are empty.
        flashing = true;
    } else if (flashing && !any) {
        kiv_platform_window_flash_clear(&gui->main_window->window);
        flashing = false;
    }
}
