// The writer of saves: what waits is flushed together, reads and listings
// see a waiting save as done, other looks at its path wait for it, and a failed flush
// leaves the old file whole until the next try writes it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "Platform/Platform_Save_Writer.h"

#include "test_support.h"

#ifdef KIV_TEST_COMMANDS
namespace {

// What the disk holds, read past the writer's view of waiting saves.
std::string on_disk(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

s64 leftovers(const std::string &folder) {
    Array<Directory_Entry> entries;
    EXPECT_TRUE(list_directory(folder, &entries));
    s64 n = 0;
    for (const Directory_Entry &e : entries) n += e.name.find(".tmp.") != std::string::npos;
    return n;
}

// Descriptors of the process still open on files no name leads to.
s64 deleted_files_open() {
    Array<Directory_Entry> entries;
    EXPECT_TRUE(list_directory("/proc/self/fd/", &entries));
    s64 n = 0;
    for (const Directory_Entry &e : entries) {
        char target[4096];
        ssize_t len = ::readlink(("/proc/self/fd/" + e.name).c_str(), target, sizeof target);
        n += len > 0 && std::string_view(target, (size_t)len).ends_with(" (deleted)");
    }
    return n;
}

// A writer for the test's thread, flushes held back or failing while the
// markers exist.
struct Writer_Test : testing::Test {
    std::string folder = make_test_folder();
    std::string held = folder + "held";
    std::string failing = folder + "failing";
    void SetUp() override {
        setenv("KIV_TEST_HELD_FLUSHES", held.c_str(), 1);
        setenv("KIV_TEST_FAILING_FLUSHES", failing.c_str(), 1);
        ASSERT_TRUE(save_writer_start());
    }
    void TearDown() override {
        delete_file(held);
        delete_file(failing);
        EXPECT_TRUE(save_writer_stop());
        unsetenv("KIV_TEST_HELD_FLUSHES");
        unsetenv("KIV_TEST_FAILING_FLUSHES");
    }
    void wait_flushed() {
        for (int i = 0; i < 400 && save_writer_flushed() < save_writer_issued(); i++) save_writer_wait_all();
        ASSERT_EQ(save_writer_flushed(), save_writer_issued());
    }
};

TEST_F(Writer_Test, SavesWaitingTogetherAreFlushedAsOneAndReadBeforeAsSaved) {
    ASSERT_TRUE(save_file_atomic(folder + "a.db", "old a"));
    wait_flushed();
    ASSERT_TRUE(write_entire_file(held, ""));
    const Save_Writer_Counts before = save_writer_counts();
    ASSERT_TRUE(save_file_atomic(folder + "a.db", "new a"));
    ASSERT_TRUE(save_file_atomic(folder + "b.db", "new b"));
    ASSERT_TRUE(save_file_atomic(folder + "a.db", "newer a"));
    // Held: the disk has the old file and no new one, reads have the saves.
    EXPECT_EQ(on_disk(folder + "a.db"), "old a");
    EXPECT_EQ(on_disk(folder + "b.db"), "<missing>");
    std::string got;
    EXPECT_EQ(read_entire_file(folder + "a.db", &got), Read_Result::OK);
    EXPECT_EQ(got, "newer a");
    EXPECT_EQ(read_entire_file(folder + "b.db", &got), Read_Result::OK);
    EXPECT_EQ(got, "new b");
    // A listing names the new file, never a temporary.
    Array<Directory_Entry> entries;
    ASSERT_TRUE(list_directory(folder, &entries));
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const Directory_Entry &e) { return e.name == "b.db"; }));
    EXPECT_FALSE(std::any_of(entries.begin(), entries.end(),
                             [](const Directory_Entry &e) { return e.name.find(".tmp.") != std::string::npos; }));
    EXPECT_GT(save_writer_issued(), save_writer_flushed());

    ASSERT_TRUE(delete_file(held));
    ASSERT_NO_FATAL_FAILURE(wait_flushed());
    const Save_Writer_Counts after = save_writer_counts();
    EXPECT_EQ(after.saves - before.saves, 3u);
    EXPECT_EQ(after.flushes - before.flushes, 1u);
    EXPECT_EQ(on_disk(folder + "a.db"), "newer a");
    EXPECT_EQ(on_disk(folder + "b.db"), "new b");
    EXPECT_EQ(leftovers(folder), 0);
}

TEST_F(Writer_Test, OtherLooksAtAWaitingSaveWaitForItsFlush) {
    struct Look {
        const char *what;
        std::function<bool(const std::string &path)> look;
    };
    const Look looks[] = {
        {"exists", [](const std::string &p) { return file_exists(p); }},
        {"information",
         [](const std::string &p) {
             File_Info info;
             return get_file_info(p, &info) && info.size == 5;
         }},
        {"open",
         [](const std::string &p) {
             File f;
             std::string got;
             bool ok = file_open(&f, p, File_Mode::READ) && file_read_all(f, &got) && got == "saved";
             file_close(&f);
             return ok;
         }},
    };
    s32 i = 0;
    for (const Look &l : looks) {
        const std::string path = folder + "new" + std::to_string(i++) + ".db";
        ASSERT_TRUE(write_entire_file(held, ""));
        ASSERT_TRUE(save_file_atomic(path, "saved"));
        const u64 waits = save_writer_counts().waits;
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            delete_file(held);
        });
        EXPECT_TRUE(l.look(path)) << l.what;
        release.join();
        EXPECT_EQ(save_writer_counts().waits, waits + 1) << l.what;
    }
}

// A client's save (WHOLE) of a file with a save waiting is judged by that
// save, with no wait: other bytes, or permissions narrower than it asked
// for, go behind it; the same bytes write nothing.
TEST_F(Writer_Test, AWholeSaveIsJudgedByTheWaitingSaveOfItsFileWithoutWaiting) {
    struct Whole {
        Whole() { set_save_guarantee(Save_Guarantee::WHOLE); }
        ~Whole() { set_save_guarantee(Save_Guarantee::DURABLE); }
    } whole;
    const std::string path = folder + "a.db";
    ASSERT_TRUE(write_entire_file(held, ""));
    const Save_Writer_Counts before = save_writer_counts();
    struct Step {
        const char *bytes;
        u32 permissions;
        u64 saves;  // handed over so far
    };
    const Step steps[] = {{"one", 0666, 1}, {"two", 0666, 2}, {"two", 0666, 2}, {"two", 0600, 3}, {"two", 0600, 3}};
    for (const Step &step : steps) {
        ASSERT_TRUE(save_file_atomic(path, step.bytes, step.permissions));
        EXPECT_EQ(save_writer_counts().saves - before.saves, step.saves) << step.bytes << " " << step.permissions;
    }
    EXPECT_EQ(save_writer_counts().waits, before.waits);
    EXPECT_EQ(on_disk(path), "<missing>");
    ASSERT_TRUE(delete_file(held));
    ASSERT_NO_FATAL_FAILURE(wait_flushed());
    EXPECT_EQ(on_disk(path), "two");
    File_Info info;
    ASSERT_TRUE(get_file_info(path, &info));
    EXPECT_EQ(info.permissions, 0600u);
    EXPECT_EQ(leftovers(folder), 0);
}

// Bytes the saver gives up are kept by the writer without a copy: reads
// see them while the flush is held, the disk has them after, under either
// guarantee; a client's save of what a file already holds writes nothing.
TEST_F(Writer_Test, ASaveOfBytesGivenUpIsReadAsSavedAndEndsOnTheDisk) {
    struct Case {
        Save_Guarantee guarantee;
        const char *name;
    };
    const Case cases[] = {{Save_Guarantee::DURABLE, "durable.db"}, {Save_Guarantee::WHOLE, "whole.db"}};
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 7 + i / 4096);
    for (const Case &c : cases) {
        set_save_guarantee(c.guarantee);
        const std::string path = folder + c.name;
        ASSERT_TRUE(save_file_atomic(path, "old"));
        ASSERT_NO_FATAL_FAILURE(wait_flushed());
        ASSERT_TRUE(write_entire_file(held, ""));
        ASSERT_TRUE(save_file_atomic_taking(path, std::string(bytes)));
        EXPECT_EQ(on_disk(path), "old") << c.name;
        std::string got;
        EXPECT_EQ(read_entire_file(path, &got), Read_Result::OK);
        EXPECT_TRUE(got == bytes) << c.name << ": " << got.size() << " bytes read";
        ASSERT_TRUE(delete_file(held));
        ASSERT_NO_FATAL_FAILURE(wait_flushed());
        EXPECT_TRUE(on_disk(path) == bytes) << c.name;
        const u64 saves = save_writer_counts().saves;
        ASSERT_TRUE(save_file_atomic_taking(path, std::string(bytes)));
        EXPECT_EQ(save_writer_counts().saves - saves, c.guarantee == Save_Guarantee::WHOLE ? 0u : 1u) << c.name;
        ASSERT_NO_FATAL_FAILURE(wait_flushed());
        EXPECT_TRUE(on_disk(path) == bytes) << c.name;
    }
    set_save_guarantee(Save_Guarantee::DURABLE);
    EXPECT_EQ(leftovers(folder), 0);
}

// The old file of a large save is held over its rename and let go on a
// thread of its own: after a run of them none is left open, and the disk
// has the last save.
TEST_F(Writer_Test, TheReplacedFilesOfLargeSavesAreAllLetGo) {
    const s64 before = deleted_files_open();
    const std::string path = folder + "large.db";
    std::string bytes(SAVE_WRITER_LARGE_BYTES + 4096, 'a');
    for (char c = 'a'; c <= 'l'; c++) {
        bytes[0] = c;
        ASSERT_TRUE(save_file_atomic(path, bytes));
        ASSERT_NO_FATAL_FAILURE(wait_flushed());
    }
    s64 open = deleted_files_open();
    for (int i = 0; i < 200 && open > before; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        open = deleted_files_open();
    }
    EXPECT_EQ(open, before);
    EXPECT_TRUE(on_disk(path) == bytes);
    EXPECT_EQ(leftovers(folder), 0);
}

// A small save's old file is held over its rename too (its last close can
// wait for a busy journal). Each is let go once: by the thread that closes
// them, or taken for the process's end, still open on the replaced file and
// never closed behind the taker's back.
TEST_F(Writer_Test, TheReplacedFilesOfSmallSavesAreHeldAndLetGoOnceEach) {
    const s64 before = deleted_files_open();
    const Array<std::string> names = {"workspace.cfg", "changelists.db", "stamps.db"};
    for (const std::string &name : names) ASSERT_TRUE(save_file_atomic(folder + name, "first"));
    ASSERT_NO_FATAL_FAILURE(wait_flushed());
    const u64 held_before = save_writer_counts().held;
    Array<int> taken;
    for (int round = 0; round < 4; round++) {
        ASSERT_TRUE(write_entire_file(held, ""));
        for (const std::string &name : names)
            ASSERT_TRUE(save_file_atomic(folder + name, "round " + std::to_string(round)));
        ASSERT_TRUE(delete_file(held));
        ASSERT_NO_FATAL_FAILURE(wait_flushed());
        for (int fd : save_writer_take_replaced_files()) taken.push_back(fd);
    }
    EXPECT_EQ(save_writer_counts().held - held_before, 4 * names.size());
    // Whatever the closing thread has not reached by now stays ours.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int fd : taken) {
        char target[4096];
        ssize_t len = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
        ASSERT_GT(len, 0) << fd;
        EXPECT_TRUE(std::string_view(target, (size_t)len).ends_with(" (deleted)"))
            << std::string_view(target, (size_t)len);
    }
    s64 open = deleted_files_open();
    for (int i = 0; i < 200 && open > before + (s64)taken.size(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        open = deleted_files_open();
    }
    EXPECT_EQ(open, before + (s64)taken.size());
    for (int fd : taken) EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(deleted_files_open(), before);
    for (const std::string &name : names) EXPECT_EQ(on_disk(folder + name), "round 3");
    EXPECT_EQ(leftovers(folder), 0);
}

TEST_F(Writer_Test, AFailedFlushKeepsTheOldFileAndTheNextTryWritesTheSave) {
    ASSERT_TRUE(save_file_atomic(folder + "kept.db", "old"));
    ASSERT_NO_FATAL_FAILURE(wait_flushed());
    (void)save_writer_take_failure_texts();
    ASSERT_TRUE(write_entire_file(failing, ""));
    const u64 failures = save_writer_failures();
    ASSERT_TRUE(save_file_atomic(folder + "kept.db", "new"));
    ASSERT_TRUE(save_file_atomic(folder + "after.db", "after"));
    save_writer_wait_all();
    EXPECT_GT(save_writer_failures(), failures);
    EXPECT_LT(save_writer_flushed(), save_writer_issued());
    // Neither the failed save nor the one behind it reached the disk.
    EXPECT_EQ(on_disk(folder + "kept.db"), "old");
    EXPECT_EQ(on_disk(folder + "after.db"), "<missing>");
    std::string got;
    EXPECT_EQ(read_entire_file(folder + "kept.db", &got), Read_Result::OK);
    EXPECT_EQ(got, "new");
    Array<std::string> texts = save_writer_take_failure_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts[0].find(folder + "kept.db"), std::string::npos) << texts[0];

    ASSERT_TRUE(delete_file(failing));
    ASSERT_NO_FATAL_FAILURE(wait_flushed());
    EXPECT_EQ(on_disk(folder + "kept.db"), "new");
    EXPECT_EQ(on_disk(folder + "after.db"), "after");
    EXPECT_EQ(leftovers(folder), 0);
}

// Saves are flushed as they are handed over while an earlier group is still
// being renamed: groups let go one right after another, saves of the same
// files among them, end with each file's last save on the disk, the
// reads seeing the newest save all along.
TEST_F(Writer_Test, GroupsLetGoOneAfterAnotherEndWithEachFilesLastSave) {
    constexpr int FILES = 5, GROUPS = 150;
    std::string last[FILES];
    const Save_Writer_Counts before = save_writer_counts();
    const u64 failures = save_writer_failures();
    for (int g = 0; g < GROUPS; g++) {
        for (int k = 0; k < 3; k++) {
            const int f = (g * 3 + k * 2) % FILES;
            last[f] = "group " + std::to_string(g) + " save " + std::to_string(k);
            ASSERT_TRUE(save_file_atomic(folder + "f" + std::to_string(f) + ".db", last[f]));
        }
        save_writer_go();
        for (int f = 0; f < FILES; f++) {
            if (last[f].empty()) continue;
            std::string got;
            ASSERT_EQ(read_entire_file(folder + "f" + std::to_string(f) + ".db", &got), Read_Result::OK);
            ASSERT_EQ(got, last[f]) << "group " << g;
        }
    }
    ASSERT_NO_FATAL_FAILURE(wait_flushed());
    EXPECT_EQ(save_writer_counts().saves - before.saves, (u64)(3 * GROUPS));
    EXPECT_EQ(save_writer_failures(), failures);
    for (int f = 0; f < FILES; f++) EXPECT_EQ(on_disk(folder + "f" + std::to_string(f) + ".db"), last[f]) << f;
    EXPECT_EQ(leftovers(folder), 0);
}

}  // namespace
#endif
