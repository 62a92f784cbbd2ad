// convert: turns the binary databases of a server or a workspace into Dv text
// files beside them, for people to read. Needs no workspace and no connection.
#include <algorithm>

#include "Base/Base.h"
#include "app/Kiv_App.h"
#include "cli/Kiv_Cli.h"
#include "protocol/Kiv_Admin_Log_File.h"
#include "repo/Kiv_Changelist.h"
#include "repo/Kiv_Lock.h"
#include "repo/Kiv_Merge.h"
#include "workspace/Kiv_Conflict.h"
#include "workspace/Kiv_Workspace_File.h"

namespace {

// Tells a file that is not a Dv binary of its kind from one that is.
template <class T> bool read_database(const Kiv_Dv_File &file, T *value) {
    if (!file.read || file.format != Dv_Format::BINARY || file.data_version == 0) return false;
    s64 offset = file.offset;
    auto read_whole = [&](auto *v) {
        return read_binary(Dv_In(file.bytes), &offset, v) && offset == (s64)file.bytes.size();
    };
    if constexpr (std::tuple_size_v < typename Dv_Upgrades<T>::list >> 0) {
        // A layout that changed: older versions go through their converters.
        Dv_Load_Result r = dv_read_any_version(file.data_version, value, read_whole);
        return r == Dv_Load_Result::LOADED || r == Dv_Load_Result::UPGRADED;
    } else {
        // Arrays whose layout never changed: any version up to the current one.
        if (file.data_version > CURRENT_DATA_VERSION) return false;
        return read_whole(value);
    }
}

// The exports list their entries by ascending asset id, whatever the stored
// order; equal ids keep it.
template <class E> void order_array_with_asset_id(Array<E> *entries) {
    std::stable_sort(entries->begin(), entries->end(), [](const E &a, const E &b) { return a.asset_id < b.asset_id; });
}

template <class T> bool simple_convert(std::string_view path, std::string_view output_path,
                                       std::string_view top_level_name, void (*sort)(T *) = nullptr) {
    T value{};
    if (!read_database(kiv_read_dv(path), &value)) return false;
    if (sort) sort(&value);
    std::string text;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    write_text(text, value, top_level_name, 0);
    return save_file_atomic(output_path, text);
}

// The open creates an admin log where there is none, and that empty log is
// converted. A file that is there must be a whole admin log.
bool convert_admin_log(std::string_view path, std::string_view output_path) {
    File_Info info;
    bool existed = get_file_info(path, &info);
    // An empty file would be given an empty log by the open.
    if (existed && (!info.is_regular || info.size == 0)) return false;
    size_t separator = path.find_last_of('/');
    std::string folder =
        separator == std::string_view::npos ? std::string() : std::string(path.substr(0, separator + 1));
    Kiv_Admin_Log log;
    if (!kiv_admin_log_open(&log, folder)) return false;
    if (!existed && !get_file_info(path, &info)) {
        kiv_admin_log_close(&log);
        return false;
    }
    // A file cut short of its index or its actions is not an admin log.
    bool whole = info.size >= kiv_admin_log_get_file_position_end_actions(&log, 0) &&
                 kiv_admin_log_load_action_bytes(&log) &&
                 kiv_admin_log_create_actions_from_bytes(&log).size() == log.index.size();
    bool ok = whole && kiv_admin_log_export(&log, output_path);
    kiv_admin_log_close(&log);
    return ok;
}

}  // namespace

Kiv_Cli_Result kiv_cli_handle_convert(const Kiv_Cli_Params &params) {
    // The global option (the dispatcher read it) names no file; as the last
    // argument it has no value.
    Kiv_Cli_Params paths = params;
    (void)kiv_cli_get_param_trim(&paths, "-app_folder", "");
    if (!paths.empty() && paths.back() == "-app_folder") paths.pop_back();
    for (std::string_view path : paths) {
        if (path.empty()) {
            log_error("Converting % is not supported", path);
            app->exit_code = 1;
            continue;
        }
        size_t separator = path.find_last_of("/\\");
        std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
        std::string output = std::string(path) + ".txt";
        bool ok;
        if (name == "cl.db")
            ok = simple_convert<Kiv_Changelist_Db>(path, output, "cl_db");
        else if (name == "lock.db")
            ok = simple_convert<Kiv_Lock_Array>(path, output, "locks");
        else if (name == "merge.db")
            ok = simple_convert<Array<Kiv_Merge_Entry>>(path, output, "merges", &order_array_with_asset_id);
        else if (name == "conflict.db")
            ok = simple_convert<Array<Kiv_Conflict>>(path, output, "conflicts", &order_array_with_asset_id);
        else if (name == "ws_files.db")
            ok = simple_convert<Array<Kiv_Workspace_File_Db_Fs_Data>>(path, output, "entries",
                                                                      &order_array_with_asset_id);
        else if (name == "admin_log.db")
            ok = convert_admin_log(path, output);
        else {
            log_error("Converting % is not supported", path);
            app->exit_code = 1;
            continue;
        }
        if (ok) {
            log_info("Converted % => %", path, output);
        } else {
            log_error("Failed to convert %", path);
            app->exit_code = 1;
        }
    }
    return {};
}
