#pragma once
// What a team's server and workspaces must hold, kept beside the real ones
// by the team simulator: each branch's files at each changelist, and per
// workspace the bytes on disk and the revision each file's bytes came from
// (its base). A file is the user's change only when its bytes differ from
// its base; everything the simulator checks follows from these two maps.
//
// Where the product's rules allow more than one outcome (a get that was
// killed, a conflict that a later get may renew or leave), the model holds
// every allowed answer and narrows them to what the workspace then shows.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Types.h"

namespace team {

using Tree = std::map<std::string, std::string>;  // relative path -> bytes, files only
using Bytes = std::optional<std::string>;         // a file's bytes, or none where it does not exist

constexpr int DEV = 0, FEAT = 1;
inline const char *branch_name(int b) { return b == DEV ? "dev" : "feat"; }

inline Bytes at(const Tree &t, const std::string &path) {
    auto found = t.find(path);
    return found == t.end() ? Bytes{} : Bytes{found->second};
}
inline void put(Tree *t, const std::string &path, const Bytes &bytes) {
    if (bytes)
        (*t)[path] = *bytes;
    else
        t->erase(path);
}
inline std::set<std::string> paths_of(std::initializer_list<const Tree *> trees) {
    std::set<std::string> out;
    for (const Tree *t : trees)
        for (const auto &[path, bytes] : *t) out.insert(path);
    return out;
}
inline bool contains(const std::vector<Bytes> &list, const Bytes &b) {
    return std::find(list.begin(), list.end(), b) != list.end();
}

// The first line of the simulator's bytes names the version ("v12 b"), so a
// report can say which one a file holds without printing it.
inline std::string describe(const Bytes &b) {
    if (!b) return "(none)";
    std::string first = b->substr(0, std::min(b->find('\n'), (size_t)40));
    for (char &c : first)
        if ((unsigned char)c < 32 || (unsigned char)c > 126) c = '?';
    return "'" + first + "' (" + std::to_string(b->size()) + " bytes)";
}

// Each file (not folder) and the folders above it: a file and a folder of
// one name cannot both be on a disk.
inline std::set<std::string> clashing_paths(const Tree &t) {
    std::set<std::string> out;
    for (const auto &[path, bytes] : t)
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            std::string folder = path.substr(0, slash);
            if (!t.count(folder)) continue;
            out.insert(folder);
            for (auto it = t.lower_bound(folder + "/"); it != t.end() && it->first.starts_with(folder + "/"); ++it)
                out.insert(it->first);
        }
    return out;
}

// ---------------------------------------------------------------- the server

struct Committed {
    u32 id = 0;
    int branch = DEV;
    std::string message;
    std::string by;  // the workspace that committed it
    Tree tree;       // the branch's files once it was committed
};

struct Server_Model {
    std::map<u32, Committed> cls;
    u32 feat_root = 0;  // the dev changelist feat starts from; 0 before it exists

    // The branch's files at changelist cl: its newest changelist up to cl,
    // feat falling back to the dev changelist it starts from.
    Tree tree(int branch, u32 cl) const {
        for (auto it = cls.upper_bound(cl); it != cls.begin();) {
            --it;
            if (it->second.branch == branch) return it->second.tree;
            if (branch == FEAT && it->first <= feat_root) return tree(DEV, feat_root);
        }
        return {};
    }
    u32 head(int branch) const {
        for (auto it = cls.rbegin(); it != cls.rend(); ++it)
            if (it->second.branch == branch) return it->first;
        return branch == FEAT ? feat_root : 0;
    }
    // The changelists `get -cl N` takes on the branch: its own, and for
    // feat the one it starts from.
    std::vector<u32> gettable(int branch) const {
        std::vector<u32> out;
        if (branch == FEAT && feat_root) out.push_back(feat_root);
        for (const auto &[id, cl] : cls)
            if (cl.branch == branch) out.push_back(id);
        return out;
    }
    // Every revision a path had on the branch, for the answers a revert may give.
    std::vector<Bytes> revisions(int branch, const std::string &path) const {
        std::vector<Bytes> out;
        for (u32 id : gettable(branch)) {
            Bytes b = at(tree(branch, id), path);
            if (!contains(out, b)) out.push_back(b);
        }
        return out;
    }
};

// ---------------------------------------------------------------- a workspace

struct Conflict {
    std::vector<Bytes> remotes;  // the revisions it may stand against; [0] the one it was made with
    bool optional = false;       // the product may or may not hold it (the model narrows it once listed)
};

struct Ws_Model {
    std::string name, user;
    int branch = DEV;
    u32 cl = 0;  // the changelist its last whole get brought; 0 when not known
    Tree base, disk;
    // Files whose base is one of several revisions (a conflict kept "ours"
    // against revisions the product may have renewed); base holds the first.
    std::map<std::string, std::vector<Bytes>> base_choices;
    std::map<std::string, Conflict> conflicts;  // those that need resolving
    std::set<s32> killed_pids;                  // whose leftovers may lie beside files
    // The workspace changelist the product last listed each change in (the
    // product groups them; a commit takes one group).
    std::map<std::string, s32> changelist_of;
    s32 changelist(const std::string &path) const {
        auto found = changelist_of.find(path);
        return found == changelist_of.end() ? 1 : found->second;
    }

    // Every path the workspace holds bytes or a base of, and those of more:
    // a base whose first choice is no file is in base_choices alone.
    std::set<std::string> paths(std::initializer_list<const Tree *> more = {}) const {
        std::set<std::string> out = paths_of({&base, &disk});
        for (const Tree *t : more)
            for (const auto &[path, bytes] : *t) out.insert(path);
        for (const auto &[path, choices] : base_choices) out.insert(path);
        return out;
    }
    std::vector<Bytes> bases(const std::string &path) const {
        auto found = base_choices.find(path);
        return found != base_choices.end() ? found->second : std::vector<Bytes>{at(base, path)};
    }
    void set_base(const std::string &path, const Bytes &b) {
        put(&base, path, b);
        base_choices.erase(path);
    }
    void set_bases(const std::string &path, std::vector<Bytes> choices) {
        put(&base, path, choices[0]);
        if (choices.size() > 1)
            base_choices[path] = std::move(choices);
        else
            base_choices.erase(path);
    }
    // The folder rule the simulator adds to .kiv_ignore.
    bool ignoring() const {
        Bytes rules = at(disk, ".kiv_ignore");
        return rules && ("\n" + *rules).find("\nign/\n") != std::string::npos;
    }
    bool ignored(const std::string &path) const { return path.starts_with("ign/") && ignoring(); }
};

enum class Changed { NO, YES, MAYBE };

inline Changed change_of(const Ws_Model &w, const std::string &path) {
    const Bytes d = at(w.disk, path);
    s32 differ = 0, same = 0;
    for (const Bytes &b : w.bases(path)) (b == d ? same : differ)++;
    return same == 0 ? Changed::YES : differ == 0 ? Changed::NO : Changed::MAYBE;
}

// Whether the user's entry that holds a file's name off (files below the
// name, or a file where a folder above it goes) holds a change of theirs: a
// conflict on the arriving file stands for that change, and goes with it.
inline bool change_in_the_way(const Ws_Model &w, const std::string &path) {
    for (size_t s = path.find('/'); s != std::string::npos; s = path.find('/', s + 1)) {
        const std::string above = path.substr(0, s);
        if ((w.disk.count(above) || w.base.count(above)) && change_of(w, above) != Changed::NO) return true;
    }
    for (const Tree *t : {&w.disk, &w.base})
        for (auto it = t->lower_bound(path + "/"); it != t->end() && it->first.starts_with(path + "/"); ++it)
            if (change_of(w, it->first) != Changed::NO) return true;
    return false;
}

// A listed change: its status mark ('+', '*' or '-'); optional when the
// model holds answers with and without it.
struct Listed {
    char kind = '*';
    bool optional = false;
};

inline char change_kind(const Bytes &base, const Bytes &disk) { return !base ? '+' : !disk ? '-' : '*'; }

// What `changes` must list: every path whose bytes differ from its base,
// but those an ignore rule hides.
inline std::map<std::string, Listed> expected_changes(const Ws_Model &w) {
    std::map<std::string, Listed> out;
    for (const std::string &path : w.paths()) {
        if (w.ignored(path)) continue;
        Changed c = change_of(w, path);
        if (c == Changed::NO) continue;
        Bytes first_base;
        for (const Bytes &b : w.bases(path))
            if (b != at(w.disk, path)) {
                first_base = b;
                break;
            }
        out[path] = Listed{change_kind(first_base, at(w.disk, path)), c == Changed::MAYBE};
    }
    return out;
}

// ---------------------------------------------------------------- a get

struct Get_Plan {
    Tree disk, base;                            // after the whole get
    std::map<std::string, Conflict> conflicts;  // that need resolving after it
    std::set<std::string> fresh;                // conflicts it makes
    // Paths whose outcome the rules leave open: an ignored file of the
    // user's, and files and folders of one name that meet.
    std::set<std::string> open;
    bool clash = false;
};

// A get of target: each file without a change takes the target's bytes; a
// changed file stays, and is in conflict when the target's revision is not
// the one its change rests on.
inline Get_Plan plan_get(const Ws_Model &w, const Tree &target) {
    Get_Plan plan;
    plan.disk = w.disk;
    plan.base = w.base;
    plan.conflicts = w.conflicts;
    for (const std::string &path : w.paths({&target})) {
        const Bytes d = at(w.disk, path), t = at(target, path);
        const Changed c = change_of(w, path);
        if (c == Changed::MAYBE || (c == Changed::YES && w.ignored(path))) {
            plan.open.insert(path);
            continue;
        }
        if (c == Changed::NO) {
            put(&plan.disk, path, t);
            put(&plan.base, path, t);
            plan.conflicts.erase(path);
            continue;
        }
        const std::vector<Bytes> bases = w.bases(path);
        if (std::all_of(bases.begin(), bases.end(), [&](const Bytes &b) { return b == t; })) continue;
        // Resting maybe on the target's revision, the change may meet no conflict.
        const bool maybe_at_target = contains(bases, t);
        if (d == t) {  // the same change on both sides: both deleted it
            put(&plan.base, path, t);
            plan.conflicts.erase(path);
            continue;
        }
        auto held = plan.conflicts.find(path);
        if (held != plan.conflicts.end()) {
            if (!contains(held->second.remotes, t)) held->second.remotes.push_back(t);
        } else {
            plan.conflicts[path] = Conflict{{t}, maybe_at_target};
            if (!maybe_at_target) plan.fresh.insert(path);
        }
    }
    for (const std::string &path : clashing_paths(plan.disk)) {
        plan.open.insert(path);
        plan.clash = true;
    }
    return plan;
}

// ---------------------------------------------------------------- a commit

enum class Verdict { COMMITS, REFUSED, EITHER };

struct Commit_Plan {
    Verdict verdict = Verdict::COMMITS;
    std::string why;  // what refuses it
    Tree tree;        // the branch's files once it is committed
    std::set<std::string> paths;
};

// A commit of workspace changelist ws_cl goes through only when every
// change of it rests on the head's revision of its file and none is in
// conflict.
// Deletes of files the branch never had (another branch's, deleted after a
// switch) wait for that branch: elsewhere names them, and no commit here
// carries them.
inline Commit_Plan plan_commit(const Ws_Model &w, const Tree &head, s32 ws_cl,
                               const std::set<std::string> &elsewhere = {}) {
    Commit_Plan plan;
    plan.tree = head;
    bool either = false;
    for (const auto &[path, listed] : expected_changes(w)) {
        if (w.changelist(path) != ws_cl || elsewhere.count(path)) continue;
        if (listed.optional) either = true;
        plan.paths.insert(path);
        put(&plan.tree, path, at(w.disk, path));
        auto conflict = w.conflicts.find(path);
        if (conflict != w.conflicts.end()) {
            if (conflict->second.optional)
                either = true;
            else
                plan.why += " " + path + " is in conflict;";
        }
        s32 on_head = 0, not_on_head = 0;
        for (const Bytes &b : w.bases(path)) (b == at(head, path) ? on_head : not_on_head)++;
        if (on_head == 0)
            plan.why += " " + path + " rests on " + describe(w.bases(path)[0]) + ", the head has " +
                        describe(at(head, path)) + ";";
        else if (not_on_head > 0)
            either = true;
    }
    for (const std::string &path : clashing_paths(plan.tree))
        plan.why += " " + path + " would be a file and a folder at once;";
    plan.verdict = !plan.why.empty() ? Verdict::REFUSED : either ? Verdict::EITHER : Verdict::COMMITS;
    return plan;
}

}  // namespace team
