/*
 * Checks the path, folder, link and string helpers, mostly with tables of inputs and expected
 * results. The text helpers are pure conversions or splits, so their cases need no disk, while the
 * tests for creating, finding and moving files work in a folder from make_test_folder. Two themes
 * recur: both slash kinds count as separators when a path is split or judged, and a refused call
 * leaves its output or the existing files as they were.
 */
#include <unistd.h>

#include "util/Kiv_File_System.h"

#include "test_support.h"

TEST(File_System, OperatingSystemForm) {
    // Longer than the classic Windows limit of 260 characters, where a long-path prefix would be
    // needed there.
    std::string long_path = "/" + std::string(300, 'x');
    // The prefix is recognized after backslashes have become slashes. Whether one or two slashes
    // follow the question mark, the result starts with exactly one, while "//server/share" has no
    // question mark and keeps both.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"a\\b/c\\", "a/b/c/"},
        {"/home/u/ws/file.txt", "/home/u/ws/file.txt"},
        {"\\\\?\\/home/u/x", "/home/u/x"},  // a Windows peer's long-path prefix goes
        {"//?//home/u/x", "/home/u/x"},
        {"//?/home/u/x", "/home/u/x"},
        {"\\\\?\\" + long_path, long_path},
        {long_path, long_path},  // no prefix is ever added
        {"//server/share", "//server/share"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_os_path_talloc(c.in), c.want) << c.in;
    std::string arg = "a\\b";
    // The result is not looked at here: the point is that the caller's string is left alone and
    // the converted text is a separate one.
    kiv_os_path_talloc(arg);
    EXPECT_EQ(arg, "a\\b");
}

TEST(File_System, ChangelistStorageFolder) {
    // The parent folder is three hex digits taken from bits 8 to 19 of the id. 41743 is 0xA30F, so
    // dropping the low eight bits gives 0xA3, written "0a3". 1048576 is 0x100000, whose set bit
    // lies above that range, so it shares "000" with the small ids. The second part is the whole
    // id in decimal, which keeps ids in one parent apart.
    struct Case {
        u32 id;
        const char *want;
    } cases[] = {
        {41743, "0a3/41743/"}, {5, "000/5/"}, {1048576, "000/1048576/"},        {255, "000/255/"},
        {256, "001/256/"},     {0, "000/0/"}, {0xFFFFFFFFu, "fff/4294967295/"},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_cl_id_to_path_talloc(c.id), c.want) << c.id;
}

TEST(File_System, SplitFileNameAndExtension) {
    // Folder and name put together give the path again. A separator at the very end belongs to the
    // name, so "a/b/c/" splits before "c/", and "/" alone is all name with an empty folder.
    struct Case {
        const char *path, *folder, *name;
    } cases[] = {
        {"a/b/c", "a/b/", "c"},
        {"a/b/c/", "a/b/", "c/"},
        {"/abc", "/", "abc"},
        {"abc", "", "abc"},
        {"/", "", "/"},
        {"", "", ""},
        {"a\\b", "a\\", "b"},
        {"a\\b/c\\d", "a\\b/c\\", "d"},
        {"a/", "", "a/"},
        {"x/p4merge\\", "x/", "p4merge\\"},
        {"a/b/c.txt", "a/b/", "c.txt"},
        {"a/b/", "a/", "b/"},
    };
    for (const Case &c : cases) {
        Kiv_Path_Split s = kiv_path_split_alloc(c.path);
        EXPECT_EQ(s.folder, c.folder) << c.path;
        EXPECT_EQ(s.name, c.name) << c.path;
        // The views say the same, inside the path.
        std::string_view path = c.path;
        Kiv_Path_Parts p = kiv_path_split(path);
        EXPECT_EQ(p.directory, c.folder) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        // The name must be the tail of the caller's own characters, not a copy. That also means
        // the view lives no longer than the path.
        EXPECT_TRUE(p.name.empty() || p.name.data() + p.name.size() == path.data() + path.size()) << c.path;
        EXPECT_EQ(kiv_path_file_name_noalloc(c.path), c.name) << c.path;
    }
    // Cuts at the last dot, so "a.tar.gz" keeps "a.tar", and a name that begins with its one dot
    // comes out empty.
    struct Stem {
        const char *name, *want;
    } stems[] = {{"notepad++.exe", "notepad++"}, {"gedit", "gedit"}, {"a.tar.gz", "a.tar"}, {".bashrc", ""}, {"", ""}};
    for (const Stem &s : stems) EXPECT_EQ(kiv_path_strip_extension_noalloc(s.name), s.want) << s.name;
}

TEST(File_System, Joining) {
    // A slash is added when the folder ends in neither kind of separator. An empty folder adds
    // none, so the result stays relative, and existing backslashes are kept.
    struct Case {
        const char *folder, *relative, *want;
    } cases[] = {
        {"/ws/", "a/b.txt", "/ws/a/b.txt"},
        {"/ws", "a", "/ws/a"},
        {"", "a", "a"},
        {"c:\\ws\\", "a", "c:\\ws\\a"},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_path_join_talloc(c.folder, c.relative), c.want);
}

TEST(File_System, PathsFromOutsideAreChecked) {
    // 255 bytes is the usual Linux limit for one name, so these two stand on either side of it.
    std::string long_component(256, 'n');
    std::string longest_component(255, 'n');
    // Grows in steps of 256 bytes and stops at 16 of them, exactly 4096. Each component is still
    // allowed by itself, so the refusal must come from the total length.
    std::string too_long;
    while (too_long.size() < 4096) too_long += longest_component + "/";
    struct Case {
        // A std::string and not a char pointer, because one case holds a zero byte that would end
        // a C string early.
        std::string path;
        bool safe;
    } cases[] = {
        {"a", true},
        {"a/b.txt", true},
        {"art/level 1/", true},  // a folder
        {"dir\\file", true},
        {"\xC3\xBC/\xE5\x90\x8D.txt", true},
        {".kiv_ignore", true},
        {"a..b/...", true},
        {longest_component, true},
        {"", false},
        {"/etc/passwd", false},
        {"\\abs", false},
        {"..", false},
        {".", false},
        {"./a", false},
        {"a/../b", false},
        {"a\\..\\..\\etc", false},  // turns into a/../../etc on the way to the system
        {"a/..", false},
        {"a//b", false},
        {"a/./b", false},
        {std::string("a\0b", 3), false},
        {"a\nb", false},
        {"a\rb", false},
        {"a\x7f", false},
        {long_component, false},
        {too_long, false},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_is_safe_relative_path(c.path), c.safe) << c.path;

    // A known text that shows whether a refused join wrote to the output.
    std::string_view out = "untouched";
    EXPECT_TRUE(kiv_path_join_inside_talloc("/ws/", "a\\b.txt", &out));
    EXPECT_EQ(out, "/ws/a/b.txt");
    EXPECT_TRUE(kiv_path_join_inside_talloc("/ws", "a", &out));
    EXPECT_EQ(out, "/ws/a");
    out = "untouched";
    for (const char *bad : {"../ws2/x", "a/../../x", "/ws/x", ""}) {
        EXPECT_FALSE(kiv_path_join_inside_talloc("/ws/", bad, &out)) << bad;
        EXPECT_EQ(out, "untouched");
    }
    // An empty folder is refused here, whereas the plain join accepts it: there would be no folder
    // to stay inside of.
    EXPECT_FALSE(kiv_path_join_inside_talloc("", "a", &out));
}

TEST(File_System, CreateDirectoryWithParents) {
    std::string dir = make_test_folder();
    EXPECT_TRUE(kiv_create_directory_recursive(dir + "a/b/c"));
    EXPECT_TRUE(is_directory(dir + "a/b/c"));
    EXPECT_TRUE(kiv_create_directory_recursive(dir + "a/b/c/"));  // already there
    EXPECT_TRUE(kiv_create_directory_recursive(dir + "x\\y/z/"));
    // Backslashes are not turned into slashes on this way, so "x\y" becomes a single folder with a
    // backslash in its name.
    EXPECT_TRUE(is_directory(dir + "x\\y/z"));

    ASSERT_TRUE(write_entire_file(dir + "file", "x"));
    // The first path needs a folder where a file stands, the second names the file itself; an
    // existing path counts as success only when it is a folder.
    EXPECT_FALSE(kiv_create_directory_recursive(dir + "file/sub/deeper"));  // a file stands in the way
    EXPECT_FALSE(kiv_create_directory_recursive(dir + "file"));
    EXPECT_FALSE(kiv_create_directory_recursive(std::string(300, 'n')));  // a bare name the system refuses
    EXPECT_FALSE(kiv_create_directory_recursive(""));
}

TEST(File_System, ExistsAndMove) {
    std::string dir = make_test_folder();
    ASSERT_TRUE(write_entire_file(dir + "a", "A"));
    ASSERT_TRUE(write_entire_file(dir + "b", "B"));
    // A link whose target is missing. It still counts as existing below, because the name is taken
    // even though nothing can be opened through it.
    ASSERT_EQ(symlink((dir + "nowhere").c_str(), (dir + "dangling").c_str()), 0);
    EXPECT_TRUE(kiv_path_exists(dir + "a"));
    EXPECT_TRUE(kiv_path_exists(dir));
    EXPECT_TRUE(kiv_path_exists(dir + "dangling"));
    EXPECT_FALSE(kiv_path_exists(dir + "nowhere"));
    EXPECT_FALSE(kiv_path_exists(""));

    // The refusal must leave both files alone: b is read back right after, and a must still be
    // there for the move to c.
    EXPECT_FALSE(kiv_move_file(dir + "a", dir + "b"));  // never replaces
    std::string got;
    ASSERT_EQ(read_entire_file(dir + "b", &got), Read_Result::OK);
    EXPECT_EQ(got, "B");
    EXPECT_TRUE(kiv_move_file(dir + "a", dir + "c"));
    EXPECT_FALSE(kiv_path_exists(dir + "a"));
    ASSERT_EQ(read_entire_file(dir + "c", &got), Read_Result::OK);
    EXPECT_EQ(got, "A");
    ASSERT_TRUE(make_directory(dir + "folder"));
    EXPECT_TRUE(kiv_move_file(dir + "folder", dir + "moved"));
    EXPECT_TRUE(is_directory(dir + "moved"));
}

TEST(File_System, LinksInText) {
    // Schemes match in any case and the text is returned as written. A link runs up to a space,
    // tab or newline, so a carriage return or closing punctuation stays in it. The order is not
    // simply that of the text: the second case returns the http link before the https one that
    // precedes it.
    struct Case {
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {"Build at HTTPS://Ci.Example.com/Job/1 failed", {"HTTPS://Ci.Example.com/Job/1"}},
        {"see https://b.example and http://a.example", {"http://a.example", "https://b.example"}},
        {"end: http://x.example/a).", {"http://x.example/a)."}},
        {"crlf http://x.example\r\nnext\thttp://y.example", {"http://x.example\r", "http://y.example"}},
        {"mail MailTo:dev@example.com now", {"MailTo:dev@example.com"}},
        {"file://server/run.exe smb://host/share/x.desktop", {}},  // never offered
        {"", {}},
        {"http://", {"http://"}},
    };
    for (const Case &c : cases) {
        std::span<std::string_view> links = kiv_get_urls_from_string_talloc(c.text);
        std::vector<std::string> got(links.begin(), links.end());
        EXPECT_EQ(got, c.want) << c.text;
        // Because the results point into the text, it must outlive them.
        for (std::string_view l : links) {  // slices of the text itself
            EXPECT_GE(l.data(), c.text.data());
            EXPECT_LE(l.data() + l.size(), c.text.data() + c.text.size());
        }
    }
    std::string many;
    for (int i = 0; i < 20; i++) many += "http://h" + std::to_string(i) + " ";
    std::span<std::string_view> links = kiv_get_urls_from_string_talloc(many);
    ASSERT_EQ(links.size(), 20u);
    EXPECT_EQ(links[19], "http://h19");
}

TEST(File_System, OnlyWebAndMailLinksAreOpenable) {
    struct Case {
        const char *link;
        bool ok;
    } cases[] = {
        {"http://example.com", true}, {"HTTPS://example.com/x", true},
        {"mailto:a@b.c", true},       {"file:///etc/passwd", false},
        {"smb://host/share", false},  {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},    {"-e", false},
        {"http://", false},           {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_is_openable_link(c.link), c.ok) << c.link;
}

TEST(File_System, StringResetEmptiesAndGivesBytesBackOnlyWhenAsked) {
    for (bool free_bytes : {false, true}) {
        std::string s(4096, 'x');
        // Taken before the reset, to show that the buffer is kept when no release is asked for, so
        // refilling the string needs no new allocation.
        const size_t room = s.capacity();
        string_reset(s, free_bytes);
        EXPECT_TRUE(s.empty()) << free_bytes;
        if (free_bytes) {
            EXPECT_LT(s.capacity(), 64u);  // back to the string's own room
        } else {
            EXPECT_EQ(s.capacity(), room);
        }
    }
    // A string that never had a buffer of its own must accept the request to release one.
    std::string never_held;
    string_reset(never_held, true);
    EXPECT_TRUE(never_held.empty());
}
