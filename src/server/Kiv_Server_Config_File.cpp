// Sections: lines - reading - faults.
#include "server/Kiv_Server_Config_File.h"

#include <algorithm>

#include "util/Kiv_Log.h"

namespace {

// ---- Lines ----------------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A line that says something, taken apart as the reader takes it: its
// depth, its name, and its value after the blanks and equals sign.
struct Line {
    s64 number = 0;  // from 1, in its text
    std::string_view text;
    std::string_view lead;  // its leading blanks
    s64 indentation = 0;    // one space per depth; -1 when a tab is among them
    std::string_view name, value;
};

bool same(const Line &a, const Line &b) {
    return a.indentation == b.indentation && a.name == b.name && a.value == b.value;
}

// The text's lines without their '\n' ends; line n + 1 is element n.
Array<std::string_view> raw_lines(std::string_view text) {
    Array<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The text's lines without their trailing blanks; lines left empty are passed over.
Array<Line> lines_of(std::string_view text) {
    Array<Line> lines;
    const Array<std::string_view> raws = raw_lines(text);
    for (size_t k = 0; k < raws.size(); k++) {
        std::string_view raw = raws[k];
        while (!raw.empty() && is_blank(raw.back())) raw.remove_suffix(1);
        if (raw.empty()) continue;
        Line l;
        l.number = (s64)k + 1;
        l.text = raw;
        size_t i = 0;
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) i++;
        l.lead = raw.substr(0, i);
        l.indentation = l.lead.find('\t') == std::string_view::npos ? (s64)i : -1;
        size_t n = i;
        while (n < raw.size() && raw[n] != ' ' && raw[n] != '\t' && raw[n] != '=') n++;
        l.name = raw.substr(i, n - i);
        while (n < raw.size() && (raw[n] == ' ' || raw[n] == '\t' || raw[n] == '=')) n++;
        l.value = raw.substr(n);
        lines.push_back(l);
    }
    return lines;
}

// The first line of blanks that is not just the CR of a CR LF end: the
// reader takes it for a line deeper than the settings. 0 when there is none.
s64 first_line_of_blanks(std::string_view text) {
    const Array<std::string_view> raws = raw_lines(text);
    for (size_t k = 0; k < raws.size(); k++) {
        std::string_view raw = raws[k];
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        bool blanks = !raw.empty();
        for (char c : raw) blanks &= is_blank(c);
        if (blanks) return (s64)k + 1;
    }
    return 0;
}

// The names of the settings the lines from `from` on hold at its depth or
// above (a hook's members, then the settings after the hooks).
std::string names_from(const Array<Line> &lines, size_t from, size_t to, s64 *count) {
    std::string names;
    *count = 0;
    for (size_t k = from; k < to; k++) {
        if (lines[k].indentation > lines[from].indentation || lines[k].name == "-") continue;
        if (!names.empty()) names += ", ";
        names += std::string(lines[k].name);
        (*count)++;
    }
    return names;
}

std::string_view settings(s64 count) { return count == 1 ? "setting" : "settings"; }

// "2 spaces", "1 tab", "1 space and 1 tab": the blanks that lead a line.
std::string blanks_text(std::string_view lead) {
    const s64 tabs = std::count(lead.begin(), lead.end(), '\t'), spaces = (s64)lead.size() - tabs;
    std::string text;
    if (spaces != 0 || tabs == 0) text = sprint("% space%", spaces, spaces == 1 ? "" : "s");
    if (tabs != 0) text += std::string(text.empty() ? "" : " and ") + sprint("% tab%", tabs, tabs == 1 ? "" : "s");
    return text;
}

}  // namespace

// ---- Reading --------------------------------------------------------------------

bool kiv_server_config_read(std::string_view text, s64 *offset, Kiv_Server_Config *config) {
    if (!read_text(text, offset, config, 0)) return false;
    // The reader ends the settings at an empty line: those after it are read on.
    while (!dv_text_rest_is_blank(text, *offset)) {
        while (*offset < (s64)text.size()) {
            s64 at = *offset;
            if (!consume_line(text, &at).empty()) break;
            *offset = at;
        }
        const s64 before = *offset;
        if (!read_text(text, offset, config, 1, true) || *offset == before) return false;
    }
    return true;
}

// ---- Faults ---------------------------------------------------------------------

std::string kiv_server_config_fault(std::string_view text, bool read, const Kiv_Server_Config &config) {
    if (!read) {
        if (s64 blanks = first_line_of_blanks(text))
            return sprint("does not read at its line %, which holds only blanks: empty it or take it out", blanks);
    }
    const Array<Line> file = lines_of(text);
    const std::string again = kiv_server_config_text(config);
    const Array<Line> written = lines_of(again);
    size_t i = 0, j = 0;
    for (; i < file.size() && j < written.size(); i++, j++) {
        if (same(file[i], written[j])) continue;
        const Line &l = file[i];
        if (read) {
            // Settings taken out: the file goes on with a line the settings write further on.
            size_t k = j + 1;
            while (k < written.size() && !(written[k].indentation == l.indentation && written[k].name == l.name)) k++;
            if (k < written.size() && same(l, written[k]) && written[j].indentation == l.indentation) {
                s64 count = 0;
                std::string names = names_from(written, j, k, &count);
                return sprint(
                    "lacks its % %: the server would start on their defaults. Restore it from a backup, or write the "
                    "lines back",
                    settings(count), names);
            }
            return sprint(
                "holds at its line % '%', which the server reads as '%': a cut or an edit changed it. Write the line "
                "as the server reads it, or restore the file from a backup",
                l.number, kiv_log_escape(l.text), kiv_log_escape(written[j].text));
        }
        // A setting's depth is its count of leading spaces: one more, or a tab,
        // reads as a member of something else.
        if (l.name == written[j].name && l.lead != written[j].lead)
            return sprint(
                "does not read at its line %, '%': it is led by % where the server reads % (one space for each "
                "depth, no tabs). Mend the line, or restore the file from a backup",
                l.number, kiv_log_escape(l.text), blanks_text(l.lead), blanks_text(written[j].lead));
        std::string blank;
        if (i > 0 && l.number > file[i - 1].number + 1)
            blank = sprint(": the blank line % before it ends what holds it; take it out", l.number - 1);
        return sprint("does not read at its line %, '%'%. Mend the line, or restore the file from a backup", l.number,
                      kiv_log_escape(l.text), blank);
    }
    if (j < written.size()) {
        s64 count = 0;
        std::string names = names_from(written, j, written.size(), &count);
        return sprint(
            "ends before its % %: they were lost (the file was cut short, or lines were taken out), and the server "
            "would start on their defaults. Restore it from a backup",
            settings(count), names);
    }
    if (i < file.size() && read)
        return sprint(
            "holds at its line % '%', which no setting of the server reads: take it out, or restore the "
            "file from a backup",
            file[i].number, kiv_log_escape(file[i].text));
    if (i < file.size())
        return sprint("does not read at its line %, '%'. Mend the line, or restore the file from a backup",
                      file[i].number, kiv_log_escape(file[i].text));
    if (!read) return "does not read. Restore it from a backup";
    return {};
}
