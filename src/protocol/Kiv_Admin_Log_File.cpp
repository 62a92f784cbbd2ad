// Sections: open - reading - growing - appending.
#include "protocol/Kiv_Admin_Log_File.h"

#include <cstring>

#include "users/Kiv_Server_Files.h"
#include "util/Kiv_Utils.h"

Kiv_Admin_Action kiv_admin_action(u32 user_id, Kiv_Admin_Action_Type type) {
    Kiv_Admin_Action action;
    action.time = current_time();
    action.user_id = user_id;
    action.type = type;
    return action;
}

static s64 capacity_for(s64 count) { return (count / KIV_ADMIN_LOG_INDEX_BLOCK + 1) * KIV_ADMIN_LOG_INDEX_BLOCK; }

s64 kiv_admin_log_capacity(const Kiv_Admin_Log *log) { return log->capacity; }

static void set_capacity(Kiv_Admin_Log *log, s64 capacity) {
    log->capacity = capacity;
    log->index.reserve((size_t)capacity);
}

static s64 actions_start(const Kiv_Admin_Log *log, s64 capacity) {
    return log->file_position_index_count + 8 + 4 * capacity;
}

s64 kiv_admin_log_get_file_position_end_actions(const Kiv_Admin_Log *log, s64 capacity) {
    if (capacity <= 0) capacity = kiv_admin_log_capacity(log);
    return actions_start(log, capacity) + (log->index.empty() ? 0 : (s64)log->index.back());
}

// ---- Open -----------------------------------------------------------------------

// Reads N and the N index entries behind the header.
static bool read_index(Kiv_Admin_Log *log, const u8 *head, s64 head_size, s64 file_length) {
    s64 h = log->file_position_index_count;
    if (h + 8 > 40) {
        log_error("Couldn't load admin log, failed to deserialize index count");
        return false;
    }
    s64 count = 0;
    if (h < head_size) memcpy(&count, head + h, (size_t)std::min<s64>(8, head_size - h));
    // A count whose index cannot lie in the file is refused before anything is allocated.
    if (count < 0 || count > (file_length - h - 8) / 4) {
        log_error("Couldn't load admin log, failed to deserialize index");
        return false;
    }
    if (!file_seek(log->file, h)) {
        log_error("Couldn't load admin log, failed to set file position to read index");
        return false;
    }
    std::string bytes((size_t)(8 + 4 * count), '\0');
    s64 got = 0;
    while (got < (s64)bytes.size()) {
        s64 n = file_read(log->file, bytes.data() + got, (s64)bytes.size() - got);
        if (n <= 0) break;
        got += n;
    }
    if (got != (s64)bytes.size()) {
        log_error("Couldn't load admin log, failed to read index");
        return false;
    }
    log->index.clear();
    s64 offset = 0;
    if (!read_binary(Dv_In(bytes), &offset, &log->index)) {
        log_error("Couldn't load admin log, failed to deserialize index");
        return false;
    }
    set_capacity(log, capacity_for(count));
    return true;
}

static bool write_empty_log(File file) {
    std::string block((size_t)(DV_BINARY_HEADER_SIZE + 8 + 4 * KIV_ADMIN_LOG_INDEX_BLOCK), '\0');
    s64 offset = 0;
    write_dv(Dv_Out(block), &offset, CURRENT_DATA_VERSION, Dv_Format::BINARY);
    if (!file_seek(file, 0) || !file_write(file, block) || !file_sync(file)) {
        log_error("Couldn't initialize admin log, failed to write default index");
        return false;
    }
    return true;
}

static bool open_file(Kiv_Admin_Log *log, const std::string &path) {
    if (!file_open(&log->file, path, File_Mode::READ_WRITE)) {
        log_debug("Couldn't load admin log, failed to open '%'", path);
        return false;
    }
    log->file_path = path;
    return true;
}

// A version-8 log is converted into a new file beside it, which then takes
// its place: the old one stays whole until the new one is complete.
static bool convert_dv8(Kiv_Admin_Log *log) {
    Kiv_Admin_Log old;
    old.file = log->file;
    old.file_position_index_count = log->file_position_index_count;
    old.index = log->index;
    old.capacity = log->capacity;
    log->file = File{};
    bool loaded = kiv_admin_log_load_action_bytes(&old);
    file_close(&old.file);
    Array<Kiv_Admin_Action__dv8> old_actions;
    if (!loaded ||
        !kiv_admin_log_create_actions_from_bytes(
            std::string_view((const char *)old.action_bytes.data(), old.action_bytes.size()), &old_actions)) {
        log_error("Couldn't load admin log, failed to load action bytes");
        return false;
    }
    Array<Kiv_Admin_Action> actions;
    for (Kiv_Admin_Action__dv8 &o : old_actions) {
        Kiv_Admin_Action a;
        if (kiv_admin_action_from_dv8(o, &a)) actions.push_back(std::move(a));
    }
    std::string path = log->file_path;
    std::string upgrade_path = path + ".upgrade";
    delete_file(upgrade_path);
    Kiv_Admin_Log fresh;
    if (!open_file(&fresh, upgrade_path)) {
        log_debug("Couldn't open admin log to convert on upgrade, failed to open '%'", upgrade_path);
        return false;
    }
    bool ok = write_empty_log(fresh.file);
    fresh.file_position_index_count = DV_BINARY_HEADER_SIZE;
    set_capacity(&fresh, capacity_for(0));
    ok = ok && kiv_admin_log_write(&fresh, actions);
    for (Kiv_Admin_Action &a : actions) dv_free(&a);
    file_close(&fresh.file);
    if (!ok || !move_file(upgrade_path, path, true)) {
        log_error("Couldn't convert admin log %, it stays as it was", path);
        delete_file(upgrade_path);
        return false;
    }
    kiv_log_file_upgrade(path, 8);
    log->index = std::move(fresh.index);
    set_capacity(log, fresh.capacity);
    log->action_bytes.clear();
    return open_file(log, path);
}

bool kiv_admin_log_open(Kiv_Admin_Log *log, std::string_view folder) {
    std::string path = std::string(folder) + std::string(KIV_ADMIN_LOG_FILE);
    if (!open_file(log, path)) return false;
    u8 head[40] = {};
    s64 head_size = file_read(log->file, head, sizeof head);
    if (head_size < 0) {
        log_error("Couldn't load admin log, failed to read");
        file_close(&log->file);
        return false;
    }
    if (head_size == 0) {
        if (!write_empty_log(log->file)) {
            file_close(&log->file);
            return false;
        }
        log->file_position_index_count = DV_BINARY_HEADER_SIZE;
        log->index.clear();
        set_capacity(log, KIV_ADMIN_LOG_INDEX_BLOCK);
    } else {
        s64 offset = 0;
        Dv_Header header = read_dv(std::string_view((const char *)head, (size_t)head_size), &offset);
        if (header.format != Dv_Format::BINARY || header.data_version < 8) {
            log_error("Couldn't load admin log, % is not an admin log", path);
            file_close(&log->file);
            return false;
        }
        log->file_position_index_count = offset;
        if (!read_index(log, head, head_size, file_size(log->file))) {
            file_close(&log->file);
            return false;
        }
        if (header.data_version == 8 && !convert_dv8(log)) {
            file_close(&log->file);
            return false;
        }
    }
    (void)kiv_admin_log_load_action_bytes(log);  // logged; the log still takes appends
    return true;
}

// ---- Reading --------------------------------------------------------------------

bool kiv_admin_log_load_action_bytes(Kiv_Admin_Log *log) {
    if (!log->action_bytes.empty()) return true;
    s64 total = log->index.empty() ? 0 : (s64)log->index.back();
    log->action_bytes.reserve((size_t)(total + 2048));
    s64 start = actions_start(log, kiv_admin_log_capacity(log));
    if (!file_seek(log->file, start)) {
        log_error("Couldn't read admin log, failed to set position % to read actions", start);
        return false;
    }
    u8 buffer[KIV_ADMIN_LOG_BUFFER_SIZE];
    s64 done = 0;
    while (done < total) {
        s64 want = std::min<s64>(KIV_ADMIN_LOG_BUFFER_SIZE, total - done);
        s64 got = file_read(log->file, buffer, want);
        if (got != want) {
            log_error("Couldn't read admin log action bytes (wanted to read %, read %). Discarding the % already read",
                      want, got < 0 ? 0 : got, kiv_size_tprint(done));
            log->action_bytes.clear();
            return false;
        }
        log->action_bytes.insert(log->action_bytes.end(), buffer, buffer + got);
        done += got;
    }
    return true;
}

Array<Kiv_Admin_Action> kiv_admin_log_create_actions_from_bytes(const Kiv_Admin_Log *log) {
    Array<Kiv_Admin_Action> actions;
    actions.reserve(log->index.size());
    std::string_view bytes((const char *)log->action_bytes.data(), log->action_bytes.size());
    s64 offset = 0;
    while (offset < (s64)bytes.size()) {
        Kiv_Admin_Action a;
        if (!read_binary(Dv_In(bytes), &offset, &a)) {
            log_error("Admin log action at byte % does not decode, % actions read", offset, actions.size());
            dv_free(&a);
            break;
        }
        actions.push_back(std::move(a));
    }
    return actions;
}

s64 kiv_admin_log_read_whole_actions(const Kiv_Admin_Log *log, Array<Kiv_Admin_Action> *actions) {
    std::string_view bytes((const char *)log->action_bytes.data(), log->action_bytes.size());
    actions->reserve(log->index.size());
    s64 offset = 0;
    for (u32 end : log->index) {
        Kiv_Admin_Action a;
        if ((s64)end > (s64)bytes.size() || !read_binary(Dv_In(bytes.substr(0, end)), &offset, &a) ||
            offset != (s64)end) {
            dv_free(&a);
            break;
        }
        actions->push_back(std::move(a));
    }
    return (s64)actions->size();
}

// ---- Growing --------------------------------------------------------------------

static bool copy_file_contents(File from, File to, s64 length, u8 *buffer, bool *read_failed) {
    if (!file_seek(from, 0) || !file_seek(to, 0)) return false;
    for (s64 done = 0; done < length;) {
        s64 want = std::min<s64>(KIV_ADMIN_LOG_BUFFER_SIZE, length - done);
        if (file_read(from, buffer, want) != want) {
            *read_failed = true;
            return false;
        }
        if (!file_write(to, buffer, want)) return false;
        done += want;
    }
    return true;
}

static bool grow(Kiv_Admin_Log *log, s64 new_capacity, u8 *buffer) {
    std::string backup_path = log->file_path + ".bak";
    log_info("Admin log needs to grow, creating backup '%' to have a fallback in case of failure", backup_path);
    File backup;
    if (!file_open(&backup, backup_path, File_Mode::WRITE)) {
        log_error("Failed to create admin log backup, couldn't open '%'", backup_path);
        return false;
    }
    s64 length = file_size(log->file);
    if (length < 0) {
        log_error("Failed to create admin log backup, couldn't get the admin log's length");
        file_close(&backup);
        return false;
    }
    if (!file_seek(log->file, 0)) {
        log_error("Failed to create admin log backup, couldn't set position at the start");
        file_close(&backup);
        return false;
    }
    for (s64 done = 0; done < length;) {
        s64 want = std::min<s64>(KIV_ADMIN_LOG_BUFFER_SIZE, length - done);
        if (file_read(log->file, buffer, want) != want) {
            log_error("Failed to create admin log backup, couldn't read from admin log");
            file_close(&backup);
            return false;
        }
        if (!file_write(backup, buffer, want)) {
            log_error("Failed to create admin log backup, couldn't write to admin log backup");
            file_close(&backup);
            return false;
        }
        done += want;
    }
    // The backup must be on the disk before the log is changed in place.
    file_sync(backup);

    s64 old_capacity = kiv_admin_log_capacity(log);
    s64 old_start = actions_start(log, old_capacity);
    s64 shift = 4 * (new_capacity - old_capacity);
    s64 end = kiv_admin_log_get_file_position_end_actions(log, old_capacity);
    s64 copied = 0;
    bool ok = true;
    for (s64 chunk_end = end; ok && chunk_end > old_start;) {
        s64 size = std::min<s64>(KIV_ADMIN_LOG_BUFFER_SIZE, chunk_end - old_start);
        s64 from = chunk_end - size;
        if (!file_seek(log->file, from)) {
            log_error("Failed to set position % to copy actions (managed to copy % bytes)", from, copied);
            ok = false;
            break;
        }
        s64 got = file_read(log->file, buffer, size);
        if (got != size) {
            log_error("Failed to read actions (expected to read % bytes and only read %; managed to copy % bytes)",
                      size, got < 0 ? 0 : got, copied);
            ok = false;
            break;
        }
        if (!file_seek(log->file, from + shift)) {
            log_error("Failed to set position % to copy actions (managed to copy % bytes)", from + shift, copied);
            ok = false;
            break;
        }
        if (!file_write(log->file, buffer, size)) {
            log_error("Failed to write actions (managed to copy % bytes)", copied);
            ok = false;
            break;
        }
        copied += size;
        chunk_end = from;
    }
    if (!ok) {
        log_info("Failed to grow admin log, trying to revert to the backup '%'", backup_path);
        File reader;
        bool read_failed = false;
        bool restored = file_open(&reader, backup_path, File_Mode::READ) &&
                        copy_file_contents(reader, log->file, length, buffer, &read_failed);
        file_close(&reader);
        if (!restored) {
            if (read_failed)
                log_error(
                    "Couldn't read from admin log backup. This implies that your admin log may be corrupted, please "
                    "shutdown Kiv and try to manually copy the '%' to '%'",
                    backup_path, log->file_path);
            else
                log_error(
                    "Couldn't write to admin log. This implies that your admin log may be corrupted, please shutdown "
                    "Kiv and try to manually copy the '%' to '%'",
                    backup_path, log->file_path);
        }
        file_close(&backup);
        return false;
    }
    set_capacity(log, new_capacity);
    log_info("Succeeded growing admin log");
    file_close(&backup);
    return true;
}

// ---- Appending ------------------------------------------------------------------

bool kiv_admin_log_write(Kiv_Admin_Log *log, std::span<const Kiv_Admin_Action> actions) {
    if (actions.empty()) return true;
    if (!file_is_open(log->file)) return false;
    s64 n = (s64)actions.size();
    s64 count = (s64)log->index.size();
    s64 required = capacity_for(count + n);
    u8 buffer[KIV_ADMIN_LOG_BUFFER_SIZE];
    if (required > kiv_admin_log_capacity(log) && !grow(log, required, buffer)) return false;

    size_t old_bytes = log->action_bytes.size();
    s64 capacity = kiv_admin_log_capacity(log);
    s64 start = actions_start(log, capacity);
    s64 position = kiv_admin_log_get_file_position_end_actions(log, capacity);
    bool ok = true;
    if (!file_seek(log->file, position)) {
        log_error("Failed to write to admin log, couldn't set file position to % for action", position);
        return false;
    }
    log->action_bytes.reserve(old_bytes + 64 * (size_t)n);
    for (const Kiv_Admin_Action &a : actions) {
        s64 offset = 0;
        if (!write_binary(Dv_Out(buffer, (s64)sizeof buffer), &offset, a)) {
            log_error("Failed to write to admin log, couldn't serialize action % into binary", tprint("%", a));
            ok = false;
            break;
        }
        if (!file_write(log->file, buffer, offset)) {
            log_error("Failed to write to admin log, couldn't write action %", tprint("%", a));
            ok = false;
            break;
        }
        log->action_bytes.insert(log->action_bytes.end(), buffer, buffer + offset);
        position += offset;
        log->index.push_back((u32)(position - start));
    }
    if (ok) {
        s64 slot = log->file_position_index_count + 8 + 4 * count;
        s64 new_count = count + n;
        if (!file_seek(log->file, slot)) {
            log_error("Failed to write to admin log, couldn't set position % for index", slot);
            ok = false;
        } else if (!file_write(log->file, log->index.data() + count, 4 * n)) {
            log_error("Failed to write to admin log, couldn't write action end to index");
            ok = false;
        } else if (!file_seek(log->file, log->file_position_index_count)) {
            log_error("Failed to write to admin log, couldn't set position % to update index count to %",
                      log->file_position_index_count, new_count);
            ok = false;
        } else if (!file_write(log->file, &new_count, 8)) {
            log_error("Failed to write to admin log, couldn't update index count to %", new_count);
            ok = false;
        }
    }
    if (!ok) {
        log->index.resize((size_t)count);
        log->action_bytes.resize(old_bytes);
    }
    file_sync(log->file);
    return ok;
}

void kiv_admin_log_close(Kiv_Admin_Log *log) {
    log_debug("Closing Admin Log");
    file_close(&log->file);
}
