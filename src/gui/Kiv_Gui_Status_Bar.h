#pragma once
// The bottom line of the main window for the current client: what it is busy
// with (reconcile, get, shelve or commit with their counters and elapsed
// time, or the reconnect countdown with "Cancel"), the connection state at
// the right, and left of it the button of the notification history.
#include <imgui.h>

#include "Base/Types.h"
#include "protocol/Kiv_Connection.h"

struct Kiv_Client;
struct Kiv_Gui;

// ---- Decisions ------------------------------------------------------------------

struct Kiv_Gui_Progress_Text {
    std::string text;        // empty: nothing to show
    bool reconnect = false;  // the reconnect countdown, with its "Cancel"
    f64 changes_at = -1;     // the text differs just after this time (the countdown's next second); -1: never
};
Kiv_Gui_Progress_Text kiv_gui_status_progress_text(const Kiv_Client *client, f64 now);
// "Disconnected", "Connecting", "Authenticating", "Authenticated"; empty for UNTRUSTED.
std::string_view kiv_gui_connection_state_text(Kiv_Connection_State state);
// numerator / denominator as a percentage; empty for a denominator of 0.
std::string kiv_gui_fraction_text(s64 numerator, s64 denominator);
// The notifications button: new ones go to the history (which stays
// closed), otherwise the history opens or closes.
void kiv_gui_notifications_button(Kiv_Gui *gui, Kiv_Client *client);
// Cancel of the countdown: no reconnect until one is started by hand.
void kiv_gui_cancel_reconnect(Kiv_Client *client);

// ---- In the frame ---------------------------------------------------------------

void kiv_gui_status_bar(Kiv_Gui *gui, Kiv_Client *client, f32 available_width);
// The main window's last line: the separator and the status bar below it.
// Keeps the top-right corner of the bar, where the notification cards stand.
void kiv_gui_status_bar_frame(Kiv_Gui *gui, Kiv_Client *client);
// The cards above that corner (after the panels, so that they cover them).
void kiv_gui_notifications_frame(Kiv_Gui *gui, Kiv_Client *client);
