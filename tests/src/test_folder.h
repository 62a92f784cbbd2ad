/*
 * Lets tests work with real files: one call clears and recreates a folder named after the running
 * test, and the rest turn a file, a directory or a text into values to compare.
 */
#pragma once
// A fresh folder per test under the build tree, ending in "/".
#include <gtest/gtest.h>

#include "Platform/Platform_File.h"

inline std::string fresh_test_folder() {
    // Null when no test is running, so call this from within a test.
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = std::string(KIV_BINARY_DIR) + "/test_output/src/" + info->test_suite_name() + "_" + info->name() + "/";
    delete_directory_recursive(folder);
    make_directory_recursive(folder);
    return folder;
}

inline std::string file_text(const std::string &path) {
    std::string text;
    EXPECT_EQ(read_entire_file(path, &text), Read_Result::OK) << path;
    return text;
}

inline Array<std::string> folder_names(const std::string &folder) {
    Array<Directory_Entry> entries;
    list_directory(folder, &entries);
    Array<std::string> names;
    for (auto &e : entries) names.push_back(e.name);
    // Sorted so that expectations don't depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

inline Array<std::string> split_lines(std::string_view text) {
    Array<std::string> lines;
    while (!text.empty()) {
        // "a\n\nb" gives a, an empty line and b, while a final newline adds no empty line.
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.emplace_back(text);
            break;
        }
        lines.emplace_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    return lines;
}
