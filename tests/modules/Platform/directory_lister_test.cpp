#include <algorithm>

#include "Platform/Platform_Directory_Lister.h"
#include "test_support.h"

static Array<std::string> names_of(Array<Directory_Entry_Info> entries) {
    Array<std::string> names;
    for (const Directory_Entry_Info &e : entries) names.push_back(e.name + (e.is_directory ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DirectoryLister, GivesTheSameListingsAsListingDirectly) {
    std::string dir = make_test_folder();
    for (int d = 0; d < 20; d++) {
        std::string folder = dir + "f" + std::to_string(d) + "/";
        ASSERT_TRUE(make_directory(folder));
        for (int i = 0; i < d; i++) ASSERT_TRUE(write_entire_file(folder + "x" + std::to_string(i), std::string((size_t)i, 'a')));
    }
    Directory_Lister lister;
    directory_lister_start(&lister, 3);
    for (int d = 0; d < 20; d++) directory_lister_request(&lister, dir + "f" + std::to_string(d) + "/");
    directory_lister_request(&lister, dir + "missing/");
    for (int d = 19; d >= 0; d--) {
        std::string folder = dir + "f" + std::to_string(d) + "/";
        Array<Directory_Entry_Info> got, want;
        ASSERT_TRUE(directory_lister_take(&lister, folder, &got));
        ASSERT_TRUE(list_directory_with_info(folder, &want));
        EXPECT_EQ(names_of(got), names_of(want));
        for (const Directory_Entry_Info &e : got) {
            EXPECT_TRUE(e.has_info && e.is_file);
            EXPECT_EQ(e.size, std::stoi(e.name.substr(1)));
        }
    }
    Array<Directory_Entry_Info> entries;
    EXPECT_FALSE(directory_lister_take(&lister, dir + "missing/", &entries));
    // Never requested: listed on the spot.
    EXPECT_TRUE(directory_lister_take(&lister, dir, &entries));
    EXPECT_EQ(entries.size(), 20u);
    directory_lister_stop(&lister);
}

TEST(DirectoryLister, StopsWithRequestsLeftAndWorksWithoutThreads) {
    std::string dir = make_test_folder();
    ASSERT_TRUE(write_entire_file(dir + "a", "1"));
    {
        Directory_Lister lister;
        directory_lister_start(&lister, 2);
        for (int i = 0; i < 100; i++) directory_lister_request(&lister, dir);
    }  // joined by the destructor
    Directory_Lister none;
    directory_lister_request(&none, dir);
    Array<Directory_Entry_Info> entries;
    ASSERT_TRUE(directory_lister_take(&none, dir, &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a");
}
