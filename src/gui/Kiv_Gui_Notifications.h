#pragma once
// The notifications that want the user's answer (another user asking for a
// lock this user holds, the answer to this user's own lock request) as a
// stack of cards above the right end of the status bar: short-lived pop-ups
// while the history is closed, the whole history while it is open. A lock
// request is accepted or rejected after a confirmation, and the decision
// goes to the server as the give-lock request.
#include <imgui.h>

#include "client/Kiv_Actionable_Notification.h"
#include "gui/Kiv_Gui.h"

constexpr f64 KIV_GUI_POPUP_SECONDS = 30.0;
constexpr f32 KIV_GUI_CARD_HEIGHT = 130.0f;
constexpr f32 KIV_GUI_CARD_WIDTH = 420.0f;
constexpr s64 KIV_GUI_MAX_VISIBLE_CARDS = 6;

// ---- Decisions ------------------------------------------------------------------

// "Now" under a minute, then "2m Ago", "1h5m Ago", "3d Ago".
std::string kiv_gui_notification_age_text(f64 age_seconds);
// Cards that fit the work area less one, 1..6 and at most count.
s64 kiv_gui_notification_visible_cards(f32 work_height, f32 card_height, s64 count);
// A path longer than the width holds (N = width / (1.1 x the width of "W")
// bytes) as "..." and its last N bytes, never cutting a character.
std::string kiv_gui_shorten_path(std::string_view path, f32 available_width, f32 w_width);

enum class Kiv_Gui_Card_Button : u8 { REJECT, ACCEPT, NO, YES, DISMISS };
// A button of the card at index in the shown list.
void kiv_gui_notification_press(Kiv_Gui_Notifications *state, s64 index, Kiv_Gui_Card_Button button);
// The list to show this frame, moving pop-ups older than 30 s into the
// history first; null when there is nothing to show (the state goes idle,
// and an empty history closes).
Array<Kiv_Actionable_Notification> *kiv_gui_notifications_shown(Kiv_Gui_Notifications *state, Kiv_Client *client,
                                                                f64 now);
// The card a decision waits for is followed by its entry's id: entries
// leave the lists between frames (pop-ups age, a dismissal elsewhere), so
// the index moves with it, and the state goes idle when it is gone.
void kiv_gui_notifications_follow(Kiv_Gui_Notifications *state, const Array<Kiv_Actionable_Notification> &list,
                                  u64 pending_id);
// A decided card leaves the list; a lock request's decision is sent first.
void kiv_gui_notifications_apply(Kiv_Gui_Notifications *state, Kiv_Client *client,
                                 Array<Kiv_Actionable_Notification> *list);

struct Kiv_Gui_Card_Text {
    std::string title;
    std::string body;  // may be empty
    bool is_lock_request = false;
    bool has_asset = false;
    bool has_dismiss = false;
};
Kiv_Gui_Card_Text kiv_gui_card_text(Kiv_Client *client, const Kiv_Actionable_Notification &entry,
                                    const Kiv_Gui_Notifications &state, s64 index);

// ---- In the frame ---------------------------------------------------------------

// The cards, their bottom-right corner at the anchor (screen coordinates).
void kiv_gui_client_notifications(Kiv_Gui *gui, Kiv_Client *client, ImVec2 anchor);
// The taskbar entry flashes when a notification arrives and stops once none is left.
void kiv_gui_notifications_flash(Kiv_Gui *gui);
