// A team at work, through the built kiv: two users with three workspaces on
// one server with two branches edit, add, delete, rename, swap files and
// folders, hide folders by an ignore rule, switch branch with and without a
// get, get the latest or a given changelist, commit, revert and resolve
// conflicts, while commands and the server are SIGKILLed at random moments.
// A model of what every branch holds and what every user changed checks
// after each step that:
// - `changes` lists exactly the user's uncommitted changes;
// - every committed changelist holds exactly its user's changes over the
//   branch's head (nothing of another branch, no teammate's revision undone
//   but where the user kept an edit of their own in a conflict);
// - after a get that exits 0 every file without a change holds the branch
//   at that changelist, byte for byte;
// - no uncommitted bytes vanish: what a command discards is kept under
//   .kiv/reverted/;
// - a command exits 0 only when its work was done.
// Where a kill leaves open whether a commit was stored, the server is asked.
//
// KIV_SIM_SEED runs one seed (the soak's test), KIV_SIM_STEPS sets the
// number of steps, KIV_SIM_KILLS the chance of a kill per command in
// percent, KIV_SIM_TIMED_KILLS the share of those in percent that land by
// time rather than at a counted step (the soak's; the fixed seeds count
// every kill), KIV_SIM_SKIP a comma-separated list of violation kinds that are
// only reported, KIV_SIM_REPORT a folder that keeps the report of a failing
// seed (KIV_SIM_REPORT_ALL of every seed, for comparing the roads of two
// runs), KIV_SIM_KEEP keeps the server's and workspaces' folders, KIV_SIM_OFF
// a comma-separated list of kinds of work to leave out (switch, swap,
// ignore, temporary_name, revert, resolve).
#include <cmath>
#include <gtest/gtest.h>
#include <random>

#include "team_model.h"
#include "team_world.h"

namespace team {
namespace {

struct Stop_Step {};

std::string differences(const Tree &got, const Tree &want) {
    std::string out;
    for (const std::string &path : paths_of({&got, &want}))
        if (at(got, path) != at(want, path))
            out += "\n      " + path + ": holds " + describe(at(got, path)) + ", expected " + describe(at(want, path));
    return out;
}

s64 env_number(const char *name, s64 fallback) {
    const char *v = getenv(name);
    return v && *v ? std::stoll(v) : fallback;
}

struct Simulator {
    u32 seed;
    s32 steps;
    std::mt19937 rng;
    World world;
    Server_Model server;
    std::map<std::string, Ws_Model> ws;
    std::map<std::string, Place> places;
    std::map<std::string, s32> generation;
    const std::vector<std::string> team = {"a1", "a2", "b"};
    std::vector<std::string> step_logs;
    std::string current;
    struct Violation {
        s32 step;
        std::string ws, kind, text;
    };
    std::vector<Violation> violations;
    std::set<std::string> reported_only;
    std::set<std::string> broken;  // workspaces made anew after the step
    u64 version = 0;
    s32 step_no = 0;
    s32 fresh_workspaces = 0;
    std::string harness_failure;  // the run could not go on, by no fault of the product
    f64 kill_chance = 0.3;
    // Of the kills, the share that lands by time; the others land at a
    // counted step of the process's work on the disk, the same on every
    // machine. Timed kills find what counting does not (a kill between two
    // threads' steps, in the middle of a transfer), counted ones repeat.
    f64 timed_share = 0.5;
    // Kinds of work a soak leaves out (KIV_SIM_OFF): switch, swap, ignore,
    // temporary_name, revert, resolve.
    std::set<std::string> left_out;
    bool doing(const std::string &op) const { return !left_out.count(op); }

    Simulator(u32 s, s32 n, bool counted_kills_only) : seed(s), steps(n), rng(s) {
        kill_chance = (f64)env_number("KIV_SIM_KILLS", 30) / 100.0;
        timed_share = counted_kills_only ? 0 : (f64)env_number("KIV_SIM_TIMED_KILLS", 50) / 100.0;
        if (const char *skip = getenv("KIV_SIM_SKIP")) {
            std::string kinds = skip;
            std::replace(kinds.begin(), kinds.end(), ',', '\n');
            for (const std::string &kind : split_lines(kinds)) reported_only.insert(kind);
        }
        if (const char *off = getenv("KIV_SIM_OFF")) {
            std::string ops = off;
            std::replace(ops.begin(), ops.end(), ',', '\n');
            for (const std::string &op : split_lines(ops)) left_out.insert(op);
        }
    }

    // ------------------------------------------------------------ randomness

    f64 uniform(f64 a = 0, f64 b = 1) { return std::uniform_real_distribution<f64>(a, b)(rng); }
    s32 between(s32 a, s32 b) { return std::uniform_int_distribution<s32>(a, b)(rng); }
    bool chance(f64 p) { return uniform() < p; }
    template <class T> const T &pick(const std::vector<T> &v) { return v[(size_t)between(0, (s32)v.size() - 1)]; }

    // Bytes no other version has: the first line names it.
    std::string new_bytes(const std::string &who, const std::string &path) {
        std::string s = "v" + std::to_string(++version) + " " + who + " " + path + "\n";
        f64 r = uniform();
        size_t size = r < 0.7    ? (size_t)between(20, 600)
                      : r < 0.96 ? (size_t)between(1000, 16000)
                                 : (size_t)between(64000, 300000);
        const bool text = path.ends_with(".txt") || path.ends_with(".md");
        while (s.size() < size) s += text ? (char)between(32, 126) : (char)between(0, 255);
        return s;
    }

    // ------------------------------------------------------------ the record

    void note(const std::string &text) { current += "  # " + text + "\n"; }

    // What one check found broken, by kind, so that a soak can set a known
    // kind aside (KIV_SIM_SKIP) and go on looking for others.
    struct Problems {
        std::map<std::string, std::string> by_kind;
        void add(const std::string &kind, const std::string &text) { by_kind[kind] += "\n      " + text; }
        bool empty() const { return by_kind.empty(); }
    };

    // Broken rules are recorded; unless every kind is one only reported, the
    // step stops there and the workspace is made anew after it.
    void report(const std::string &who, const Problems &p, const std::string &title) {
        bool stop = false;
        for (const auto &[kind, text] : p.by_kind) {
            current += "  !!! VIOLATION [" + kind + "]: " + title + text + "\n";
            violations.push_back({step_no, who, kind, title + text});
            stop |= !reported_only.count(kind) && !leaves_the_model_true(kind);
        }
        // A fault outside the team's workspaces (an auditor's get) leaves
        // their models true.
        if (!stop || who.empty()) return;
        broken.insert(who);
        throw Stop_Step{};
    }
    static bool added_or_edited(char a, char b) { return (a == '+' && b == '*') || (a == '*' && b == '+'); }
    static bool named_as_temporary(const std::string &path) { return path.find(".tmp.") != std::string::npos; }

    // A wrong exit code or text: the files and records are as the model has
    // them, so the step goes on.
    static bool leaves_the_model_true(const std::string &kind) {
        return kind == "resolve_nothing_exit" || kind == "print_branch" || kind == "conflict_base" ||
               kind == "commit_exit";
    }
    void violation(const std::string &who, const std::string &kind, const std::string &text) {
        Problems p;
        p.by_kind[kind] = "";
        report(who, p, text);
    }

    // The kills that landed, for the soak's figures: of the command, of the
    // server; each by time and at a counted step.
    struct Kill_Counts {
        s32 client_timed = 0, client_counted = 0, server_timed = 0, server_counted = 0;
    } kills;

    Ran run(const std::string &who, const std::vector<std::string> &args, const Kill &kill = {}) {
        Ran r = world.run(places[who], args, kill);
        if (r.killed) (kill.step > 0 ? kills.client_counted : kills.client_timed)++;
        if (r.server_killed) (kill.step > 0 ? kills.server_counted : kills.server_timed)++;
        if (r.killed && ws.count(who)) ws[who].killed_pids.insert(r.pid);
        if (r.server_ended) violation("", "server_ended", "the server had ended before the command, unasked");
        if (r.crashed) violation(who, "crash", "the command crashed or the server could not start again");
        if (r.hung) violation(who, "hang", "the command still ran after 120 s");
        // A changelist is a workspace's own only when that workspace sent it.
        const std::string recording = " but this workspace never recorded it, recording it now";
        for (const std::string &line : split_lines(r.out)) {
            if (!line.starts_with("Changelist ") || !line.ends_with(recording)) continue;
            const u32 id = (u32)std::stoul(line.substr(11));
            auto found = server.cls.find(id);
            if (found != server.cls.end() && found->second.by != who) {
                // Recorded, and the workspace made anew after the step: the
                // command's own checks still run.
                current += sprint(
                    "  !!! VIOLATION [took_other_commit]: % records changelist % as its own, which % committed\n", who,
                    id, found->second.by);
                violations.push_back(
                    {step_no, who, "took_other_commit", sprint("changelist % was %'s", id, found->second.by)});
                if (!reported_only.count("took_other_commit")) broken.insert(who);
            }
        }
        return r;
    }

    // A line a command prints and how long after it the work it announces
    // runs, for kills in the middle of that work.
    struct Kill_Point {
        const char *line;
        f64 within;  // seconds
    };

    // A kill at a counted step of the process's work on the disk, on one of
    // the command's lines (a random moment of the work it announces) or
    // after a delay from the start.
    Kill pick_kill(const std::vector<Kill_Point> &points) {
        Kill k;
        if (!chance(kill_chance)) return k;
        k.who = chance(0.7) ? Kill::Who::CLIENT : Kill::Who::SERVER;
        if (!chance(timed_share)) {
            // Most commands take tens of steps, a get of many files hundreds:
            // the early ones as often as the rest.
            k.step = chance(0.3) ? between(1, 8) : (s64)std::exp(uniform(std::log(8.0), std::log(400.0)));
            return k;
        }
        if (chance(0.75)) {
            const Kill_Point &p = pick(points);
            k.line = p.line;
            k.delay = uniform(0, p.within);
        } else {
            k.delay = uniform(0.15, 1.5);
        }
        return k;
    }

    // ------------------------------------------------------------ looking at a workspace

    Tree observe(const Ws_Model &w) {
        Tree t;
        for (auto &[path, bytes] : workspace_files(places[w.name].folder))
            if (!is_leftover_of(path, w.killed_pids)) t[path] = std::move(bytes);
        return t;
    }
    std::multiset<std::string> kept_aside(const Ws_Model &w) {
        std::multiset<std::string> out;
        collect_contents(places[w.name].folder + ".kiv/reverted/", &out);
        return out;
    }
    static std::multiset<std::string> added(const std::multiset<std::string> &after,
                                            const std::multiset<std::string> &before) {
        std::multiset<std::string> out;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(out, out.begin()));
        return out;
    }

    // conflict-list, and the model's conflicts narrowed to what it shows:
    // each one the model requires must be listed, each listed one must be
    // allowed.
    Conflict_Listing check_conflicts(Ws_Model &w) {
        Ran r = run(w.name, {"conflict-list"});
        Conflict_Listing listed = parse_conflicts(r.out);
        Problems bad;
        for (auto &[path, mark] : listed.files) {
            if (arriving_folder_held_off(w, path)) continue;
            // The user's changed entry holds the arriving file off (kept by
            // the table of a branch the workspace came back to).
            // Or nothing is at its name (the user's side went: committed on the
            // other branch, reverted): theirs, or the next get, settles it.
            if (mark == '?' && !w.conflicts.count(path) && change_of(w, path) == Changed::NO &&
                (change_in_the_way(w, path) || (!w.disk.count(path) && free_for_file(w, path))))
                w.conflicts[path] = Conflict{server.revisions(std::max(w.branch, DEV), path), true};
            if (mark == '?' && !w.conflicts.count(path))
                bad.add(change_of(w, path) == Changed::NO ? "conflict_unchanged" : "conflict_extra",
                        path + " is listed as needing resolving; the model holds no conflict for it" +
                            (change_of(w, path) == Changed::NO ? " (and the user did not change it)" : ""));
        }
        for (auto it = w.conflicts.begin(); it != w.conflicts.end();) {
            auto found = listed.files.find(it->first);
            const bool shown = found != listed.files.end() && found->second == '?';
            // On a file the user did not change, with no change of theirs in
            // its way (committed on another branch, reverted), a conflict
            // stands for nothing and may go.
            const bool stands_for_nothing = change_of(w, it->first) == Changed::NO && !change_in_the_way(w, it->first);
            if (!shown && !it->second.optional && !stands_for_nothing)
                bad.add("conflict_missing", it->first + " is not listed as needing resolving");
            if (shown) {
                it->second.optional = false;
                ++it;
            } else {
                it = w.conflicts.erase(it);
            }
        }
        report(w.name, bad, "conflict-list does not show the conflicts:");
        return listed;
    }

    // The user's deletes of files the workspace's branch never had at any of
    // its changelists (another branch's): they wait for that branch.
    std::set<std::string> deleted_elsewhere(const Ws_Model &w) const {
        std::set<std::string> out;
        if (w.branch < 0) return out;
        for (const auto &[path, l] : expected_changes(w)) {
            if (l.kind != '-') continue;
            const std::vector<Bytes> here = server.revisions(w.branch, path);
            if (std::all_of(here.begin(), here.end(), [](const Bytes &b) { return !b.has_value(); })) out.insert(path);
        }
        return out;
    }

    // A file of the user's kept as ours where the branch has a folder of its
    // name: the branch's files below it, which the get passed over, are the
    // user's deletes (a commit of the file must take the folder away). Ours
    // is that file's conflict, or the arriving file's own. The model learns
    // them from the listing: it does not follow which get passed over what.
    void take_held_off_deletes(Ws_Model &w, const Changes_Listing &listed) {
        for (const auto &[path, mark] : listed.files) {
            if (mark != '-' || at(w.disk, path) || w.bases(path) != std::vector<Bytes>{Bytes{}}) continue;
            bool kept_ours = listed.kept_ours.count(path) > 0, below_a_file = false;
            for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
                const std::string above = path.substr(0, slash);
                if (!at(w.disk, above)) continue;
                below_a_file = true;
                kept_ours |= listed.kept_ours.count(above) > 0;
            }
            if (!below_a_file || !kept_ours) continue;
            std::vector<Bytes> choices;
            if (w.cl != 0) choices.push_back(at(server.tree(w.branch, w.cl), path));
            for (const Bytes &b : server.revisions(w.branch, path))
                if (b && !contains(choices, b)) choices.push_back(b);
            choices.erase(std::remove(choices.begin(), choices.end(), Bytes{}), choices.end());
            if (choices.empty()) continue;
            note("model: " + path + " is held off by the user's file kept as ours: the user's delete");
            w.set_bases(path, choices);
        }
    }

    // `changes` lists exactly the user's changes; the files stay as they are.
    void check_changes(Ws_Model &w) {
        Ran r = run(w.name, {"changes"});
        Changes_Listing listed = parse_changes(r.out);
        if (r.exit != 0 || !listed.listed) violation(w.name, "changes_failed", "`changes` did not list the workspace");
        if (w.branch < 0) {
            w.branch = listed.branch == "feat" ? FEAT : DEV;
            note("the workspace is on " + listed.branch);
        } else if (listed.branch != branch_name(w.branch)) {
            violation(w.name, "branch",
                      "the workspace says it is on '" + listed.branch + "', the model has " + branch_name(w.branch));
        }
        take_held_off_deletes(w, listed);
        const std::map<std::string, Listed> want = expected_changes(w);
        Problems bad;
        for (const auto &[path, l] : want) {
            auto found = listed.files.find(path);
            if (found == listed.files.end()) {
                if (!l.optional && !deleted_elsewhere(w).count(path))
                    bad.add(named_as_temporary(path) ? "temporary_named_file" : "changes_missing",
                            sprint("missing [%] % (holds %, its base %)", std::string(1, l.kind), path,
                                   describe(at(w.disk, path)), describe(at(w.base, path))));
            } else if (!l.optional && found->second != l.kind && !listed.conflicted.count(path) &&
                       !(added_or_edited(found->second, l.kind) &&
                         !contains(server.revisions(w.branch, path), at(w.base, path)))) {
                // A file in conflict, or resolved, may show either side's mark;
                // one whose base the branch never had is an add or an edit.
                bad.add("changes_kind", sprint("listed [%] %, expected [%]", std::string(1, found->second), path,
                                               std::string(1, l.kind)));
            }
        }
        for (const auto &[path, mark] : listed.files)
            // A conflict still to resolve keeps its entry in sight, marked by it alone.
            if (!want.count(path) && !(mark == '?' && w.conflicts.count(path)))
                bad.add(is_leftover_of(path, w.killed_pids)                     ? "changes_leftover"
                        : mark == '-' && !at(w.disk, path) && !at(w.base, path) ? "never_had_delete"
                                                                                : "changes_extra",
                        sprint("listed [%] %, which the user did not change (holds %, its base %)",
                               std::string(1, mark), path, describe(at(w.disk, path)), describe(at(w.base, path))));
        report(w.name, bad, "`changes` does not list exactly the user's changes:");
        for (const auto &[path, l] : want) {
            if (!l.optional) continue;
            const bool shown = listed.files.count(path) > 0;
            std::vector<Bytes> keep;
            for (const Bytes &b : w.bases(path))
                if ((b != at(w.disk, path)) == shown) keep.push_back(b);
            w.set_bases(path, keep);
        }
        w.changelist_of = listed.changelist_of;
        expect_untouched(w, "`changes`");
    }

    void expect_untouched(Ws_Model &w, const std::string &by) {
        const Tree d = observe(w);
        Problems bad;
        for (const std::string &path : paths_of({&d, &w.disk}))
            if (at(d, path) != at(w.disk, path))
                bad.add(
                    named_as_temporary(path) ? "temporary_named_file" : "files_touched",
                    path + ": holds " + describe(at(d, path)) + ", the user's bytes are " + describe(at(w.disk, path)));
        report(w.name, bad, by + " changed the user's files:");
        w.disk = d;  // only reported: go on from what is there
    }

    // ------------------------------------------------------------ the server's side

    u32 ask_server(const std::string &message) {
        const std::string listing = world.root + "cl_list.txt";
        (void)delete_file(listing);
        Ran r = run("audit_dev", {"cl-list", "-project", "alpha", "-output", listing});
        if (r.exit != 0) violation("", "cl_list", "cl-list failed");
        return listed_changelist(read_text_file(listing), message);
    }

    // What changelist cl holds on the server, by the get of a workspace that
    // only ever gets; when that differs from the model, a new workspace
    // tells whether the server or that get is wrong (and takes its place).
    struct Audit {
        Tree stored;             // the server's files at the changelist
        std::string wrong_get;   // the differences of the auditor's get when only it was wrong
        std::string wrong_from;  // the title of the differences of the server's files
    };
    Audit audit(u32 cl, int branch, const Tree &want) {
        const std::string auditor = branch == DEV ? "audit_dev" : "audit_feat";
        Ran r = run(auditor, {"get", "-cl", std::to_string(cl)});
        Audit a;
        for (auto &[path, bytes] : workspace_files(places[auditor].folder)) a.stored[path] = bytes;
        if (r.exit == 0 && a.stored == want) return a;
        const Tree auditor_files = a.stored;
        const std::string fresh = "fresh" + std::to_string(fresh_workspaces++);
        places[fresh] = Place{world.root + fresh + "/", world.root + "app_audit/"};
        make_directory_recursive(places[fresh].folder);
        world.run(places[fresh], {"init", "-email", "audit@example.com", "-host", world.host()}, {}, true);
        world.run(places[fresh], {"switch-branch", "-project", "alpha", "-branch", branch_name(branch)});
        Ran again = world.run(places[fresh], {"get", "-cl", std::to_string(cl)});
        a.stored.clear();
        for (auto &[path, bytes] : workspace_files(places[fresh].folder)) a.stored[path] = bytes;
        places[auditor] = places[fresh];
        if (again.exit == 0 && a.stored == want) {
            a.wrong_get = sprint("changelist % is right on the server, but the get of it in % (exit %) holds:%", cl,
                                 auditor, r.exit, differences(auditor_files, want));
        } else {
            a.wrong_from = sprint("changelist % on the server (a new workspace's get, exit %) holds:", cl, again.exit);
        }
        return a;
    }

    // ------------------------------------------------------------ the user's own work

    std::string folder_of(const Ws_Model &w) { return places[w.name].folder; }

    // No file of the model is a folder on the way to path, nor below it.
    // A folder of the team's (the model keeps files only) that the user's
    // changed entry holds off (a file at its name, or one on its way) may
    // have a conflict of its own beside its files'.
    static bool arriving_folder_held_off(const Ws_Model &w, const std::string &path) {
        if (!path.ends_with('/')) return false;
        const std::string name = path.substr(0, path.size() - 1);
        return change_in_the_way(w, name) || change_of(w, name) != Changed::NO;
    }
    bool free_for_file(const Ws_Model &w, const std::string &path) {
        for (size_t s = path.find('/'); s != std::string::npos; s = path.find('/', s + 1))
            if (w.disk.count(path.substr(0, s))) return false;
        auto below = w.disk.lower_bound(path + "/");
        return below == w.disk.end() || !below->first.starts_with(path + "/");
    }
    void write(Ws_Model &w, const std::string &path, const std::string &bytes) {
        const std::string full = folder_of(w) + path;
        if (is_directory(full)) delete_directory_recursive(full);  // an empty folder where the file goes
        make_directory_recursive(full.substr(0, full.rfind('/') + 1));
        if (!write_entire_file(full, bytes)) violation(w.name, "harness", "could not write " + full);
        w.disk[path] = bytes;
    }
    void remove(Ws_Model &w, const std::string &path) {
        const std::string folder = folder_of(w);
        delete_file(folder + path);
        w.disk.erase(path);
        // The folders it leaves empty go too, as when a user deletes a folder.
        for (std::string p = path; p.find('/') != std::string::npos;) {
            p = p.substr(0, p.rfind('/'));
            Array<Directory_Entry> entries;
            list_directory(folder + p, &entries);
            if (!entries.empty() || !delete_directory(folder + p)) break;
        }
    }

    std::vector<std::string> own_files(const Ws_Model &w) {
        std::vector<std::string> out;
        for (const auto &[path, bytes] : w.disk)
            if (path != ".kiv_config" && path != ".kiv_ignore" && !w.ignored(path)) out.push_back(path);
        return out;
    }
    std::string new_path(const Ws_Model &w) {
        static const std::vector<std::string> folders = {"src", "art", "art/tex", "lvl", "docs", "new"};
        static const std::vector<std::string> kinds = {".txt", ".bin", ".dat", ".md"};
        for (int tries = 0; tries < 50; tries++) {
            std::string p = pick(folders) + "/n" + std::to_string(between(0, 23)) + pick(kinds);
            if (!w.disk.count(p) && free_for_file(w, p)) return p;
        }
        return "";
    }

    void local_work(Ws_Model &w) {
        const f64 r = uniform(0, 100);
        std::vector<std::string> files = own_files(w);
        if (files.empty() && r < 60) return;
        if (r < 30) {
            const std::string p = pick(files);
            note("edit " + p);
            write(w, p, new_bytes(w.name, p));
        } else if (r < 44) {
            const std::string p = new_path(w);
            if (p.empty()) return;
            note("add " + p);
            write(w, p, new_bytes(w.name, p));
        } else if (r < 54) {
            const std::string p = pick(files);
            note("delete " + p);
            remove(w, p);
        } else if (r < 62) {
            const std::string from = pick(files), to = new_path(w);
            if (to.empty()) return;
            note("rename " + from + " to " + to);
            const std::string bytes = w.disk[from];
            remove(w, from);
            write(w, to, bytes);
        } else if (r < 65 && doing("swap")) {
            const std::string p = pick(files);
            const std::string inner = p + "/inner" + std::to_string(between(0, 3)) + ".txt";
            note("swap the file " + p + " for a folder holding " + inner);
            remove(w, p);
            write(w, inner, new_bytes(w.name, inner));
        } else if (r < 68 && doing("swap")) {
            std::vector<std::string> folders;
            for (const std::string &p : files)
                if (p.find('/') != std::string::npos && !p.starts_with("ign/"))
                    folders.push_back(p.substr(0, p.rfind('/')));
            if (folders.empty()) return;
            const std::string f = pick(folders);
            note("swap the folder " + f + " for a file");
            std::vector<std::string> inside;
            for (const auto &[path, bytes] : w.disk)
                if (path.starts_with(f + "/")) inside.push_back(path);
            for (const std::string &p : inside) w.disk.erase(p);
            delete_directory_recursive(folder_of(w) + f);
            write(w, f, new_bytes(w.name, f));
        } else if (r < 71 && doing("ignore")) {
            if (w.ignoring()) return;
            for (const auto &[path, bytes] : w.base)
                if (path.starts_with("ign/") && change_of(w, path) != Changed::NO) return;
            std::string rules = w.disk[".kiv_ignore"];
            if (!rules.ends_with("\n")) rules += "\n";
            note("add the rule ign/ to .kiv_ignore");
            write(w, ".kiv_ignore", rules + "ign/\n# kept out by " + w.name + " v" + std::to_string(++version) + "\n");
        } else if (r < 74 && doing("ignore")) {
            if (!w.ignoring()) return;
            std::string rules = w.disk[".kiv_ignore"];
            size_t at = ("\n" + rules).find("\nign/\n");
            size_t end = rules.find('\n', at + 5);
            if (rules.compare(at + 5, 13, "# kept out by") == 0) end = rules.find('\n', end + 1);
            note("remove the rule ign/ from .kiv_ignore");
            write(w, ".kiv_ignore", rules.substr(0, at) + rules.substr(end + 1));
        } else if (r < 77) {
            const std::string p = "ign/junk_" + w.name + "_" + std::to_string(++version) + ".log";
            note("add " + p + (w.ignoring() ? " (ignored)" : ""));
            write(w, p, new_bytes(w.name, p));
        } else if (r < 78 && doing("temporary_name")) {
            const std::string p =
                "docs/report.tmp." + std::to_string(between(10000, 99999)) + "." + std::to_string(between(0, 9));
            if (!free_for_file(w, p)) return;
            note("add " + p);
            write(w, p, new_bytes(w.name, p));
        } else if (r < 84) {
            const s32 n = between(15, 45);
            note("edit " + std::to_string(n) + " files");
            for (s32 i = 0; i < n; i++) {
                const std::string p = pick(files);
                if (w.disk.count(p)) write(w, p, new_bytes(w.name, p));
            }
        }
    }

    // ------------------------------------------------------------ a get

    void do_get(Ws_Model &w, u32 cl, bool latest, const Kill &kill) {
        const Tree target = server.tree(w.branch, cl);
        const Get_Plan plan = plan_get(w, target);
        std::string expected =
            std::string("model: the get brings ") + branch_name(w.branch) + " at changelist " + std::to_string(cl);
        if (!plan.fresh.empty()) expected += "; new conflicts on";
        for (const std::string &p : plan.fresh) expected += " " + p;
        note(expected);
        if (plan.clash) note("model: files and folders of one name meet in this get");
        const std::multiset<std::string> kept_before = kept_aside(w);
        Ran r = run(w.name, {"get", "-cl", latest ? "latest" : std::to_string(cl)}, kill);
        const Tree d = observe(w);
        const std::multiset<std::string> kept = added(kept_aside(w), kept_before);
        Ran list = run(w.name, {"conflict-list"});
        const Conflict_Listing listed = parse_conflicts(list.out);
        const bool whole = !r.cut() && r.exit == 0;
        if (!r.cut() && !plan.clash &&
            (r.exit != 0 || r.out.find("Get " + std::to_string(cl) + " succeeded") == std::string::npos))
            violation(w.name, "get_failed", "the get did not succeed");

        Problems bad;
        const std::string gone = whole ? "get_content" : "cut_get_content";
        Ws_Model next = w;
        std::set<std::string> seen;
        for (const std::string &path : w.paths({&plan.disk, &d})) {
            const Bytes before = at(w.disk, path), want = at(plan.disk, path), got = at(d, path), t = at(target, path);
            const Changed c = change_of(w, path);
            const bool open = plan.open.count(path) > 0;
            auto mark = listed.files.find(path);
            const bool needs_resolving = mark != listed.files.end() && mark->second == '?';
            seen.insert(path);
            if (c == Changed::NO) {
                const std::string kind = w.ignored(path) || next.ignored(path) ? "get_ignored_file"
                                         : !got && !before && want             ? "never_had_delete"
                                                                               : gone;
                if (whole && !open) {
                    if (got != want)
                        bad.add(kind, path + " holds " + describe(got) + ", the changelist has " + describe(want));
                } else if (got != before && got != want) {
                    bad.add(kind, path + " holds " + describe(got) + ", neither its bytes before the get " +
                                      describe(before) + " nor the changelist's " + describe(want));
                }
                // Where files and folders of one name meet, the arriving
                // entry the user's own holds off is named by a conflict.
                if (needs_resolving && !open)
                    bad.add("conflict_unchanged", path + " is in conflict, but the user did not change it");
                next.set_base(path, got);
                put(&next.disk, path, got);
                if (needs_resolving && open)
                    next.conflicts[path] = Conflict{{t}, false};
                else
                    next.conflicts.erase(path);
                continue;
            }
            if (got != before) {
                if (!open)
                    bad.add(named_as_temporary(path) ? "temporary_named_file" : "get_replaced_change",
                            path + ": the user's change " + describe(before) + " was replaced by " + describe(got));
                if (before && !kept.count(*before))
                    bad.add(named_as_temporary(path) ? "temporary_named_file" : "lost_bytes",
                            path + ": the user's version " + describe(before) +
                                " is gone and not kept under .kiv/reverted/");
                next.set_base(path, got);
                put(&next.disk, path, got);
                next.conflicts.erase(path);
                continue;
            }
            auto planned = plan.conflicts.find(path);
            auto held = w.conflicts.find(path);
            if (needs_resolving) {
                if (planned == plan.conflicts.end() && held == w.conflicts.end() && !open && whole)
                    bad.add("conflict_extra",
                            path + " is in conflict, but the changelist's revision is the one the change rests on");
                Conflict k = planned != plan.conflicts.end() ? planned->second
                             : held != w.conflicts.end()     ? held->second
                                                             : Conflict{{t}, false};
                if (!contains(k.remotes, t)) k.remotes.push_back(t);
                k.optional = false;
                next.conflicts[path] = k;
            } else {
                // One the get settles (both sides deleted the file) goes with it.
                if ((whole && !open && planned != plan.conflicts.end() && !planned->second.optional) ||
                    (held != w.conflicts.end() && !held->second.optional && planned != plan.conflicts.end()))
                    bad.add("conflict_missing", path + ": the user's change is not in conflict with " + describe(t));
                next.conflicts.erase(path);
            }
            // Both deleted it: the file's record goes with the get.
            if (at(plan.base, path) != at(w.base, path) && !open) {
                std::vector<Bytes> choices = {at(plan.base, path)};
                if (!whole)
                    for (const Bytes &b : w.bases(path))
                        if (!contains(choices, b)) choices.push_back(b);
                next.set_bases(path, choices);
            }
        }
        for (const auto &[path, m] : listed.files)
            if (m == '?' && !seen.count(path) && !arriving_folder_held_off(next, path))
                bad.add("conflict_extra", path + " is in conflict, but no such file is known");
        report(w.name, bad, std::string(whole ? "after the get that exited 0" : "after the cut get") + ":");

        // A conflict of a file the workspace got has that revision as its base.
        // (Where files and folders meet, the arriving entry of a clash may be
        // one the workspace never had bytes of.)
        bool all_got = !plan.fresh.empty() && !plan.clash;
        for (const std::string &p : plan.fresh) all_got &= at(w.base, p).has_value();
        if (all_got && r.out.find(", Base: [cl:0") != std::string::npos)
            violation(w.name, "conflict_base", "a conflict of a file the workspace got names no base ([cl:0])");
        w = next;
        w.cl = whole ? cl : 0;
    }

    // ------------------------------------------------------------ the commands of a step

    void do_switch(Ws_Model &w, const Kill &kill) {
        const int to = 1 - w.branch;
        note(std::string("model: the switch writes no bytes; the changes stay as they are on ") + branch_name(to));
        Ran r = run(w.name, {"switch-branch", "-project", "alpha", "-branch", branch_name(to)}, kill);
        expect_untouched(w, "the switch");
        if (!r.cut()) {
            if (r.exit != 0 || r.out.find(std::string("Switched branch. Current branch alpha:") + branch_name(to)) ==
                                   std::string::npos)
                violation(w.name, "switch_failed", "the switch did not succeed");
            w.branch = to;
        } else {
            w.branch = -1;
            check_changes(w);
        }
        w.cl = 0;
        // A change's conflict may go with it or stay; the other branch's
        // table may hold one for it.
        for (const auto &[path, listed] : expected_changes(w)) {
            Conflict &k = w.conflicts[path];
            k.optional = true;
            for (const Bytes &b : server.revisions(w.branch, path))
                if (!contains(k.remotes, b)) k.remotes.push_back(b);
        }
        for (auto it = w.conflicts.begin(); it != w.conflicts.end();)
            it = change_of(w, it->first) == Changed::NO ? w.conflicts.erase(it) : std::next(it);
        check_conflicts(w);
    }

    void do_commit(Ws_Model &w, const Kill &kill) {
        const Tree head = server.tree(w.branch, server.head(w.branch));
        // The user commits one of the workspace changelists that hold changes.
        std::vector<s32> ids;
        const std::set<std::string> elsewhere = deleted_elsewhere(w);
        for (const auto &[path, listed] : expected_changes(w))
            if (!elsewhere.count(path) && std::find(ids.begin(), ids.end(), w.changelist(path)) == ids.end())
                ids.push_back(w.changelist(path));
        if (ids.empty()) return;
        const s32 ws_cl = pick(ids);
        Commit_Plan plan = plan_commit(w, head, ws_cl, elsewhere);
        note(plan.verdict == Verdict::COMMITS  ? "model: the commit goes through"
             : plan.verdict == Verdict::EITHER ? "model: the commit may go through or be refused"
                                               : "model: the commit is refused:" + plan.why);
        const std::string message = sprint("s% step % by %", seed, step_no, w.name);
        Ran r = run(w.name, {"commit", "-ws_cl", std::to_string(ws_cl), "-message", message}, kill);
        // Its own answer, not the line that records an earlier cut commit.
        u32 id = 0;
        bool after_recording = false;
        for (const std::string &line : split_lines(r.out)) {
            if (line.starts_with("Committed changelist ") && !after_recording) id = (u32)std::stoul(line.substr(21));
            after_recording = line.ends_with("recording it now");
        }
        if (r.cut() && id == 0) {
            id = ask_server(message);
            note(id ? sprint("the server holds it as changelist %", id) : "the server does not hold it");
        }
        if (id == 0) {
            expect_untouched(w, "the commit");
            if (r.cut()) return;
            if (r.exit == 0) violation(w.name, "commit_exit", "the commit exited 0, yet nothing was committed");
            if (plan.verdict == Verdict::COMMITS)
                violation(w.name, "commit_refused",
                          "the commit was refused, but every change rests on the head's revision");
            for (const std::string &p : plan.paths) {
                std::vector<Bytes> keep;
                for (const Bytes &b : w.bases(p))
                    if (b != at(head, p)) keep.push_back(b);
                if (!keep.empty()) w.set_bases(p, keep);
            }
            return;
        }
        if (!r.cut() && r.exit != 0)
            violation(w.name, "commit_exit", "committed, yet the commit exited " + std::to_string(r.exit));
        const Audit a = audit(id, w.branch, plan.tree);
        const Tree &stored = a.stored;
        server.cls[id] = Committed{id, w.branch, message, w.name, stored};
        // Each wrong path by what it shows: a file the user never had,
        // deleted; a file named like a temporary; or else the content.
        Problems wrong;
        for (const std::string &p : paths_of({&stored, &plan.tree})) {
            if (at(stored, p) == at(plan.tree, p)) continue;
            const std::string kind = named_as_temporary(p)                                ? "temporary_named_file"
                                     : !at(stored, p) && !at(w.disk, p) && !at(w.base, p) ? "never_had_delete"
                                                                                          : "commit_content";
            wrong.add(kind, p + ": holds " + describe(at(stored, p)) + ", expected " + describe(at(plan.tree, p)));
        }
        if (plan.verdict == Verdict::REFUSED)
            violation(w.name, "commit_over_head",
                      sprint("changelist % was committed, although:%", id, plan.why) +
                          (wrong.empty() ? "" : "\n      and " + a.wrong_from + differences(stored, plan.tree)));
        report(w.name, wrong, a.wrong_from);
        // The server is right; the get of a workspace that only gets was not.
        if (!a.wrong_get.empty()) violation("", "auditor_get", a.wrong_get);
        expect_untouched(w, "the commit");
        for (const std::string &p : plan.paths) {
            w.set_base(p, at(stored, p));
            w.conflicts.erase(p);
            w.changelist_of.erase(p);
        }
    }

    void do_revert(Ws_Model &w, const Kill &kill) {
        const std::map<std::string, Listed> changes = expected_changes(w);
        note("model: the revert takes back every change listed, keeping them under .kiv/reverted/");
        const std::multiset<std::string> kept_before = kept_aside(w);
        Ran r = run(w.name, {"revert", "-ws_cl", "all"}, kill);
        const Tree d = observe(w);
        const std::multiset<std::string> kept = added(kept_aside(w), kept_before);
        if (!r.cut() && r.exit != 0) violation(w.name, "revert_failed", "the revert did not succeed");
        Problems bad;
        std::multiset<std::string> discarded;
        const std::set<std::string> elsewhere = deleted_elsewhere(w);
        for (const std::string &path : w.paths({&d})) {
            const Bytes before = at(w.disk, path), got = at(d, path);
            if (elsewhere.count(path) && got == before) continue;  // nothing of this branch to bring back
            // A revert may bring a file to its base or to a revision of the
            // branch (an added file only out of the workspace).
            std::vector<Bytes> allowed = w.bases(path);
            const bool added = changes.count(path) && !at(w.base, path);
            for (const Bytes &b : server.revisions(w.branch, path))
                if (!contains(allowed, b) && !added) allowed.push_back(b);
            if (!changes.count(path)) {
                if (got != before && !contains(allowed, got))
                    bad.add(named_as_temporary(path) ? "temporary_named_file" : "revert_unchanged",
                            path + ", not changed, now holds " + describe(got));
                if (got != before) {
                    w.set_base(path, got);
                    put(&w.disk, path, got);
                }
                continue;
            }
            if (got == before) {
                if (!r.cut()) bad.add("revert_left", path + " still holds the user's change");
                // Cut between the copy kept aside and the write over it.
                if (r.cut() && before) discarded.insert(*before);
                continue;
            }
            if (!contains(allowed, got))
                bad.add("revert_content", path + " holds " + describe(got) + " after the revert");
            if (before) {
                discarded.insert(*before);
                if (!kept.count(*before))
                    bad.add(named_as_temporary(path) ? "temporary_named_file" : "lost_bytes",
                            path + ": the user's version " + describe(before) + " is not kept under .kiv/reverted/");
            }
            w.set_base(path, got);
            put(&w.disk, path, got);
            w.conflicts.erase(path);
        }
        for (const std::string &k : kept)
            if (!discarded.count(k))
                bad.add("kept_no_change",
                        ".kiv/reverted/ keeps " + describe(k) + ", which was no change of the user's");
        report(w.name, bad, r.cut() ? "after the cut revert:" : "after the revert:");
        check_conflicts(w);
    }

    void do_resolve(Ws_Model &w, const Kill &kill) {
        const bool ours = chance(0.5);
        std::vector<std::string> targets;
        for (const auto &[path, k] : w.conflicts) targets.push_back(path);
        std::vector<std::string> args = {"conflict-resolve", "-keep", ours ? "ours" : "theirs"};
        if (chance(0.5)) {
            targets = {pick(targets)};
            args.push_back(targets[0]);
        }
        note(std::string("model: ") +
             (ours ? "ours keeps the user's bytes, resting them on the conflict's revision"
                   : "theirs writes the conflict's revision, keeping the user's bytes under .kiv/reverted/"));
        const std::multiset<std::string> kept_before = kept_aside(w);
        Ran r = run(w.name, args, kill);
        const Tree d = observe(w);
        const std::multiset<std::string> kept = added(kept_aside(w), kept_before);
        Ran list = run(w.name, {"conflict-list"});
        const Conflict_Listing listed = parse_conflicts(list.out);
        // Theirs over a file whose name the user's own files use as a folder
        // (or below a file of the user's) may refuse, or keep those files aside.
        std::set<std::string> meeting;
        for (const std::string &path : targets) {
            if (!free_for_file(w, path)) meeting.insert(path);
            // A file of the user's where the teammate's file has its folder: theirs moves it aside whole.
            for (size_t s = path.find('/'); s != std::string::npos; s = path.find('/', s + 1))
                if (!ours && w.disk.count(path.substr(0, s))) meeting.insert(path.substr(0, s));
            for (auto it = w.disk.lower_bound(path + "/"); it != w.disk.end() && it->first.starts_with(path + "/");
                 ++it)
                meeting.insert(it->first);
        }
        // Theirs over every conflict takes in what a teammate added below a
        // file of the user's (a folder the user made a file of and the team
        // goes on filling): the user's file goes aside whole, theirs arrive.
        std::set<std::string> made_way;
        const Tree *got_at = server.cls.count(w.cl) ? &server.cls[w.cl].tree : nullptr;
        if (!ours && args.size() == 3 && got_at)
            for (const auto &[path, bytes] : w.disk) {
                auto below = got_at->lower_bound(path + "/");
                if (below != got_at->end() && below->first.starts_with(path + "/")) made_way.insert(path);
            }
        // Theirs of a file's deletion brings the teammate's folder of its name whole.
        if (!ours && got_at)
            for (const std::string &path : targets)
                if (!at(*got_at, path)) made_way.insert(path);
        auto below_made_way = [&](const std::string &path) {
            for (size_t s = path.find('/'); s != std::string::npos; s = path.find('/', s + 1))
                if (made_way.count(path.substr(0, s))) return true;
            return false;
        };
        bool refused_only_where_files_meet = true;
        for (const std::string &path : targets) {
            auto mark = listed.files.find(path);
            if (mark != listed.files.end() && mark->second == '?' && !meeting.count(path))
                refused_only_where_files_meet = false;
        }
        if (!r.cut() && r.exit != 0 && !(refused_only_where_files_meet && !meeting.empty()))
            violation(w.name, "resolve_failed", "conflict-resolve did not succeed");
        Problems bad;
        for (const std::string &path : paths_of({&w.disk, &d})) {
            if (std::find(targets.begin(), targets.end(), path) != targets.end()) continue;
            if (at(d, path) == at(w.disk, path)) continue;
            if ((meeting.count(path) || made_way.count(path)) && !at(d, path) && kept.count(*at(w.disk, path))) {
                put(&w.disk, path, at(d, path));
                continue;
            }
            if (below_made_way(path) && !at(w.disk, path) && at(d, path) == at(*got_at, path)) {
                put(&w.disk, path, at(d, path));
                w.set_base(path, at(d, path));
                continue;
            }
            bad.add(named_as_temporary(path) ? "temporary_named_file" : "resolve_other",
                    path + ", not resolved, now holds " + describe(at(d, path)));
        }
        for (const std::string &path : targets) {
            const Conflict k = w.conflicts[path];
            const Bytes before = at(w.disk, path), got = at(d, path);
            auto mark = listed.files.find(path);
            const bool resolved = mark == listed.files.end() || mark->second != '?';
            if (!resolved) {
                if (!r.cut() && !meeting.count(path)) bad.add("resolve_left", path + " still needs resolving");
                // Theirs of the entry a file and a folder meet at moves the user's side whole, files in
                // conflict below it too (kept under .kiv/reverted/, their conflicts left open).
                if (meeting.count(path) && !got && before && kept.count(*before)) {
                    put(&w.disk, path, got);
                    continue;
                }
                if (got != before)
                    bad.add("resolve_content",
                            path + " holds " + describe(got) + " while its conflict still needs resolving");
                continue;
            }
            if (ours) {
                if (got != before) bad.add("resolve_content", path + ": ours left " + describe(got));
                w.set_bases(path, k.remotes);
            } else {
                if (!contains(k.remotes, got))
                    bad.add("resolve_content", path + ": theirs wrote " + describe(got) +
                                                   ", the conflict's revision is " + describe(k.remotes[0]));
                if (before && got != before && !kept.count(*before))
                    bad.add(named_as_temporary(path) ? "temporary_named_file" : "lost_bytes",
                            path + ": the user's version " + describe(before) + " is not kept under .kiv/reverted/");
                w.set_base(path, got);
                put(&w.disk, path, got);
            }
            w.conflicts.erase(path);
        }
        report(w.name, bad, r.cut() ? "after the cut conflict-resolve:" : "after conflict-resolve:");
    }

    void do_resolve_without_conflict(Ws_Model &w) {
        std::vector<std::string> files;
        for (const std::string &p : own_files(w))
            if (!w.conflicts.count(p)) files.push_back(p);
        if (files.empty()) return;
        const std::string p = pick(files);
        note("model: naming only a file without a conflict, conflict-resolve has nothing to do and exits 1");
        Ran r = run(w.name, {"conflict-resolve", "-keep", "theirs", p});
        expect_untouched(w, "conflict-resolve");
        if (r.exit != 1)
            violation(w.name, "resolve_nothing_exit", "conflict-resolve of " + p + " exited " + std::to_string(r.exit));
    }

    void do_print(Ws_Model &w) {
        if (server.cls.empty()) return;
        std::vector<u32> ids;
        for (const auto &[id, cl] : server.cls) ids.push_back(id);
        const u32 id = pick(ids);
        const std::string branch = branch_name(server.cls[id].branch);
        note("model: changelist " + std::to_string(id) + " is on " + branch);
        Ran r = run(w.name, {"print", "-cl", std::to_string(id)});
        if (r.exit != 0 || !has_line(r.out, "Branch: " + branch))
            violation(w.name, "print_branch",
                      "print -cl " + std::to_string(id) + " does not name its branch " + branch);
    }

    const std::vector<Kill_Point> get_kills = {
        {"Get [", 0.06}, {"Downloading ", 0.04}, {"Processed ", 0.01}, {"Adding conflict", 0.01}, {"Connected", 0.03}};
    const std::vector<Kill_Point> commit_kills = {{"Finished shelving", 0.03},
                                                  {"Finished syncing changelist", 0.02},
                                                  {"Committed changelist", 0.01},
                                                  {"Connected", 0.05}};
    const std::vector<Kill_Point> switch_kills = {
        {"Switched branch", 0.02}, {"Building asset database", 0.02}, {"Connected", 0.03}};
    const std::vector<Kill_Point> resolve_kills = {
        {"Get assets succeeded", 0.01}, {" is now ", 0.005}, {"Connected", 0.03}};
    const std::vector<Kill_Point> revert_kills = {
        {"Reverting local changes", 0.02}, {"Moved ", 0.005}, {"Connected", 0.03}};

    void step() {
        Ws_Model &w = ws[pick(team)];
        current = sprint("step % in % (%, on %)\n", step_no, w.name, w.user, branch_name(w.branch));
        const s32 edits = pick(std::vector<s32>{0, 0, 1, 1, 1, 2, 2, 3});
        for (s32 i = 0; i < edits; i++) local_work(w);
        const f64 r = uniform(0, 100);
        const bool has_changes = !expected_changes(w).empty();
        if (!w.conflicts.empty() && r < 35 && doing("resolve")) {
            do_resolve(w, pick_kill(resolve_kills));
        } else if (r < 55 && has_changes) {
            do_commit(w, pick_kill(commit_kills));
        } else if (r < 62 && doing("switch")) {
            do_switch(w, pick_kill(switch_kills));
            if (chance(0.5)) do_get(w, server.head(w.branch), true, pick_kill(get_kills));
        } else if (r < 70) {
            do_get(w, pick(server.gettable(w.branch)), false, pick_kill(get_kills));
        } else if (r < 75 && has_changes && doing("revert")) {
            do_revert(w, pick_kill(revert_kills));
        } else if (r < 77) {
            do_resolve_without_conflict(w);
        } else if (r < 79) {
            do_print(w);
        } else {
            do_get(w, server.head(w.branch), true, pick_kill(get_kills));
        }
        check_changes(w);
    }

    // ------------------------------------------------------------ the team's start

    void make_place(const std::string &name, const std::string &user) {
        const std::string g = generation[name]++ ? "." + std::to_string(generation[name]) : "";
        places[name] = Place{world.root + name + g + "/", world.root + "app_" + user + "/"};
        ASSERT_TRUE(make_directory_recursive(places[name].folder));
        ASSERT_TRUE(make_directory_recursive(places[name].app));
    }
    void init(const std::string &name, const std::string &user) {
        ASSERT_NO_FATAL_FAILURE(make_place(name, user));
        Ran r = world.run(places[name], {"init", "-email", user + "@example.com", "-host", world.host()}, {}, true);
        ASSERT_EQ(r.exit, 0) << r.out << r.err;
    }
    void must(const std::string &who, const std::vector<std::string> &args) {
        Ran r = world.run(places[who], args);
        ASSERT_EQ(r.exit, 0) << who << " " << args[0] << "\n" << r.out << r.err;
    }

    void start() {
        ASSERT_NO_FATAL_FAILURE(world.start(make_test_folder()));
        world.log = &current;
        current = "start: a1 and a2 are ada's, b is bob's; a1 commits changelist 1, feat starts from it\n";
        ASSERT_NO_FATAL_FAILURE(init("a1", "ada"));
        Ws_Model &a1 = ws["a1"];
        a1.name = "a1";
        a1.user = "ada";
        a1.disk = observe(a1);
        for (s32 i = 0; i < 30; i++)
            write(a1, "src/m" + std::to_string(i % 3) + "/s" + std::to_string(i) + ".txt", new_bytes("a1", "src"));
        for (s32 i = 0; i < 14; i++) write(a1, "art/a" + std::to_string(i) + ".bin", new_bytes("a1", "art"));
        for (s32 i = 0; i < 4; i++) write(a1, "art/tex/t" + std::to_string(i) + ".bin", new_bytes("a1", "art"));
        for (s32 i = 0; i < 10; i++) write(a1, "lvl/l" + std::to_string(i) + ".dat", new_bytes("a1", "lvl"));
        for (s32 i = 0; i < 5; i++) write(a1, "docs/d" + std::to_string(i) + ".md", new_bytes("a1", "docs"));
        for (s32 i = 0; i < 3; i++) write(a1, "ign/keep" + std::to_string(i) + ".txt", new_bytes("a1", "ign"));
        ASSERT_NO_FATAL_FAILURE(must("a1", {"commit", "-ws_cl", "1", "-message", "start"}));
        server.cls[1] = Committed{1, DEV, "start", "a1", a1.disk};
        a1.base = a1.disk;
        ASSERT_NO_FATAL_FAILURE(must("a1", {"user-add", "-email", "bob@example.com"}));
        ASSERT_NO_FATAL_FAILURE(must("a1", {"user-add", "-email", "audit@example.com"}));
        ASSERT_NO_FATAL_FAILURE(init("a2", "ada"));
        ASSERT_NO_FATAL_FAILURE(init("b", "bob"));
        ASSERT_NO_FATAL_FAILURE(init("audit_dev", "audit"));
        ASSERT_NO_FATAL_FAILURE(init("audit_feat", "audit"));
        ASSERT_NO_FATAL_FAILURE(must("a1", {"branch-add", "-project", "alpha", "-name", "feat", "-cl", "1"}));
        server.feat_root = 1;
        ASSERT_NO_FATAL_FAILURE(must("audit_feat", {"switch-branch", "-project", "alpha", "-branch", "feat"}));
        // Without switches the whole team works on dev.
        const int b_branch = doing("switch") ? FEAT : DEV;
        if (b_branch == FEAT)
            ASSERT_NO_FATAL_FAILURE(must("b", {"switch-branch", "-project", "alpha", "-branch", "feat"}));
        ASSERT_NO_FATAL_FAILURE(must("b", {"get", "-cl", "latest"}));
        ASSERT_NO_FATAL_FAILURE(must("a2", {"get", "-cl", "latest"}));
        for (const auto &[name, user, branch] :
             {std::tuple<const char *, const char *, int>{"a2", "ada", DEV}, {"b", "bob", b_branch}}) {
            Ws_Model &w = ws[name];
            w.name = name;
            w.user = user;
            w.branch = branch;
            w.base = w.disk = server.tree(branch, 1);
            ASSERT_EQ(differences(observe(w), w.disk), "") << name;
        }
        step_logs.push_back(current);
    }

    // After a violation the workspace is made anew, so that the next steps
    // start from a state the model knows.
    void make_anew(const std::string &name) {
        Ws_Model &w = ws[name];
        const int branch = w.branch < 0 ? DEV : w.branch;
        current = "workspace " + name + " made anew after the violation\n";
        if (!getenv("KIV_SIM_KEEP")) delete_directory_recursive(places[name].folder);
        make_place(name, w.user);
        world.run(places[name], {"init", "-email", w.user + "@example.com", "-host", world.host()}, {}, true);
        world.run(places[name], {"switch-branch", "-project", "alpha", "-branch", branch_name(branch)});
        world.run(places[name], {"get", "-cl", "latest"});
        Ws_Model fresh;
        fresh.name = name;
        fresh.user = w.user;
        fresh.branch = branch;
        fresh.base = fresh.disk = observe(fresh);
        const Tree want = server.tree(branch, server.head(branch));
        if (fresh.disk != want) note("the new workspace's get differs from the model:" + differences(fresh.disk, want));
        w = fresh;
        step_logs.push_back(current);
    }

    void run_all() {
        ASSERT_NO_FATAL_FAILURE(start());
        for (step_no = 1; step_no <= steps; step_no++) {
            // A full disk fails the product's writes: what it does then is
            // no step of a team's day.
            const s64 free_bytes = disk_free_bytes(world.root);
            if (free_bytes >= 0 && free_bytes < 300ll * 1024 * 1024) {
                harness_failure = sprint("the disk holding % has % MB free: stopped before step %", world.root,
                                         free_bytes / (1024 * 1024), step_no);
                break;
            }
            try {
                step();
            } catch (const Stop_Step &) {}
            step_logs.push_back(current);
            for (const std::string &name : broken)
                if (ws.count(name)) make_anew(name);
            broken.clear();
        }
        current.clear();
    }

    std::string report() const {
        std::string out =
            sprint("team simulator seed % (% steps; run again alone with KIV_SIM_SEED=% KIV_SIM_STEPS=%)\n", seed,
                   steps, seed, steps);
        for (const std::string &s : step_logs) out += s;
        if (!harness_failure.empty()) out += "harness: " + harness_failure + "\n";
        out += "violations:\n";
        for (const Violation &v : violations)
            out += sprint("  step % in % [%]%: %\n", v.step, v.ws, v.kind,
                          reported_only.count(v.kind) ? " (reported only)" : "", v.text);
        return out;
    }
    bool failed() const {
        if (!harness_failure.empty()) return true;
        for (const Violation &v : violations)
            if (!reported_only.count(v.kind)) return true;
        return false;
    }
};

void simulate(u32 seed, s32 steps, bool counted_kills_only) {
    Simulator sim(seed, steps, counted_kills_only);
    sim.run_all();
    if (::testing::Test::HasFatalFailure()) {
        std::cout << sim.report();
        return;
    }
    // The soak adds these up: its closing figures.
    std::cout << sprint(
        "team simulator figures: seed % steps % client_kills % (% counted) server_kills % (% counted) "
        "violations %\n",
        seed, sim.step_no - 1, sim.kills.client_timed + sim.kills.client_counted, sim.kills.client_counted,
        sim.kills.server_timed + sim.kills.server_counted, sim.kills.server_counted, sim.violations.size());
    if (!sim.violations.empty() || !sim.harness_failure.empty() || getenv("KIV_SIM_REPORT_ALL")) {
        const std::string text = sim.report();
        if (const char *folder = getenv("KIV_SIM_REPORT"))
            write_entire_file(std::string(folder) + "/seed_" + std::to_string(seed) + ".txt", text);
        std::cout << text;
    }
    EXPECT_FALSE(sim.failed()) << "seed " << seed << ": "
                               << (sim.harness_failure.empty()
                                       ? std::to_string(sim.violations.size()) + " violation(s), the steps above"
                                       : "could not go on: " + sim.harness_failure);
    // The report holds the steps; the folders go unless asked to stay.
    if (!getenv("KIV_SIM_KEEP")) delete_directory_recursive(sim.world.root);
}

struct Team_Simulator : ::testing::TestWithParam<u32> {};

// The fixed seeds' kills are counted, so that each takes the same road on
// every machine, however loaded.
TEST_P(Team_Simulator, KeepsEveryUsersWork) { simulate(GetParam(), (s32)env_number("KIV_SIM_STEPS", 50), true); }

INSTANTIATE_TEST_SUITE_P(FixedSeeds, Team_Simulator, ::testing::Values(1u, 2u, 3u, 7u));

TEST(Team_Simulator_Soak, TheSeedOfTheEnvironment) {
    if (!getenv("KIV_SIM_SEED")) GTEST_SKIP() << "KIV_SIM_SEED is not set";
    simulate((u32)env_number("KIV_SIM_SEED", 0), (s32)env_number("KIV_SIM_STEPS", 60), false);
}

}  // namespace
}  // namespace team
