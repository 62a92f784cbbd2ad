// kiv server as a process, seen from its folder: who may read what it
// creates.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Kiv_Test_Server.h"
#include "users/Kiv_Vault.h"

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

TEST(ServerFolder, AFreshFolderAndEverythingInItAreTheOwnersAloneUnderUmask022) {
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
    EXPECT_NE(server.out.find(sprint("The server folder % can be read by other users of this machine (mode 755)", server.folder)),
              std::string::npos)
        << server.out;
    ASSERT_TRUE(get_file_info(server.folder, &info));
    EXPECT_EQ(info.permissions & 0777, 0755u);
}

}  // namespace
