#pragma once
// admin_log.db: the append-only log of administrative actions, kept whole in
// memory (an index of end offsets and the concatenated action bytes) with
// the file open for the life of the log.
//
// Layout (little-endian): "dvb", u32 data version, s64 count N, C u32 index
// slots (C the next multiple of 4096 above N; slot i the end of action i),
// then the actions back to back. Growing past C moves the actions up by
// 4 x 4096 bytes, behind a backup of the whole file ("<path>.bak"). An
// append writes the actions, then the index slots, then the count, so an
// interrupted one leaves the old log readable.
#include "protocol/Kiv_Admin_Log.h"

constexpr s64 KIV_ADMIN_LOG_INDEX_BLOCK = 4096;
constexpr s64 KIV_ADMIN_LOG_BUFFER_SIZE = 4096;

struct Kiv_Admin_Log {
    Array<u32> index;
    s64 capacity = 0;  // the file's number of index slots
    Array<u8> action_bytes;
    std::string file_path;
    File file;
    s64 file_position_index_count = 0;  // the header's length
};

// A new action stamped now; the caller fills the data of its type.
Kiv_Admin_Action kiv_admin_action(u32 user_id, Kiv_Admin_Action_Type type);

// Opens or creates folder + "admin_log.db" and reads it whole; a
// data-version-8 log is converted (into a new file that then replaces it).
bool kiv_admin_log_open(Kiv_Admin_Log *log, std::string_view folder);
// Appends the actions to the file and to memory; true also for none. On
// failure the memory is as before and the file still describes the old log.
bool kiv_admin_log_write(Kiv_Admin_Log *log, std::span<const Kiv_Admin_Action> actions);
bool kiv_admin_log_load_action_bytes(Kiv_Admin_Log *log);
// Decodes action_bytes from the start; stops at the first action that does
// not decode. The records belong to the caller.
Array<Kiv_Admin_Action> kiv_admin_log_create_actions_from_bytes(const Kiv_Admin_Log *log);
// The actions that read whole from the start, each ending where the index
// says it does, into actions (the caller's); their count. A log whose count
// falls short of the index lost the rest: cut, or changed.
s64 kiv_admin_log_read_whole_actions(const Kiv_Admin_Log *log, Array<Kiv_Admin_Action> *actions);
// The file offset just after the last action for a capacity (0 or less: the current one).
s64 kiv_admin_log_get_file_position_end_actions(const Kiv_Admin_Log *log, s64 capacity);
s64 kiv_admin_log_capacity(const Kiv_Admin_Log *log);
void kiv_admin_log_close(Kiv_Admin_Log *log);

// The log as a Dv text file: "dv = 9", the index (csv) and the decoded actions.
[[nodiscard]] bool kiv_admin_log_export(Kiv_Admin_Log *log, std::string_view path);
// A diagnostic: the index and the decoded actions, at DEBUG.
void kiv_admin_log_print(Kiv_Admin_Log *log);
