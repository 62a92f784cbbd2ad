#pragma once
// Writing and reading a workspace's files from outside, as the user's own
// tools would, for the tests that drive the built kiv.
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "test_support.h"

using Workspace_Files = std::map<std::string, std::string>;

// The output holds this line whole.
inline bool has_line(const std::string &out, const std::string &line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// How often the output holds this line whole.
inline size_t line_count(const std::string &out, const std::string &line) {
    size_t n = 0;
    const std::string text = "\n" + out, wanted = "\n" + line + "\n";
    for (size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) n++;
    return n;
}

// Bytes of every value, so a mixed-up file shows.
inline std::string binary(size_t size, u32 seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = (char)(seed >> 16);
    }
    return s;
}

// Names and sizes only: the bytes of a mismatch would flood the report.
inline std::string listing(const Workspace_Files &files) {
    std::string out;
    for (const auto &[name, bytes] : files) out += name + " (" + std::to_string(bytes.size()) + ") ";
    return out;
}
#define EXPECT_SAME_FILES(a, b) EXPECT_TRUE((a) == (b)) << listing(a) << "\n" << listing(b)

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
