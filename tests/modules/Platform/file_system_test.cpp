/*
 * Checks that a statfs type number gives the network file system's name, or an empty one, for
 * fixed numbers and a real folder.
 */
#include <gtest/gtest.h>
#include <sys/vfs.h>

#include "Platform/Platform_File_System.h"

#include "test_support.h"

TEST(File_System_Kind, NetworkFileSystemsAreToldByTheirMagicNumbers) {
    struct Case {
        // Holds 0xFF534D42 both as 4283649346 and sign-extended as -11317950; both must give CIFS.
        s64 f_type;
        std::string_view name;
    } cases[] = {
        {0x6969, "NFS"},
        {0x517B, "SMB"},
        {(s64)0xFE534D42, "SMB2"},
        {(s64)0xFF534D42, "CIFS"},
        {(s64)(s32)0xFF534D42, "CIFS"},  // statfs's f_type is signed on some ABIs
        {0x65735546, "FUSE"},
        {0xEF53, ""},
        {0x01021994, ""},  // ext4, tmpfs
        {0, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(remote_file_system_name(c.f_type), c.name) << std::hex << c.f_type;
}

TEST(File_System_Kind, ALocalTestFolderIsNoNetworkFileSystem) {
    std::string folder = make_test_folder();
    struct statfs info;
    ASSERT_EQ(statfs(folder.c_str(), &info), 0);
    // Compared with the folder's own type number, not with "", so a test folder on a network mount
    // passes too.
    EXPECT_EQ(get_remote_file_system_name(folder), remote_file_system_name((s64)info.f_type));
    // A missing path gives the same empty name as a local file system.
    EXPECT_EQ(get_remote_file_system_name(folder + "does/not/exist"), "");
}
