#include "Base/Base.h"
#include "app/Kiv_App.h"
#include "cli/Kiv_Cli.h"
#include "util/Kiv_Crash.h"
#include "util/Kiv_Debug.h"
#include "util/Kiv_Log.h"
#include "app/Kiv_Main_Loop.h"
#include "Platform/Platform_Signals.h"
#include "Platform/Platform_Sleep.h"

int main(int argc, char **argv) {
    kiv_crash_install();
    kiv_debug_init();
    ignore_broken_pipe_signal();
    platform_reduce_timer_slack();

    Array<std::string_view> args;
    for (int i = 0; i < argc; i++) args.emplace_back(argv[i]);

    context.log_verbose = true;

    app = new Kiv_App{};
    kiv_app_init(app, KIV_VERSION);

    bool should_exit = kiv_cli_handle_command(args);
    if (!should_exit) kiv_update();
    // An error on the command line, or output that could not be written,
    // fails the run whoever printed it.
    if (app->exit_code == 0 && (kiv_cli_logger_printed_error() || standard_output_failed())) return 1;
    return app->exit_code;
}
