// What the GUI hands to the desktop: which links go out, tray texts, and the
// path dialog with a stand-in zenity (chosen, cancelled, missing).
#include <cstdlib>
#include <gtest/gtest.h>

#include "Platform/Platform_Sleep.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Path_Dialog.h"
#include "gui/Kiv_Gui_Shell.h"

#include "Kiv_Gui_Harness.h"
#include "test_support.h"

namespace {

// Checks what goes out to the desktop and what comes back, with small shell scripts found through
// PATH in place of the real programs. A path dialog runs beside its caller: it is started under
// the asker's name, kiv_gui_path_dialog_frame has to be called until it no longer runs, and the
// path can then be taken once under that same name. Without zenity the same calls draw a browser,
// which the harness works by clicks and keys. PATH, HOME and the dialog are shared by the whole
// process, so each test restores the variables it changes.
TEST(Gui_Shell, OnlyWebAndMailAddressesGoOut) {
    struct Case {
        std::string_view address;
        bool allowed;
    } cases[] = {
        {"https://example.com/build/12", true},
        {"HTTP://example.com", true},
        {"HTTPS://example.com/x", true},
        {"mailto:ada@example.com", true},
        {"file:///etc/passwd", false},
        {"smb://host/share/run.desktop", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"http://", false},
        {"mailto:", false},
        {"https://a.com/\nsecond", false},
        {"https://a.com/\x1b[2J", false},
        {"--help", false},
        {"-e", false},
        {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_gui_url_allowed(c.address), c.allowed) << c.address;
}

TEST(Gui_Shell, TrayTextsAreCutByCharacters) {
    EXPECT_EQ(kiv_gui_text_cut(std::string(300, 'a'), 255).size(), 255u);
    EXPECT_EQ(kiv_gui_text_cut("short", 255), "short");
    std::string accents;
    for (int i = 0; i < 70; i++) accents += "\xC3\xA9";  // two bytes each
    // Sixty-three characters of two bytes make 126 bytes; a cut at 63 bytes would end in the
    // middle of the 32nd character.
    EXPECT_EQ(kiv_gui_text_cut(accents, 63), accents.substr(0, 126));
    // Ids number the balloons; title and text are one argument each.
    Array<std::string> first = kiv_gui_tray_arguments("Locks", "a b");
    Array<std::string> second = kiv_gui_tray_arguments(std::string(70, 't'), "x");
    EXPECT_EQ(first[0], "notify-send");
    EXPECT_EQ(first[first.size() - 2], "Locks");
    EXPECT_EQ(first.back(), "a b");
    EXPECT_EQ(second[second.size() - 2].size(), 63u);
    // The fifth argument ends in a colon and the balloon's number. The counter lives on between
    // calls, so only the step of one can be checked, not the number itself.
    std::string id_first = first[4], id_second = second[4];
    EXPECT_EQ(std::stoll(id_second.substr(id_second.rfind(':') + 1)),
              std::stoll(id_first.substr(id_first.rfind(':') + 1)) + 1);
}

TEST(Gui_Path_Dialog, OutputToPath) {
    using K = Kiv_Gui_Path_Kind;
    // One byte short of the limit, so the slash added to a folder brings it exactly to
    // KIV_GUI_PATH_DIALOG_MAX, and the extra "b" below goes one past it.
    std::string longest(KIV_GUI_PATH_DIALOG_MAX - 1, 'a');
    longest[0] = '/';
    // A folder gets a closing slash unless it has one, an executable gets none. An exit code other
    // than 0 wins over any path printed.
    struct Case {
        std::string output;
        s32 exit_code;
        K kind;
        bool chosen;
        std::string path;
    } cases[] = {
        {"/home/ada/work\n", 0, K::FOLDER, true, "/home/ada/work/"},
        {"/home/ada/work/\n", 0, K::FOLDER, true, "/home/ada/work/"},
        {"/usr/bin/meld\n", 0, K::EXECUTABLE, true, "/usr/bin/meld"},
        {"", 1, K::FOLDER, false, ""},  // cancelled
        {"/home/ada\n", 1, K::FOLDER, false, ""},
        {"\n", 0, K::FOLDER, false, ""},
        {"relative/path\n", 0, K::FOLDER, false, ""},
        {longest + "\n", 0, K::FOLDER, true, longest + "/"},  // 1,023 bytes with its "/"
        {longest + "b\n", 0, K::FOLDER, false, ""},           // one more
    };
    for (const Case &c : cases) {
        // Filled beforehand to show that a refused output leaves the caller's path as it was.
        std::string path = "unchanged";
        EXPECT_EQ(kiv_gui_path_from_dialog(c.output, c.exit_code, c.kind, &path), c.chosen) << c.output;
        EXPECT_EQ(path, c.chosen ? c.path : "unchanged") << c.output;
    }
}

// PATH holds only a stand-in zenity (or nothing) while a test runs.
struct Stub_Path {
    // Initialised before the constructor's body replaces PATH, so it holds the value to put back.
    // The destructor does that even when an ASSERT leaves the test early.
    std::string saved = get_environment_variable("PATH");
    explicit Stub_Path(const std::string &folder) { setenv("PATH", folder.c_str(), 1); }
    ~Stub_Path() { setenv("PATH", saved.c_str(), 1); }
};

// The dialog moves on only through its frame call, so this calls it every 10 ms, at most 500 times
// or about 5 seconds, and returns false if the dialog still runs after that.
bool wait_for_dialog() {
    for (int i = 0; i < 500 && kiv_gui_path_dialog_running(); i++) {
        kiv_gui_path_dialog_frame();
        sleep_nanoseconds(10'000'000);
    }
    return !kiv_gui_path_dialog_running();
}

TEST(Gui_Path_Dialog, ZenityChosenAndCancelled) {
    std::string folder = make_test_folder();
    std::string bin = folder + "bin/";
    ASSERT_TRUE(make_directory_recursive(bin));
    // The script writes its arguments to "args", one a line, then prints a path with a space in
    // it, or exits with 1 once a file named "cancel" exists.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + folder +
                         "args\n"
                         "if [ -e " +
                         folder + "cancel ]; then exit 1; fi\necho '" + folder + "chosen dir'\n";
    ASSERT_TRUE(write_entire_file(bin + "zenity", script));
    ASSERT_TRUE(set_file_permissions(bin + "zenity", 0755));
    // The script's folder comes first, so it is found before any zenity installed on the machine.
    Stub_Path path(bin + ":/bin:/usr/bin");

    kiv_gui_choose_folder("test");
    ASSERT_TRUE(kiv_gui_path_dialog_running());
    kiv_gui_choose_folder("other");  // one at a time
    ASSERT_TRUE(wait_for_dialog());
    std::string chosen;
    // The result belongs to the name that asked; asking under another name fails and does not use
    // it up.
    EXPECT_FALSE(kiv_gui_path_dialog_take("other", &chosen));
    ASSERT_TRUE(kiv_gui_path_dialog_take("test", &chosen));
    EXPECT_EQ(chosen, folder + "chosen dir/");
    EXPECT_FALSE(kiv_gui_path_dialog_take("test", &chosen));  // once
    std::string args;
    ASSERT_EQ(read_entire_file(folder + "args", &args), Read_Result::OK);
    // The title has a space and still fills one line, so it was passed as one argument.
    EXPECT_EQ(args, "--file-selection\n--directory\n--title=Choose Folder\n");

    // From here on the script behaves as if the user had pressed Cancel.
    ASSERT_TRUE(write_entire_file(folder + "cancel", ""));
    kiv_gui_choose_executable("test");
    ASSERT_TRUE(wait_for_dialog());
    EXPECT_FALSE(kiv_gui_path_dialog_take("test", &chosen));
}

TEST(Gui_Path_Dialog, WithoutZenityOurOwnBrowser) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(make_directory_recursive(folder + "home/projects/"));
    ASSERT_TRUE(make_directory_recursive(folder + "empty_bin/"));
    std::string home = get_environment_variable("HOME");
    setenv("HOME", (folder + "home").c_str(), 1);
    // PATH holds just an empty folder, so an installed zenity cannot be found either.
    Stub_Path path(folder + "empty_bin/");
    Kiv_Gui_Harness h;
    kiv_gui_choose_folder("test");
    auto draw = [&] {
        gui_style_update();
        kiv_gui_path_dialog_frame();
    };
    h.frames(3, draw);
    // The browser has taken its first folder from HOME by now. Restoring it before the first
    // ASSERT that could leave the test keeps the change from reaching later tests.
    setenv("HOME", home.c_str(), 1);
    // The folder shown, whole or, when long, its end after "...".
    bool folder_shown = false;
    for (size_t at = 0; at < h.text.size();) {
        size_t end = h.text.find('\n', at);
        std::string line = h.text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The length test asks for at least 8 characters after the dots: a bare "..." would
        // otherwise match, since any text ends with an empty one.
        folder_shown = folder_shown || line == folder + "home/" ||
                       (line.starts_with("...") && (folder + "home/").ends_with(line.substr(3)) && line.size() > 10);
        at = end == std::string::npos ? h.text.size() : end + 1;
    }
    EXPECT_TRUE(folder_shown) << h.text;
    EXPECT_TRUE(h.shows("projects/")) << h.text;
    // "Choose" with nothing selected takes the folder shown.
    ImGuiWindow *popup = ImGui::FindWindowByName("Choose Folder##path-browser");
    ASSERT_NE(popup, nullptr);
    const ImGuiStyle &s = ImGui::GetStyle();
    f32 y = popup->ContentRegionRect.Max.y - ImGui::GetFrameHeight() / 2;
    // Choose stands right of Cancel: Cancel's text and its padding on both sides, then the gap
    // between items, then 10 pixels into the button. The y above is the middle of the popup's
    // bottom row.
    f32 x =
        popup->ContentRegionRect.Min.x + ImGui::CalcTextSize("Cancel").x + 2 * s.FramePadding.x + s.ItemSpacing.x + 10;
    h.click(ImVec2(x, y));
    h.frames(3, draw);
    EXPECT_FALSE(kiv_gui_path_dialog_running());
    std::string chosen;
    ASSERT_TRUE(kiv_gui_path_dialog_take("test", &chosen));
    EXPECT_EQ(chosen, folder + "home/");
}

TEST(Gui_Path_Dialog, AFolderCanBeMadeOnlyWhereNothingIsNamedSo) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(make_directory_recursive(folder + "there/"));
    ASSERT_TRUE(write_entire_file(folder + "a_file", "x"));
    struct Case {
        const char *name;
        bool can;
    } cases[] = {
        {"art", true}, {"new folder", true}, {"日本語", true}, {"", false},       {".", false},
        {"..", false}, {"a/b", false},       {"there", false}, {"a_file", false},
    };
    // The function returns what is wrong with the name, and an empty text when the folder can be
    // made.
    for (const Case &c : cases) EXPECT_EQ(kiv_gui_new_folder_problem(folder, c.name).empty(), c.can) << c.name;
    EXPECT_FALSE(kiv_gui_new_folder_problem(folder, std::string(KIV_GUI_PATH_DIALOG_MAX, 'a')).empty());
}

// The browser makes a folder in the one shown and chooses it.
TEST(Gui_Path_Dialog, TheBrowserMakesAFolderAndChoosesIt) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(make_directory_recursive(folder + "home/"));
    ASSERT_TRUE(make_directory_recursive(folder + "empty_bin/"));
    std::string home = get_environment_variable("HOME");
    setenv("HOME", (folder + "home").c_str(), 1);
    Stub_Path path(folder + "empty_bin/");
    Kiv_Gui_Harness h;
    kiv_gui_choose_folder("test");
    auto draw = [&] {
        gui_style_update();
        kiv_gui_path_dialog_frame();
    };
    h.frames(3, draw);
    setenv("HOME", home.c_str(), 1);
    ASSERT_TRUE(h.shows("Create Folder")) << h.text;
    ImGuiWindow *popup = ImGui::FindWindowByName("Choose Folder##path-browser");
    ASSERT_NE(popup, nullptr);
    // The name field is the row above Cancel and Choose.
    f32 row = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y;
    h.click(ImVec2(popup->ContentRegionRect.Min.x + 20,
                   popup->ContentRegionRect.Max.y - row - ImGui::GetFrameHeight() / 2));
    h.frames(2, draw);
    h.type("art");
    h.frames(2, draw);
    // Enter in the name field makes the folder, with no click on Create Folder.
    h.key_tap(GLFW_KEY_ENTER);
    h.frames(3, draw);
    EXPECT_TRUE(is_directory(folder + "home/art/"));
    EXPECT_TRUE(h.shows("art/")) << h.text;
    // Chosen in the list: "Choose" takes it.
    const ImGuiStyle &s = ImGui::GetStyle();
    f32 x =
        popup->ContentRegionRect.Min.x + ImGui::CalcTextSize("Cancel").x + 2 * s.FramePadding.x + s.ItemSpacing.x + 10;
    h.click(ImVec2(x, popup->ContentRegionRect.Max.y - ImGui::GetFrameHeight() / 2));
    h.frames(3, draw);
    std::string chosen;
    ASSERT_TRUE(kiv_gui_path_dialog_take("test", &chosen));
    // No click selected "art/" in the list, so making it must have selected it; otherwise Choose
    // would return "home/", as in the test above.
    EXPECT_EQ(chosen, folder + "home/art/");
}

}  // namespace

// The one opener: a link or a mail address goes to the desktop's opener
// whole, as one argument; one that would make it read a second word, or
// that is no web or mail address, is refused with one line and nothing starts.
TEST(Gui_Shell, LinksAndMailGoToTheOpenerAsOneArgument) {
    std::string folder = make_test_folder();
    std::string bin = folder + "bin/";
    ASSERT_TRUE(make_directory_recursive(bin));
    ASSERT_TRUE(write_entire_file(bin + "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" >> " + folder + "opened\n"));
    ASSERT_TRUE(set_file_permissions(bin + "xdg-open", 0755));
    Stub_Path path(bin + ":/bin:/usr/bin");
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_open_mail("bad\naddress@example.com"));  // refused before anything starts
        EXPECT_FALSE(kiv_open_url("file:///usr/bin/xterm"));
        EXPECT_FALSE(kiv_open_url("smb://host/share/run.desktop"));
        ASSERT_EQ(log.lines.size(), 3u) << log.all();
        // The refused address cannot start a line of its own in the log.
        EXPECT_EQ(log.lines[0],
                  "Refused to open 'mailto:bad\\naddress@example.com': only http, https and mailto "
                  "addresses are opened");
    }
    // The opener runs beside the caller, so its file may be absent or half written at first. This
    // waits for the closing bar, 1000 times 10 ms at most, and then deletes the file, because the
    // script appends and the next address would land behind this one.
    auto opened = [&](std::string_view expected) {
        std::string text;
        for (int i = 0;
             i < 1000 && (read_entire_file(folder + "opened", &text) != Read_Result::OK || !text.ends_with('|')); i++)
            sleep_nanoseconds(10'000'000);
        EXPECT_EQ(text, expected);
        (void)delete_file(folder + "opened");
    };
    // The caller gives the bare address; "mailto:" is put before it, and the space is passed on
    // unchanged.
    EXPECT_TRUE(kiv_open_mail("ada lovelace@example.com"));
    opened("mailto:ada lovelace@example.com|");
    EXPECT_TRUE(kiv_open_url("https://example.com/build 12?a=b c"));
    opened("https://example.com/build 12?a=b c|");
}
