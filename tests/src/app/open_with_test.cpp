/*
 * Checks which configured program a file opens with and what happens when that program is started.
 * An entry is matched by its comma-separated endings or by bracketed groups that go by content,
 * and the first match is launched with the file put into its argument template. Launches use the
 * real touch program, so a created file shows which path reached it; failed launches are checked
 * by the text they log.
 */
#include "app/Kiv_Open_With.h"
#include "workspace/Kiv_Workspace.h"
#include "workspace/Kiv_Workspace_File.h"

#include "test_support.h"

using CT = Kiv_Content_Type;

// Letter case and the spaces around an ending are ignored, so " TXT , md" takes README.md. An
// ending is compared with the last bytes of the path, dot or no dot: "me" takes README. Empty
// pieces match nothing, since an empty ending would fit every path.
TEST(Open_With, DefaultByPatterns) {
    struct Case {
        const char *extensions, *file;
        CT content;
        bool want;
    } cases[] = {
        {" TXT , md", "/ws/README.md", CT::TEXT, true},
        {" TXT , md", "/ws/notes.txt", CT::BINARY, true},
        {" TXT , md", "/ws/notes.txt.bak", CT::TEXT, false},
        {"txt", "/ws/mytxt", CT::TEXT, true},  // plain byte endings
        {"readme", "/ws/readme", CT::TEXT, true},
        {"me", "/ws/README", CT::TEXT, true},
        {".kiv_ignore", "/ws/.kiv_ignore", CT::UNKNOWN, true},
        {"[text]", "/ws/photo.png", CT::UNKNOWN, true},
        {"[text]", "/ws/notes.txt", CT::BINARY, false},
        {"[text]", "/ws/odd[text]", CT::BINARY, true},
        {"[image]", "/ws/photo.PNG", CT::BINARY, true},
        {"[image]", "/ws/xgif", CT::BINARY, true},
        {"[image]", "/ws/photo.png", CT::TEXT, false},
        {"[image]", "/ws/data.bin", CT::BINARY, false},
        {"[binary]", "/ws/data.bin", CT::BINARY, true},
        {"[binary]", "/ws/data.bin", CT::UNKNOWN, false},
        {"", "/ws/a.txt", CT::TEXT, false},
        {" , ,\t,", "/ws/a.txt", CT::TEXT, false},
        {"txt", "/ws/a.txt/", CT::TEXT, false},  // the name of a folder path ends in its separator
        {"png", "C:\\art\\Hero.PNG", CT::BINARY, true},
    };
    // The groups weigh content as well. UNKNOWN counts as text for "[text]" but not as binary for
    // "[binary]", and "[image]" wants an image ending and turns TEXT away. The bracketed word
    // still works as a plain ending, which is why "[text]" takes odd[text] with BINARY content.
    for (const Case &c : cases) {
        Kiv_App_Open_With entry;
        entry.extensions = c.extensions;
        EXPECT_EQ(kiv_is_default_open_with(entry, c.file, c.content), c.want) << c.extensions << " / " << c.file;
    }
}

// A given name wins. Without one the text is the last part of the path, after either kind of
// slash, with a closing .exe cut off.
TEST(Open_With, DisplayText) {
    struct Case {
        const char *name, *path, *want;
    } cases[] = {
        {"", "/usr/bin/gnome-text-editor", "gnome-text-editor"},
        {"", "/opt/x/notepad++.exe", "notepad++"},
        {"", "C:\\Windows\\notepad.exe", "notepad"},
        {"Editor", "/usr/bin/gedit", "Editor"},
    };
    for (const Case &c : cases) {
        Kiv_App_Open_With entry;
        entry.name = c.name;
        entry.path = c.path;
        EXPECT_EQ(kiv_app_open_with_tprint(entry), c.want);
    }
}

// Both entries list txt, so the note matches broken first. That entry has no path, and the launch
// stops there instead of going on to touch: the order of the entries decides.
TEST(Open_With, OnlyTheFirstDefaultIsTried) {
    std::string dir = make_test_folder();
    Kiv_App_Preferences prefs;
    Kiv_App_Open_With broken, touch;
    broken.name = "Broken";
    broken.extensions = "txt";
    touch.path = "/usr/bin/touch";
    touch.extensions = "txt,log";
    prefs.open_with_entries = {broken, touch};
    std::string file = dir + "a note.txt";
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_launch_open_default(prefs, file, CT::TEXT));
        EXPECT_EQ(log.lines, (std::vector<std::string>{"No application path defined for open with entry with name "
                                                       "'Broken'. Please go to File->Preferences to set it."}));
    }
    std::string log_file = dir + "run.log";
    EXPECT_TRUE(kiv_has_default_open(prefs, log_file));
    EXPECT_FALSE(kiv_has_default_open(prefs, dir + "x.png"));
    EXPECT_TRUE(kiv_launch_open_default(prefs, log_file, CT::TEXT));
    // A true result says that the program was started, not that it is done, so the file it creates
    // has to be waited for.
    EXPECT_TRUE(wait_until([&] { return file_exists(log_file); }));
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_launch_open_default(prefs, dir + "x.png", CT::BINARY));
        EXPECT_EQ(log.lines, (std::vector<std::string>{"No open with entry defined for this extensions"}));
    }
}

// A workspace file opens at its full path in the workspace, chosen by the
// content its file data records.
TEST(Open_With, AWorkspaceFileOpensAtItsPathByItsRecordedContent) {
    std::string dir = make_test_folder();
    Kiv_App_Preferences prefs;
    Kiv_App_Open_With touch;
    touch.path = "/usr/bin/touch";
    touch.extensions = "[binary]";
    prefs.open_with_entries = {touch};
    Kiv_Workspace workspace;
    workspace.path = dir;
    // touch creates a file but not the folders above it, so art/ has to exist first.
    ASSERT_TRUE(make_directory_recursive(dir + "art/"));
    Kiv_Workspace_File file;
    file.relative_path = "art/hero.dat";
    // No hero.dat is on the disk yet, so the content cannot come from reading it.
    file.fs_data.content = CT::TEXT;
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_launch_open_default(prefs, workspace, file));
        EXPECT_EQ(log.lines, (std::vector<std::string>{"No open with entry defined for this extensions"}));
    }
    file.fs_data.content = CT::BINARY;
    EXPECT_TRUE(kiv_launch_open_default(prefs, workspace, file));
    EXPECT_TRUE(wait_until([&] { return file_exists(dir + "art/hero.dat"); }));
}

// Without a template the file is passed by itself. Otherwise $file must stand as a lower-case word
// of its own: "$FILE" and "--open=$file" are refused and start nothing.
TEST(Open_With, ArgumentTemplates) {
    std::string dir = make_test_folder();
    struct Case {
        const char *args;
        bool ok;
    } cases[] = {
        {"", true},
        {"-m $file", true},
        {"-m  $file", true},  // the empty word is dropped when the program starts
        {"$file $file", true},
        {"$FILE", false},
        {"--open=$file", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        Kiv_App_Open_With entry;
        entry.path = "/usr/bin/touch";
        entry.args = c.args;
        // n counts refused cases too, so the names run from file 0.txt to file 5.txt. The space
        // matters: a path split into words after it was put in would leave a file called "file"
        // and break the count below.
        std::string file = dir + "file " + std::to_string(n++) + ".txt";
        Log_Capture log;
        EXPECT_EQ(kiv_launch_open_with(entry, file), c.ok) << c.args;
        if (c.ok) {
            EXPECT_TRUE(log.lines.empty());
            EXPECT_TRUE(wait_until([&] { return file_exists(file); })) << c.args;
        } else {
            EXPECT_EQ(log.lines,
                      (std::vector<std::string>{
                          "Couldn't launch /usr/bin/touch because the arguments didn't include $file. Please "
                          "go to the File->Preferences to correct the arguments."}));
        }
    }
    Array<Directory_Entry> entries;
    list_directory(dir, &entries);
    EXPECT_EQ(entries.size(), 4u);  // one file per good case, nothing else (no "-m", no "--open=...")

    Kiv_App_Open_With missing;
    missing.name = "Gone";
    missing.path = dir + "no-such-editor";
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_launch_open_with(missing, "/ws/a.txt"));
        EXPECT_EQ(log.lines.back(), "Failed to launch 'Gone' with file '/ws/a.txt'");
    }
    missing.args = "-x $file";
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_launch_open_with(missing, "/ws/a.txt"));
        EXPECT_EQ(log.lines.back(), "Failed to launch 'Gone' with file arguments '-x $file' ($file = '/ws/a.txt'')");
    }
}

// Each group lists paths in order of preference and gives at most one entry. The text group passes
// over missing, takes edit-a and leaves edit-b out; the image group finds nothing, so three groups
// give two entries.
TEST(Open_With, FirstRunAddsOneEntryPerGroupFound) {
    std::string dir = make_test_folder();
    for (const char *f : {"edit-a", "edit-b", "hex"}) ASSERT_TRUE(write_entire_file(dir + f, "", 0755));
    std::string missing = dir + "missing", a = dir + "edit-a", b = dir + "edit-b", hex = dir + "hex";
    std::string_view text[] = {missing, a, b};
    std::string_view image[] = {missing};
    std::string_view binary[] = {hex};
    Kiv_Open_With_Default_Group groups[] = {{text, "[text]"}, {image, "[image]"}, {binary, "[binary]"}};
    Kiv_App_Preferences prefs;
    kiv_add_default_open_with_entries(&prefs, groups);
    ASSERT_EQ(prefs.open_with_entries.size(), 2u);
    EXPECT_EQ(prefs.open_with_entries[0].path, a);
    EXPECT_EQ(prefs.open_with_entries[0].extensions, "[text]");
    EXPECT_EQ(prefs.open_with_entries[1].path, hex);
    EXPECT_EQ(prefs.open_with_entries[1].extensions, "[binary]");
    EXPECT_TRUE(prefs.open_with_entries[0].name.empty() && prefs.open_with_entries[0].args.empty());
}
