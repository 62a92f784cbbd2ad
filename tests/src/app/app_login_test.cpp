// kiv_login.db and the list of saved logins.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"

#include "record_bytes.h"
#include "test_support.h"

namespace {

// Points the global app at a new Kiv_App for the length of one test and puts the earlier pointer
// back afterwards, so that no pointer to the destroyed fixture remains. The path is joined without
// a separator, so the folder string has to end with its own.
struct App_Logins : testing::Test {
    Kiv_App *saved = nullptr;
    Kiv_App a;
    std::string path;
    void SetUp() override {
        saved = app;
        app = &a;
        a.app_data_path = make_test_folder();
        path = a.app_data_path + "kiv_login.db";
    }
    void TearDown() override { app = saved; }
    // Another run on the same folder.
    void fresh(Kiv_App *b) { b->app_data_path = a.app_data_path; }
};

// Spreads one number over the four words of the hash, so that a swapped or lost word shows up:
// token 9 gives 9, 10, 11, 12.
Kiv_Login login(std::string host, std::string port, std::string email, u64 token) {
    return Kiv_Login{std::move(host), std::move(port), std::move(email),
                     Kiv_Auth_Hash{token, token + 1, token + 2, token + 3}};
}

TEST_F(App_Logins, SavedFileHoldsTheListInOrder) {
    kiv_app_add_login(&a, login("h", "9000", "", 5));
    kiv_app_add_login(&a, login("server.example", "9000", "me@example.com", 9));
    ASSERT_TRUE(kiv_app_save_login_db(&a));

    std::string bytes = file_text(path);
    // One record: each text is preceded by its length in eight bytes, then come the four hash
    // words. For this login that is 9 + 12 + 8 + 32 = 61 bytes, the empty email taking just its
    // length.
    std::string first =
        le<u64>(1) + "h" + le<u64>(4) + "9000" + le<u64>(0) + le<u64>(5) + le<u64>(6) + le<u64>(7) + le<u64>(8);
    EXPECT_EQ(first.size(), 61u);
    // Compares the header of 7 bytes, the login count of 8 and the first record of 61. The second
    // login follows after that and is checked through the load below.
    EXPECT_EQ(bytes.substr(0, 7 + 8 + 61), dv_binary_file(9, le<u64>(2) + first));
    File_Info info;
    ASSERT_TRUE(get_file_info(path, &info));
    EXPECT_EQ(info.permissions, 0600u);

    Kiv_App b;
    fresh(&b);
    Log_Capture logs;
    kiv_app_load_login_db(&b);
    EXPECT_TRUE(logs.lines.empty());
    ASSERT_EQ(b.login_db.logins.size(), 2u);
    EXPECT_EQ(b.login_db.logins[0].host, "h");
    EXPECT_EQ(b.login_db.logins[1].email, "me@example.com");
    EXPECT_EQ(b.login_db.logins[1].token_hash, (Kiv_Auth_Hash{9, 10, 11, 12}));
    // The find returns the address of the entry inside the list and not a copy, so adding or
    // forgetting logins can make the pointer stale.
    EXPECT_EQ(kiv_app_find_login(&b, "server.example", "9000", "me@example.com"), &b.login_db.logins[1]);
}

TEST_F(App_Logins, AddReplaceFindAndForget) {
    EXPECT_TRUE(kiv_app_add_login(&a, login("h", "9000", "e", 1)));
    // The result tells whether the list changed: the same login with the same hash gives false,
    // while a new entry or a new hash gives true.
    EXPECT_FALSE(kiv_app_add_login(&a, login("h", "9000", "e", 1)));
    EXPECT_TRUE(kiv_app_add_login(&a, login("g", "9000", "e", 2)));
    // A new token replaces the hash in place.
    EXPECT_TRUE(kiv_app_add_login(&a, login("h", "9000", "e", 3)));
    ASSERT_EQ(a.login_db.logins.size(), 2u);
    EXPECT_EQ(a.login_db.logins[0].token_hash.a, 3u);
    // Byte for byte: another port, the host in other letters, or the port written otherwise.
    EXPECT_TRUE(kiv_app_add_login(&a, login("h", "9001", "e", 4)));
    EXPECT_TRUE(kiv_app_add_login(&a, login("H", "9000", "e", 5)));
    // Ports are compared as text, so "09000" does not find "9000" although the numbers are equal.
    EXPECT_EQ(kiv_app_find_login(&a, "h", "09000", "e"), nullptr);
    EXPECT_EQ(a.login_db.logins.size(), 4u);

    // Forgetting the first moves the last into its place.
    kiv_app_forget_login(&a, "h", "9000", "e");
    ASSERT_EQ(a.login_db.logins.size(), 3u);
    EXPECT_EQ(a.login_db.logins[0].host, "H");
    kiv_app_forget_login(&a, "nobody", "1", "x");
    EXPECT_EQ(a.login_db.logins.size(), 3u);

    kiv_app_forget_logins(&a);
    EXPECT_TRUE(a.login_db.logins.empty());
    ASSERT_TRUE(kiv_app_save_login_db(&a));
    // Saving an empty list writes a file with a count of zero; it does not remove the file.
    EXPECT_EQ(file_text(path), dv_binary_file(9, le<u64>(0)));
}

TEST_F(App_Logins, NoFileIsAFirstStart) {
    Log_Capture logs;
    kiv_app_load_login_db(&a);
    EXPECT_TRUE(logs.lines.empty());
    EXPECT_TRUE(a.login_db.logins.empty());
    // Loading alone must not create the file.
    EXPECT_FALSE(file_exists(path));
}

TEST_F(App_Logins, AnOlderDataVersionIsRewrittenEmpty) {
    ASSERT_TRUE(write_entire_file(path, dv_binary_file(8, "whatever came before"), 0600));
    Log_Capture logs;
    // No save is called in this test: the load itself replaces the old file, without trying to
    // read logins from its payload.
    kiv_app_load_login_db(&a);
    EXPECT_EQ(logs.lines,
              std::vector<std::string>{
                  sprint("Loaded file % and automatically upgraded it from data version 8 to data version 9", path)});
    EXPECT_EQ(file_text(path), dv_binary_file(9, le<u64>(0)));
    File_Info info;
    ASSERT_TRUE(get_file_info(path, &info));
    EXPECT_EQ(info.permissions, 0600u);
}

TEST_F(App_Logins, ANewerDataVersionIsReadAsThisOne) {
    // The text after this payload is tolerated because the version is newer. In a file of version
    // 9 a single extra byte makes the load fail, as the next test shows.
    std::string payload = le<u64>(1) + le<u64>(1) + "h" + le<u64>(1) + "1" + le<u64>(1) + "e" + std::string(32, '\x01');
    ASSERT_TRUE(write_entire_file(path, dv_binary_file(10, payload + "more to come"), 0600));
    Log_Capture logs;
    kiv_app_load_login_db(&a);
    EXPECT_TRUE(logs.lines.empty());
    ASSERT_EQ(a.login_db.logins.size(), 1u);
    EXPECT_EQ(a.login_db.logins[0].email, "e");
}

// A file that is there but cannot be taken is never saved over: the logins
// it holds are not lost to a passing fault.
TEST_F(App_Logins, AFileThatCannotBeTakenIsKept) {
    // The payload is 67 bytes: a count of 8, three texts of 9 each and a hash of 32. Cutting it to
    // 40 leaves the texts whole and 5 bytes of the hash.
    std::string one = le<u64>(1) + le<u64>(1) + "h" + le<u64>(1) + "1" + le<u64>(1) + "e" + std::string(32, '\x01');
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"no header", "sealed by something else"},
        {"a text header", "dv = 9\nlogins = 0\n"},
        {"a payload cut short", dv_binary_file(9, one.substr(0, 40))},
        {"bytes after the payload", dv_binary_file(9, one + "x")},
        {"a count beyond the bytes", dv_binary_file(9, le<u64>(1000000))},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        // Each case needs its own Kiv_App, since a failed load makes that app refuse later saves.
        // Note that an empty file counts as a failed load, unlike a missing one, which is a first
        // start.
        Kiv_App b;
        fresh(&b);
        ASSERT_TRUE(write_entire_file(path, c.bytes, 0600));
        Log_Capture logs;
        kiv_app_load_login_db(&b);
        EXPECT_EQ(logs.lines, (std::vector<std::string>{"Failed to load " + path, "Saved logins are not written over " +
                                                                                      path + " until it is removed"}))
            << c.what;
        EXPECT_TRUE(b.login_db.logins.empty()) << c.what;
        kiv_app_add_login(&b, login("new", "1", "e", 1));
        EXPECT_FALSE(kiv_app_save_login_db(&b)) << c.what;
        EXPECT_EQ(logs.lines.back(), "Failed to save " + path) << c.what;
        EXPECT_EQ(file_text(path), c.bytes) << c.what;
    }
    // A folder in the file's place.
    ASSERT_TRUE(delete_file(path));
    ASSERT_TRUE(make_directory(path));
    Kiv_App b;
    fresh(&b);
    Log_Capture logs;
    kiv_app_load_login_db(&b);
    EXPECT_EQ(logs.lines.at(0), "Failed to load " + path);
    EXPECT_FALSE(kiv_app_save_login_db(&b));
    EXPECT_TRUE(is_directory(path));
}

TEST_F(App_Logins, AFileOthersCanReadIsWarnedAbout) {
    std::string one = le<u64>(1) + le<u64>(1) + "h" + le<u64>(1) + "1" + le<u64>(1) + "e" + std::string(32, '\x01');
    ASSERT_TRUE(write_entire_file(path, dv_binary_file(9, one)));
    // Sets the mode explicitly, so that the outcome does not depend on the process's umask.
    ASSERT_TRUE(set_file_permissions(path, 0644));
    Log_Capture logs;
    kiv_app_load_login_db(&a);
    ASSERT_EQ(logs.lines.size(), 1u);
    // Searching backwards from position 0 can match at the start alone, so this tests how the line
    // begins. The warning does not stop the load.
    EXPECT_EQ(logs.lines[0].rfind(path + " can be read by other users", 0), 0u);
    EXPECT_EQ(a.login_db.logins.size(), 1u);
    // The next save makes it private.
    ASSERT_TRUE(kiv_app_save_login_db(&a));
    File_Info info;
    ASSERT_TRUE(get_file_info(path, &info));
    EXPECT_EQ(info.permissions, 0600u);
}

TEST_F(App_Logins, ALinkIsJudgedByTheFileItPointsTo) {
    std::string one = le<u64>(1) + le<u64>(1) + "h" + le<u64>(1) + "1" + le<u64>(1) + "e" + std::string(32, '\x01');
    std::string target = a.app_data_path + "logins_elsewhere.db";
    ASSERT_TRUE(write_entire_file(target, dv_binary_file(9, one), 0600));
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    // The target changes its mode while the link stays the same. At 0640 the group may read, which
    // is enough for the warning; the login is loaded in both rounds.
    for (u32 mode : {0600u, 0640u}) {
        ASSERT_TRUE(set_file_permissions(target, mode));
        Log_Capture logs;
        Kiv_App b;
        fresh(&b);
        kiv_app_load_login_db(&b);
        EXPECT_EQ(b.login_db.logins.size(), 1u);
        EXPECT_EQ(logs.contains("can be read by other users"), mode != 0600u) << std::oct << mode << " " << logs.all();
    }
}

}  // namespace
