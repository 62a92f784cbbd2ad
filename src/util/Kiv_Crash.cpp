/*
 * Prepares at start-up for a fatal signal and, when one arrives, turns it into a report file, log
 * entries and log copies. kiv_crash_install stores the program name and registers on_crash, which
 * captures the stack, drops the handler's own frames, and runs write_report and then
 * kiv_crash_handler. The two steps are tied by dump_path: when it is empty no report was made, and
 * no log is copied either. Text for the crash is built through Crash_Text in fixed buffers, since
 * a signal handler must not allocate.
 */
#include "util/Kiv_Crash.h"

#include <cstring>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Signals.h"
#include "util/Kiv_Log.h"

// All state the handler touches is set up before a crash.
static char dump_folder[2048];
static char executable_name[256];
// The folder takes at most 2047 bytes and the name 255. The fixed words and a date with a
// four-digit year need 36 more, which the 64 spare bytes cover.
static char dump_path[2048 + 256 + 64];
// The longest suffix is "_log_", a 20-digit number and ".txt", 29 bytes in all.
static char copy_path[sizeof dump_path + 32];
// Shared by the memory map copy and copy_log, which run one after the other and never nested.
static u8 copy_buffer[8192];
static Kiv_Crash_Close_Proc close_listener_proc = nullptr;

// A fixed-size text builder for the handler.
struct Crash_Text {
    char *data;
    s64 capacity;
    s64 count = 0;
    // Stays set once a piece did not fit, so a caller can append many pieces and check once at the
    // end.
    bool overflow = false;
};

// Adds a piece whole or not at all. The >= keeps a byte for the closing zero, so a capacity of 64
// holds at most 63 characters.
static void append(Crash_Text *t, const char *text, s64 n) {
    if (t->count + n >= t->capacity) {
        t->overflow = true;
        return;
    }
    memcpy(t->data + t->count, text, (size_t)n);
    t->count += n;
    t->data[t->count] = 0;
}
static void append(Crash_Text *t, const char *text) { append(t, text, (s64)strlen(text)); }

// Collects digits from the lowest up, pads with zeros, then reverses them: 7 with two digits
// becomes "70" in buf and "07" in out. The do loop runs at least once, so 0 prints as "0".
static void append_number(Crash_Text *t, u64 value, u32 base = 10, s32 digits = 1) {
    char buf[24];
    s32 n = 0;
    do {
        buf[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value && n < (s32)sizeof buf);
    while (n < digits && n < (s32)sizeof buf) buf[n++] = '0';
    char out[24];
    for (s32 i = 0; i < n; i++) out[i] = buf[n - 1 - i];
    append(t, out, n);
}

static void append_hex(Crash_Text *t, u64 value) {
    append(t, "0x");
    append_number(t, value, 16, 16);
}

static void write_text(File file, const Crash_Text &t) { file_write(file, t.data, t.count); }

static void write_line(File file, const char *text) {
    file_write(file, text, (s64)strlen(text));
    file_write(file, "\n", 1);
}

bool kiv_crash_set_dump_folder(std::string_view folder) {
    // The longest folder accepted is 2047 bytes, which leaves room for the zero. A refused folder
    // leaves the earlier one in force.
    if (folder.size() >= sizeof dump_folder) return false;
    memcpy(dump_folder, folder.data(), folder.size());
    dump_folder[folder.size()] = 0;
    return true;
}

void kiv_crash_set_close_listener_proc(Kiv_Crash_Close_Proc proc) { close_listener_proc = proc; }

// "minidump-kiv_2024_03_05-14h_07m_09s.txt" in the dump folder (UTC).
static void build_dump_path() {
    Calendar_Time c = utc_calendar_now_signal_safe();
    Crash_Text t{dump_path, (s64)sizeof dump_path};
    append(&t, dump_folder);
    append(&t, "minidump-");
    append(&t, executable_name);
    append(&t, "_");
    append_number(&t, (u64)c.year);
    append(&t, "_");
    append_number(&t, (u64)c.month, 10, 2);
    append(&t, "_");
    append_number(&t, (u64)c.day, 10, 2);
    append(&t, "-");
    append_number(&t, (u64)c.hour, 10, 2);
    append(&t, "h_");
    append_number(&t, (u64)c.minute, 10, 2);
    append(&t, "m_");
    append_number(&t, (u64)c.second, 10, 2);
    append(&t, "s.txt");
    // A cut-off path could name the wrong file, so an overflow gives up the report instead.
    if (t.overflow) dump_path[0] = 0;
}

// The report stands in for a minidump: the signal, the registers that
// locate the fault, the stack and the memory map to resolve it with.
static void write_report(const Crash_Signal *signal, void *const *frames, s32 frame_count) {
    build_dump_path();
    if (!dump_path[0]) return;
    File report = create_file_signal_safe(dump_path);
    if (!file_is_open(report)) {
        // Tells on_crash's next step that there is no report for the log copies to stand beside.
        dump_path[0] = 0;
        return;
    }
    char buf[512];
    Crash_Text t{buf, (s64)sizeof buf};
    append(&t, "Got signal ");
    append_number(&t, (u64)signal->number);
    append(&t, " (");
    append(&t, signal_name(signal->number));
    append(&t, "), code ");
    // Going through u32 keeps a negative code to 32 bits: -6 prints as 4294967290.
    append_number(&t, (u64)(u32)signal->code);
    append(&t, "\nFault address: ");
    append_hex(&t, signal->address);
    append(&t, "\nInstruction pointer: ");
    append_hex(&t, signal->instruction_pointer);
    append(&t, "\nStack pointer: ");
    append_hex(&t, signal->stack_pointer);
    append(&t, "\nFrame pointer: ");
    append_hex(&t, signal->frame_pointer);
    append(&t, "\n\nStack:\n");
    write_text(report, t);
    write_stack_lines(report, frames, frame_count);

    write_line(report, "\nMemory map:");
    File maps = open_file_for_reading_signal_safe("/proc/self/maps");
    if (file_is_open(maps)) {
        for (;;) {
            s64 n = file_read(maps, copy_buffer, (s64)sizeof copy_buffer);
            // End of file and a read error both end the copy; what was written so far stays in the
            // report.
            if (n <= 0) break;
            file_write(report, copy_buffer, n);
        }
        file_close(&maps);
    }
    file_close(&report);
}

// Copies the log's first length bytes into the file at path.
static void copy_log(File log, s64 length, const char *path) {
    File copy = create_file_signal_safe(path);
    if (!file_is_open(copy)) return;
    if (file_seek(log, 0)) {
        while (length > 0) {
            // A length of 20000 is copied in pieces of 8192, 8192 and 3616 bytes.
            s64 want = length < (s64)sizeof copy_buffer ? length : (s64)sizeof copy_buffer;
            s64 got = 0;
            // A read may return less than asked for, so reads are gathered until the piece is full
            // or nothing more comes.
            while (got < want) {
                s64 n = file_read(log, copy_buffer + got, want - got);
                if (n <= 0) break;
                got += n;
            }
            // Without this stop, a log shorter than length would keep the outer loop running
            // forever.
            if (got == 0) break;
            file_write(copy, copy_buffer, got);
            length -= got;
        }
    }
    file_close(&copy);
}

void kiv_crash_handler(u64 signal, void *const *frames, s32 frame_count, const char *dump) {
    char line[64];
    Crash_Text t{line, (s64)sizeof line};
    append(&t, "Got signal ");
    append_number(&t, signal);
    append(&t, "\n");

    File *logs = open_log_files.data();
    s64 log_count = (s64)open_log_files.size();
    // Counts from 1 because k also numbers the copies. A log that is not open is skipped but keeps
    // its number, so the numbers follow the places in open_log_files.
    for (s64 k = 1; k <= log_count; k++) {
        File *log = &logs[k - 1];
        if (!file_is_open(*log)) continue;
        write_text(*log, t);
        write_stack_lines(*log, frames, frame_count);
        if (dump && dump[0]) {
            Crash_Text name{copy_path, (s64)sizeof copy_path};
            append(&name, dump);
            // The suffix follows the full report name: "x.txt" gives "x.txt_log.txt" for a single
            // log, and "x.txt_log_2.txt" for the second of several.
            if (log_count == 1) {
                append(&name, "_log.txt");
            } else {
                append(&name, "_log_");
                append_number(&name, (u64)k);
                append(&name, ".txt");
            }
            // Taken after the signal and stack lines were written, so the copy includes them. It
            // must also come before copy_log, which moves the position back to 0.
            s64 length = file_position(*log);
            if (!name.overflow && length >= 0) copy_log(*log, length, copy_path);
        }
        file_close(log);
    }
    if (close_listener_proc) close_listener_proc();
}

static void on_crash(const Crash_Signal *signal) {
    // Static, so the array takes no room on the stack the handler runs on.
    static void *frames[MAX_STACK_FRAMES];
    s32 frame_count = capture_stack(frames, MAX_STACK_FRAMES);
    // The stack starts in the handler itself; the faulting frame is the one
    // at the instruction pointer of the signal.
    s32 skip = 0;
    // With four frames and the match at index 2, skip is 2 and two frames are reported. Without a
    // match skip stays 0 and the handler's own frames are kept.
    for (s32 i = 0; i < frame_count; i++) {
        if ((u64)(uintptr_t)frames[i] == signal->instruction_pointer) {
            skip = i;
            break;
        }
    }
    write_report(signal, frames + skip, frame_count - skip);
    kiv_crash_handler((u64)signal->number, frames + skip, frame_count - skip, dump_path);
}

void kiv_crash_install() {
    // The path is looked up here because std::string may allocate, which on_crash must not do.
    std::string path = get_executable_path();
    std::string_view name = path;
    size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    size_t dot = name.rfind('.');
    // "/opt/app/server.bin" gives "server". A dot in first place is kept, so ".server" does not
    // become empty.
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    if (name.empty()) name = "kiv";
    if (name.size() >= sizeof executable_name) name = name.substr(0, sizeof executable_name - 1);
    memcpy(executable_name, name.data(), name.size());
    executable_name[name.size()] = 0;
    // Registered last, so that a signal arriving right afterwards already finds the name in place.
    install_crash_signal_handler(&on_crash, KIV_CRASH_EXIT_CODE);
}
