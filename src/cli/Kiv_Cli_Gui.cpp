// The gui command: reads its options for the GUI, which the entry point then
// starts; the main loop runs the GUI's tick.
#include "Platform/Platform_File.h"
#include "cli/Kiv_Cli.h"

Kiv_Cli_Gui_Start kiv_cli_gui_start;

Kiv_Cli_Result kiv_cli_handle_gui(const Kiv_Cli_Params &params) {
    Kiv_Cli_Gui_Start start;
    start.wanted = true;
    Kiv_Cli_Param workspace = kiv_cli_get_param(params, "-workspace", "");
    if (!workspace.value.empty()) {
        std::string folder(workspace.value);
        // The GUI keeps workspaces by absolute path.
        if (folder[0] != '/') folder = get_current_directory() + "/" + folder;
        if (folder.back() != '/' && folder.back() != '\\') folder += '/';
        start.folder = folder;
        Kiv_Cli_Host_Param host = kiv_cli_get_host_param(params, "-host", "", "9000");
        start.host = host.host;
        start.port = host.port;
        start.email = kiv_cli_get_param(params, "-email", "").value;
    }
    start.connect = !kiv_cli_get_bool_param(params, "-offline", false).value;
    kiv_app_load_login_db(app);
    kiv_cli_gui_start = start;
    return {};
}
