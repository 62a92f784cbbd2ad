#include "Base/Base.h"
#include "Platform/Platform_Exit.h"
#include "Platform/Platform_Memory.h"
#include "Platform/Platform_Save_Writer.h"
#include "Platform/Platform_Signals.h"
#include "Platform/Platform_Sleep.h"
#include "Platform/Platform_Watcher.h"
#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "cli/Kiv_Cli.h"
#include "gui/Kiv_Gui.h"
#include "gui/admin/Kiv_Gui_Admin.h"
#include "gui/views/Kiv_Gui_Views.h"
#include "server/Kiv_Server.h"
#include "util/Kiv_Crash.h"
#include "util/Kiv_Debug.h"
#include "util/Kiv_Log.h"

// The update of the run mode, once per tick.
static Kiv_Role_Update_Result update_by_mode(f32 delta_time) {
    switch (app->mode) {
        case Kiv_App_Mode::CLI: return kiv_cli_update(delta_time);
        case Kiv_App_Mode::SERVER: {
            Kiv_Server_Update_Result r = kiv_server_update(app->server, delta_time);
            return Kiv_Role_Update_Result{r.seconds, 0, r.quit, r.wake_at};
        }
        case Kiv_App_Mode::GUI: return kiv_gui_update(delta_time);
    }
    return Kiv_Role_Update_Result{};
}

static void kiv_update() { kiv_run_loop(&update_by_mode); }

int main(int argc, char **argv) {
    kiv_crash_install();
    kiv_debug_init();
    ignore_broken_pipe_signal();
    platform_reduce_timer_slack();
    platform_widen_heaps_in_large_steps();

    Array<std::string_view> args;
    for (int i = 0; i < argc; i++) args.emplace_back(argv[i]);

    context.log_verbose = true;

    app = new Kiv_App{};
    kiv_app_init(app, KIV_VERSION);

    bool should_exit = kiv_cli_handle_command(args);
    if (!should_exit && kiv_cli_gui_start.wanted) {
        const Kiv_Cli_Gui_Start &g = kiv_cli_gui_start;
        kiv_gui_views_install();
        kiv_gui_admin_install();
        kiv_gui_init(g.folder, Kiv_Connection_Def{"", g.host, g.port, g.email}, g.connect);
    }
    // A command's saves of one pass are flushed together by a thread of their
    // own; what it sends after them waits for them (kiv_cli_leave drains it).
    if (!should_exit && app->mode == Kiv_App_Mode::CLI && !save_writer_start())
        log_warn("Failed to start the thread that flushes saves: each save waits for its own flush");
    if (!should_exit) kiv_update();
    kiv_cli_leave(app, true);
    // An error on the command line, or output that could not be written,
    // fails the run whoever printed it.
    int exit_code = app->exit_code;
    if (exit_code == 0 && (kiv_cli_logger_printed_error() || standard_output_failed())) exit_code = 1;
    // A command's answer is complete: the freeing of its memory, watches and
    // replaced files need not hold up whoever waits for it.
    if (app->mode == Kiv_App_Mode::CLI) {
        Array<int> carried = watcher_open_instances();
        for (int fd : save_writer_take_replaced_files()) carried.push_back(fd);
        exit_hand_teardown_to_helper(carried);
    }
    return exit_code;
}
