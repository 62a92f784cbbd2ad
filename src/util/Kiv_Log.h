#pragma once
// The roles' loggers. Each role (the server, the GUI, every client) has a
// Kiv_Logger_Data record: its output (nothing, the console or a ring of
// recent lines for the GUI's log panel) with a filter level, and, when one is
// open, its log file, which gets every line whatever the filter.
#include <new>

#include "Base/Log.h"
#include "Circular_Buffer/Circular_Buffer.h"
#include "Platform/Platform_File.h"

// Line feeds, NUL, terminal escapes: what may forge a log line or steer a terminal.
inline bool kiv_is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool kiv_has_control_characters(std::string_view text);
// A text safe for one log line: every control byte is written as an escape (\n, \x1b).
std::string kiv_log_escape(std::string_view text);
// A text as one field of a line that a script splits into records, which
// reads back exactly: the backslash is written "\\", line feeds, carriage
// returns and tabs "\n", "\r", "\t", other control bytes and bytes that
// begin no UTF-8 character "\xhh", and the control and line-breaking
// characters above ASCII (U+0080 to U+009F, U+2028, U+2029) "\uhhhh".
std::string kiv_record_escape(std::string_view text);

// "[conn:<id>] message", or the message alone for id 0 (work of no
// connection, such as start-up or the client's own). The values are often
// a peer's, so each is escaped; the format's own line breaks stay.
template <class... A>
void kiv_log_conn(u64 connection_id, Kiv_Log_Level level, std::string_view format, const A &...args) {
    std::string_view message = tprint(format, kiv_log_escape(tprint("%", args))...);
    if (connection_id != 0)
        kiv_log(level, "[conn:%] %", connection_id, message);
    else
        kiv_log(level, "%", message);
}

// A line that a flood would repeat every tick: the first goes out at once,
// the next ones are counted and go out as one line at most once a period.
// Lines that are worth telling one by one at a small rate ask leave first:
// past the period's allowance they are only counted.
struct Kiv_Log_Repeat {
    f64 period = 60.0;
    f64 last_written = -1e300;  // clock seconds of the last line
    s64 counted = 0;            // occurrences since then
    s64 allowed_per_period = 0;
    f64 allowance_from = -1e300;  // clock seconds the allowance's period started
    s64 allowed = 0;              // taken of the allowance in that period
};
// Adds count occurrences at now (count 0 only asks). True when a line is
// due: *total is what it is to tell, *since the clock seconds it covers
// from (now itself for the first line of a quiet period).
bool kiv_log_repeat_due(Kiv_Log_Repeat *repeat, f64 now, s64 count, s64 *total, f64 *since);
// True when one more may be told as it comes at now; false when the
// period's allowance is used up, and what it tells is to be counted.
bool kiv_log_repeat_allows(Kiv_Log_Repeat *repeat, f64 now);
inline void kiv_log_repeat_count(Kiv_Log_Repeat *repeat, s64 count) { repeat->counted += count; }

enum class Kiv_Logger_Output : u8 { NONE = 0, CONSOLE = 1, MEMORY = 2 };

std::string_view enum_name(Kiv_Logger_Output output);

// The line tags, indexed by level; every tag is 7 characters.
extern const std::string_view kiv_log_level_tags[4];
// "Debug", "Info", "Warning", "Error": the level as menus and the server's
// configuration show it; empty for a value past ERROR.
std::string_view kiv_log_level_display_name(Kiv_Log_Level level);

struct Kiv_Log_Entry {
    Kiv_Log_Level level = Kiv_Log_Level::DEBUG;
    std::string_view msg;  // owned by the ring, from the logger's string_allocator
};

constexpr s64 KIV_SERVER_LOG_CAPACITY = 0;  // the server never keeps a ring
constexpr s64 KIV_GUI_LOG_CAPACITY = 32;
constexpr s64 KIV_CLIENT_LOG_CAPACITY = 2048;

// How a role bounds its log folder: the earlier logs it keeps, the newest
// first, as long as both the count and their bytes stay within the bounds
// (the newest one always stays), and the size at which a running log is
// saved as an earlier one and started anew (0: never, the file holds the
// whole run).
struct Kiv_Log_Bounds {
    s64 kept_files = 0;
    s64 kept_bytes = 0;
    s64 rotate_at_bytes = 0;
};
// A workspace keeps one log per run: a bot's many runs a day must not fill
// its machine's disk.
constexpr Kiv_Log_Bounds KIV_CLIENT_LOG_BOUNDS = {100, 64ll << 20, 0};
// A server runs for months: its log starts anew at a size, and the earlier
// files hold what the last ones had.
constexpr Kiv_Log_Bounds KIV_SERVER_LOG_BOUNDS = {16, 1ll << 30, 64ll << 20};

template <s64 N> struct Kiv_Logger_Data {
    using Log_Memory_Buffer = Circular_Buffer<Kiv_Log_Entry, N>;
    static void logger(std::string_view line, Kiv_Log_Level level, void *logger_data);

    Kiv_Logger_Output output = Kiv_Logger_Output::NONE;  // NONE: not initialised yet
    Kiv_Log_Level filter_level = Kiv_Log_Level::DEBUG;   // for the output only, not the file
    Log_Memory_Buffer *memory_buffer = nullptr;          // owned; only with MEMORY
    Allocator string_allocator;
    File file;
    // Held while the file is open: the single-instance lock of the folder.
    File lock_file;
    // Set before the file opens; the folder is known once it did.
    Kiv_Log_Bounds bounds = KIV_CLIENT_LOG_BOUNDS;
    std::string folder;  // "logs/" under the root, ending in "/"
    s64 file_bytes = 0;  // what the open file holds
};

using Kiv_Server_Logger_Data = Kiv_Logger_Data<KIV_SERVER_LOG_CAPACITY>;
using Kiv_Gui_Logger_Data = Kiv_Logger_Data<KIV_GUI_LOG_CAPACITY>;
using Kiv_Client_Logger_Data = Kiv_Logger_Data<KIV_CLIENT_LOG_CAPACITY>;

// Every open log file in the order of opening; the crash handler appends to
// and copies them.
extern Array<File> open_log_files;

// The logs a message for every log of the process goes to, besides the
// current one: in the GUI, the GUI's own log and each open client's, which
// the GUI adds as they open and removes as they close. Empty elsewhere.
struct Kiv_Log_Target {
    Logger_Proc logger = nullptr;
    void *logger_data = nullptr;
};
extern Array<Kiv_Log_Target> kiv_log_all_targets;
void kiv_log_add_target(Logger_Proc logger, void *logger_data);
void kiv_log_remove_target(void *logger_data);

// One message to every log of the process: to each target in turn, formatted
// anew each time, or to the current log when there are none.
template <class... A> void kiv_log_to_all(Kiv_Log_Level level, std::string_view format, const A &...args) {
    if (kiv_log_all_targets.empty()) {
        kiv_log(level, format, args...);
        return;
    }
    // By index: a logger may not add or remove targets, but a copy costs nothing to guard.
    for (size_t i = 0; i < kiv_log_all_targets.size(); i++) {
        Kiv_Log_Target target = kiv_log_all_targets[i];
        Push_Logger installed(target.logger, target.logger_data);
        kiv_log(level, format, args...);
    }
}

// Prints every line to standard output; serves the command line until a
// command has made its client.
void cli_logger(std::string_view line, Kiv_Log_Level level, void *logger_data);
// True once cli_logger printed an error line: the run fails.
bool kiv_cli_logger_printed_error();

// "2024-03-05T14:07:09.123Z"
std::string kiv_log_time_stamp(Dideri_Time time);

// The reset_entry of every log ring: frees the entry's message.
void kiv_log_free_entry(Kiv_Log_Entry *entry, Allocator *allocator);

// Shared by every ring capacity.
void kiv_log_console_line(std::string_view line);
// Gives the bytes it wrote.
s64 kiv_log_file_line(File file, Kiv_Log_Level level, std::string_view line);
bool kiv_log_open_file_handles(File *file, File *lock_file, std::string_view root, const Kiv_Log_Bounds &bounds,
                               s64 *file_bytes);
void kiv_log_close_file_handles(File *file, File *lock_file);
// The earlier logs ("log-<time stamp>.txt") of the folder beyond the bounds
// are removed, the oldest first; gives how many.
s64 kiv_log_remove_earlier_logs_beyond(std::string_view folder, const Kiv_Log_Bounds &bounds);
// Saves the open log as an earlier one and goes on in a new "log.txt" (the
// crash handler's list follows); nothing is lost when that cannot be done,
// the lines go on in the file they went to, and it is tried again once as
// many bytes more were written.
void kiv_log_rotate_file(File *file, std::string_view folder, const Kiv_Log_Bounds &bounds, s64 *file_bytes);

template <s64 N> void Kiv_Logger_Data<N>::logger(std::string_view line, Kiv_Log_Level level, void *logger_data) {
    auto *data = (Kiv_Logger_Data<N> *)logger_data;
    if (!data) {
        kiv_log_console_line(line);
        return;
    }
    bool passes = level >= data->filter_level;
    switch (data->output) {
        case Kiv_Logger_Output::CONSOLE:
            if (passes) kiv_log_console_line(line);
            break;
        case Kiv_Logger_Output::MEMORY:
            if (passes && data->memory_buffer) {
                Kiv_Log_Entry entry;
                entry.level = level;
                if (!line.empty()) entry.msg = copy_string(line, data->string_allocator);
                add(data->memory_buffer, entry);
            }
            break;
        case Kiv_Logger_Output::NONE: break;
    }
    if (file_is_open(data->file)) {
        data->file_bytes += kiv_log_file_line(data->file, level, line);
        if (data->bounds.rotate_at_bytes > 0 && data->file_bytes >= data->bounds.rotate_at_bytes)
            kiv_log_rotate_file(&data->file, data->folder, data->bounds, &data->file_bytes);
    } else if (data->output == Kiv_Logger_Output::MEMORY)
        kiv_log_console_line(line);
}

// Sets the record's output and filter level; a record already initialised
// (output not NONE) is left as it is. A null record does nothing.
template <s64 N> void kiv_log_init(Kiv_Logger_Data<N> *data, Kiv_Logger_Output output, Kiv_Log_Level filter_level) {
    if (!data) return;
    if (data->output != Kiv_Logger_Output::NONE) {
        log_debug("Trying to initialize log with % but it was already initialized with %, ignoring", output,
                  data->output);
        return;
    }
    data->output = output;
    if (output == Kiv_Logger_Output::MEMORY && !data->memory_buffer) {
        data->string_allocator = context.allocator;
        using Ring = typename Kiv_Logger_Data<N>::Log_Memory_Buffer;
        Ring *ring = new (allocate((s64)sizeof(Ring), context.allocator)) Ring();
        ring->allocator = data->string_allocator;
        ring->reset_entry = &kiv_log_free_entry;
        data->memory_buffer = ring;
    }
    data->filter_level = filter_level;
}

// Empties the record's ring, freeing every message.
template <s64 N> void kiv_log_clear_memory_logger(Kiv_Logger_Data<N> *data) {
    if (data && data->memory_buffer) reset(data->memory_buffer);
}

// Opens "log.txt" in "logs/" under root (which ends in "/"). An earlier
// non-empty log is kept as "log-<time stamp>.txt" beside it, and the oldest
// beyond the record's bounds go. False when the file cannot be opened, also
// when another process has the folder.
template <s64 N> bool kiv_log_open_file(Kiv_Logger_Data<N> *data, std::string_view root) {
    assert_and_break(data != nullptr);
    bool opened = kiv_log_open_file_handles(&data->file, &data->lock_file, root, data->bounds, &data->file_bytes);
    if (opened) data->folder = std::string(root) + "logs/";
    return opened;
}

// Closes the record's log file and, unless the process is ending anyway,
// frees its ring.
template <s64 N> void kiv_log_deinit(Kiv_Logger_Data<N> *data, bool process_ending) {
    if (!data) return;
    kiv_log_close_file_handles(&data->file, &data->lock_file);
    if (process_ending || !data->memory_buffer) return;
    using Ring = typename Kiv_Logger_Data<N>::Log_Memory_Buffer;
    Ring *ring = data->memory_buffer;
    reset(ring);
    ring->~Ring();
    release(ring, data->string_allocator);
    data->memory_buffer = nullptr;
}
