#pragma once
// Files and folders over POSIX. Every descriptor is opened close-on-exec so
// child programs never inherit (and hold) our files or locks.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "Base/Types.h"
#include "Platform/Platform_Time.h"

enum class File_Mode : u8 {
    READ,          // existing file, read only
    WRITE,         // create or truncate, write only
    READ_WRITE,    // create when missing, keep content
    APPEND,        // create when missing, writes go to the end
    READ_NO_LINK,  // READ, failing (ELOOP) where the path's last name is a link
};

struct File {
    int fd = -1;
};

inline bool file_is_open(File f) { return f.fd >= 0; }

// permissions are those of a created file before the umask takes its bits
// away (0600 for files holding secrets).
bool file_open(File *file, std::string_view path, File_Mode mode, u32 permissions = 0666);
void file_close(File *file);
// Reads up to size bytes; -1 on error, 0 at the end.
s64 file_read(File file, void *buffer, s64 size);
// Writes all bytes or fails.
bool file_write(File file, const void *data, s64 size);
bool file_write(File file, std::string_view data);
bool file_seek(File file, s64 offset);
// A write at offset that leaves the file's position as it was.
bool file_write_at(File file, s64 offset, const void *data, s64 size);
s64 file_size(File file);
bool file_truncate(File file, s64 size);
bool file_sync(File file);
// The same, flushed by the writer of saves when it runs (Platform_Save_Writer.h):
// with the next group of saves and before any of their renames, so that a
// save made after this call never names data the disk may still lose. name
// is the file's, for the text of a failure, which the writer reports.
bool file_sync_in_group(File file, std::string_view name);
// Flushes everything written to the file system that holds path (syncfs):
// one wait for the disk where an fsync per file would wait once per file.
// False when the path cannot be opened or the disk reports a failed write.
bool file_system_sync(std::string_view path);
// Starts writing the file's bytes to the disk and returns without waiting for
// them (sync_file_range), so that a later flush of the file waits less.
void file_start_writeback(File file);
// Flushes each file named (fsync) and then every folder on the way from top
// (ending in "/") down to each of them, top included, so that their names are
// kept too: the flush of a few files that leaves whatever else the file system
// holds unwritten. A path no longer there is skipped. False at the first
// failure (errno set).
bool files_sync(std::span<const std::string> paths, std::string_view top);
#ifdef KIV_TEST_COMMANDS
// Test builds only, never in a release build: the disk fills up, so
// whole-process tests can see what a failed save leaves behind. Once this
// process has written budget bytes to regular files (counting only the file
// path names or those below it, when path is given), the disk is full: every
// further file_write to a regular file (and so every save and replacement)
// and every file_sync of one fails with ENOSPC. The write that crosses the
// budget first writes what fits, as a full disk does. A negative budget turns
// it off. A process started with KIV_TEST_FAILING_WRITES="<bytes>" or
// "<bytes>:<path>" in its environment is set up so at its first write; a call
// here overrides that. KIV_TEST_FULL_FOLDER="<path>" puts that file or folder
// on a full disk of its own: every write to and flush of a regular file there
// fails with ENOSPC from the start, and other files are not affected.
void file_set_failing_writes(s64 budget, std::string_view path = {});
// Test builds only: a process started with KIV_TEST_HOLD="<point>:<folder>"
// in its environment stops the first time it reaches the point of that name
// (a call here), until a test has done its part: it creates the file
// <folder>/<point>.held, waits until <folder>/<point>.go exists (at most a
// minute), and goes on.
void test_hold_at(std::string_view point);
// Test builds only: a process started with KIV_TEST_KILL_AT="<n>" SIGKILLs
// itself instead of taking the n-th step on the disk of its first thread;
// with "<n>:<pid>" it kills that process there and goes on (Platform_File.cpp
// says which calls are steps).
#endif

// Exclusive advisory lock on the whole file (flock); false when another
// open file description holds it.
bool file_lock_exclusive(File file, bool wait);
void file_unlock(File file);
// Fails, rather than grow past it, on more than max_bytes.
bool file_read_all(File file, std::string *out, s64 max_bytes = INT64_MAX);

enum class Read_Result : u8 { OK, MISSING, FAILED };

// Whole-file reading of a regular file (a link is followed). MISSING only
// when nothing is there; FAILED for anything that is not a regular file
// (a FIFO, a device, a folder), which is never read, and for a file larger
// than max_bytes.
Read_Result read_entire_file(std::string_view path, std::string *out, s64 max_bytes = INT64_MAX);
// Replaces the file's content in place (create or truncate).
bool write_entire_file(std::string_view path, std::string_view data, u32 permissions = 0666);
// Atomic save: a new temporary file of its own beside the file (<path>.tmp.
// and a unique ending, created exclusively; the file's name is cut short
// where the whole would not fit in a name), fsync, rename over the old file,
// fsync of the folder (Save_Guarantee below). The old content stays whole if anything fails, and
// parallel saves of one file each leave a whole file.
[[nodiscard]] bool save_file_atomic(std::string_view path, std::string_view data, u32 permissions = 0666);
// The same save of bytes the caller gives up: a save writer keeps them for
// reads until the rename instead of a copy (a large database's save makes
// no second buffer of its size). data is left empty or unspecified.
[[nodiscard]] bool save_file_atomic_taking(std::string_view path, std::string &&data, u32 permissions = 0666);
// What a save_file_atomic guarantees when it returns.
// DURABLE (the default; a server, which answers peers for what it saved):
// the new bytes are on the disk, the folder's rename too.
// WHOLE (a client, whose files only must never be torn): the file is flushed
// before it replaces the old one, and the system's next flush of the disk
// takes the rename along, in order with the renames before it. A save of the
// very bytes a regular file already holds, with no permission bits beyond the
// asked ones, then finds on the disk what it would leave there: it succeeds
// without writing, flushing or renaming anything.
enum class Save_Guarantee : u8 { DURABLE, WHOLE };
void set_save_guarantee(Save_Guarantee guarantee);
Save_Guarantee save_guarantee();
// As save_file_atomic under either guarantee, except that a regular file that
// already holds exactly these bytes, with no permission beyond those asked, is
// left as it is (no write, no flush), as a WHOLE save always does.
[[nodiscard]] bool save_file_atomic_unless_same(std::string_view path, std::string_view data, u32 permissions = 0666);

// The same replacement written piece by piece: file is the temporary of its
// own beside path; commit syncs it and renames it over path (a link at path
// is replaced, never written through), abandon removes it. Until commit the
// old file stays whole.
struct File_Info;
struct Replacement_File {
    File file;
    std::string path;
    std::string temporary;
};
bool replacement_file_open(Replacement_File *replacement, std::string_view path, u32 permissions = 0666);
[[nodiscard]] bool replacement_file_commit(Replacement_File *replacement);
// The same rename without the flushes of the file and its folder: for many
// files written together, flushed afterwards by one file_system_sync before
// anything records their new content. With placed, what the file in place
// is (its inode 0 when that could not be told).
[[nodiscard]] bool replacement_file_commit_unsynced(Replacement_File *replacement, File_Info *placed = nullptr);
void replacement_file_abandon(Replacement_File *replacement);
// A replacement made ahead of its save, on any thread: the temporary of its
// own beside path, holding base (bytes much like the ones the save will
// write), flushed or being flushed. A save over it writes only the blocks of
// its bytes that differ from base, so that the save's flush waits for those
// alone.
struct Prepared_Replacement {
    Replacement_File replacement;
    std::string base;  // what the temporary holds
    u32 permissions = 0666;
    bool ready = false;  // written whole
};
// False, with nothing left on the disk, when the temporary could not be made
// or written. *flush is a duplicate of its descriptor, the caller's to flush
// (file_sync) and close, from any thread, also while a save over it writes
// its blocks or after it is put in place: that save's own flush waits less
// the earlier this one began.
bool prepared_replacement_make(Prepared_Replacement *prepared, std::string_view path, std::string &&base, File *flush,
                               u32 permissions = 0666);
void prepared_replacement_abandon(Prepared_Replacement *prepared);
// save_file_atomic_taking, over the prepared temporary when it is ready and
// was made for this path and these permissions; it is used up either way,
// and its base kept until abandoned. Bytes other than the base are written
// without a look at what the file holds now.
[[nodiscard]] bool save_file_atomic_taking_over(std::string_view path, std::string &&data,
                                                Prepared_Replacement *prepared, u32 permissions = 0666);
// The prepared temporary is ready, made for this path and these permissions.
bool prepared_replacement_ready_for(const Prepared_Replacement *prepared, std::string_view path,
                                    u32 permissions = 0666);
// Bytes laid over a file's at a place within it.
struct File_Patch {
    s64 at = 0;
    std::string_view bytes;
};
// save_file_atomic_taking_over of the base of a temporary ready for path
// with the patches laid over it, in order: nothing is compared, only the
// patches' blocks are written. The base becomes the save's bytes. False,
// with nothing saved, when the temporary is not ready for the path or a
// patch lies outside the base.
[[nodiscard]] bool save_file_atomic_patching_over(std::string_view path, Prepared_Replacement *prepared,
                                                  std::span<const File_Patch> patches, u32 permissions = 0666);
// A replacement's temporary is named <file>.tmp.<process id>.<counter>,
// beside the file it replaces (a name too long for that keeps only as much
// of its start as fits).
constexpr std::string_view REPLACEMENT_TEMPORARY_MARK = ".tmp.";
// The name (no folder) is that of a replacement temporary of this process.
bool is_own_replacement_temporary(std::string_view name);
// The name (no folder) is that of a replacement temporary of any process:
// never a user's file, whatever ".tmp" other names hold.
bool is_replacement_temporary(std::string_view name);
// The name (no folder) is that of a replacement temporary (of any process)
// of a file named file_name in the same folder.
bool is_replacement_temporary_of(std::string_view name, std::string_view file_name);
// The name is a replacement temporary whose process is gone.
bool is_dead_replacement_temporary(std::string_view name);
// Removes the temporary at path when the process that made it is gone;
// true when it was removed.
bool remove_dead_replacement_leftover(std::string_view path);
// Removes from a folder (ending in "/") the temporaries that replacements of
// processes no longer running left there: a process killed mid-write never
// renames nor removes its own. A running process's temporaries stay. Gives
// how many were removed.
s64 remove_dead_replacement_leftovers(std::string_view folder);
// The same in the folder and in every folder below it but the one of the
// folder named passed_over (one that holds no saves); links are not followed.
s64 remove_dead_replacement_leftovers_below(std::string_view folder, std::string_view passed_over = {});
// A temporary of this process's own in folder (ending in "/"), named as a
// replacement's temporary of folder + name is, so that the leftovers of a
// killed process are cleared the same way.
bool own_temporary_open(std::string_view folder, std::string_view name, u32 permissions, File *file,
                        std::string *temporary);
// Bytes an unprivileged process may still write on the file system of path;
// -1 when unknown.
s64 disk_free_bytes(std::string_view path);
// Both paths (existing) lie on one file system, so that a rename moves a
// file between them.
bool same_file_system(std::string_view a, std::string_view b);

struct File_Info {
    s64 size = 0;
    Dideri_Time modification_time;
    // Set by the system at every change of content or attributes, and the
    // file's number on its disk: unlike the modification time, no tool can
    // set either back.
    Dideri_Time change_time;
    u64 inode = 0;
    bool is_directory = false;
    bool is_symlink = false;
    bool is_regular = false;
    u32 permissions = 0;
};

// lstat: a link is described, not followed; with follow_links the file it
// points to is described (stat).
bool get_file_info(std::string_view path, File_Info *info, bool follow_links = false);
bool file_exists(std::string_view path);   // anything at the path, links included
bool is_directory(std::string_view path);  // follows links
bool set_file_permissions(std::string_view path, u32 permissions);
// The process's file-creation mask (umask), which children inherit; gives
// the mask before.
u32 set_file_creation_mask(u32 mask);
bool set_file_modification_time(std::string_view path, Dideri_Time time);

bool make_directory(std::string_view path, u32 permissions = 0755);  // true when it exists already
bool make_directory_recursive(std::string_view path, u32 permissions = 0755);
bool delete_file(std::string_view path);
bool delete_directory(std::string_view path);  // only an empty folder
// Deletes a folder and everything below it; links are removed, never followed.
bool delete_directory_recursive(std::string_view path);
// rename(2); with replace false an existing target makes it fail.
bool move_file(std::string_view from, std::string_view to, bool replace);
bool copy_file(std::string_view from, std::string_view to, bool replace);

struct Directory_Entry {
    std::string name;
    bool is_directory = false;  // a link to a folder is not a folder here
    bool is_symlink = false;
};

// Lists the entries of one folder (without "." and ".."), false when it
// cannot be opened.
bool list_directory(std::string_view path, Array<Directory_Entry> *entries);

// One entry of a folder with what lstat says of it; for a link to a file
// the size and time are its target's (stat), a link to a folder is marked
// so and never followed.
struct Directory_Entry_Info {
    std::string name;
    bool is_directory = false;  // a real folder, not a link to one
    bool is_link_to_directory = false;
    bool is_symlink = false;  // a link of any kind, dangling ones too
    bool is_file = false;     // a regular file, or a link to one
    bool has_info = false;    // false when the entry vanished or a link dangles
    s64 size = 0;
    Dideri_Time modification_time;
    Dideri_Time change_time;  // as in File_Info
    u64 inode = 0;
};
// Lists one folder (without "." and "..") with an lstat of each entry.
bool list_directory_with_info(std::string_view path, Array<Directory_Entry_Info> *entries);

std::string get_current_directory();
// The absolute path with every link and "." or ".." resolved (realpath);
// empty when the path does not exist.
std::string get_canonical_path(std::string_view path);
// The path as a folder or file would be made at it: absolute (a relative
// one from the current folder), its "." and ".." worked out as written,
// then the links of the part that exists resolved, in one pass of a lookup
// per component; the part that does not exist yet follows as given. Empty
// when an entry on the way cannot be passed: a link that leads nowhere or
// round, or a file with more of the path below it.
std::string get_resolved_path(std::string_view path);
bool set_current_directory(std::string_view path);
// Empty when unset.
std::string get_environment_variable(std::string_view name);
std::string get_home_directory();
std::string get_host_name();
s64 get_processor_count();
s32 get_process_id();
// The running executable's path.
std::string get_executable_path();
// Text of errno for log lines.
std::string last_error_text();
// The last call failed on a name or path longer than the file system takes.
bool last_error_is_name_too_long();
// The last call failed on a path of which something does not exist.
bool last_error_is_missing();
