// workspace.cfg: creation, upgrades and refusals by data version and program
// version, the sealed bot token, and workspaces.db.
#include <gtest/gtest.h>
#include <unistd.h>

#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Workspace.h"

#include "test_support.h"

namespace {

// As one number this is 21474836481, which is 5 * 2^32 + 1: the first part sits in the lowest bits
// and the third starts at bit 32. The same number stands in the version line of the text below, so
// the two must change together.
constexpr App_Version RUNNING = {1, 0, 5, 0};
// Strings are stored with their length in front, so an empty one is "0:". Other tests cut and
// patch this text by position and by search: they rely on a first line of 7 characters, on "token
// = 0" and on the version number.
const char *const NEW_WORKSPACE_TEXT =
    "dv = 9\n"
    "host = 0:\n"
    "port = 0:\n"
    "email = 0:\n"
    "token = 0\n"
    "workspace\n"
    " version = 21474836481\n"
    " log_level = 1\n"
    " get_type = 0\n"
    " server_uid = 0\n"
    " project_id = 0\n"
    " branch_id = 0\n"
    " default_ws_cl_id = 0\n"
    " current_cl_id = 0\n"
    " committed_cl_ids = 0\n"
    "  \n";

// Gives each test a folder of its own with an empty .kiv folder, so a load without write_config
// before it meets a new workspace. If an ASSERT in SetUp fails, the test body does not run.
struct Workspace_Config : ::testing::Test {
    std::string folder;
    void SetUp() override {
        folder = make_test_folder();
        // Set before any load or save, so that tokens are sealed with a key in the test's folder.
        // Only the key's folder is made here, not the key.
        kiv_secret_set_key_path(folder + "key/kiv_secret.key");
        ASSERT_TRUE(make_directory_recursive(folder + "key/"));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/.kiv/"));
    }
    std::string ws_path() const { return folder + "ws/"; }
    std::string config_path() const { return ws_path() + ".kiv/workspace.cfg"; }
    bool load(Kiv_Workspace *ws, Kiv_Workspace_Login *login, bool gui = false) {
        // The path must be set before the load, which looks for .kiv/workspace.cfg below it.
        ws->path = ws_path();
        return kiv_workspace_load(ws, login, {RUNNING, gui});
    }
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper:
    // the calling test goes on.
    void write_config(const std::string &text) { ASSERT_TRUE(write_entire_file(config_path(), text, 0600)); }
};

TEST_F(Workspace_Config, NewFolderIsSavedWithItsInitialValuesOwnerOnly) {
    Kiv_Workspace ws;
    Kiv_Workspace_Login login;
    ASSERT_TRUE(load(&ws, &login));
    // Nothing but the load has run, so loading a new folder is itself what writes the file.
    EXPECT_EQ(file_text(config_path()), NEW_WORKSPACE_TEXT);
    File_Info info;
    ASSERT_TRUE(get_file_info(config_path(), &info));
    EXPECT_EQ(info.permissions & 0777, 0600u);
    EXPECT_TRUE(ws.project_path.empty());
}

TEST_F(Workspace_Config, RefusedFilesStayAsTheyAre) {
    struct Case {
        const char *name;
        std::string text;
        const char *message;
    };
    // Drops the 7 characters of "dv = 9\n", so that each case can put its own header in front, or
    // none.
    std::string body = std::string(NEW_WORKSPACE_TEXT).substr(7);
    // Version 8 can still be upgraded, 7 cannot, and a file without a header is treated like one
    // that is too old. The cut at 20 characters falls inside the word "port". The bad token has a
    // correct length, 9 for "k1:abcdef", so the file parses and fails only at the unsealing.
    Case cases[] = {
        {"newer data version", "dv = 10\n" + body, "which is newer than current Kiv"},
        {"too old", "dv = 7\n" + body, "To upgrade from this data version"},
        {"no header", body, "To upgrade from this data version"},
        {"cut short", std::string(NEW_WORKSPACE_TEXT).substr(0, 20), "failed to deserialize, discarding it"},
        {"not a token",
         "dv = 9\nhost = 0:\nport = 0:\nemail = 0:\ntoken = 9:k1:abcdef\n" + body.substr(body.find("workspace")),
         "could not be unsealed"},
    };
    for (const Case &c : cases) {
        write_config(c.text);
        Log_Capture log;
        Kiv_Workspace ws;
        Kiv_Workspace_Login login;
        EXPECT_FALSE(load(&ws, &login)) << c.name;
        EXPECT_TRUE(log.contains(c.message)) << c.name << "\n" << log.all();
        // A refused load must not write: a file from a newer program would otherwise lose what
        // this one cannot read.
        EXPECT_EQ(file_text(config_path()), c.text) << c.name;
    }
}

TEST_F(Workspace_Config, AConfigThatCannotBeReadIsNotReplaced) {
    ASSERT_TRUE(make_directory(config_path()));  // there, but no file to read
    Log_Capture log;
    Kiv_Workspace ws;
    Kiv_Workspace_Login login;
    EXPECT_FALSE(load(&ws, &login));
    EXPECT_TRUE(log.contains("exists but couldn't be opened"));
    EXPECT_TRUE(is_directory(config_path()));
}

TEST_F(Workspace_Config, ProgramVersionsAreUpgradedAndDowngraded) {
    struct Case {
        App_Version stored;
        const char *message;
    };
    Case cases[] = {{{1, 0, 6, 0}, "Downgrading the workspace version to 1.0.5"},
                    {{1, 0, 5, 2}, "Upgrading the workspace version to 1.0.5"},
                    {{0, 13, 7, 0}, "Upgrading the workspace version to 1.0.5"}};
    for (const Case &c : cases) {
        std::string text = NEW_WORKSPACE_TEXT;
        // 11 is the number of digits being replaced; the stored version goes in as the same kind
        // of packed number.
        text.replace(text.find("21474836481"), 11, std::to_string(c.stored.full));
        write_config(text);
        Log_Capture log;
        Kiv_Workspace ws;
        Kiv_Workspace_Login login;
        ASSERT_TRUE(load(&ws, &login)) << log.all();
        EXPECT_TRUE(log.contains(c.message)) << log.all();
        // Whichever way the version moved, the file ends up with the running version and all else
        // as it was.
        EXPECT_EQ(file_text(config_path()), NEW_WORKSPACE_TEXT);
    }
}

TEST_F(Workspace_Config, DataVersionEightGetsATokenLineAndLosesItsFirewallCopy) {
    // This older form has no token line and lacks most of the workspace fields, and must load all
    // the same.
    write_config(
        "dv = 8\nhost = 9:127.0.0.1\nport = 4:9000\nemail = 5:a@b.c\nworkspace\n version = 21474836481\n"
        " project_id = 0\n");
    ASSERT_TRUE(write_entire_file(ws_path() + ".kiv/firewall.db", "x"));
    Log_Capture log;
    Kiv_Workspace ws;
    Kiv_Workspace_Login login;
    ASSERT_TRUE(load(&ws, &login)) << log.all();
    EXPECT_EQ(login.host, "127.0.0.1");
    EXPECT_EQ(login.email, "a@b.c");
    EXPECT_FALSE(file_exists(ws_path() + ".kiv/firewall.db"));
    std::string text = file_text(config_path());
    // The new token line has to stand between email and workspace. Only the start is compared, up
    // to the workspace line.
    EXPECT_TRUE(text.starts_with("dv = 9\nhost = 9:127.0.0.1\nport = 4:9000\nemail = 5:a@b.c\ntoken = 0\nworkspace\n"))
        << text;
}

TEST_F(Workspace_Config, TheBotTokenIsNeverOnDiskInTheClear) {
    Kiv_Workspace ws;
    ws.path = ws_path();
    Kiv_Workspace_Login login{"h", "9000", "bot", 0x1234567890ABCDEFull};
    ASSERT_TRUE(kiv_workspace_save(&ws, login));
    std::string text = file_text(config_path());
    // Searched for in decimal, because that is how a plain token is written in the file.
    EXPECT_EQ(text.find(std::to_string(login.token)), std::string::npos);
    // The token is now a string with its length in front: 75 characters that begin with "k1:".
    EXPECT_NE(text.find("token = 75:k1:"), std::string::npos) << text;

    Kiv_Workspace back;
    Kiv_Workspace_Login read;
    ASSERT_TRUE(load(&back, &read));
    EXPECT_EQ(read.token, login.token);

    // A plain token of an older file is read and sealed at once.
    std::string plain = NEW_WORKSPACE_TEXT;
    // 9 is the length of "token = 0".
    plain.replace(plain.find("token = 0"), 9, "token = 4660");
    write_config(plain);
    Kiv_Workspace old;
    Kiv_Workspace_Login old_login;
    ASSERT_TRUE(load(&old, &old_login));
    EXPECT_EQ(old_login.token, 4660u);
    // The load alone rewrote the file; no save was called.
    EXPECT_EQ(file_text(config_path()).find("4660"), std::string::npos);
    File_Info key;
    // The key file did not exist after SetUp, so it was made when first needed, readable and
    // writable by its owner only.
    ASSERT_TRUE(get_file_info(folder + "key/kiv_secret.key", &key));
    EXPECT_EQ(key.permissions & 0777, 0600u);

    // Another user's key opens nothing.
    kiv_secret_set_key_path(folder + "other.key");
    Log_Capture log;
    Kiv_Workspace other;
    // The config still holds the token sealed with the first key, so the load must fail and not go
    // on with a token of 0.
    Kiv_Workspace_Login other_login;
    EXPECT_FALSE(load(&other, &other_login));
}

TEST_F(Workspace_Config, TheGuiRefusesOnlyTheExactBotEmail) {
    // The other two differ from "bot" only in case and in a trailing space, so the comparison may
    // neither fold case nor trim.
    for (const char *email : {"bot", "Bot", "bot "}) {
        Kiv_Workspace ws;
        ws.path = ws_path();
        ASSERT_TRUE(kiv_workspace_save(&ws, {"h", "9000", email, 0}));
        Kiv_Workspace gui;
        Kiv_Workspace_Login login;
        // The string_view makes this compare characters; two const char pointers would be compared
        // by address.
        EXPECT_EQ(load(&gui, &login, true), std::string_view(email) != "bot") << email;
        Kiv_Workspace cli;
        // The same file must load without the gui flag, whatever the email.
        EXPECT_TRUE(load(&cli, &login, false)) << email;
    }
}

TEST(Workspace_Folder, RootAndBackslashFoldersAreRefused) {
    // The function returns the reason for a refusal, so an empty string means the folder is
    // accepted.
    EXPECT_FALSE(kiv_workspace_folder_refusal_talloc("/").empty());
    EXPECT_FALSE(kiv_workspace_folder_refusal_talloc("/home/u/a\\b/").empty());
    EXPECT_FALSE(kiv_workspace_folder_refusal_talloc("relative/").empty());
    EXPECT_TRUE(kiv_workspace_folder_refusal_talloc("/home/u/game/").empty());
}

TEST(Workspace_Paths, NormalizedAndRelativePaths) {
    EXPECT_EQ(kiv_get_normalized_directory_path_talloc("/a\\b"), "/a/b/");
    EXPECT_EQ(kiv_get_normalized_directory_path_talloc("/a/b/"), "/a/b/");
    // Empty stays empty: adding the slash here would turn it into the root folder.
    EXPECT_EQ(kiv_get_normalized_directory_path_talloc(""), "");
    Kiv_Workspace ws;
    ws.path = "/home/u/Game/";
    EXPECT_EQ(kiv_workspace_get_relative_path_from_path_talloc(&ws, "/home/u/Game/x/y.txt"), "x/y.txt");
    EXPECT_EQ(kiv_workspace_get_relative_path_from_path_talloc(&ws, "/home/u/Game/"), "");
    // Folders that differ in case are different folders here.
    EXPECT_EQ(kiv_workspace_get_relative_path_from_path_talloc(&ws, "/home/u/game/x"), "/home/u/game/x");
}

TEST(Workspace_Paths, AnAbsolutePathThroughALinkIsInsideTheWorkspace) {
    std::string root = make_test_folder();
    ASSERT_TRUE(make_directory_recursive(root + "real/art/"));
    ASSERT_TRUE(write_entire_file(root + "real/art/a.png", "x"));
    ASSERT_EQ(::symlink((root + "real").c_str(), (root + "link").c_str()), 0);
    Kiv_Workspace ws;
    // The workspace path is canonical while the paths asked about go through the link, so
    // comparing the text alone would not find them inside. The canonical path needs its closing
    // slash added.
    ws.path = get_canonical_path(root + "real") + "/";
    EXPECT_EQ(kiv_workspace_get_relative_path_from_path_talloc(&ws, root + "link/art/a.png"), "art/a.png");
    EXPECT_EQ(kiv_workspace_get_relative_path_from_path_talloc(&ws, root + "link/art/"), "art/");
    EXPECT_EQ(kiv_workspace_get_relative_path_from_path_talloc(&ws, "art/a.png"), "art/a.png");
}

TEST(Workspace_List, DuplicatesAndStaleEntries) {
    std::string app_data = make_test_folder();
    std::string a = app_data + "a/", b = app_data + "b/";
    // Only a and b become real workspaces; the folders gone and late are never made.
    for (const std::string &w : {a, b}) {
        ASSERT_TRUE(make_directory_recursive(w + ".kiv/"));
        ASSERT_TRUE(write_entire_file(w + ".kiv/workspace.cfg", "x"));
    }
    std::string gone = app_data + "gone/";
    // The second line names a again, without its slash and with a carriage return, so it is a
    // duplicate only once both are evened out.
    std::string text =
        "dv = 9\n" + a + "\n" + a.substr(0, a.size() - 1) + "\r\n" + gone + "\n" + b + "\n\n" + app_data + "late/\n";
    ASSERT_TRUE(write_entire_file(app_data + "workspaces.db", text));
    Array<std::string> list;
    kiv_workspaces_load(&list, app_data);
    EXPECT_EQ(list, (Array<std::string>{a, b}));
    // The duplicate made it write the list anew; the folder that is gone is left out.
    EXPECT_EQ(file_text(app_data + "workspaces.db"), "dv = 9\n" + a + "\n" + b + "\n");
}

}  // namespace
