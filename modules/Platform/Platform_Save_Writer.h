#pragma once
// Group commit of atomic saves: a writer thread flushes them, so that the
// thread that saves never waits for the disk.
//
// Once started, a save_file_atomic of the starting thread writes its
// temporary file there and then (so a full disk fails the save at once, as
// before) and hands the rest to the writer: the temporary's fsync, the
// rename over the file, the folder's fsync. The writer takes every save let
// go (save_writer_go) at once: all their temporaries (and the files of
// file_sync_in_group) are flushed, then renamed in the order they were
// saved (a crash leaves the saves up to some point: the file system's
// journal keeps renames in order), then, for durable saves, their folders
// flushed, one flush for the lot. A save whose flush fails stays waiting,
// with the saves behind it, and is written again from its bytes half a
// second later.
//
// Until a save is renamed, reading its file (read_entire_file) gives the
// saved bytes and a listing of its folder (list_directory) names the file
// and not its temporary; any other look at its path, or at a folder holding
// it (open, information, delete, move, copy, a listing with information)
// waits for its flush.
#include <string_view>

#include "Base/Types.h"
#include "Platform/Platform_File.h"

// Starts the writer for the saves of the calling thread; false (saves stay
// as they were) when the thread could not be started.
bool save_writer_start();
// Flushes what waits (one last try) and ends the thread: saves are whole
// again at the saver. False when some could not be flushed.
bool save_writer_stop();
bool save_writer_running();
// The calling thread's saves go to the writer.
bool save_writer_takes_this_thread();

// Lets the writer take the saves handed over so far. The saver calls it
// once a piece of work is done (a request answered), so that the saves of
// one piece go in one group; a look that must wait for a save lets go too.
void save_writer_go();

// Numbers of saves, 1, 2, 3 ... in the order handed over: the last one
// handed over, and the last one up to which every save is on the disk.
u64 save_writer_issued();
u64 save_writer_flushed();
#ifdef KIV_TEST_COMMANDS
// Test builds only: a process started with KIV_TEST_RENAMED_SAVES="<n>:<folder>"
// renames, from its first call here on, only n more saves; at the next one
// the writer creates <folder>/saves.held and renames nothing more, so that a
// kill leaves the disk as it was after those n saves.
void save_writer_test_mark();
#endif
// Flushes that failed so far: a change means that the saves above
// save_writer_flushed() wait for another try.
u64 save_writer_failures();
// Waits until every save handed over is flushed, or one flush failed.
void save_writer_wait_all();

struct Save_Writer_Counts {
    u64 saves = 0;    // saves handed over
    u64 flushes = 0;  // flushes made, each for one or more saves
    u64 waits = 0;    // looks at a path that had to wait for its save
    u64 held = 0;     // old files held open over the rename that replaced them
    u64 failures = 0;
};
Save_Writer_Counts save_writer_counts();

// The failures not yet taken, one text each ("<path>: <error>"), for the
// saver's thread to log: the writer logs nothing itself.
Array<std::string> save_writer_take_failure_texts();

// The old files of renamed saves still held open, taken from the thread that
// closes them: their last close frees their blocks, which a process about
// to end hands to whoever frees it after its end (exit_hand_teardown_to_helper).
Array<int> save_writer_take_replaced_files();

// ---- For Platform_File: the looks at paths ---------------------------------------
// From this size on a save's file is large: the system's cached pages of
// its old file are dropped before it is replaced.
constexpr size_t SAVE_WRITER_LARGE_BYTES = 256 << 10;
// The bytes of the newest waiting save of path, when there is one, and the
// permissions it asked for.
bool save_writer_pending_bytes(std::string_view path, std::string *out, u32 *permissions = nullptr);
// A listing of folder as it is once the waiting saves are renamed.
void save_writer_patch_listing(std::string_view folder, Array<Directory_Entry> *entries);
// Waits for the saves of path (with below, also of every file under the
// folder path).
void save_writer_wait_for_path(std::string_view path, bool below = false);
// Takes the written temporary of a save of this thread when the writer
// runs (true); false leaves it to the caller. With owned (holding data),
// the bytes kept for reads are moved out of it rather than copied.
bool save_writer_take(Replacement_File *replacement, std::string_view data, u32 permissions,
                      std::string *owned = nullptr);
// Takes an fsync of an open file (a duplicate of its descriptor) the same
// way; name is the file's, for a failure's text.
bool save_writer_take_sync(File file, std::string_view name);
