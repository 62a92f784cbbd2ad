/*
 * Checks the logger records, which send a line to the console, to a ring of recent entries in
 * memory and to a file with time stamps and tags. Most tests set a record up with kiv_log_init,
 * kiv_log_open_file or both, install it with Push_Logger for one block, log, and then look at the
 * console text, the ring, the folder and the global list open_log_files. kiv_log_deinit closes the
 * file, takes it off that list and frees the folder for another record. The last tests feed times
 * and counts to the helper that thins out repeated lines, with no logger involved.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <regex>

#include "util/Kiv_Log.h"

#include "test_support.h"

namespace {

struct Captured_Line {
    Kiv_Log_Level level;
    std::string text;
};
// Shared by the tests: capture_logger appends to it and the fixture's SetUp empties it, so a test
// using it has to be a TEST_F of Log_Test.
Array<Captured_Line> captured;
void capture_logger(std::string_view line, Kiv_Log_Level level, void *) {
    // The text is copied because the view need not outlive the call.
    captured.push_back({level, std::string(line)});
}

// Equal numbers at the end of a test mean that whatever was allocated has been freed.
struct Counts {
    s64 allocations = 0;
    s64 frees = 0;
};
// Counts allocations and frees and leaves the work to the heap. The allocator's data must point to
// a Counts that lives until the last free, since a record goes on using the allocator after its
// initialisation. Other modes pass through uncounted.
void *counting_proc(Allocator_Mode mode, s64 size, s64 old_size, void *old_memory, void *data) {
    Counts *counts = (Counts *)data;
    if (mode == Allocator_Mode::ALLOCATE) counts->allocations++;
    if (mode == Allocator_Mode::FREE) counts->frees++;
    return heap_allocator().proc(mode, size, old_size, old_memory, nullptr);
}

// Verbose logging as main sets it, and a clean list of open logs.
struct Log_Test : testing::Test {
    // Read while the fixture is constructed, so before SetUp changes the setting; TearDown can
    // then put the earlier value back.
    bool saved_verbose = context.log_verbose;
    void SetUp() override {
        context.log_verbose = true;
        captured.clear();
        // The list is global and several tests check its exact size, so none may inherit entries
        // from an earlier one.
        open_log_files.clear();
    }
    void TearDown() override { context.log_verbose = saved_verbose; }
};

// The groups are the time stamp, the tag and the text. INFO and WARN carry a blank inside the
// brackets, which makes the tags equally wide and lets the texts start in the same column.
const std::regex file_line(
    R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) (\[DEBUG\]|\[INFO \]|\[WARN \]|\[ERROR\]) (.*))");

}  // namespace

TEST(Log_Time_Stamp, UtcWithMillisecondsAndZ) {
    // Nanoseconds are cut to milliseconds, not rounded: 123456789 gives .123, and 999999999 gives
    // .999 instead of carrying into the next second. Small values are padded, so 7000000 gives
    // .007.
    EXPECT_EQ(kiv_log_time_stamp(dideri_from_unix(1709647629, 123456789)), "2024-03-05T14:07:09.123Z");
    EXPECT_EQ(kiv_log_time_stamp(dideri_from_unix(0, 7000000)), "1970-01-01T00:00:00.007Z");
    EXPECT_EQ(kiv_log_time_stamp(dideri_from_unix(1704067199, 999999999)), "2023-12-31T23:59:59.999Z");
}

// The names menus and the server's configuration show for a level.
TEST(Log_Levels, DisplayNames) {
    // The last case is a bare number cast to the type, which must give an empty name.
    const struct {
        Kiv_Log_Level level;
        std::string_view name;
    } cases[] = {{Kiv_Log_Level::DEBUG, "Debug"},
                 {Kiv_Log_Level::INFO, "Info"},
                 {Kiv_Log_Level::WARN, "Warning"},
                 {Kiv_Log_Level::ERROR, "Error"},
                 {(Kiv_Log_Level)4, ""}};
    for (const auto &c : cases) EXPECT_EQ(kiv_log_level_display_name(c.level), c.name) << (int)c.level;
}

TEST_F(Log_Test, FileGetsEveryLineWithTimeStampAndTag) {
    std::string root = make_test_folder();
    Kiv_Client_Logger_Data data;
    kiv_log_init(&data, Kiv_Logger_Output::CONSOLE, Kiv_Log_Level::ERROR);
    ASSERT_TRUE(kiv_log_open_file(&data, root));
    // Stamps have a fixed width and run from the year down to the milliseconds, so comparing them
    // as text compares the times. Every line's stamp must lie between this one and the one taken
    // after the block.
    std::string before = kiv_log_time_stamp(current_time());
    testing::internal::CaptureStdout();
    {
        Push_Logger installed(&Kiv_Client_Logger_Data::logger, &data);
        log_debug("debug %", 1);
        log_info("info %", 2);
        log_warn("warn");
        log_error("error");
        // The newline at the end closes the third line and does not begin a fourth.
        log_info("two\n\nlines\n");  // three lines, the middle one empty
        // An empty message still makes a line of its own, with stamp and tag.
        log_info("");
    }
    std::string console = testing::internal::GetCapturedStdout();
    std::string after = kiv_log_time_stamp(current_time());
    kiv_log_deinit(&data, false);

    // The filter holds back the console only.
    EXPECT_EQ(console, "error\n");
    struct Expected {
        const char *tag;
        const char *text;
    };
    // One entry for each line, not for each call: the six calls make eight lines, and each line of
    // a split message gets its own stamp and tag.
    const Expected expected[] = {{"[DEBUG]", "debug 1"}, {"[INFO ]", "info 2"}, {"[WARN ]", "warn"},
                                 {"[ERROR]", "error"},   {"[INFO ]", "two"},    {"[INFO ]", ""},
                                 {"[INFO ]", "lines"},   {"[INFO ]", ""}};
    std::string text = file_text(root + "logs/log.txt");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    Array<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), std::size(expected)) << text;
    for (size_t i = 0; i < lines.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, file_line)) << lines[i];
        EXPECT_GE(m[1].str(), before);
        EXPECT_LE(m[1].str(), after);
        EXPECT_EQ(m[2].str(), expected[i].tag) << i;
        EXPECT_EQ(m[3].str(), expected[i].text) << i;
    }
}

TEST_F(Log_Test, DebugIsDroppedWithVerbosityOff) {
    std::string root = make_test_folder();
    Kiv_Client_Logger_Data data;
    kiv_log_init(&data, Kiv_Logger_Output::CONSOLE, Kiv_Log_Level::ERROR);
    ASSERT_TRUE(kiv_log_open_file(&data, root));
    {
        Push_Logger installed(&Kiv_Client_Logger_Data::logger, &data);
        // Switched off after the record was set up, so the setting has to be looked at when a line
        // is logged. The warning reaches the file although the record's filter is ERROR.
        context.log_verbose = false;
        log_debug("hidden");
        log_warn("kept");
    }
    kiv_log_deinit(&data, false);
    Array<std::string> lines = split_lines(file_text(root + "logs/log.txt"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[WARN ] kept"), std::string::npos);
}

TEST_F(Log_Test, MemoryRingKeepsTheNewestLinesAndFreesTheRest) {
    Counts counts;
    Kiv_Gui_Logger_Data data;
    {
        // Pushed around kiv_log_init only. The record keeps this allocator and uses it for the
        // texts it copies later, which the counts below rely on.
        Push_Allocator counting(Allocator{&counting_proc, &counts});
        kiv_log_init(&data, Kiv_Logger_Output::MEMORY, Kiv_Log_Level::INFO);
    }
    ASSERT_NE(data.memory_buffer, nullptr);
    EXPECT_EQ(counts.allocations, 1);  // the ring itself, entries inside it
    EXPECT_EQ(data.string_allocator.data, &counts);

    testing::internal::CaptureStdout();
    {
        Push_Logger installed(&Kiv_Gui_Logger_Data::logger, &data);
        log_debug("below the filter");
        for (int i = 0; i < 40; i++) log_info("line %", i);
        log_warn("");
    }
    std::string console = testing::internal::GetCapturedStdout();
    // Without a file a memory logger still shows every line on the console.
    EXPECT_EQ(console.rfind("below the filter\nline 0\nline 1\n", 0), 0u);
    EXPECT_EQ(console.substr(console.size() - 9), "line 39\n\n");

    auto *ring = data.memory_buffer;
    ASSERT_EQ(ring->count, KIV_GUI_LOG_CAPACITY);
    for (s64 i = 0; i < 31; i++) {
        EXPECT_EQ(get(ring, i)->msg, sprint("line %", i + 9));
        EXPECT_EQ(get(ring, i)->level, Kiv_Log_Level::INFO);
    }
    EXPECT_TRUE(get(ring, 31)->msg.empty());
    EXPECT_EQ(get(ring, 31)->level, Kiv_Log_Level::WARN);
    // 40 copies (the empty line copies nothing); 9 were pushed out and freed.
    EXPECT_EQ(counts.allocations, 1 + 40);
    EXPECT_EQ(counts.frees, 9);

    kiv_log_clear_memory_logger(&data);
    EXPECT_EQ(ring->count, 0);
    // The 32 entries left own 31 texts, since the empty warning has nothing to free.
    EXPECT_EQ(counts.frees, 9 + 31);
    // Clearing an empty ring must not free the texts a second time.
    kiv_log_clear_memory_logger(&data);
    EXPECT_EQ(counts.frees, 9 + 31);

    kiv_log_deinit(&data, false);
    EXPECT_EQ(data.memory_buffer, nullptr);
    // Only the ring itself was left: 9 + 31 + 1 frees match the 1 + 40 allocations.
    EXPECT_EQ(counts.frees, counts.allocations);
}

TEST_F(Log_Test, ClientRingAfterOneMoreThanItsCapacity) {
    Counts counts;
    Kiv_Client_Logger_Data data;
    {
        Push_Allocator counting(Allocator{&counting_proc, &counts});
        kiv_log_init(&data, Kiv_Logger_Output::MEMORY, Kiv_Log_Level::DEBUG);
    }
    testing::internal::CaptureStdout();
    {
        Push_Logger installed(&Kiv_Client_Logger_Data::logger, &data);
        // Fills the ring to its last place, so nothing has been pushed out yet and no text is
        // freed.
        for (int i = 0; i < 2048; i++) log_info("%", i);
    }
    // The text is dropped; capturing it just keeps 2048 lines out of the test's own output.
    testing::internal::GetCapturedStdout();
    auto *ring = data.memory_buffer;
    EXPECT_EQ(counts.frees, 0);
    // The ring frees a text when its entry is pushed out or the record is closed, so the text has
    // to come from the record's own allocator.
    Kiv_Log_Entry extra{Kiv_Log_Level::INFO, copy_string("2048", data.string_allocator)};
    // The ring is full, so the new entry takes slot 0 from the oldest one and first moves on to 1.
    // Counted from there, place 0 is "1" in slot 1, and place 2047 wraps round to slot 0 with
    // "2048".
    EXPECT_EQ(add(ring, extra), 0);
    EXPECT_EQ(ring->first, 1);
    EXPECT_EQ(ring->count, 2048);
    EXPECT_EQ(counts.frees, 1);
    EXPECT_EQ(get(ring, 0)->msg, "1");
    EXPECT_EQ(get(ring, 2047)->msg, "2048");

    // Ending the process keeps the ring as it is; a later deinit frees it.
    kiv_log_deinit(&data, true);
    EXPECT_EQ(data.memory_buffer, ring);
    EXPECT_EQ(counts.frees, 1);
    kiv_log_deinit(&data, false);
    EXPECT_EQ(counts.frees, counts.allocations);
}

TEST_F(Log_Test, SecondInitialisationChangesNothing) {
    Kiv_Gui_Logger_Data data;
    kiv_log_init(&data, Kiv_Logger_Output::MEMORY, Kiv_Log_Level::WARN);
    auto *ring = data.memory_buffer;
    {
        Push_Logger capture(&capture_logger, nullptr);
        kiv_log_init(&data, Kiv_Logger_Output::CONSOLE, Kiv_Log_Level::DEBUG);
        // A null record is passed over without a message, so only the call before it is captured.
        // The capacity has to be written out because it cannot be deduced from nullptr.
        kiv_log_init<32>(nullptr, Kiv_Logger_Output::CONSOLE, Kiv_Log_Level::DEBUG);
    }
    EXPECT_EQ(data.output, Kiv_Logger_Output::MEMORY);
    EXPECT_EQ(data.filter_level, Kiv_Log_Level::WARN);
    EXPECT_EQ(data.memory_buffer, ring);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].level, Kiv_Log_Level::DEBUG);
    EXPECT_EQ(captured[0].text,
              "Trying to initialize log with CONSOLE but it was already initialized with MEMORY, ignoring");
    kiv_log_deinit(&data, false);

    // A record initialised with NONE can be initialised again.
    Kiv_Server_Logger_Data server;
    kiv_log_init(&server, Kiv_Logger_Output::NONE, Kiv_Log_Level::ERROR);
    kiv_log_init(&server, Kiv_Logger_Output::CONSOLE, Kiv_Log_Level::INFO);
    EXPECT_EQ(server.output, Kiv_Logger_Output::CONSOLE);
    EXPECT_EQ(server.filter_level, Kiv_Log_Level::INFO);
}

TEST(Cli_Logger, PrintsEveryLine) {
    testing::internal::CaptureStdout();
    {
        Push_Logger installed(&cli_logger, nullptr);
        log_error("bad %", 1);
        log_info("a\nb");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad 1\na\nb\n");
}

TEST_F(Log_Test, FirstOpeningCreatesAnEmptyLogWithoutBackup) {
    std::string root = make_test_folder();
    Kiv_Server_Logger_Data data;
    // The record has not been through kiv_log_init; opening a file does not need it.
    ASSERT_TRUE(kiv_log_open_file(&data, root));
    EXPECT_TRUE(file_is_open(data.file));
    ASSERT_EQ(open_log_files.size(), 1u);
    // The list must name the same descriptor as the record.
    EXPECT_EQ(open_log_files[0].fd, data.file.fd);
    EXPECT_EQ(file_text(root + "logs/log.txt"), "");
    EXPECT_EQ(folder_names(root + "logs/"), (Array<std::string>{"log.lock", "log.txt"}));

    // Opening again for the same record only warns.
    {
        Push_Logger capture(&capture_logger, nullptr);
        // The record does have its open file, so the answer is true, and the list must not get a
        // second entry for it.
        EXPECT_TRUE(kiv_log_open_file(&data, root));
    }
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].level, Kiv_Log_Level::WARN);
    EXPECT_EQ(captured[0].text, "Log file already exists, ignoring");
    EXPECT_EQ(open_log_files.size(), 1u);
    kiv_log_deinit(&data, false);
    EXPECT_TRUE(open_log_files.empty());
}

TEST_F(Log_Test, EarlierLogIsBackedUpAndTheLogEmptied) {
    std::string root = make_test_folder();
    make_directory_recursive(root + "logs");
    // Without a newline at the end, this shows that the backup is a byte for byte copy and not
    // written line by line.
    const std::string old_content = "2024-03-05T14:07:09.123Z [INFO ] last run\nno newline at the end";
    ASSERT_TRUE(write_entire_file(root + "logs/log.txt", old_content));

    // Backup names have '-' where a time stamp has ':', so the bounds are changed the same way
    // before they are compared with the name as text.
    auto dashed = [](std::string s) {
        std::replace(s.begin(), s.end(), ':', '-');
        return s;
    };
    std::string before = dashed(kiv_log_time_stamp(current_time()));
    Kiv_Client_Logger_Data data;
    kiv_log_init(&data, Kiv_Logger_Output::NONE, Kiv_Log_Level::INFO);
    ASSERT_TRUE(kiv_log_open_file(&data, root));
    std::string after = dashed(kiv_log_time_stamp(current_time()));
    EXPECT_EQ(file_text(root + "logs/log.txt"), "");

    Array<std::string> names = folder_names(root + "logs/");
    ASSERT_EQ(names.size(), 3u);
    // The names come sorted, and '-' sorts before '.', so the backup stands ahead of log.lock and
    // log.txt.
    const std::string &backup = names[0];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(backup, m, std::regex(R"(log-(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}Z)\.txt)")))
        << backup;
    EXPECT_GE(m[1].str(), before);
    EXPECT_LE(m[1].str(), after);
    EXPECT_EQ(file_text(root + "logs/" + backup), old_content);

    {
        Push_Logger installed(&Kiv_Client_Logger_Data::logger, &data);
        log_info("this run");
    }
    Array<std::string> lines = split_lines(file_text(root + "logs/log.txt"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[INFO ] this run"), std::string::npos);
    kiv_log_deinit(&data, false);
}

// The earlier logs of a folder beyond its bounds go, the oldest first; the
// newest always stays, and once one does not fit every older one goes too.
TEST(Log_Bounds, EarlierLogsBeyondTheCountOrTheBytesGoOldestFirst) {
    struct File_Size {
        const char *name;
        s64 size;
    };
    struct Case {
        const char *what;
        // In order: how many earlier logs may stay, how many bytes they may take together, and the
        // size at which a running log starts anew, which is 0 in all these cases.
        Kiv_Log_Bounds bounds;
        Array<File_Size> files;
        Array<std::string> kept;  // of the earlier logs, sorted by name
    };
    const Array<File_Size> three = {{"log-2024-01-01T00-00-00.000Z.txt", 10},
                                    {"log-2024-01-02T00-00-00.000Z.txt", 10},
                                    {"log-2024-01-03T00-00-00.000Z.txt", 10}};
    // Counting goes from the newest back. With 25 bytes two files of 10 fit and a third would make
    // 30. In the case of the large one 10 + 95 passes 100, so that file goes, and the older one of
    // a single byte goes with it although it would have fitted.
    const Case cases[] = {
        {"within both", {3, 100, 0}, three, {three[0].name, three[1].name, three[2].name}},
        {"the count", {2, 100, 0}, three, {three[1].name, three[2].name}},
        {"the bytes", {3, 25, 0}, three, {three[1].name, three[2].name}},
        {"the newest alone over the bytes", {3, 5, 0}, three, {three[2].name}},
        {"no room for any but the newest", {0, 0, 0}, three, {three[2].name}},
        {"a large one cuts off every older one",
         {10, 100, 0},
         {{"log-2024-01-01T00-00-00.000Z.txt", 1},
          {"log-2024-01-02T00-00-00.000Z.txt", 95},
          {"log-2024-01-03T00-00-00.000Z.txt", 10}},
         {"log-2024-01-03T00-00-00.000Z.txt"}},
        {"by the name's time, over a year's turn",
         {2, 100, 0},
         {{"log-2023-12-31T23-59-59.999Z.txt", 1},
          {"log-2024-01-01T00-00-00.000Z.txt", 1},
          {"log-2024-01-01T00-00-00.001Z.txt", 1}},
         {"log-2024-01-01T00-00-00.000Z.txt", "log-2024-01-01T00-00-00.001Z.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = make_test_folder() + "logs/";
        ASSERT_TRUE(make_directory_recursive(folder));
        for (const File_Size &f : c.files) ASSERT_TRUE(write_entire_file(folder + f.name, std::string(f.size, 'x')));
        // What is not an earlier log is never counted nor removed.
        for (const char *other : {"log.txt", "log.lock", "notes.txt", "log-.txt"})
            ASSERT_TRUE(write_entire_file(folder + other, std::string(1000, 'y')));
        // The name is that of an earlier log, older than all the others, but it belongs to a
        // directory; going by the name alone would count it or try to remove it.
        ASSERT_TRUE(make_directory(folder + "log-2000-01-01T00-00-00.000Z.txt"));
        s64 removed = kiv_log_remove_earlier_logs_beyond(folder, c.bounds);
        EXPECT_EQ(removed, (s64)(c.files.size() - c.kept.size()));
        Array<std::string> expected = c.kept;
        for (const char *other : {"log-.txt", "log-2000-01-01T00-00-00.000Z.txt", "log.lock", "log.txt", "notes.txt"})
            expected.push_back(other);
        // folder_names gives sorted names, and the kept logs and the other files were joined
        // without regard to order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folder_names(folder), expected);
    }
}

// A log with a size bound starts anew once it reaches it: the lines go on in
// the new file with none lost or cut, the crash handler's list names the
// new file, and the earlier files stay within their count.
TEST_F(Log_Test, ARunningLogStartsAnewAtItsSizeAndKeepsItsBound) {
    std::string root = make_test_folder();
    Kiv_Server_Logger_Data data;
    // Three earlier files, a total of 1 MiB that this short run does not come near, and a new file
    // from 300 bytes on. Only the count limits what is kept here.
    data.bounds = Kiv_Log_Bounds{3, 1 << 20, 300};
    kiv_log_init(&data, Kiv_Logger_Output::NONE, Kiv_Log_Level::DEBUG);
    ASSERT_TRUE(kiv_log_open_file(&data, root));
    constexpr int LINES = 60;
    {
        Push_Logger installed(&Kiv_Server_Logger_Data::logger, &data);
        for (int i = 0; i < LINES; i++) {
            // A line takes 33 characters of stamp, tag and blanks, 17 or 18 of text and a newline,
            // so 51 or 52 bytes. Five stay below 300 and six make 306 to 312, so each file ends
            // after its sixth line.
            log_info("line % of the run", i);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a new time stamp for each file
        }
    }
    ASSERT_EQ(open_log_files.size(), 1u);
    EXPECT_EQ(open_log_files[0].fd, data.file.fd);
    Array<std::string> names = folder_names(root + "logs/");
    ASSERT_EQ(names.size(), 3u + 2u) << testing::PrintToString(names);  // the earlier three, log.lock, log.txt
    std::string kept;
    // Sorted names are in order of time, so the texts are joined from the oldest file to the
    // newest; log.txt, with the latest lines, is added after the loop.
    for (const std::string &name : names) {
        if (!name.starts_with("log-")) continue;
        std::string text = file_text(root + "logs/" + name);
        EXPECT_GE(text.size(), 300u) << name;
        EXPECT_LT(text.size(), 360u) << name;  // not a line more than the size
        kept += text;
    }
    std::string current = file_text(root + "logs/log.txt");
    EXPECT_LT(current.size(), 300u);
    kept += current;
    // The newest lines, each whole, one after the other up to the last.
    Array<std::string> lines = split_lines(kept);
    ASSERT_GE(lines.size(), 10u);
    int first = LINES - (int)lines.size();
    for (size_t i = 0; i < lines.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, file_line)) << lines[i];
        EXPECT_EQ(m[3].str(), sprint("line % of the run", first + (int)i));
    }
    kiv_log_deinit(&data, false);
}

TEST_F(Log_Test, TheLockFileNamesOnlyItsHolderWhateverTheLastOneLeft) {
    const std::string own = sprint("%\n", get_process_id());
    // Texts shorter than, as long as and longer than the new one, because a longer one would leave
    // its tail behind if it were merely written over. With "4321\n" as its own text, the third is
    // "9999\n" and the fourth has eleven eights.
    const std::string left[] = {"", "7\n", std::string(own.size() - 1, '9') + "\n",
                                std::string(own.size() + 6, '8') + "\n", "12345678901234567890\nrest of a line\n"};
    for (const std::string &text : left) {
        std::string root = make_test_folder();
        make_directory_recursive(root + "logs");
        ASSERT_TRUE(write_entire_file(root + "logs/log.lock", text));
        Kiv_Server_Logger_Data data;
        ASSERT_TRUE(kiv_log_open_file(&data, root)) << text;
        EXPECT_EQ(file_text(root + "logs/log.lock"), own) << "left: " << text;
        kiv_log_deinit(&data, false);
    }
}

TEST_F(Log_Test, EmptyEarlierLogIsNotBackedUp) {
    std::string root = make_test_folder();
    make_directory_recursive(root + "logs");
    ASSERT_TRUE(write_entire_file(root + "logs/log.txt", ""));
    Kiv_Server_Logger_Data data;
    ASSERT_TRUE(kiv_log_open_file(&data, root));
    // A log without a byte in it must not leave a backup, so runs that logged nothing do not fill
    // the folder.
    EXPECT_EQ(folder_names(root + "logs/"), (Array<std::string>{"log.lock", "log.txt"}));
    kiv_log_deinit(&data, false);
}

TEST_F(Log_Test, SecondOpeningOnTheSameFolderFailsAndTouchesNothing) {
    std::string root = make_test_folder();
    Kiv_Server_Logger_Data first;
    kiv_log_init(&first, Kiv_Logger_Output::NONE, Kiv_Log_Level::INFO);
    ASSERT_TRUE(kiv_log_open_file(&first, root));
    {
        Push_Logger installed(&Kiv_Server_Logger_Data::logger, &first);
        // Gives the log some content, so that an emptying or a backup by the second opening would
        // show.
        log_info("the first instance's line");
    }
    std::string log_path = root + "logs/log.txt";
    std::string content = file_text(log_path);
    ASSERT_FALSE(content.empty());

    Kiv_Server_Logger_Data second;
    {
        Push_Logger capture(&capture_logger, nullptr);
        EXPECT_FALSE(kiv_log_open_file(&second, root));
    }
    EXPECT_FALSE(file_is_open(second.file));
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].level, Kiv_Log_Level::ERROR);
    EXPECT_EQ(captured[0].text, "Failed to open file for logger " + log_path);
    // The holder named is this very process: the lock must keep out a second record in the same
    // process too, which a lock owned by the process as a whole would let in.
    EXPECT_EQ(captured[1].text, sprint("The log folder %logs/ is in use by process %", root, get_process_id()));
    EXPECT_EQ(file_text(log_path), content);
    EXPECT_EQ(folder_names(root + "logs/"), (Array<std::string>{"log.lock", "log.txt"}));
    EXPECT_EQ(open_log_files.size(), 1u);

    // Once the first has closed its log the folder is free again.
    kiv_log_deinit(&first, false);
    ASSERT_TRUE(kiv_log_open_file(&second, root));
    // The first record's line made its log worth a backup, so there is now one beside log.lock and
    // log.txt.
    EXPECT_EQ(folder_names(root + "logs/").size(), 3u);
    EXPECT_EQ(file_text(log_path), "");
    kiv_log_deinit(&second, false);
}

TEST_F(Log_Test, DeinitRemovesOnlyItsOwnFile) {
    std::string root = make_test_folder();
    Kiv_Client_Logger_Data a, b;
    ASSERT_TRUE(kiv_log_open_file(&a, root + "a/"));
    ASSERT_TRUE(kiv_log_open_file(&b, root + "b/"));
    ASSERT_EQ(open_log_files.size(), 2u);
    // Remembered before the first record is closed, to tell that the entry left in the list is
    // this one and not the other.
    int b_fd = b.file.fd;
    // With true the file is still closed and taken off the list; it is the memory ring that such a
    // call leaves alone, as the test of the client's ring shows.
    kiv_log_deinit(&a, true);
    EXPECT_FALSE(file_is_open(a.file));
    ASSERT_EQ(open_log_files.size(), 1u);
    EXPECT_EQ(open_log_files[0].fd, b_fd);
    kiv_log_deinit(&b, true);
    EXPECT_TRUE(open_log_files.empty());
    kiv_log_deinit<KIV_CLIENT_LOG_CAPACITY>(nullptr, false);
}

// The GUI's log and two clients' logs, each with a ring and the clients with
// a file: a message for every log reaches all three, each log's filter
// still in force; without targets it goes to the current log alone.
TEST_F(Log_Test, AMessageForEveryLogReachesEachTargetAndOtherwiseTheCurrentLog) {
    std::string root = make_test_folder();
    Kiv_Gui_Logger_Data gui;
    Kiv_Client_Logger_Data one, two;
    kiv_log_init(&gui, Kiv_Logger_Output::MEMORY, Kiv_Log_Level::INFO);
    kiv_log_init(&one, Kiv_Logger_Output::MEMORY, Kiv_Log_Level::INFO);
    kiv_log_init(&two, Kiv_Logger_Output::MEMORY, Kiv_Log_Level::ERROR);
    ASSERT_TRUE(kiv_log_open_file(&one, root + "one/"));
    ASSERT_TRUE(kiv_log_open_file(&two, root + "two/"));

    {
        // Stands in for the current log, so captured shows which messages went there and not to
        // the targets.
        Push_Logger current(&capture_logger, nullptr);
        kiv_log_to_all(Kiv_Log_Level::WARN, "alone %", 1);
        kiv_log_add_target(&Kiv_Gui_Logger_Data::logger, &gui);
        kiv_log_add_target(&Kiv_Client_Logger_Data::logger, &one);
        kiv_log_add_target(&Kiv_Client_Logger_Data::logger, &two);
        // Were it entered twice, the ring of this record would hold each message two times.
        kiv_log_add_target(&Kiv_Client_Logger_Data::logger, &one);  // once only
        kiv_log_to_all(Kiv_Log_Level::INFO, "Workspace % failed to load", "w");
        // A target is found by its record alone. The list is global and keeps pointers to records
        // on this test's stack, so all of them have to be taken off before the test ends.
        kiv_log_remove_target(&two);
        kiv_log_to_all(Kiv_Log_Level::ERROR, "after %", "removal");
        kiv_log_remove_target(&gui);
        kiv_log_remove_target(&one);
        EXPECT_TRUE(kiv_log_all_targets.empty());
    }
    ASSERT_EQ(captured.size(), 1u);  // the current log had only the message before any target
    EXPECT_EQ(captured[0].text, "alone 1");

    auto ring_text = [](auto *ring) {
        std::string out;
        for (s64 i = 0; i < ring->count; i++) out += std::string(get(ring, i)->msg) + "\n";
        return out;
    };
    EXPECT_EQ(ring_text(gui.memory_buffer), "Workspace w failed to load\nafter removal\n");
    // Each message stands here once, in the order it was sent, despite the second adding.
    EXPECT_EQ(ring_text(one.memory_buffer), "Workspace w failed to load\nafter removal\n");
    EXPECT_EQ(ring_text(two.memory_buffer), "");  // below its filter
    kiv_log_deinit(&one, false);
    kiv_log_deinit(&two, false);
    kiv_log_deinit(&gui, false);
    // The file takes every line whatever the filter.
    EXPECT_NE(file_text(root + "two/logs/log.txt").find("[INFO ] Workspace w failed to load"), std::string::npos);
    // The record was no longer a target when this message was sent, so even its file, which
    // ignores the filter, must not have it.
    EXPECT_EQ(file_text(root + "two/logs/log.txt").find("after removal"), std::string::npos);
    EXPECT_NE(file_text(root + "one/logs/log.txt").find("[ERROR] after removal"), std::string::npos);
}

// A flood's line every tick for a minute is one line at its start and one
// with the count a minute later; a quiet server is asked and writes nothing.
TEST(Log_Repeat, WritesTheFirstAtOnceAndTheRestAtMostOnceAPeriodWithTheirCount) {
    // One question to kiv_log_repeat_due: the time, the events new since the last question,
    // whether a line is to be written, and then the events it covers and the time they are counted
    // from. The time is handed in, so a minute passes without waiting.
    struct Step {
        f64 now;
        s64 count;
        bool due;
        s64 total;
        f64 since;
    };
    // The 3 at 100.01 go out at once. The 5 and the 7 after them wait: at 160.0 only 59.99 seconds
    // have passed, at 160.5 they are due as 12, counted from 100.01. After the long quiet the 2 at
    // 400.0 go out at once again, counted from 400.0 itself. The 1 at 459.0 waits for 460.0, when
    // exactly 60 seconds are enough.
    const Step steps[] = {
        {100.0, 0, false, 0, 0},    {100.01, 3, true, 3, 100.01}, {100.02, 5, false, 0, 0},   {130.0, 7, false, 0, 0},
        {160.0, 0, false, 0, 0},    {160.5, 0, true, 12, 100.01}, {160.6, 0, false, 0, 0},    {400.0, 0, false, 0, 0},
        {400.0, 2, true, 2, 400.0}, {459.0, 1, false, 0, 0},      {460.0, 0, true, 1, 400.0},
    };
    // The steps share one record, so each answer depends on the steps before it and their order
    // matters.
    Kiv_Log_Repeat repeat;
    for (size_t i = 0; i < std::size(steps); i++) {
        const Step &s = steps[i];
        s64 total = 0;
        f64 since = 0;
        EXPECT_EQ(kiv_log_repeat_due(&repeat, s.now, s.count, &total, &since), s.due) << "step " << i;
        // When nothing is due the table's total and since are only fillers, so they are not
        // compared.
        if (!s.due) continue;
        EXPECT_EQ(total, s.total) << "step " << i;
        EXPECT_DOUBLE_EQ(since, s.since) << "step " << i;
    }
}

// Lines told one by one at a small rate: the period's allowance goes out as
// it comes, the rest is left to the count, and the next period allows again.
TEST(Log_Repeat, AllowsAFewAPeriodAndLeavesTheRestToTheCount) {
    Kiv_Log_Repeat repeat{.allowed_per_period = 3};
    s64 allowed = 0;
    // The questions come at 100.0 to 109.0: the first three are allowed, and the seven refused
    // ones are handed to the count by the caller.
    for (int i = 0; i < 10; i++)
        if (kiv_log_repeat_allows(&repeat, 100.0 + i))
            allowed++;
        else
            kiv_log_repeat_count(&repeat, 1);
    EXPECT_EQ(allowed, 3);
    s64 total = 0;
    f64 since = 0;
    // The seven are due after ten seconds already, since no count has been written for this record
    // before.
    ASSERT_TRUE(kiv_log_repeat_due(&repeat, 110.0, 0, &total, &since));
    EXPECT_EQ(total, 7);
    // The allowance is renewed 60 seconds after the first line at 100.0, so 159.0 is still refused
    // and 160.0 allowed; the count written at 110.0 does not put this off.
    EXPECT_FALSE(kiv_log_repeat_allows(&repeat, 159.0));
    EXPECT_TRUE(kiv_log_repeat_allows(&repeat, 160.0));
}
