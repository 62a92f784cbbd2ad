#pragma once
// The fixed-tick main loop. Every tick calls the active role's update once,
// waits for what is left of the tick and gives back the tick's temporary
// storage. Long work asks kiv_has_time_left_in_tick before each piece.
//
// The wait ends early when there is work: the role's update names the
// descriptors it waits on (its sockets, every tick anew), and a worker
// thread that finished something calls kiv_loop_wake. A tick woken early
// starts at once and measures its delta time; time-driven work still gets
// a tick at least every tick's length, unless the role tells when its next
// time-driven work is due (wake_at): an idle role then sleeps until then.
#include "Base/Types.h"
#include "Platform/Platform_Wait.h"

struct Kiv_Role_Update_Result {
    f64 update_time = 0;
    f64 render_time = 0;
    bool quit = false;
    // Tick clock seconds: nothing time-driven is due before then, so the
    // wait after this tick may last until then (0: one tick, as usual).
    // The tick after such a wait gets the whole time waited as its delta.
    f64 wake_at = 0;
};

using Kiv_Role_Update = Kiv_Role_Update_Result (*)(f32 delta_time);

constexpr f64 KIV_SERVER_TICK_RATE = 100;
constexpr f64 KIV_DEFAULT_TICK_RATE = 60;

// Runs until the active role's update asks to quit.
void kiv_run_loop(Kiv_Role_Update update);

// For the wait after this tick's update only.
void kiv_loop_wait_for(Wait_Descriptor descriptor);
// From any thread: ends the loop's current (or next) wait.
void kiv_loop_wake();

bool kiv_has_time_left_in_tick();
// Seconds since this tick started.
f64 kiv_get_elapsed_time();
void kiv_app_set_frame_rate(f64 rate);
// GUI mode: the preference when set, else the primary monitor's rate.
f64 kiv_app_get_target_frame_rate();
void kiv_app_set_monitor_frame_rate(f64 rate);
// Seconds on the tick clock.
f64 kiv_tick_clock();
