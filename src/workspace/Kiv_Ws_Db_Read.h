#pragma once
// Reading the branch databases of a workspace that are one block of
// fixed-size records after the binary header (conflict.db, merge.db). The
// record layout is the same in every data version; older files only need
// their header brought up to date, and files of no version (no header) are
// the bare count and records.
//
// Nothing local may be lost: a file that is there but does not read whole is
// reported and must be kept as it is, never taken for an empty database.
#include "Base/Log.h"
#include "Dv_Serialization/Dv_Serialization.h"
#include "workspace/Kiv_Workspace.h"

// The workspace's branch folder, where these files lie; empty while the
// workspace has no project and branch.
inline std::string_view kiv_ws_db_folder(const Kiv_Workspace *ws) {
    return ws->project_id != 0 && ws->branch_id != 0 ? std::string_view(ws->branch_path) : std::string_view();
}

enum class Kiv_Ws_Db_Read : u8 {
    MISSING,  // no file: an empty database
    LOADED,   // data version 9 or newer, not to be rewritten
    UPGRADE,  // data version 8 or older, 0 included: the caller rewrites it
    FAILED,   // there but unreadable or not whole records (logged): leave it alone
};

template <class Record>
Kiv_Ws_Db_Read kiv_ws_db_read(std::string_view path, Array<Record> *records, u32 *data_version) {
    records->clear();
    Kiv_Dv_File file = kiv_read_dv(path);
    *data_version = file.data_version;
    if (!file.read && file.missing) return Kiv_Ws_Db_Read::MISSING;
    bool whole = file.read;
    // A zero-byte file holds nothing to lose; any other file must be exactly
    // its records, or the next save would drop what it did not understand.
    if (whole && !file.bytes.empty()) {
        s64 offset = file.offset;
        whole = (file.data_version == 0 || file.format == Dv_Format::BINARY) &&
                read_binary(Dv_In(file.bytes), &offset, records) && offset == (s64)file.bytes.size();
    }
    if (!whole) {
        records->clear();
        log_error("Failed to load %, keeping the file as it is and not saving over it until it is repaired or removed",
                  path);
        return Kiv_Ws_Db_Read::FAILED;
    }
    return file.data_version < CURRENT_DATA_VERSION ? Kiv_Ws_Db_Read::UPGRADE : Kiv_Ws_Db_Read::LOADED;
}
