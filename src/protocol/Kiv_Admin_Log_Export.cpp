// Reading an admin log out: the Dv text export that convert writes and a
// debug print of the index and the decoded actions.
#include "Platform/Platform_File.h"
#include "protocol/Kiv_Admin_Log_File.h"

bool kiv_admin_log_export(Kiv_Admin_Log *log, std::string_view path) {
    std::string text;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    write_text(text, log->index, "index", 0, true);
    Array<Kiv_Admin_Action> actions = kiv_admin_log_create_actions_from_bytes(log);
    write_text(text, actions, "actions", 0);
    return save_file_atomic(path, text);
}
