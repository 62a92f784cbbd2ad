#pragma once
// What the repository databases share: the role they run in, the tick clock
// that idle times are measured on, and reading a text Dv file's one property.
//
// Every repository file is saved atomically (a temporary file, fsync, rename)
// and every save reports whether it happened: a caller that answers a peer
// must never answer "done" for a file that is not on the disk.
#include "Base/Base.h"
#include "Dv_Serialization/Dv_Serialization.h"

// Whether this process is the server (the repository code acts on it in a
// few places: upgrades, sync states, cached revision folders). The
// application sets it when it picks its run mode.
void kiv_repo_set_server_role(bool is_server);
bool kiv_repo_is_server();
// The start of the current tick, in seconds since the program started, set
// by the main loop once per tick (until then the clock itself).
void kiv_repo_set_tick_time(f64 tick_start);
f64 kiv_repo_tick_time();

// Reads the top-level property of a text Dv file that kiv_read_dv read.
// Nothing but blank lines may follow it, and an empty file, which no save
// writes, reads as nothing.
template <class T> bool kiv_repo_read_text(const Kiv_Dv_File &file, T *value) {
    if (file.bytes.empty()) return false;
    s64 offset = file.offset;
    return read_text(std::string_view(file.bytes), &offset, value, 0) && dv_text_rest_is_blank(file.bytes, offset);
}

// Whether a text file of this data version holds exactly what saving the
// value read from it writes. The reader leaves members and elements it does
// not find at their values, so a file cut at a line's end, or one whose
// number was cut short, reads without a word: only the bytes tell.
template <class T>
bool kiv_repo_text_is_whole(const Kiv_Dv_File &file, const T &value, std::string_view property_name) {
    return file.data_version != CURRENT_DATA_VERSION || kiv_dv_text_bytes(value, property_name) == file.bytes;
}

// The same for a binary file whose bytes (header included) were decoded:
// what lies past the value, or a value cut short that still decodes, is
// not what was saved.
template <class T> bool kiv_repo_binary_is_whole(u32 data_version, std::string_view bytes, const T &value) {
    return data_version != CURRENT_DATA_VERSION || kiv_dv_binary_bytes(value) == bytes;
}

// Saves value atomically in the text form under its top-level property name,
// or in the binary form; a failure is logged for the caller ("Failed to
// save <path>") and returned.
template <class T> [[nodiscard]] bool kiv_repo_save_text(std::string_view path, const T &value, std::string_view name) {
    if (kiv_write_dv(path, value, name)) return true;
    log_error("Failed to save %", path);
    return false;
}
template <class T> [[nodiscard]] bool kiv_repo_save_binary(std::string_view path, const T &value) {
    if (kiv_write_dv_binary(path, value)) return true;
    log_error("Failed to save %", path);
    return false;
}

// The same through the layout of the file's data version, upgrading older
// ones. A version above the current one is read with the current layout: the
// server refuses such folders before it loads anything.
template <class T> Dv_Load_Result kiv_repo_read_text_any_version(const Kiv_Dv_File &file, T *value) {
    u32 version = file.data_version > CURRENT_DATA_VERSION ? CURRENT_DATA_VERSION : file.data_version;
    return dv_read_any_version(version, value, [&](auto *v) { return kiv_repo_read_text(file, v); });
}

// Whether every record's id stands at its position (id N at N-1). A file
// whose ids do not would make requests act on the wrong record; it is
// refused whole. what names the record in the log line ("Project").
template <class Data>
bool kiv_repo_ids_match_positions(const Array<Data> &records, std::string_view what, std::string_view path) {
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].id != (u32)(i + 1)) {
            log_error("% id % at position % of % does not match its position", what, records[i].id, i + 1, path);
            return false;
        }
    }
    return true;
}
