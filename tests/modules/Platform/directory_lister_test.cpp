#include <algorithm>

#include "Platform/Platform_Directory_Lister.h"
#include "Platform/Platform_Sleep.h"

#include "test_support.h"

static Array<std::string> names_of(Array<Directory_Entry_Info> entries) {
    Array<std::string> names;
    for (const Directory_Entry_Info &e : entries) names.push_back(e.name + (e.is_directory ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Directory_Lister, GivesTheSameListingsAsListingDirectly) {
    std::string dir = make_test_folder();
    for (int d = 0; d < 20; d++) {
        std::string folder = dir + "f" + std::to_string(d) + "/";
        ASSERT_TRUE(make_directory(folder));
        for (int i = 0; i < d; i++)
            ASSERT_TRUE(write_entire_file(folder + "x" + std::to_string(i), std::string((size_t)i, 'a')));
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

TEST(Directory_Lister, StopsWithRequestsLeftAndWorksWithoutThreads) {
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

// Asked for the top folder alone, the workers go down the folders the filter
// takes, and stop going deeper once the limit of waiting entries is reached.
TEST(Directory_Lister, FollowsTheFoldersItsFilterTakesUpToItsEntryLimit) {
    std::string dir = make_test_folder();
    for (const char *folder : {"a/a1/", "b/b1/", "skip/s1/"}) ASSERT_TRUE(make_directory_recursive(dir + folder));
    ASSERT_TRUE(write_entire_file(dir + "a/file", "1"));
    struct Case {
        s64 limit;
        Array<std::string> listed;  // below dir
    };
    const Case cases[] = {
        {1 << 20, {"", "a/", "a/a1/", "b/", "b/b1/"}},
        {1, {"", "a/", "b/"}},  // the top's entries fill the limit: no folder below a/ or b/
    };
    for (const Case &c : cases) {
        Directory_Lister lister;
        lister.follow = [&](std::string_view folder) { return !folder.ends_with("skip/"); };
        lister.ahead_entry_limit = c.limit;
        directory_lister_start(&lister, 2);
        directory_lister_request(&lister, dir);
        auto all_done = [&] {
            std::lock_guard lock(lister.mutex);
            for (const std::string &f : c.listed) {
                auto it = lister.listings.find(dir + f);
                if (it == lister.listings.end() || !it->second.done) return false;
            }
            return lister.queue.empty();
        };
        for (int i = 0; i < 5000 && !all_done(); i++) sleep_nanoseconds(1000000);
        ASSERT_TRUE(all_done()) << "limit " << c.limit;
        sleep_nanoseconds(20000000);  // nothing more comes
        Array<std::string> listed;
        {
            std::lock_guard lock(lister.mutex);
            for (const auto &[path, l] : lister.listings) listed.push_back(path.substr(dir.size()));
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, c.listed) << "limit " << c.limit;
        Array<Directory_Entry_Info> entries;
        ASSERT_TRUE(directory_lister_take(&lister, dir + "a/", &entries));
        EXPECT_EQ(names_of(entries), (Array<std::string>{"a1/", "file"}));
    }
}

// Taken one after another into the same array, whose room the workers fill
// again: each listing holds its own folder's entries alone, whether the
// folders were asked for one by one or all at once (one of them twice).
TEST(Directory_Lister, ListingsTakenIntoOneArrayHoldNothingOfTheOneBefore) {
    std::string dir = make_test_folder();
    const int sizes[] = {30, 2, 17, 0, 5, 30, 1};
    for (int d = 0; d < 7; d++) {
        std::string folder = dir + "f" + std::to_string(d) + "/";
        ASSERT_TRUE(make_directory(folder));
        for (int i = 0; i < sizes[d]; i++) ASSERT_TRUE(write_entire_file(folder + "x" + std::to_string(i), ""));
    }
    Directory_Lister lister;
    directory_lister_start(&lister, 2);
    Array<Directory_Entry_Info> entries;
    for (int round = 0; round < 2; round++) {
        Array<std::string> folders;
        for (int d = 0; d < 7; d++) folders.push_back(dir + "f" + std::to_string(d) + "/");
        if (round == 0) {
            for (const std::string &folder : folders) directory_lister_request(&lister, folder);
        } else {
            folders.push_back(folders[2]);
            directory_lister_request(&lister, folders);
        }
        for (int d = 0; d < 7; d++) {
            std::string folder = dir + "f" + std::to_string(d) + "/";
            ASSERT_TRUE(directory_lister_take(&lister, folder, &entries));
            Array<Directory_Entry_Info> want;
            ASSERT_TRUE(list_directory_with_info(folder, &want));
            EXPECT_EQ(names_of(entries), names_of(want)) << folder << " round " << round;
        }
    }
}

// With a pause limit the workers keep no more listings waiting than it
// allows: each take lets the next folder be listed, and every listing is
// still whole and in the caller's order.
TEST(Directory_Lister, PausesWhileItsPauseLimitOfEntriesWaitsUntaken) {
    std::string dir = make_test_folder();
    const int folders = 12, files = 5;
    Array<std::string> paths;
    for (int d = 0; d < folders; d++) {
        paths.push_back(dir + "f" + std::to_string(d) + "/");
        ASSERT_TRUE(make_directory(paths.back()));
        for (int i = 0; i < files; i++) ASSERT_TRUE(write_entire_file(paths.back() + "x" + std::to_string(i), "1"));
    }
    Directory_Lister lister;
    lister.follow = [](std::string_view) { return true; };
    lister.ahead_entry_limit = 1 << 20;
    lister.pause_entry_limit = 2 * files;  // two folders' listings
    directory_lister_start(&lister, 3);
    directory_lister_request(&lister, paths);
    auto done_untaken = [&] {
        std::lock_guard lock(lister.mutex);
        s64 done = 0;
        for (const auto &[path, l] : lister.listings) done += l.done;
        return done;
    };
    for (int d = 0; d < folders; d++) {
        for (int i = 0; i < 200 && done_untaken() < std::min(2, folders - d); i++) sleep_nanoseconds(1000000);
        sleep_nanoseconds(10000000);  // no worker goes further meanwhile
        // Three workers may each have begun one listing before the limit was reached.
        EXPECT_LE(done_untaken(), 2 + 3 - 1) << "before folder " << d;
        Array<Directory_Entry_Info> entries;
        ASSERT_TRUE(directory_lister_take(&lister, paths[d], &entries));
        EXPECT_EQ(entries.size(), (size_t)files) << d;
    }
    EXPECT_EQ(lister.entries_waiting, 0);
}
