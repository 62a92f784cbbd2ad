/*
 * Checks how the configured file explorer is named, how its argument list is built and what is
 * really started. The launch tests run `touch` in place of an explorer, so the arguments it
 * received show up as new files or as a changed modification time. The launched process runs on
 * its own, so those tests poll with `wait_until` before they judge the result.
 */
#include <cstdlib>

#include "app/Kiv_File_Explorer.h"

#include "test_support.h"

// The name starts after the last slash or backslash and ends at its first dot, not its last:
// `my.file.manager.exe` gives `my`. An empty path gives `Explorer`.
TEST(File_Explorer, DisplayName) {
    struct Case {
        const char *path, *want;
    } cases[] = {
        {"", "Explorer"},
        {"/usr/bin/nautilus", "nautilus"},
        {"C:\\Tools\\TotalCmd64.exe", "TotalCmd64"},
        {"/opt/my.file.manager.exe", "my"},
    };
    for (const Case &c : cases) {
        Kiv_App_Preferences prefs;
        prefs.file_explorer_path = c.path;
        EXPECT_EQ(kiv_os_navigator(prefs), c.want);
    }
}

// The template is split at single spaces and the path put in afterwards, so `/p a/f` stays one
// argument and a double space yields an empty one. `$path` matches in any letter case, even inside
// a word, but just its first occurrence is replaced: `a $Path $path` keeps the second as text.
TEST(File_Explorer, ArgumentsOfACustomExplorer) {
    using V = Array<std::string_view>;
    struct Case {
        const char *templ;
        V want;  // after the explorer
    } cases[] = {
        {"", {"/p a/f"}},
        {"--new-tab --select", {"/p a/f"}},  // without $path the template is not used
        {"--select $path", {"--select", "/p a/f"}},
        {"/select,$path", {"/select,/p a/f"}},
        {"$PATH --new-tab", {"/p a/f", "--new-tab"}},
        {"a $Path $path", {"a", "/p a/f", "$path"}},
        {"x$pathy z", {"x/p a/fy", "z"}},
        {" $path ", {"", "/p a/f", ""}},
        {"-a  $path", {"-a", "", "/p a/f"}},
    };
    for (const Case &c : cases) {
        V got = kiv_build_os_navigator_app_args_talloc("/usr/bin/fm", c.templ, "/p a/f");
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], "/usr/bin/fm");
        EXPECT_EQ(V(got.begin() + 1, got.end()), c.want) << c.templ;
    }
}

TEST(File_Explorer, CustomExplorerGetsThePreparedPath) {
    std::string dir = make_test_folder();
    ASSERT_TRUE(make_directory(dir + "sub dir"));
    Kiv_App_Preferences prefs;
    prefs.file_explorer_path = "/usr/bin/touch";
    // The suffix makes `touch` create a file whose name records the path it was given: `f.txt`
    // becomes `f.txt.seen`, and a folder ending in a separator gets `.seen` inside it.
    prefs.file_explorer_args = "$path.seen";
    // Backslashes become slashes before the explorer sees the path.
    EXPECT_TRUE(kiv_open_os_navigator(prefs, dir + "sub dir\\f.txt"));
    EXPECT_TRUE(wait_until([&] { return file_exists(dir + "sub dir/f.txt.seen"); }));
    EXPECT_TRUE(kiv_open_os_navigator_on_folder(prefs, dir + "sub dir\\"));
    EXPECT_TRUE(wait_until([&] { return file_exists(dir + "sub dir/.seen"); }));
}

// The system opener replaced by touch through PATH, to see what it was given.
struct Fake_Opener {
    std::string saved_path;
    std::string bin;
    explicit Fake_Opener(const std::string &dir) : saved_path(get_environment_variable("PATH")), bin(dir + "bin/") {
        EXPECT_TRUE(make_directory(bin));
        EXPECT_EQ(symlink("/usr/bin/touch", (bin + std::string(KIV_SYSTEM_OPENER)).c_str()), 0);
        // The folder goes first in PATH, so its link is found before an installed opener; its
        // final slash is cut off.
        setenv("PATH", (bin.substr(0, bin.size() - 1) + ":" + saved_path).c_str(), 1);
    }
    ~Fake_Opener() { setenv("PATH", saved_path.c_str(), 1); }
};

// True once the time differs from the old stamp the tests set; false as well while the file's
// information cannot be read.
static bool mtime_moved(const std::string &path) {
    File_Info info;
    return get_file_info(path, &info) && !(info.modification_time == dideri_from_unix(1000000000, 0));
}

TEST(File_Explorer, SystemOpenerShowsTheFolderAndIsTheFallback) {
    std::string dir = make_test_folder();
    Fake_Opener opener(dir);
    std::string folder = dir + "shown/";
    ASSERT_TRUE(make_directory(folder));

    Kiv_App_Preferences prefs;
    // Does not exist, which forces the fallback to the system opener.
    prefs.file_explorer_path = dir + "no-such-manager";
    ASSERT_TRUE(set_file_modification_time(folder, dideri_from_unix(1000000000, 0)));
    {
        Log_Capture log;
        EXPECT_TRUE(kiv_open_os_navigator(prefs, folder + "file.txt"));
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(log.lines.back(), "Failed to launch custom file explorer " + prefs.file_explorer_path +
                                        ", defaulting to default from OS");
    }
    EXPECT_TRUE(wait_until([&] { return mtime_moved(folder); }));  // the file's folder was opened
    // `touch` would have created this file had it been given the file's path instead of its
    // folder.
    EXPECT_FALSE(file_exists(folder + "file.txt"));

    Kiv_App_Preferences system;
    // Stamped again, or the wait below would already be satisfied by the first opening.
    ASSERT_TRUE(set_file_modification_time(folder, dideri_from_unix(1000000000, 0)));
    EXPECT_TRUE(kiv_open_os_navigator_on_folder(system, folder));
    EXPECT_TRUE(wait_until([&] { return mtime_moved(folder); }));

    Log_Capture log;
    EXPECT_FALSE(kiv_open_os_navigator_on_folder(system, dir + "shown"));  // no final separator: nothing
    EXPECT_FALSE(kiv_open_os_navigator_on_folder(system, ""));
    EXPECT_TRUE(log.lines.empty());
}
