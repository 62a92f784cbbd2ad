// kiv server as a process, seen from its folder: who may read what it
// creates, and what a start finds left behind by a server that was killed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "repo/Kiv_Repo_Paths.h"
#include "users/Kiv_Vault.h"

#include "Kiv_Test_Session.h"

namespace {

constexpr u64 MACHINE = 0x5151;
const Kiv_Auth_Hash PASSWORD = {9, 8, 7, 6};

// Every folder and file below root with its mode, but the two the test put there.
void collect_modes(const std::string &root, const std::string &relative, Array<std::pair<std::string, u32>> *out) {
    Array<Directory_Entry> entries;
    ASSERT_TRUE(list_directory(root + relative, &entries)) << relative;
    for (const Directory_Entry &e : entries) {
        std::string path = relative + e.name;
        if (path == "ssl_private_key.pem" || path == "ssl_certificate.pem") continue;
        File_Info info;
        ASSERT_TRUE(get_file_info(root + path, &info)) << path;
        out->push_back({e.is_directory ? path + "/" : path, info.permissions & 0777});
        if (e.is_directory) collect_modes(root, path + "/", out);
    }
}

struct Umask_Scope {
    u32 saved;
    explicit Umask_Scope(u32 mask) : saved(set_file_creation_mask(mask)) {}
    ~Umask_Scope() { set_file_creation_mask(saved); }
};

TEST(Server_Folder, AFreshFolderAndEverythingInItAreTheOwnersAloneUnderUmask022) {
    Umask_Scope umask_022(022);
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(set_file_permissions(server.folder, 0755));  // as mkdir made it
    ASSERT_TRUE(server.start()) << server.out;
    {
        // A first login writes the users, the vault and the default project.
        Test_Client client;
        ASSERT_TRUE(client.connect("127.0.0.1", server.port));
        ASSERT_EQ(test_login(&client, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE);
    }
    EXPECT_EQ(server.stop().exit_code, 0);
    EXPECT_EQ(server.out.find("can be read by other users"), std::string::npos) << server.out;

    File_Info info;
    ASSERT_TRUE(get_file_info(server.folder, &info));
    EXPECT_EQ(info.permissions & 0777, 0700u);
    Array<std::pair<std::string, u32>> modes;
    collect_modes(server.folder, "", &modes);
    bool saw_folder = false, saw_users = false;
    for (const auto &[path, mode] : modes) {
        bool folder = path.back() == '/';
        EXPECT_EQ(mode, folder ? 0700u : 0600u) << path;
        saw_folder |= folder && path != "crashdumps/" && path != "logs/";
        saw_users |= path == "user.db";
    }
    EXPECT_TRUE(saw_folder && saw_users) << modes.size() << " entries";

    // An existing server's folder opened to others is said at the start, and left as it is.
    ASSERT_TRUE(set_file_permissions(server.folder, 0755));
    server.out.clear();
    ASSERT_TRUE(server.start()) << server.out;
    EXPECT_EQ(server.stop().exit_code, 0);
    EXPECT_NE(server.out.find(
                  sprint("The server folder % can be read by other users of this machine (mode 755)", server.folder)),
              std::string::npos)
        << server.out;
    ASSERT_TRUE(get_file_info(server.folder, &info));
    EXPECT_EQ(info.permissions & 0777, 0755u);
}

std::string revision_folder(const std::string &server_folder, u32 cl_id, u32 revision) {
    Kiv_Project p;
    p.path = server_folder + "1/";
    return std::string(kiv_project_get_cl_revision_path_talloc(&p, cl_id, revision, ""));
}

// A server killed with a shelve's upload in its revision folder, before
// SHELVE_END stored the revision.
TEST(Server_Folder, AnUploadOfAShelveThatWasNeverStoredIsRemovedAtTheNextStartAndAtTheNextShelve) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    u32 cl_id = 0;
    std::string abandoned;
    {
        Test_Session s;
        ASSERT_TRUE(s.login(server.port, "ada@example.com", MACHINE));
        Array<u8> content = uploaded_content(50000, 4);
        Kiv_Command_Response begun = s.begin(1, 0, 1, 1);
        ASSERT_EQ(begun.error, Kiv_Command_Error::NONE);
        cl_id = begun.data.shelve_begin.cl_id;
        Kiv_Command_Response ids = s.renames(1, {"Art/big.bin"});
        ASSERT_EQ(ids.data.shelve_renames.new_asset_ids.size(), 1u);
        Kiv_Command_Response asked = s.changes(1, {test_change(ids.data.shelve_renames.new_asset_ids[0], content)});
        ASSERT_EQ(asked.data.shelve.required_transfers.size(), 1u);
        ASSERT_EQ(
            s.upload(1, {{asked.data.shelve.required_transfers[0].transfer_id, (s64)content.size()}}, content).error,
            Kiv_Command_Error::NONE);
        abandoned = revision_folder(server.folder, cl_id, 1);
        ASSERT_TRUE(file_exists(abandoned + "0"));
        process_kill(&server.process, true);
        process_wait(&server.process);
    }
    // The kill left the upload behind.
    ASSERT_TRUE(is_directory(abandoned));

    ASSERT_TRUE(server.start()) << server.out;
    // The start listens first, then loads and tidies before its first tick.
    EXPECT_TRUE(wait_until([&] { return !file_exists(abandoned); }));
    std::string log_path = server.folder + "logs/log.txt";
    std::string removed_line =
        sprint("Removed %: what a shelve of changelist % that was never stored had uploaded", abandoned, cl_id);
    EXPECT_TRUE(wait_until([&] { return read_text_file(log_path).find(removed_line) != std::string::npos; }));

    // The changelist shelves at the same number; what lies there first goes.
    ASSERT_TRUE(make_directory_recursive(abandoned));
    ASSERT_TRUE(write_entire_file(abandoned + "0", "left over"));
    Test_Session again;
    ASSERT_TRUE(again.login(server.port, "ada@example.com", MACHINE));
    ASSERT_EQ(again.begin(2, cl_id, 0, 0).error, Kiv_Command_Error::NONE);
    EXPECT_FALSE(file_exists(abandoned + "0"));
    Kiv_Command_Response end = again.end(2);
    EXPECT_EQ(end.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(server.stop().exit_code, 0);
    std::string log = read_text_file(log_path);
    size_t first = log.find(removed_line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find(removed_line, first + 1), std::string::npos) << log;
}

}  // namespace
