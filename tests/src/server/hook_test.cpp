// Hooks fired by a real shelve: a recording script receives exactly its
// arguments (a comment with spaces, quotes and $ stays one argument), the
// payload file is written, conditions discard hooks, a program that cannot
// start or that would come from a variable changes nothing else, and a
// shelve that a failed commit follows still fires its hooks.
#include <gtest/gtest.h>

#include "server/Kiv_Server_Hooks.h"

#include "Kiv_Test_Session.h"

namespace {

// Splits the file at its NUL bytes, because an argument may hold spaces and line breaks but never
// a NUL. The bytes "-cl", NUL, "1", NUL give two arguments. Bytes after the last NUL are dropped,
// and an empty file gives no arguments.
Array<std::string> read_args(const std::string &path) {
    std::string bytes = read_text_file(path);
    Array<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] != '\0') continue;
        args.push_back(bytes.substr(start, i - start));
        start = i + 1;
    }
    return args;
}

// The server folder with these hooks in its kiv_server.cfg.
void install_hooks(Test_Server *server, Array<Kiv_Hook> hooks) {
    // The server runs once and is stopped before the edit, so no running server has the file in
    // use, and the caller's next start reads the new hooks. The function returns void because the
    // ASSERT macros of GoogleTest need that.
    ASSERT_TRUE(server->start()) << server->out;
    ASSERT_EQ(server->stop().exit_code, 0);
    Kiv_Server_Config with;
    with.hooks = std::move(hooks);
    std::string block = kiv_server_config_text(with);
    // Keeps only the hooks part of a full config text: from " hooks = " up to " hooks_enabled",
    // which therefore has to come after it. Using the server's own writer avoids a second copy of
    // the format here.
    block = block.substr(block.find(" hooks = "), block.find(" hooks_enabled") - block.find(" hooks = "));
    std::string path = server->folder + "kiv_server.cfg";
    std::string cfg = read_text_file(path);
    // Only an empty hook list is replaced, so this works once per folder.
    size_t at = cfg.find(" hooks = 0\n");
    ASSERT_NE(at, std::string::npos) << cfg;
    cfg.replace(at, std::string(" hooks = 0\n").size(), block);
    ASSERT_TRUE(write_entire_file(path, cfg));
}

// Without conditions a hook depends on its trigger type alone.
Kiv_Hook hook(Kiv_Hook_Type type, std::string command, std::string conditions = {}) {
    Kiv_Hook h;
    h.type = type;
    h.command = std::move(command);
    h.conditions = std::move(conditions);
    return h;
}

// Reads new output into server->out and searches everything gathered so far, so a line printed
// before the call is found too, and several lines can be checked in any order.
bool server_said(Test_Server *server, std::string_view line) {
    return wait_until([&] {
        process_read_available(&server->process, &server->out, &server->err);
        return server->out.find(line) != std::string::npos;
    });
}

// Shelves one file, checks what each of the six hooks did, shelves again for a commit that is
// refused, and finally tries to force hooks with bad ids.
TEST(Hooks, AShelveFiresItsHooksWithExactlyTheirArguments) {
    Test_Server server;
    server.folder = make_server_folder();
    std::string script = server.folder + "record.sh";
    // The script takes its first argument as the output path and writes the others there, each
    // ended by a NUL. It writes to a .tmp file and renames it, so once the output path exists its
    // content is complete.
    ASSERT_TRUE(write_entire_file(
        script, "#!/bin/sh\nout=\"$1\"; shift\nprintf '%s\\0' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n"));
    ASSERT_TRUE(set_file_permissions(script, 0755));
    std::string out = server.folder + "args";
    // The position in this list is the index used for forcing a hook further down, 0 to 5. The
    // patterns *.bin and *.BIN must both match Data/Notes.BIN, so the first hook runs and the
    // second is discarded.
    install_hooks(&server,
                  {
                      hook(Kiv_Hook_Type::SHELVE,
                           script + " " + out + " -cl $cl_id -rev $CL_REVISION \"$comment\" $comment $user $payload",
                           "any($trigger, shelve) all($files, *.bin)"),
                      hook(Kiv_Hook_Type::ANY, script + " " + out + ".never", "none($files, *.BIN)"),
                      hook(Kiv_Hook_Type::SHELVE, "/nonexistent/kiv-hook x"),
                      hook(Kiv_Hook_Type::SHELVE, "$comment x"),
                      hook(Kiv_Hook_Type::COMMIT, script + " " + out + ".commit"),
                      hook(Kiv_Hook_Type::ANY, script + " " + out + ".payload $payload"),
                  });
    ASSERT_TRUE(server.start()) << server.out;

    Test_Session s;
    ASSERT_TRUE(s.login(server.port, "ada@example.com", 0x11));
    // Holds quotes, a variable name, shell operators and a line break. If the comment were
    // expanded again or passed through a shell, $cl_id would turn into 1 or the text would split.
    const std::string comment = "it's a \"quoted\" $cl_id & more;\n rm -rf ~";
    Array<u8> content = uploaded_content(20, 1);
    ASSERT_EQ(s.begin(1, 0, 1, 1, 0, false, comment).error, Kiv_Command_Error::NONE);
    // The order is fixed by the data: the rename returns the asset id that the change needs, and
    // the change returns the transfer id that the upload needs.
    Kiv_Command_Response ids = s.renames(1, {"Data/Notes.BIN"});
    ASSERT_EQ(ids.error, Kiv_Command_Error::NONE);
    Kiv_Command_Response asked = s.changes(1, {test_change(ids.data.shelve_renames.new_asset_ids[0], content)});
    ASSERT_EQ(asked.data.shelve.required_transfers.size(), 1u);
    ASSERT_EQ(s.upload(1, {{asked.data.shelve.required_transfers[0].transfer_id, 20}}, content).error,
              Kiv_Command_Error::NONE);
    Kiv_Command_Response end = s.end(1);
    ASSERT_EQ(end.error, Kiv_Command_Error::NONE);
    ASSERT_EQ(end.data.shelve_end.cl_revision, 1u);

    // Hooks run in their own processes, so the reply to the shelve says nothing about whether the
    // script has finished.
    ASSERT_TRUE(wait_until([&] { return file_exists(out); }));
    Array<std::string> args = read_args(out);
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[0], "-cl");
    EXPECT_EQ(args[1], "1");
    EXPECT_EQ(args[2], "-rev");
    EXPECT_EQ(args[3], "1");
    EXPECT_EQ(args[4], comment);
    // The command has $comment both quoted and unquoted, and each form must arrive as one whole
    // argument.
    EXPECT_EQ(args[5], comment);
    EXPECT_EQ(args[6], "ada");
    // A search limited to position 0 makes this a prefix test. The rest of the payload's name
    // isn't fixed.
    EXPECT_EQ(args[7].rfind(server.folder + "temp/SHELVE_", 0), 0u) << args[7];
    EXPECT_EQ(read_text_file(args[7]).rfind("Hook: Shelve\n", 0), 0u);
    // Every hook of one event reads the one payload file.
    ASSERT_TRUE(wait_until([&] { return file_exists(out + ".payload"); }));
    EXPECT_EQ(read_args(out + ".payload"), Array<std::string>{args[7]});
    Array<Directory_Entry> payloads;
    ASSERT_TRUE(list_directory(server.folder + "temp/", &payloads));
    EXPECT_EQ(payloads.size(), 1u);

    // A missing .never file could just be late, so the discard is proved by its log line instead.
    EXPECT_TRUE(server_said(&server, "Discarded hook Any, failed condition check none($files, *.BIN)"));
    EXPECT_TRUE(server_said(&server, "Failed to execute Shelve hook with arguments '/nonexistent/kiv-hook,x'"));
    EXPECT_TRUE(server_said(&server, "its program must not be a variable"));
    // The comment's line break reaches the log escaped, never as a line of its own.
    EXPECT_EQ(server.out.find("\n rm -rf ~"), std::string::npos);

    // Shelved for a commit that then fails: the SHELVE hooks still run.
    ASSERT_EQ(s.begin(2, 1, 0, 1, 0, true, comment).error, Kiv_Command_Error::NONE);
    Array<u8> changed = uploaded_content(30, 2);
    Kiv_Command_Response asked2 =
        s.changes(2, {test_change(ids.data.shelve_renames.new_asset_ids[0], changed, Kiv_Asset_Change_Type::MOD)});
    ASSERT_EQ(s.upload(2, {{asked2.data.shelve.required_transfers[0].transfer_id, 30}}, changed).error,
              Kiv_Command_Error::NONE);
    ASSERT_EQ(s.end(2).data.shelve_end.cl_revision, 2u);
    Kiv_Command_Request commit;
    commit.type = Kiv_Command_Type::COMMIT;
    commit.data.commit.project_id = 1;
    commit.data.commit.branch_id = 1;
    commit.data.commit.cl_id = 1;
    commit.data.commit.cl_revision = 2;
    // Any error will do. What matters is that the commit fails after the shelve has already ended.
    EXPECT_NE(s.send(std::move(commit)).error, Kiv_Command_Error::NONE);
    // The file from the first shelve is still there, so its existence proves nothing. The wait
    // ends when the revision argument has become 2.
    EXPECT_TRUE(wait_until([&] {
        Array<std::string> a = read_args(out);
        return a.size() == 8 && a[3] == "2";
    }));
    // The COMMIT hook has no conditions, so only the failed commit keeps this file from being
    // written.
    EXPECT_FALSE(file_exists(out + ".commit"));

    // Forcing a hook names an existing hook and a committed changelist.
    struct Force {
        // Signed, so that -1 can be sent. With six hooks, -1 and 6 lie just outside the valid
        // indexes on either side.
        s64 index;
        u32 cl_id;
        Kiv_Command_Error want;
    } forces[] = {
        {-1, 1, Kiv_Command_Error::HOOK_UNKNOWN_ID},
        {6, 1, Kiv_Command_Error::HOOK_UNKNOWN_ID},
        {0, 99, Kiv_Command_Error::CHANGELIST_UNKNOWN_ID},
        {0, 1, Kiv_Command_Error::CHANGELIST_NOT_COMMITTED},
    };
    // Changelist 99 doesn't exist, while changelist 1 does, but only as a shelf because its commit
    // failed. That separates the last two errors.
    for (const Force &f : forces) {
        Kiv_Command_Request force;
        force.type = Kiv_Command_Type::HOOK_FORCE_TRIGGER;
        force.data.hook_force_trigger.project_id = 1;
        force.data.hook_force_trigger.cl_id = f.cl_id;
        force.data.hook_force_trigger.hook_index = f.index;
        Kiv_Command_Response r = s.send(std::move(force));
        EXPECT_EQ(r.error, f.want) << f.index << " " << f.cl_id;
        EXPECT_FALSE(r.data.hook_force_trigger.success);
    }
    EXPECT_EQ(server.stop().exit_code, 0);
}

// A stable state set on one connection reaches the project's other
// connections, whose views would otherwise keep the old state, and runs the
// STABLE hooks.
TEST(Hooks, AStableStateReachesTheOtherConnectionsAndRunsItsHooks) {
    Test_Server server;
    server.folder = make_server_folder();
    std::string script = server.folder + "record.sh";
    ASSERT_TRUE(write_entire_file(
        script, "#!/bin/sh\nout=\"$1\"; shift\nprintf '%s\\0' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n"));
    ASSERT_TRUE(set_file_permissions(script, 0755));
    std::string out = server.folder + "stable";
    install_hooks(&server, {hook(Kiv_Hook_Type::STABLE, script + " " + out + " $cl_id")});
    ASSERT_TRUE(server.start()) << server.out;

    Test_Session a, b;
    // Both sessions use the same account, so the second has to be told because it is another
    // connection, not because it is another user.
    ASSERT_TRUE(a.login(server.port, "ada@example.com", 0x11, Kiv_Auth_Hash{7, 2, 3, 4}, {1, 1, 0}));
    ASSERT_TRUE(b.login(server.port, "ada@example.com", 0x22, Kiv_Auth_Hash{7, 2, 3, 4}, {1, 1, 0}));
    Array<u8> content = uploaded_content(20, 1);
    // A stable state can be set by hand only on a committed changelist, so the test has to shelve
    // and commit one first.
    ASSERT_EQ(a.begin(1, 0, 1, 1, 0, true).error, Kiv_Command_Error::NONE);
    Kiv_Command_Response ids = a.renames(1, {"Data/Level.bin"});
    Kiv_Command_Response asked = a.changes(1, {test_change(ids.data.shelve_renames.new_asset_ids[0], content)});
    ASSERT_EQ(asked.data.shelve.required_transfers.size(), 1u);
    ASSERT_EQ(a.upload(1, {{asked.data.shelve.required_transfers[0].transfer_id, 20}}, content).error,
              Kiv_Command_Error::NONE);
    Kiv_Command_Response end = a.end(1);
    ASSERT_EQ(end.error, Kiv_Command_Error::NONE);
    Kiv_Command_Request commit;
    commit.type = Kiv_Command_Type::COMMIT;
    commit.data.commit.project_id = 1;
    commit.data.commit.branch_id = 1;
    commit.data.commit.cl_id = 1;
    commit.data.commit.cl_revision = end.data.shelve_end.cl_revision;
    ASSERT_EQ(a.send(std::move(commit)).error, Kiv_Command_Error::NONE);

    Kiv_Command_Request stable;
    stable.type = Kiv_Command_Type::STABLE_STATE_CHANGE;
    stable.data.stable_state_change.project_id = 1;
    stable.data.stable_state_change.cl_id = 1;
    stable.data.stable_state_change.stable_state = Kiv_Stable_State::STABLE;
    ASSERT_EQ(a.send(std::move(stable)).error, Kiv_Command_Error::NONE);

    // The state is part of the match, so an earlier notification about the same changelist can't
    // satisfy the test.
    auto told = [&] {
        for (const Kiv_Notification &n : b.client.notifications)
            if (n.type == Kiv_Notification_Type::COMMITTED_CL_CHANGED && n.data.committed_cl_changed.cl_id == 1 &&
                n.data.committed_cl_changed.stable_state == Kiv_Stable_State::STABLE)
                return true;
        return false;
    };
    EXPECT_TRUE(wait_until([&] {
        // Nothing else in this loop touches the second connection, so this short wait is where its
        // new notifications get read.
        b.client.wait_closed(0.05);
        return told();
    }));
    ASSERT_TRUE(wait_until([&] { return file_exists(out); }));
    EXPECT_EQ(read_args(out), Array<std::string>{"1"});
    EXPECT_EQ(server.stop().exit_code, 0);
}

TEST(Hooks, OldPayloadFilesArePruned) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(write_entire_file(folder + "SHELVE_old.txt", "x"));
    ASSERT_TRUE(write_entire_file(folder + "SHELVE_new.txt", "x"));
    // Age goes by the file's modification time: this one is set 30 days back, past the limit of 7
    // days, while the other was written just now.
    ASSERT_TRUE(
        set_file_modification_time(folder + "SHELVE_old.txt", dideri_add_seconds(current_time(), -30 * 24 * 3600.0)));
    // Returns how many files were deleted.
    EXPECT_EQ(kiv_server_prune_payload_files(folder, 7 * 24 * 3600.0), 1);
    EXPECT_FALSE(file_exists(folder + "SHELVE_old.txt"));
    EXPECT_TRUE(file_exists(folder + "SHELVE_new.txt"));
}

}  // namespace
