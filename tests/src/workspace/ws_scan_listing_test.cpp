// The listing threads change nothing a scan finds: the same tracked trees,
// with every kind of change a disk can hold, are scanned once with their
// folders listed ahead on threads and once on the scan's own thread alone.
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "workspace/Kiv_Ws_Scan_Listing.h"

#include "ws_fixture.h"

namespace {

namespace Ev = File_Change_Events;

constexpr int FOLDERS = 40, FILES = 40;  // enough entries for the listing threads to take the folders

std::string content_of(int d, int i) { return sprint("file % of folder %\n", i, d); }

// The tracked tree both scans start from: folders of files, every fifth
// with a folder of its own below, and an ignored folder.
void make_base(Ws_Fixture &f) {
    write_file(f.root + ".kiv_ignore", "skipped/\n");
    EXPECT_TRUE(kiv_workspace_load_ignore(&f.workspace));
    for (int d = 0; d < FOLDERS; d++) {
        for (int i = 0; i < FILES; i++) {
            std::string path = sprint("d%/f%.txt", d, i);
            f.track_file(path, content_of(d, i));
            f.put(path, content_of(d, i));
        }
        if (d % 5 != 0) continue;
        for (int i = 0; i < 10; i++) {
            std::string path = sprint("d%/deep/g%.txt", d, i);
            f.track_file(path, content_of(d, 100 + i));
            f.put(path, content_of(d, 100 + i));
        }
    }
    f.put("skipped/x.txt", "x");
}

// What a scan leaves for the user and the stages after it: every node with
// its kind, status, size, state and changelist, the root's size, the
// changes, and the warnings it logged (without the folder's own path).
std::string what_the_scan_found(Ws_Fixture &f, const Log_Capture &log) {
    std::string out;
    std::function<void(Kiv_Workspace_File *)> walk = [&](Kiv_Workspace_File *folder) {
        for (Flat_Array_Locator id : folder->children) {
            Kiv_Workspace_File *n = kiv_ws_file_get(&f.workspace, id);
            out += sprint("% % size % state % cl % asset %\n", n->relative_path, n->transient_data.status,
                          n->fs_data.size, (s64)n->state, n->transient_data.ws_cl_id, n->asset_id);
            if (n->is_directory) walk(n);
        }
    };
    if (Kiv_Workspace_File *root = kiv_ws_file_root(&f.workspace)) {
        out += sprint("root size %\n", root->fs_data.size);
        walk(root);
    }
    out += "changes:\n" + f.changes() + "warnings:\n";
    for (std::string line : log.at_level(Kiv_Log_Level::WARN)) {
        for (size_t at; (at = line.find(f.root)) != std::string::npos;) line.replace(at, f.root.size(), "<ws>/");
        out += line + "\n";
    }
    return out;
}

struct Change_Case {
    const char *what;
    std::function<void(Ws_Fixture &)> change;
    const char *shows;  // what the scans must have found, so that the case is what it says
    Array<std::pair<std::string, File_Change_Event>> reported = {};  // reconciled by these paths; none: a full scan
};

void edits(Ws_Fixture &f) {
    f.put("d1/f1.txt", std::string(content_of(1, 1).size(), 'e'));  // same size, other bytes
    f.put("d2/f2.txt", content_of(2, 2) + "and more");
    f.put("d5/deep/g1.txt", "short");
}

void adds(Ws_Fixture &f) {
    f.put("d3/new.txt", "new");
    for (int i = 0; i < 50; i++) f.put(sprint("n1/x%.txt", i), "x");
    f.put("n2/a/b/c.txt", "deep and new");
    make_directory_recursive(f.root + "n3/empty/");
    for (int i = 0; i < 5; i++) f.put(sprint("d10/sub_new/y%.txt", i), "y");
}

constexpr int FOLDERS_REPORTED = 24;
void folders_added(Ws_Fixture &f) {
    for (int d = 0; d < FOLDERS_REPORTED; d++)
        for (int i = 0; i < 10; i++) f.put(sprint("new%/z%.txt", d, i), "z");
    f.put("new3/below/z.txt", "below");
}
Array<std::pair<std::string, File_Change_Event>> folders_reported() {
    Array<std::pair<std::string, File_Change_Event>> reported;
    for (int d = 0; d < FOLDERS_REPORTED; d++) reported.push_back({sprint("new%/", d), Ev::ADDED});
    reported.push_back({"d3/f3.txt", Ev::MODIFIED});
    return reported;
}

void deletes(Ws_Fixture &f) {
    for (int i = 0; i < 10; i++) delete_file(f.root + sprint("d4/f%.txt", i));
    delete_directory_recursive(f.root + "d6/");
    delete_directory_recursive(f.root + "d10/deep/");
}

void unreadable_files(Ws_Fixture &f) {
    f.put("d7/f3.txt", "edited, then made unreadable");
    ::chmod((f.root + "d7/f3.txt").c_str(), 0);
    f.put("d7/untracked.txt", "new and unreadable");
    ::chmod((f.root + "d7/untracked.txt").c_str(), 0);
}

void unlistable_folders(Ws_Fixture &f) {
    ::chmod((f.root + "d8").c_str(), 0);        // neither listed nor searched
    ::chmod((f.root + "d9").c_str(), 0600);     // its names listed, none looked up
    ::chmod((f.root + "d15/deep").c_str(), 0);  // one below a folder that is
    f.put("n4/inside/x.txt", "x");
    ::chmod((f.root + "n4/inside").c_str(), 0);  // a new one
}

void links(Ws_Fixture &f) {
    EXPECT_EQ(::symlink("f0.txt", (f.root + "d11/link.txt").c_str()), 0);
    EXPECT_EQ(::symlink("../d12", (f.root + "d11/folder_link").c_str()), 0);
    EXPECT_EQ(::symlink("nowhere", (f.root + "d11/dangling").c_str()), 0);
    EXPECT_EQ(::mkfifo((f.root + "d11/pipe").c_str(), 0600), 0);
    delete_file(f.root + "d14/f2.txt");
    EXPECT_EQ(::symlink("f3.txt", (f.root + "d14/f2.txt").c_str()), 0);  // a tracked file become a link
}

void names(Ws_Fixture &f) {
    f.put("d13/F0.TXT", "differs from f0.txt only in case");
    f.put("n5/x.txt", "x");
    f.put("N5/x.txt", "a folder that differs from n5/ only in case");
    f.put("d13/back\\slash.txt", "x");
    f.put(std::string("d13/bad\xff") + ".txt", "x");
}

const Change_Case CASES[] = {
    {"nothing changed", [](Ws_Fixture &) {}, "changes:\n1: .kiv_ignore ADD\nwarnings:\n"},
    {"files edited", edits, "d2/f2.txt MOD"},
    {"files and folders added", adds, "n2/a/b/c.txt ADD"},
    {"files and folders deleted", deletes, "d6/f0.txt DEL"},
    {"files that cannot be read", unreadable_files, "Can't read 'd7/untracked.txt'"},
    {"folders that cannot be listed or searched", unlistable_folders, "Skipping 'd8/': it cannot be listed"},
    {"links and a pipe", links, "Skipping 'd11/folder_link': it is a symbolic link"},
    {"names a repository cannot hold", names, "'d13/f0.txt' differs only in case from 'd13/F0.TXT'"},
    {"everything at once",
     [](Ws_Fixture &f) {
         for (auto *change : {edits, adds, deletes, unreadable_files, unlistable_folders, links, names}) change(f);
     },
     "Skipping 'd11/pipe': it is not a regular file"},
    {"folders added and reported together", folders_added, "new3/below/z.txt ADD", folders_reported()},
};

// One case scanned both ways; what differs, or nothing.
std::string compare(const std::string &folder, const Change_Case &c) {
    std::string found[2];
    s64 batches[2] = {};
    for (int threaded = 0; threaded < 2; threaded++) {
        Ws_Fixture f(folder + (threaded ? "threaded/" : "alone/"));
        f.client.listing_threads = threaded ? 4 : 0;
        make_base(f);
        if (!f.reconcile_full()) return "the first scan did not end\n";
        c.change(f);
        Log_Capture log;
        f.client.listing_batches = 0;
        bool ended = c.reported.empty() ? f.reconcile_full() : f.reconcile_paths(c.reported);
        if (!ended) return "the scan did not end\n";
        found[threaded] = what_the_scan_found(f, log);
        batches[threaded] = f.client.listing_batches;
    }
    std::string out;
    if (found[1].find(c.shows) == std::string::npos)
        out += sprint("the scan did not find \"%\" in what it found, which ends:\n%\n", c.shows,
                      found[1].substr(found[1].size() - std::min<size_t>(found[1].size(), 2000)));
    if (found[0] != found[1]) out += sprint("alone:\n%\nwith threads:\n%\n", found[0], found[1]);
    if (batches[0] != 0) out += "the scan alone listed on threads\n";
    if (batches[1] == 0) out += "nothing was listed on threads\n";
    return out;
}

// Every case, in a child that has given up root when the tests run as root:
// a file's mode binds everyone else, and unreadable files are the point.
std::string compare_all(const std::string &folder) {
    auto run = [&] {
        std::string out;
        for (const Change_Case &c : CASES) {
            std::string differs = compare(folder + std::to_string(&c - CASES) + "/", c);
            if (!differs.empty()) out += sprint("== %\n%", c.what, differs);
        }
        if (::testing::Test::HasFailure()) out += "a step of the cases failed\n";
        return out;
    };
    if (geteuid() != 0) return run();
    constexpr uid_t NOBODY = 65534;
    if (::chown(folder.c_str(), NOBODY, NOBODY) != 0) return "could not hand the folder over\n";
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "no pipe\n";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string out = ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0
                              ? run()
                              : std::string("could not give up root\n");
        for (size_t at = 0; at < out.size();) {
            ssize_t n = ::write(pipe_fds[1], out.data() + at, out.size() - at);
            if (n <= 0) break;
            at += (size_t)n;
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, (size_t)n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) out += "the child did not end well\n";
    return out;
}

// Whether everyone else may pass through each folder above path.
bool others_reach(const std::string &path) {
    for (std::filesystem::path p = std::filesystem::path(path).parent_path(); !p.empty(); p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        if (p == p.root_path()) break;
    }
    return true;
}

TEST(Ws_Scan_Listing, ListingOnThreadsFindsWhatTheScanAloneFinds) {
    std::string folder = make_test_folder();
    // A clone in a private folder (a home of mode 0700) keeps the child that
    // gave up root out of its test folder: the cases then lie in a folder of
    // their own under the system's temporary folder.
    std::string place;
    if (geteuid() == 0 && !others_reach(folder)) {
        char made[] = "/tmp/kiv_scan_listing_XXXXXX";
        ASSERT_TRUE(::mkdtemp(made) && ::chmod(made, 0755) == 0);
        place = made;
        folder = place + "/";
    }
    EXPECT_EQ(compare_all(folder), "");
    if (!place.empty()) (void)delete_directory_recursive(place);
}

}  // namespace
