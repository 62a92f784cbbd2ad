/*
 * Runs the active role tick by tick: set the tick's times, call the update, then sleep until the
 * tick's end, the role's wake_at or a wake-up. During its update the role names descriptors for
 * that one wait, while other threads cut it short through the process's wake signal. Temporary
 * storage is rewound after each wait, so nothing allocated there during an update may be kept for
 * the next tick.
 */
#include "app/Kiv_Main_Loop.h"

#include "Base/Base.h"
#include "Platform/Platform_Process.h"
#include "Platform/Platform_Time.h"
#include "app/Kiv_App.h"
#include "repo/Kiv_Repo_Files.h"

static constexpr f64 ROLLING_MEAN_WINDOW = 60.0;

f64 kiv_tick_clock() { return seconds_since_init(); }

bool kiv_has_time_left_in_tick() { return kiv_tick_clock() < app->tick_deadline; }

f64 kiv_get_elapsed_time() { return kiv_tick_clock() - app->tick_start; }

void kiv_app_set_frame_rate(f64 rate) {
    // A monitor can report 0 Hz (virtual displays); a tick of infinite length
    // would hang the loop.
    if (!(rate > 0)) rate = KIV_DEFAULT_TICK_RATE;
    app->tick_rate = rate;
    app->tick = 1.0 / rate;
}

// The primary monitor's refresh rate, told by the GUI when its window opens.
static f64 monitor_frame_rate = KIV_DEFAULT_TICK_RATE;

void kiv_app_set_monitor_frame_rate(f64 rate) { monitor_frame_rate = rate > 0 ? rate : KIV_DEFAULT_TICK_RATE; }

// Only works out the rate; it takes effect once given to kiv_app_set_frame_rate.
f64 kiv_app_get_target_frame_rate() {
    if (app->mode == Kiv_App_Mode::GUI) {
        if (app->preferences.target_framerate > 0) return (f64)app->preferences.target_framerate;
        return monitor_frame_rate;
    }
    return KIV_DEFAULT_TICK_RATE;
}

// The descriptors named during this tick; roles updated outside the loop
// (by tests) name theirs to nobody.
static Array<Wait_Descriptor> waited_descriptors;
static bool loop_running = false;

// The list has no lock, so call this from the loop's own thread.
void kiv_loop_wait_for(Wait_Descriptor descriptor) {
    if (loop_running && descriptor.fd >= 0) waited_descriptors.push_back(descriptor);
}

void kiv_loop_wake() { wake_signal_raise(process_wake_signal()); }

// True when work came before the deadline.
static bool wait_for_work(f64 seconds) {
    // The signal is cleared after the wait and before the next update, so a wake raised during
    // that update still ends the wait after it.
    Wake_Signal wake = process_wake_signal();
    waited_descriptors.push_back(wake_signal_descriptor(wake));
    bool woken = wait_for_descriptors(waited_descriptors, monotonic_nanoseconds() + (u64)(seconds * 1000000000.0));
    waited_descriptors.clear();
    (void)wake_signal_clear(wake);
    return woken;
}

// Moves the mean a sixtieth of the way to the sample: 0.010 with a sample of 0.070 becomes 0.011.
static void rolling_mean(f64 *mean, f64 sample) {
    *mean = *mean - *mean / ROLLING_MEAN_WINDOW + sample / ROLLING_MEAN_WINDOW;
}

void kiv_run_loop(Kiv_Role_Update update) {
    if (app->mode == Kiv_App_Mode::SERVER) {
        app->tick_rate = KIV_SERVER_TICK_RATE;
        app->tick = 1.0 / KIV_SERVER_TICK_RATE;
    } else if (app->tick_rate == 0) {
        kiv_app_set_frame_rate(KIV_DEFAULT_TICK_RATE);
    }

    loop_running = true;
    f64 previous_tick_start = kiv_tick_clock();
    // Gives the first tick the nominal length as its delta, as no earlier tick exists to measure
    // from.
    bool slept = true;
    bool waited_long = false;
    s64 highest_mark = 0;
    for (;;) {
        Temporary_Storage_Mark mark = get_temporary_storage_mark();
        app->tick_start = kiv_tick_clock();
        kiv_repo_set_tick_time(app->tick_start);
        // A normal wait that ran its full length reports the nominal tick, which hides timer
        // jitter. A tick woken early, overrun or waited long is measured: at 60 Hz, waking after 4
        // ms gives 0.004, not 0.0167.
        app->delta_time = slept && !waited_long ? app->tick : app->tick_start - previous_tick_start;
        app->tick_deadline = app->tick_start + app->tick;
        previous_tick_start = app->tick_start;

        Kiv_Role_Update_Result r = update((f32)app->delta_time);
        // Children we let go (tools, the file manager) must not stay zombies:
        // while any runs, the loop looks every tick.
        const bool children_left = process_reap() > 0;

        s64 high = temporary_storage_high_water_mark();
        if (high > highest_mark) highest_mark = high;
        rolling_mean(&app->average_update_time, r.update_time);
        rolling_mean(&app->average_frame_time, app->delta_time);
        rolling_mean(&app->average_render_time, r.render_time);

        f64 now = kiv_tick_clock();
        f64 until = app->tick_start + app->tick;
        // A wake_at of 0, or one inside this tick, leaves the wait at one tick.
        waited_long = !children_left && r.wake_at > until;
        if (waited_long) until = r.wake_at;
        slept = false;
        if (until > now && !r.quit) slept = !wait_for_work(until - now);
        // An overrun or quitting tick skips the wait, which otherwise empties the list; without
        // this its descriptors would carry over.
        waited_descriptors.clear();
        set_temporary_storage_mark(mark);
        if (r.quit) break;
    }
    loop_running = false;

    if (app->mode != Kiv_App_Mode::CLI) {
        print(
            "Average FPS: %\nAverage Frame Time: %\nAverage Update Time: %\nAverage Render Time: %\nHighest Water "
            "Mark: %\n",
            1.0 / app->average_frame_time, app->average_frame_time, app->average_update_time, app->average_render_time,
            highest_mark);
    }
}
