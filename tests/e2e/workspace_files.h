#pragma once
// Writing and reading a workspace's files from outside, as the user's own
// tools would, for the tests that drive the built kiv.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "test_support.h"

using Workspace_Files = std::map<std::string, std::string>;

// Writes bytes at a path below a workspace folder (ending in "/"), making
// the folders on the way.
inline void put_workspace_file(const std::string &workspace, const std::string &path, const std::string &bytes) {
    std::string full = workspace + path;
    ASSERT_TRUE(make_directory_recursive(full.substr(0, full.rfind('/') + 1)));
    ASSERT_TRUE(write_entire_file(full, bytes));
}

// Every file of a workspace outside .kiv/ by relative path; without the
// .kiv_config a project's first init adds, unless asked for.
inline Workspace_Files workspace_files(const std::string &workspace, bool with_config = true,
                                       const std::string &folder = "") {
    Workspace_Files out;
    Array<Directory_Entry_Info> entries;
    list_directory_with_info(workspace + folder, &entries);
    for (const Directory_Entry_Info &e : entries) {
        std::string name = folder + std::string(e.name);
        if (name == ".kiv" || (!with_config && name == ".kiv_config")) continue;
        if (e.is_directory)
            out.merge(workspace_files(workspace, with_config, name + "/"));
        else
            out[name] = read_text_file(workspace + name);
    }
    return out;
}
