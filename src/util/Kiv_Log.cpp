#include "util/Kiv_Log.h"

#include <algorithm>
#include <charconv>

#include "Platform/Platform_Time.h"
#include "Utf8/Utf8.h"

Array<File> open_log_files;
Array<Kiv_Log_Target> kiv_log_all_targets;

void kiv_log_add_target(Logger_Proc logger, void *logger_data) {
    for (const Kiv_Log_Target &t : kiv_log_all_targets)
        if (t.logger_data == logger_data) return;
    kiv_log_all_targets.push_back({logger, logger_data});
}

void kiv_log_remove_target(void *logger_data) {
    for (size_t i = 0; i < kiv_log_all_targets.size(); i++)
        if (kiv_log_all_targets[i].logger_data == logger_data) {
            kiv_log_all_targets.erase(kiv_log_all_targets.begin() + (ptrdiff_t)i);
            return;
        }
}

const std::string_view kiv_log_level_tags[4] = {"[DEBUG]", "[INFO ]", "[WARN ]", "[ERROR]"};

std::string_view kiv_log_level_display_name(Kiv_Log_Level level) {
    switch (level) {
        case Kiv_Log_Level::DEBUG: return "Debug";
        case Kiv_Log_Level::INFO: return "Info";
        case Kiv_Log_Level::WARN: return "Warning";
        case Kiv_Log_Level::ERROR: return "Error";
    }
    return "";
}

std::string_view enum_name(Kiv_Logger_Output output) {
    switch (output) {
        case Kiv_Logger_Output::NONE: return "NONE";
        case Kiv_Logger_Output::CONSOLE: return "CONSOLE";
        case Kiv_Logger_Output::MEMORY: return "MEMORY";
    }
    return {};
}

// Lines are built in reused buffers so that logging a line allocates
// nothing but the ring's copy.
static std::string console_buffer;
static std::string file_buffer;

void kiv_log_console_line(std::string_view line) {
    console_buffer.assign(line);
    console_buffer.push_back('\n');
    write_stdout(console_buffer);
}

static bool cli_error_printed = false;

void cli_logger(std::string_view line, Kiv_Log_Level level, void *) {
    if (level == Kiv_Log_Level::ERROR) cli_error_printed = true;
    kiv_log_console_line(line);
}

bool kiv_cli_logger_printed_error() { return cli_error_printed; }

static void append_digits(std::string &out, s64 value, int digits) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    for (int n = (int)(r.ptr - buf); n < digits; n++) out.push_back('0');
    out.append(buf, r.ptr);
}

static void append_time_stamp(std::string &out, Dideri_Time time) {
    Calendar_Time c = to_calendar(time, false);
    append_digits(out, c.year, 1);
    out.push_back('-');
    append_digits(out, c.month, 2);
    out.push_back('-');
    append_digits(out, c.day, 2);
    out.push_back('T');
    append_digits(out, c.hour, 2);
    out.push_back(':');
    append_digits(out, c.minute, 2);
    out.push_back(':');
    append_digits(out, c.second, 2);
    out.push_back('.');
    append_digits(out, c.millisecond, 3);
    out.push_back('Z');
}

std::string kiv_log_time_stamp(Dideri_Time time) {
    std::string out;
    append_time_stamp(out, time);
    return out;
}

s64 kiv_log_file_line(File file, Kiv_Log_Level level, std::string_view line) {
    u8 index = (u8)level;
    if (index > 3) index = 3;
    file_buffer.clear();
    append_time_stamp(file_buffer, current_time());
    file_buffer.push_back(' ');
    file_buffer.append(kiv_log_level_tags[index]);
    file_buffer.push_back(' ');
    file_buffer.append(line);
    file_buffer.push_back('\n');
    return file_write(file, file_buffer) ? (s64)file_buffer.size() : 0;
}

void kiv_log_free_entry(Kiv_Log_Entry *entry, Allocator *allocator) {
    if (entry->msg.empty()) return;
    release((void *)entry->msg.data(), allocator ? *allocator : Allocator{});
}

// The pid of the process that holds the folder's lock, as it wrote it into
// the lock file; 0 when unknown.
static s64 read_lock_holder(File lock) {
    char buf[32];
    if (!file_is_open(lock) || !file_seek(lock, 0)) return 0;
    s64 n = file_read(lock, buf, (s64)sizeof buf);
    if (n <= 0) return 0;
    s64 pid = 0;
    auto r = std::from_chars(buf, buf + n, pid);
    return r.ec == std::errc() && pid > 0 ? pid : 0;
}

// "log-<time stamp>.txt", the stamp's colons made dashes, as earlier logs
// are named; their names sort as their times do.
static std::string earlier_log_path(std::string_view folder) {
    std::string stamp = kiv_log_time_stamp(current_time());
    for (char &c : stamp)
        if (c == ':') c = '-';
    return std::string(folder) + "log-" + stamp + ".txt";
}

static bool is_earlier_log_name(std::string_view name) {
    return name.size() > 8 && name.starts_with("log-") && name.ends_with(".txt");
}

s64 kiv_log_remove_earlier_logs_beyond(std::string_view folder, const Kiv_Log_Bounds &bounds) {
    Array<Directory_Entry_Info> entries;
    if (!list_directory_with_info(folder, &entries)) return 0;
    std::erase_if(entries, [](const Directory_Entry_Info &e) {
        return !e.is_file || e.is_symlink || !is_earlier_log_name(e.name);
    });
    std::sort(entries.begin(), entries.end(),
              [](const Directory_Entry_Info &a, const Directory_Entry_Info &b) { return a.name > b.name; });
    // The newest that fit stay; from the first that does not, all older go.
    s64 kept = 0, kept_bytes = 0, removed = 0;
    bool keeping = true;
    for (const Directory_Entry_Info &e : entries) {
        keeping = keeping && (kept == 0 || (kept < bounds.kept_files && kept_bytes + e.size <= bounds.kept_bytes));
        if (keeping) {
            kept++;
            kept_bytes += e.size;
        } else if (delete_file(std::string(folder) + e.name)) {
            removed++;
        }
    }
    return removed;
}

void kiv_log_rotate_file(File *file, std::string_view folder, const Kiv_Log_Bounds &bounds, s64 *file_bytes) {
    *file_bytes = 0;  // a failure is tried again only after as much again
    std::string path = std::string(folder) + "log.txt";
    std::string earlier = earlier_log_path(folder);
    if (file_exists(earlier) || !move_file(path, earlier, false)) return;
    File fresh;
    if (!file_open(&fresh, path, File_Mode::READ_WRITE)) return;  // the lines go on after the renamed ones
    for (File &open : open_log_files)
        if (open.fd == file->fd) open = fresh;
    file_close(file);
    *file = fresh;
    (void)kiv_log_remove_earlier_logs_beyond(folder, bounds);  // what stays is the bound's
}

bool kiv_log_open_file_handles(File *file, File *lock_file, std::string_view root, const Kiv_Log_Bounds &bounds,
                               s64 *file_bytes) {
    if (file_is_open(*file)) {
        log_warn("Log file already exists, ignoring");
        return true;
    }
    std::string folder = std::string(root) + "logs/";
    make_directory_recursive(folder);
    std::string path = folder + "log.txt";

    // One process per folder: the lock is taken, and held for as long as
    // the log is open, before the earlier log is touched. The lock file
    // names its holder for the second instance's message.
    File lock;
    if (!file_open(&lock, folder + "log.lock", File_Mode::READ_WRITE) || !file_lock_exclusive(lock, false)) {
        s64 holder = read_lock_holder(lock);
        file_close(&lock);
        log_error("Failed to open file for logger %", path);
        if (holder > 0) log_error("The log folder % is in use by process %", folder, holder);
        return false;
    }
    // Written over the last holder's number and cut only when that was
    // longer: emptying the file first frees its block and waits on the
    // file system's journal, milliseconds of every start.
    std::string pid_text = sprint("%\n", get_process_id());
    s64 old_size = file_size(lock);
    if (file_seek(lock, 0) && file_write(lock, pid_text) && old_size > (s64)pid_text.size())
        file_truncate(lock, (s64)pid_text.size());

    File log;
    if (!file_open(&log, path, File_Mode::READ_WRITE)) {
        file_close(&lock);
        log_error("Failed to open file for logger %", path);
        return false;
    }

    // The earlier log is renamed to its backup rather than read and written
    // out again: a huge log then costs neither memory nor disk space. The
    // messages wait until the new file is in place, so that they reach it.
    Array<std::string> errors;
    s64 size = file_size(log);
    *file_bytes = 0;
    if (size > 0) {
        std::string backup = earlier_log_path(folder);
        if (move_file(path, backup, true)) {
            file_close(&log);
            if (!file_open(&log, path, File_Mode::READ_WRITE)) {
                file_close(&lock);
                log_error("Failed to open file for logger %", path);
                return false;
            }
        } else {
            errors.push_back(sprint("Failed to backup old log to %", backup));
            if (!file_seek(log, 0)) {
                errors.push_back("Failed to set position to the beginning of the log file in order to clear it");
            } else if (!file_truncate(log, 0)) {
                errors.push_back("Failed to clear log file");
                file_seek(log, size);  // new lines follow the old ones
                *file_bytes = size;
            }
        }
    }
    (void)kiv_log_remove_earlier_logs_beyond(folder, bounds);  // what stays is the bound's

    *file = log;
    *lock_file = lock;
    open_log_files.push_back(log);
    for (const std::string &e : errors) log_error("%", e);
    return true;
}

void kiv_log_close_file_handles(File *file, File *lock_file) {
    if (file_is_open(*file)) {
        for (size_t i = 0; i < open_log_files.size();) {
            if (open_log_files[i].fd == file->fd) {
                open_log_files[i] = open_log_files.back();
                open_log_files.pop_back();
            } else {
                i++;
            }
        }
        file_close(file);
    }
    file_close(lock_file);
}

bool kiv_log_repeat_due(Kiv_Log_Repeat *r, f64 now, s64 count, s64 *total, f64 *since) {
    r->counted += count;
    if (r->counted == 0 || now - r->last_written < r->period) return false;
    *total = r->counted;
    *since = now - r->last_written < 2 * r->period ? r->last_written : now;
    r->counted = 0;
    r->last_written = now;
    return true;
}

bool kiv_log_repeat_allows(Kiv_Log_Repeat *r, f64 now) {
    if (now - r->allowance_from >= r->period) {
        r->allowance_from = now;
        r->allowed = 0;
    }
    if (r->allowed >= r->allowed_per_period) return false;
    r->allowed += 1;
    return true;
}

bool kiv_has_control_characters(std::string_view text) {
    for (unsigned char c : text)
        if (kiv_is_control_byte(c)) return true;
    return false;
}

static void append_hex(std::string &out, u32 value, int digits) {
    const char *hex = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 15];
}

// A control byte as its escape: \n, \r, \t or \xhh.
static void append_control_byte(std::string &out, unsigned char ch) {
    if (ch == '\n')
        out += "\\n";
    else if (ch == '\r')
        out += "\\r";
    else if (ch == '\t')
        out += "\\t";
    else {
        out += "\\x";
        append_hex(out, ch, 2);
    }
}

std::string kiv_log_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char ch : text) {
        if (kiv_is_control_byte(ch))
            append_control_byte(out, ch);
        else
            out += (char)ch;
    }
    return out;
}

std::string kiv_record_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::string_view character = utf8_get_first_character_noalloc(text);
        text.remove_prefix(character.size());
        unsigned char first = (unsigned char)character[0];
        u32 code_point = utf8_to_unicode(character);
        if (character.size() == 1 && first == '\\')
            out += "\\\\";
        else if (character.size() == 1 && kiv_is_control_byte(first))
            append_control_byte(out, first);
        else if (character.size() == 1 && first >= 0x80) {
            out += "\\x";  // a byte that begins no character
            append_hex(out, first, 2);
        } else if ((code_point >= 0x80 && code_point <= 0x9f) || code_point == 0x2028 || code_point == 0x2029) {
            out += "\\u";
            append_hex(out, code_point, 4);
        } else
            out += character;
    }
    return out;
}
