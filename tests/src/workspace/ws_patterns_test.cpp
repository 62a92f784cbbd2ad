// The ignore decision and the lock requirement of .kiv_ignore and .kiv_locks.
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Content_Config.h"

#include "ws_fixture.h"

namespace {

using I = Kiv_Ignore;

struct Ignore_Case {
    const char *patterns;
    const char *path;  // normalised
    Kiv_Ignore expected;
};

// Where several lines match a file, the last one decides: images/logo.png is taken back by its "!"
// line, and ignored again once a third line names it. A pattern is held against the whole path
// from the root, so build/ does not reach src/build/a.txt, while a "*" also runs across "/", so
// *.TMP takes a/b.tmp.
const Ignore_Case IGNORE_CASES[] = {
    // A folder named alone is a whole match: nothing below it comes back.
    {"build/\n!build/keep.txt", "build/", I::IGNORED},
    {"build/\n!build/keep.txt", "build/keep.txt", I::IGNORED},
    {"build/", "src/build/a.txt", I::NOT_IGNORED},
    // saved/* ignores the content, not the folder.
    {"saved/*", "saved/", I::NOT_IGNORED},
    {"saved/*", "saved/a.bin", I::IGNORED},
    {"*.sln", "game.sln", I::IGNORED},
    {"*.sln", "game.sln.txt", I::NOT_IGNORED},
    {"images/*.png\n!images/logo.png\nimages/logo.png", "images/logo.png", I::IGNORED},
    {"images/*.png\n!images/logo.png", "images/logo.png", I::NOT_IGNORED},
    {"images/*.png\n!images/logo.png", "images/a.png", I::IGNORED},
    {"Engine/Binaries/Win64/*\n!Engine/Binaries/Win64/embree.dll", "engine/binaries/win64/", I::NOT_IGNORED},
    {"Engine/Binaries/Win64/*\n!Engine/Binaries/Win64/embree.dll", "engine/binaries/win64/embree.dll", I::NOT_IGNORED},
    {"Engine/Binaries/Win64/*\n!Engine/Binaries/Win64/embree.dll", "engine/binaries/win64/other.dll", I::IGNORED},
    {"Engine/Plugins/*/Binaries/*\n!Engine/Plugins/*/Binaries/ThirdParty/", "engine/plugins/x/binaries/",
     I::IGNORED_BUT_CHILD_MAY_NOT_BE},
    {"Engine/Plugins/*/Binaries/*\n!Engine/Plugins/*/Binaries/ThirdParty/", "engine/plugins/x/binaries/thirdparty/",
     I::NOT_IGNORED},
    {"Engine/Plugins/*/Binaries/*\n!Engine/Plugins/*/Binaries/ThirdParty/", "engine/plugins/x/binaries/a.dll",
     I::IGNORED},
    {"Engine/Plugins/*/Binaries/*\n!Engine/Plugins/*/Binaries/ThirdParty/", "engine/plugins/x/binaries/win64/",
     I::IGNORED_BUT_CHILD_MAY_NOT_BE},
    // The client's own folders, also those of a workspace nested deeper;
    // other names that begin or end the same are the user's.
    {"", ".kiv/workspace.cfg", I::IGNORED},
    {"", ".kiv_server/user.db", I::IGNORED},
    {"", "art/.kiv/x", I::IGNORED},
    {"", "a/b/.kiv_server/ssl_private_key.pem", I::IGNORED},
    {"", "a/b/.kiv_server/", I::IGNORED},
    {"!a/b/.kiv/x", "a/b/.kiv/x", I::IGNORED},
    {"", "art/.kiv", I::NOT_IGNORED},
    {"", "art/.kivx/x", I::NOT_IGNORED},
    {"", "art/my.kiv/x", I::NOT_IGNORED},
    {"", "art/.kiv_serverx/x", I::NOT_IGNORED},
    {"", ".kiv_ignore", I::NOT_IGNORED},
    {"***", "anything/at/all.txt", I::IGNORED},
    {"*\n!*", "anything/at/all.txt", I::NOT_IGNORED},
    // Comments, blanks, case and the escaped "#".
    {"   *.TMP   # editor files", "a/b.tmp", I::IGNORED},
    {"# *.tmp\n!", "a/b.tmp", I::NOT_IGNORED},
    {"a\\#b.txt", "a#b.txt", I::IGNORED},
    {"", "", I::NOT_IGNORED},
};

TEST(Ws_Patterns, IgnoreDecisionTable) {
    Ws_Fixture f;
    for (const Ignore_Case &c : IGNORE_CASES) {
        // The entries are replaced as a whole, so no row sees the lines of the one before. Nothing
        // is written to disk: only the parsing and the decision are under test.
        f.workspace.ws_file_db.ignore_entries = kiv_path_match_entries_from_text(c.patterns);
        EXPECT_EQ(kiv_workspace_get_ignore_relative_path_norm(&f.workspace, c.path), c.expected)
            << "patterns '" << c.patterns << "' path '" << c.path << "'";
    }
}

TEST(Ws_Patterns, LockRequirementTable) {
    Ws_Fixture f;
    const struct {
        std::string_view patterns;
        const char *path;
        bool expected;
    } cases[] = {
        {kiv_default_locks_text(), "art/hero.png", true},
        {kiv_default_locks_text(), "docs/readme.txt", false},
        {"images/*.png", "images/a.png", true},
        {"images/*.png", "images/a.txt", false},  // the END part must hold too
        {"build/", "build/a.bin", false},         // no folder rule for locks
        {"*.png\n!art/*", "art/a.png", false},
        {"*.png\n!art/*\nart/locked/*", "art/locked/a.png", true},
    };
    for (const auto &c : cases) {
        f.workspace.ws_file_db.lock_entries = kiv_path_match_entries_from_text(c.patterns);
        EXPECT_EQ(kiv_ws_file_db_requires_lock(&f.workspace, c.path), c.expected) << c.path;
    }
}

// The sizes are pinned, so an edit that lengthens or shortens a default text fails here until its
// number is changed with it.
TEST(Ws_Patterns, DefaultFilesHaveTheirSizesAndAddIgnoreWritesTheShortHeader) {
    EXPECT_EQ(kiv_default_ignore_header_text().size(), 1036u);
    EXPECT_EQ(kiv_default_ignore_entries_text().size(), 1607u);
    EXPECT_EQ(kiv_default_locks_text().size(), 999u);

    Ws_Fixture f;
    // One call has to do three things, each checked below: write the file, ask for a reconcile,
    // and put the new pattern into the entries in memory.
    kiv_ws_file_db_add_ignore(&f.client, "*.bak");
    std::string text = file_text(f.root + ".kiv_ignore");
    // 990 bytes of header, one newline and the five bytes of "*.bak" make 996. The text ends in
    // two newlines before the pattern, so the header's own last byte is a newline, and none
    // follows the pattern.
    EXPECT_EQ(text.size(), 990u + 1 + 5);
    EXPECT_TRUE(text.ends_with("\n\n*.bak"));
    // A new pattern can change the answer for files anywhere in the tree, so the request is for a
    // full reconcile and not for a path. It is still pending, as nothing here runs it.
    EXPECT_EQ(f.client.reconcile_request.type, Kiv_Reconcile_Type::FULL);
    EXPECT_EQ(kiv_workspace_get_ignore_relative_path_norm(&f.workspace, "x.bak"), I::IGNORED);

    Log_Capture log;
    // Entries from the call above are present, so the default must not be written over them: the
    // refusal is logged and the file stays byte for byte as it was.
    kiv_workspace_create_default_ignore(&f.workspace);
    EXPECT_TRUE(log.contains("There's already an existing one with ignore entries."));
    EXPECT_EQ(file_text(f.root + ".kiv_ignore"), text);
}

// Only the exact bytes the program writes, at the root under their own
// name, count as its default; a line added or a byte changed is the user's.
TEST(Ws_Patterns, OnlyTheWrittenDefaultFilesCountAsBuiltInDefaults) {
    Ws_Fixture f;
    ASSERT_TRUE(kiv_workspace_create_default_ignore(std::string_view(f.root)));
    ASSERT_TRUE(kiv_workspace_create_default_config(f.root));
    // Read back from the disk, so that the rows below hold what the program wrote and not what its
    // text functions return.
    const std::string ignore = file_text(f.root + ".kiv_ignore"), config = file_text(f.root + ".kiv_config");
    auto sum = [](const std::string &t) { return kiv_content_checksum(t.data(), (s64)t.size()); };
    struct Case {
        std::string path;
        std::string bytes;
        bool is_default;
    };
    // Name and bytes must fit together: each default text fails under the other's name, and the
    // ignore text fails in a subfolder. The default locks text is no built-in default even under
    // its own name.
    const Case cases[] = {
        {".kiv_ignore", ignore, true},
        {".kiv_config", config, true},
        {".kiv_ignore", ignore + "*.tmp\n", false},
        {".kiv_ignore", config, false},
        {".kiv_config", ignore, false},
        {"sub/.kiv_ignore", ignore, false},
        {".kiv_locks", std::string(kiv_default_locks_text()), false},
        {".kiv_ignore", "", false},
    };
    for (const Case &k : cases)
        EXPECT_EQ(kiv_ws_is_builtin_default_file(k.path, (s64)k.bytes.size(), sum(k.bytes)), k.is_default)
            << k.path << " " << k.bytes.size();
    // The same size with other bytes is no default.
    EXPECT_FALSE(kiv_ws_is_builtin_default_file(".kiv_ignore", (s64)ignore.size(), sum(ignore) + 1));
}

// Emptying the entries in memory makes a read visible: they stay empty if the file was skipped and
// fill again if it was read.
TEST(Ws_Patterns, LocksReloadOnlyWhenTheFileChanged) {
    Ws_Fixture f;
    write_file(f.root + ".kiv_locks", "*.png\n");
    kiv_ws_file_db_load_locks(&f.workspace);
    ASSERT_EQ(f.workspace.ws_file_db.lock_entries.size(), 1u);
    f.workspace.ws_file_db.lock_entries.clear();  // an unchanged file is not read again
    kiv_ws_file_db_load_locks(&f.workspace);
    EXPECT_TRUE(f.workspace.ws_file_db.lock_entries.empty());
    // The text grows from 6 to 12 bytes, so the file differs in size and not only in its time,
    // which could be the same after two quick writes.
    write_file(f.root + ".kiv_locks", "*.png\n*.psd\n");
    kiv_ws_file_db_load_locks(&f.workspace);
    EXPECT_EQ(f.workspace.ws_file_db.lock_entries.size(), 2u);
    // A file that has gone counts as a change as well: the two entries loaded from it must not
    // stay in force.
    delete_file(f.root + ".kiv_locks");
    kiv_ws_file_db_load_locks(&f.workspace);
    EXPECT_TRUE(f.workspace.ws_file_db.lock_entries.empty());
}

}  // namespace
