#pragma once
// The "Log" panel: the most recent lines of one logger's ring, coloured by
// level, following the newest line while the view is at the bottom, with a
// context menu for the current client's log (open it, copy what shows, its
// level, a separator line, clear) and the built-in server's log file.
#include "util/Kiv_Log.h"

// What the panel reads of a ring, whatever its capacity.
struct Kiv_Gui_Log_Lines {
    s64 count = 0;
    const void *ring = nullptr;
    const Kiv_Log_Entry *(*entry)(const void *ring, s64 i) = nullptr;  // oldest first
};

template <s64 N> Kiv_Gui_Log_Lines kiv_gui_log_lines(const Kiv_Logger_Data<N> &data) {
    using Ring = typename Kiv_Logger_Data<N>::Log_Memory_Buffer;
    Kiv_Gui_Log_Lines lines;
    if (!data.memory_buffer) return lines;
    lines.count = data.memory_buffer->count;
    lines.ring = data.memory_buffer;
    lines.entry = [](const void *ring, s64 i) -> const Kiv_Log_Entry * {
        return get(const_cast<Ring *>((const Ring *)ring), i);
    };
    return lines;
}

// The lines a view shows: from the one at the scroll position to one past
// what the view's height holds, within the ring. Empty: last < first.
struct Kiv_Gui_Log_Range {
    s64 first = 0;
    s64 last = -1;
};
Kiv_Gui_Log_Range kiv_gui_log_visible_range(f32 scroll_y, f32 view_height, f32 line_height, s64 count);

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view kiv_gui_log_level_name(Kiv_Log_Level level);
// The text "Copy Visible" puts on the clipboard: "[level] message\n" per line.
std::string kiv_gui_log_copy_text(const Kiv_Gui_Log_Lines &lines, Kiv_Gui_Log_Range range);

// Draws the panel while the panel flag log_open is set.
void kiv_gui_log_panel(const Kiv_Gui_Log_Lines &lines);
template <s64 N> void kiv_gui_log_panel(Kiv_Logger_Data<N> *data) { kiv_gui_log_panel(kiv_gui_log_lines(*data)); }
