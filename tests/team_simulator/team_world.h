#pragma once
// The real side of the team simulator: one server and the workspaces of
// its users, each command run as the built kiv and, when asked, SIGKILLed
// (the command or the server) on a line of its output or after a delay, or
// killing itself at a counted step of its work on the disk (the same point
// on every machine, however loaded); and the readers of what the commands
// print.
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/cli/kiv_run.h"

#include "Kiv_Test_Server.h"
#include "team_model.h"
#include "test_support.h"
#include "workspace_files.h"

namespace team {

using Clock = std::chrono::steady_clock;
inline f64 seconds_since(Clock::time_point t) { return std::chrono::duration<f64>(Clock::now() - t).count(); }

struct Kill {
    enum class Who { NONE, CLIENT, SERVER } who = Who::NONE;
    std::string line;  // the kill waits for this output line first (empty: counts from the start)
    f64 delay = 0;     // seconds after the line (or the start)
    // Not 0: no timer, the command kills itself (or the server) at its
    // step-th step on the disk (KIV_TEST_KILL_AT).
    s64 step = 0;

    std::string text() const {
        if (who == Who::NONE) return "";
        const std::string whom = who == Who::CLIENT ? "the command" : "the server";
        if (step > 0) return "SIGKILL of " + whom + " at the command's step " + std::to_string(step) + " on the disk";
        return "SIGKILL of " + whom + (line.empty() ? "" : " on its line '" + line + "' +") + " " +
               std::to_string((s64)(delay * 1000)) + " ms";
    }
};

struct Ran {
    std::string out, err;
    s32 exit = -1;
    s32 pid = 0;
    bool killed = false;         // the command was SIGKILLed while it ran
    bool server_killed = false;  // the server was SIGKILLed while the command ran
    bool server_ended = false;   // the server had ended, unasked, before the command
    bool hung = false;
    bool crashed = false;
    bool cut() const { return killed || server_killed; }
};

// A user's workspace folder and its app-data folder (shared by the
// workspaces of one user, as on one machine).
struct Place {
    std::string folder, app;
};

// Lines every command prints, left out of the record.
inline bool is_routine_line(const std::string &l) {
    for (const char *start : {"Reconciled Changes (", "Connecting ", "Finished syncing admin log", "Disconnected",
                              "Latest changelist for branch", "Downloaded ", "Building asset database for branch"})
        if (l.starts_with(start)) return true;
    return l == "Connected" || l == "Finished syncing project alpha";
}

inline bool is_zombie(s32 pid) {
    const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

struct World {
    Test_Server server;
    std::string root;
    std::string password_file;
    std::string *log = nullptr;  // the running step's record, where every command goes

    void start(const std::string &test_root) {
        root = test_root;
        ASSERT_TRUE(make_directory_recursive(root + "server/"));
        server.folder = make_server_folder(root + "server/");
        password_file = root + "password";
        ASSERT_TRUE(write_entire_file(password_file, KIV_TEST_PASSWORD_TWICE));
        ASSERT_TRUE(server.start({"-log_level", "info"})) << server.out << server.err;
    }
    // A server killed mid-command starts again on its port and folder.
    bool restart_server() {
        for (int attempt = 0; attempt < 5; attempt++) {
            if (server.start({"-log_level", "info"})) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return false;
    }
    std::string host() const { return "127.0.0.1:" + server.port; }

    void keep_server_output_small() {
        process_read_available(&server.process, &server.out, &server.err);
        if (server.out.size() > 200000) server.out.erase(0, server.out.size() - 50000);
        if (server.err.size() > 200000) server.err.erase(0, server.err.size() - 50000);
    }

    Ran run(const Place &at, const std::vector<std::string> &args, const Kill &kill = {}, bool with_password = false) {
        Kiv_Run_Options options{at.app, at.folder, with_password ? password_file : "", {}};
        Ran r;
        // A server that ended unasked would leave every later command waiting for it.
        if (process_poll(&server.process).type != Process_Result_Type::STILL_RUNNING) {
            process_wait(&server.process, &server.out, &server.err);
            r.server_ended = true;
            if (!restart_server()) r.crashed = true;
        }
        const bool counted = kill.step > 0;
        if (counted)
            options.environment.push_back(
                "KIV_TEST_KILL_AT=" + std::to_string(kill.step) +
                (kill.who == Kill::Who::SERVER ? ":" + std::to_string(server.process.pid) : ""));
        std::vector<std::string_view> argv(args.begin(), args.end());
        Process p = kiv_start(options, std::span<const std::string_view>(argv.data(), argv.size()));
        r.pid = p.pid;
        const Clock::time_point started = Clock::now();
        Clock::time_point line_seen{};
        bool seen = kill.line.empty(), fired = counted;
        if (seen) line_seen = started;
        while (process_poll(&p).type == Process_Result_Type::STILL_RUNNING) {
            process_read_available(&p, &r.out, &r.err);
            keep_server_output_small();
            if (kill.who != Kill::Who::NONE && !fired) {
                if (!seen && r.out.find(kill.line) != std::string::npos) {
                    seen = true;
                    line_seen = Clock::now();
                }
                if (seen && seconds_since(line_seen) >= kill.delay) {
                    fired = true;
                    if (kill.who == Kill::Who::CLIENT) {
                        r.killed = process_kill(&p, true);
                    } else {
                        process_kill(&server.process, true);
                        process_wait(&server.process, &server.out, &server.err);
                        r.server_killed = true;
                    }
                }
            }
            if (seconds_since(started) > 120) {
                r.hung = true;
                process_kill(&p, true);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        Process_Result result = process_wait(&p, &r.out, &r.err);
        r.exit = result.type == Process_Result_Type::EXITED ? result.exit_code : -1;
        if (r.killed && result.type != Process_Result_Type::SIGNALED) r.killed = false;  // it had ended by itself
        if (counted && kill.who == Kill::Who::CLIENT)
            r.killed = result.type == Process_Result_Type::SIGNALED && result.signal == SIGKILL;
        // The command waited until the server it killed was a zombie: its
        // other threads may still be ending.
        if (counted && kill.who == Kill::Who::SERVER &&
            (process_poll(&server.process).type != Process_Result_Type::STILL_RUNNING ||
             is_zombie(server.process.pid))) {
            process_wait(&server.process, &server.out, &server.err);
            r.server_killed = true;
        }
        for (const char *sign : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "Assertion", "SIGSEGV"})
            if ((r.out + r.err).find(sign) != std::string::npos) r.crashed = true;
        if (!r.killed && !r.hung && result.type != Process_Result_Type::EXITED) r.crashed = true;
        if (r.server_killed && !restart_server()) r.crashed = true;
        if (log) {
            std::string line = "  $ kiv";
            for (const std::string &a : args) line += " " + (a.find(' ') != std::string::npos ? "'" + a + "'" : a);
            *log += line + "    [in " + at.folder.substr(root.size()) + "]" +
                    (kill.who == Kill::Who::NONE ? "" : "  (" + kill.text() + ")") + "\n";
            for (const std::string &l : split_lines(r.out))
                if (!is_routine_line(l)) *log += "    | " + l + "\n";
            for (const std::string &l : split_lines(r.err)) *log += "    ! " + l + "\n";
            *log += "    exit " + std::to_string(r.exit) + (r.killed ? " (killed)" : "") +
                    (r.server_killed ? " (server killed, started again)" : "") + (r.hung ? " (hung, killed)" : "") +
                    (r.server_ended ? " (the server had ended unasked before it: started again)" : "") + "\n";
        }
        return r;
    }
};

// ---------------------------------------------------------------- what the commands print

// A file line of `changes` or `conflict-list`: "   [*][!?] path".
struct Entry_Line {
    std::string path;
    std::vector<std::string> marks;  // "*", "!?", ...
};
inline bool parse_entry(const std::string &line, Entry_Line *e) {
    if (!line.starts_with("   [")) return false;
    size_t at = 3;
    e->marks.clear();
    while (at < line.size() && line[at] == '[') {
        size_t close = line.find(']', at);
        if (close == std::string::npos) return false;
        e->marks.push_back(line.substr(at + 1, close - at - 1));
        at = close + 1;
    }
    if (at >= line.size() || line[at] != ' ') return false;
    e->path = line.substr(at + 1);
    return true;
}

struct Changes_Listing {
    std::string branch;                        // from "Workspace: user@project:branch"
    std::map<std::string, char> files;         // path -> status mark ('+', '*', '-'; '?' for another)
    std::set<std::string> conflicted;          // paths shown with a conflict mark
    std::set<std::string> kept_ours;           // paths whose conflict was resolved keeping the user's side
    std::map<std::string, s32> changelist_of;  // the workspace changelist each is listed in
    std::vector<std::string> notes;            // the lines about files a get replaces
    bool listed = false;                       // the listing was printed at all
};
inline Changes_Listing parse_changes(const std::string &out) {
    Changes_Listing l;
    s32 changelist = 1;
    for (const std::string &line : split_lines(out)) {
        // A workspace changelist's header: "2: <Changes 2>", "1: [cl:4#1] comment".
        const size_t colon = line.find(": ");
        if (colon != std::string::npos && colon > 0 && line.find_first_not_of("0123456789") == colon)
            changelist = std::stoi(line.substr(0, colon));
        if (line.starts_with("Workspace: ")) {
            l.branch = line.substr(line.rfind(':') + 1);
            l.listed = true;
        }
        if (line.find(" file(s) ") != std::string::npos) l.notes.push_back(line);
        Entry_Line e;
        if (!parse_entry(line, &e) || e.path.ends_with("/")) continue;  // folders follow their files
        const std::string &s = e.marks.empty() ? std::string("?") : e.marks[0];
        l.files[e.path] = s == "+" || s == "*" || s == "-" ? s[0] : '?';
        l.changelist_of[e.path] = changelist;
        for (const std::string &m : e.marks)
            if (m.starts_with("!")) {
                l.conflicted.insert(e.path);
                if (m == "!o") l.kept_ours.insert(e.path);
            }
    }
    return l;
}

// Conflict marks by path: '?' needs resolving, 'o', 't', 'm' resolved.
struct Conflict_Listing {
    std::map<std::string, char> files;
    std::string header;
};
inline Conflict_Listing parse_conflicts(const std::string &out) {
    Conflict_Listing c;
    for (const std::string &line : split_lines(out)) {
        if (line.starts_with("Conflicts ") || line.starts_with("Workspace has no conflicts")) c.header = line;
        Entry_Line e;
        if (!parse_entry(line, &e)) continue;
        for (const std::string &m : e.marks)
            if (m.size() == 2 && m[0] == '!') c.files[e.path] = m[1];
    }
    return c;
}

// The line "N [user:U] time message" of a cl-list output file that ends
// with the message; 0 when none does.
inline u32 listed_changelist(const std::string &listing, const std::string &message) {
    for (const std::string &line : split_lines(listing))
        if (line.ends_with(" " + message)) return (u32)std::stoul(line.substr(0, line.find(' ')));
    return 0;
}

// The program's own temporaries beside files: "<name>.tmp.<pid>.<n>".
inline bool is_leftover_of(const std::string &path, const std::set<s32> &pids) {
    size_t at = path.rfind(".tmp.");
    if (at == std::string::npos) return false;
    size_t dot = path.find('.', at + 5);
    if (dot == std::string::npos) return false;
    std::string pid = path.substr(at + 5, dot - at - 5), n = path.substr(dot + 1);
    if (pid.empty() || n.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
        n.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return pids.count(std::stoi(pid)) > 0;
}

// Every file's bytes under a folder, by content, for what a command kept
// aside (under .kiv/reverted/).
inline void collect_contents(const std::string &folder, std::multiset<std::string> *out) {
    Array<Directory_Entry_Info> entries;
    list_directory_with_info(folder, &entries);
    for (const Directory_Entry_Info &e : entries) {
        std::string path = folder + std::string(e.name);
        if (e.is_directory)
            collect_contents(path + "/", out);
        else
            out->insert(read_text_file(path));
    }
}

}  // namespace team
