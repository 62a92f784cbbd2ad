#pragma once
// What the program that makes a client wants of it. The command line and the
// GUI fill it when they make the client, and the client reads it rather than
// asking which program it runs in. The defaults are the command line's: one
// command run to its end with nobody to answer.
#include "workspace/Kiv_Ws_Client.h"  // KIV_RECONCILE_DELAY_SECONDS

struct Kiv_Client_Options {
    // The run ends with its work: the update says when that is done and how
    // long the loop may sleep, and a get cut off by a lost connection fails
    // instead of waiting for the next connection.
    bool ends_with_its_work = true;
    // A failed request fails the run (the app's exit code becomes 1).
    bool failure_fails_run = true;
    // Nobody can type a refused password again: the login ends.
    bool password_asked_again = false;
    // An ending run may still hold the workspace's lock: waited for a moment.
    bool waits_for_workspace_lock = true;
    // What a reconcile asked for waits for more changes; none save in bursts
    // beside a command.
    f64 reconcile_delay_seconds = 0;
    // Lock requests and answers are kept for a person to answer.
    bool keeps_notifications = false;
    // An editor may link to the workspace.
    bool links_editor = false;
    // A bot's workspace is not opened: no person logs in as the bot.
    bool refuses_bot_workspace = false;
    // The workspace's built-in server may be started.
    bool may_start_built_in_server = false;
    // The run looks at the workspace once (its first reconcile) and reads no
    // change after that: nothing is watched.
    bool looks_once = false;
};

// A person works in the window for as long as the client lives (the GUI).
inline Kiv_Client_Options kiv_client_window_options() {
    Kiv_Client_Options o;
    o.ends_with_its_work = false;
    o.failure_fails_run = false;
    o.password_asked_again = true;
    o.waits_for_workspace_lock = false;
    o.reconcile_delay_seconds = KIV_RECONCILE_DELAY_SECONDS;
    o.keeps_notifications = true;
    o.links_editor = true;
    o.refuses_bot_workspace = true;
    o.may_start_built_in_server = true;
    return o;
}
