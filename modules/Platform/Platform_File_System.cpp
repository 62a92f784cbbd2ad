#include "Platform/Platform_File_System.h"

#include <sys/vfs.h>

std::string_view remote_file_system_name(s64 f_type) {
    // The magic numbers of statfs(2).
    switch ((u64)(u32)f_type) {
        case 0x6969: return "NFS";
        case 0x517B: return "SMB";
        case 0xFE534D42: return "SMB2";
        case 0xFF534D42: return "CIFS";
        case 0x65735546: return "FUSE";  // sshfs, rclone and the like: inotify sees only local writes
        default: return {};
    }
}

std::string_view get_remote_file_system_name(std::string_view path) {
    struct statfs info;
    if (::statfs(std::string(path).c_str(), &info) != 0) return {};
    return remote_file_system_name((s64)info.f_type);
}
