// Render on demand: a frame is drawn when something can change what the
// window shows, and a few more let the widgets settle; an idle GUI draws none.
#include <gtest/gtest.h>

#include "client/Kiv_Client.h"
#include "git_import/Kiv_Import_Git.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "protocol/Kiv_Connection.h"

namespace {

using R = Kiv_Gui_Render_Reasons;

// The frames drawn over a scripted run of ticks.
s64 frames_drawn(const std::vector<R> &ticks) {
    Kiv_Gui_Render_State state;
    s64 drawn = 0;
    for (const R &r : ticks) drawn += kiv_gui_render_wanted(r, &state) ? 1 : 0;
    return drawn;
}

std::vector<R> idle(int ticks) { return std::vector<R>((size_t)ticks, R{}); }

std::vector<R> operator+(std::vector<R> a, const std::vector<R> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<R> with(int ticks, bool R::*reason) {
    R r;
    r.*reason = true;
    return std::vector<R>((size_t)ticks, r);
}

TEST(Gui_Render_On_Demand, FramesOfAScriptedRun) {
    const s64 S = KIV_GUI_SETTLE_FRAMES;
    struct Case {
        const char *name;
        std::vector<R> ticks;
        s64 frames;
    } cases[] = {
        {"idle draws nothing", idle(100), 0},
        {"one input, then idle: the input's frame and the settling ones", with(1, &R::input) + idle(100), 1 + S},
        {"input over 10 ticks", with(10, &R::input) + idle(100), 10 + S},
        {"progress of a working client draws every tick", idle(5) + with(30, &R::client_working) + idle(50), 30 + S},
        {"a client's state change", idle(5) + with(1, &R::clients_changed) + idle(50), 1 + S},
        {"an open popup keeps drawing", with(20, &R::popup_open) + idle(10), 20 + S},
        {"a hover delay running", with(24, &R::animation) + idle(10), 24 + S},
        {"a resize or expose", with(1, &R::window_changed) + idle(10), 1 + S},
        {"a quit asked for outside the frame", with(1, &R::requests_pending) + idle(10), 1 + S},
        {"a countdown's next second draws once, with nothing to settle",
         with(1, &R::time_came) + idle(59) + with(1, &R::time_came) + idle(59), 2},
        {"its time during the settling frames", with(1, &R::input) + with(1, &R::time_came) + idle(20), 1 + S},
        {"idle, input, progress, idle again",
         idle(30) + with(2, &R::input) + idle(30) + with(10, &R::client_working) + idle(60), 2 + S + 10 + S},
        {"input inside the settling frames extends them", with(1, &R::input) + idle(1) + with(1, &R::input) + idle(20),
         1 + 1 + 1 + S},
    };
    for (const Case &c : cases) EXPECT_EQ(frames_drawn(c.ticks), c.frames) << c.name;
}

TEST(Gui_Render_On_Demand, WithoutTheOptimisationEveryTickDraws) {
    R off;
    off.optimize_rendering = false;
    EXPECT_EQ(frames_drawn(std::vector<R>(50, off)), 50);
}

// The window draws at the tick rate however often the server's bytes wake the
// loop: early wake-ups run the clients alone.
TEST(Gui_Frame_Pacing, DrawsOncePerTickWhateverWakesTheLoop) {
    const f64 tick = 1.0 / 60;
    struct Case {
        const char *name;
        f64 last, now;
        bool due;
    } cases[] = {
        {"the first tick draws", -1, 0.5, true},
        {"the loop's next tick draws", 1.0, 1.0 + tick, true},
        {"a tick that starts a little early still draws", 1.0, 1.0 + tick * 0.9, true},
        {"a wake-up for the socket soon after a frame does not", 1.0, 1.0 + tick * 0.2, false},
        {"nor one in the same instant", 1.0, 1.0, false},
        {"a long wait draws", 1.0, 5.0, true},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_gui_frame_is_due(c.last, c.now, tick), c.due) << c.name;
    // Woken every millisecond for a second, the window draws about 60 frames, not 1000.
    f64 last = -1;
    int frames = 0;
    for (int ms = 0; ms < 1000; ms++) {
        const f64 now = ms / 1000.0;
        if (kiv_gui_frame_is_due(last, now, tick)) {
            last = now;
            frames++;
        }
    }
    EXPECT_GE(frames, 60);
    EXPECT_LE(frames, 80);
}

// While a client is busy the frames are spaced by their own drawing time, so
// that a client stopping every few milliseconds for its workers is not met
// by a frame at each wake-up; idle, or with quick frames, a frame a tick.
TEST(Gui_Frame_Pacing, BusyClientsSpaceTheFramesByTheirDrawingTime) {
    const f64 tick = 1.0 / 60;
    struct Case {
        const char *name;
        f64 drawing;
        bool busy;
        f64 interval;
    } cases[] = {
        {"idle: a tick", 0.030, false, tick},
        {"busy with quick frames: still a tick", 0.001, true, tick},
        {"busy: nine times the drawing", 0.010, true, 0.090},
        {"busy with slow frames: a quarter of a second at most", 0.050, true, 0.250},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(kiv_gui_frame_interval(tick, c.drawing, c.busy), c.interval, 1e-9) << c.name;
    // Woken every millisecond for a second by a busy client, frames of 10 ms
    // leave it about nine tenths of the time.
    f64 last = -1, drawn = 0;
    for (int ms = 0; ms < 1000; ms++) {
        const f64 now = ms / 1000.0;
        if (kiv_gui_frame_is_due(last, now, kiv_gui_frame_interval(tick, 0.010, true))) {
            last = now;
            drawn += 0.010;
        }
    }
    EXPECT_GE(drawn, 0.08);
    EXPECT_LE(drawn, 0.16);
}

// A frame that takes most of the tick, or more, leaves the clients twice its
// drawing time; a quick one leaves the tick as it is. While a client is busy
// (a get, an import) it leaves them eight times its drawing time, up to a
// quarter of a second, so that the window draws a few times a second still.
TEST(Gui_Frame_Pacing, SlowDrawingLeavesTheClientsTwiceItsTime) {
    struct Case {
        const char *name;
        bool busy;
        f64 deadline, start, end, expected;
    } cases[] = {
        {"a quick frame keeps the tick's deadline", false, 1.016, 1.0, 1.003, 1.016},
        {"a skipped frame keeps it", false, 1.016, 1.0, 1.0, 1.016},
        {"a frame past the deadline gives twice its time", false, 1.016, 1.0, 1.030, 1.090},
        {"one that leaves less than twice its time gives that", false, 1.016, 1.0, 1.008, 1.024},
        {"a millisecond at least", false, 1.0, 1.0, 1.0002, 1.0012},
        {"busy: a quick frame gives eight times its time", true, 1.016, 1.0, 1.003, 1.027},
        {"busy: a skipped frame keeps the tick's deadline", true, 1.016, 1.0, 1.0, 1.016},
        {"busy: a slow frame gives eight times its time", true, 1.016, 1.0, 1.030, 1.270},
        {"busy: never more than a quarter of a second", true, 1.016, 1.0, 1.100, 1.350},
        {"busy: a millisecond at least", true, 1.0, 1.0, 1.0001, 1.0011},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(kiv_gui_clients_deadline(c.deadline, c.start, c.end, c.busy), c.expected, 1e-9) << c.name;
}

// Busy is long work under way: a get, a shelve, a reconcile or an import;
// a connected client waiting for nothing, or an importer window left open
// after its import, is not.
TEST(Gui_Frame_Pacing, BusyClientsAreThoseInTheMiddleOfLongWork) {
    Kiv_Connection connection;
    Kiv_Import_Git import;
    struct Case {
        const char *name;
        Kiv_Client_State ws_state;
        Kiv_Changelist_Get_State get;
        bool shelving;
        bool importer;
        Kiv_Import_Git_State import_state;
        bool busy;
    } cases[] = {
        {"idle", Kiv_Client_State::IDLE, Kiv_Changelist_Get_State::NONE, false, false, {}, false},
        {"reconciling", Kiv_Client_State::RECONCILING, Kiv_Changelist_Get_State::NONE, false, false, {}, true},
        {"getting", Kiv_Client_State::GETTING, Kiv_Changelist_Get_State::COPYING, false, false, {}, true},
        {"a get still downloading", Kiv_Client_State::IDLE, Kiv_Changelist_Get_State::COPYING, false, false, {}, true},
        {"a shelve under way", Kiv_Client_State::IDLE, Kiv_Changelist_Get_State::NONE, true, false, {}, true},
        {"importing commits", Kiv_Client_State::IDLE, Kiv_Changelist_Get_State::NONE, false, true,
         Kiv_Import_Git_State::IMPORTING_COMMITS, true},
        {"importing tags", Kiv_Client_State::IDLE, Kiv_Changelist_Get_State::NONE, false, true,
         Kiv_Import_Git_State::IMPORTING_TAGS, true},
        {"an import that ended", Kiv_Client_State::IDLE, Kiv_Changelist_Get_State::NONE, false, true,
         Kiv_Import_Git_State::OK, false},
        {"an importer not started", Kiv_Client_State::IDLE, Kiv_Changelist_Get_State::NONE, false, true,
         Kiv_Import_Git_State::NONE, false},
    };
    for (const Case &c : cases) {
        Kiv_Client client;
        client.connection = &connection;
        client.ws.state = c.ws_state;
        client.get.state = c.get;
        if (c.shelving) client.shelves_in_progress.emplace_back();
        import.state = c.import_state;
        client.import = c.importer ? &import : nullptr;
        EXPECT_EQ(kiv_gui_client_is_busy(&client), c.busy) << c.name;
        client.connection = nullptr;
        client.import = nullptr;
    }
}

}  // namespace
