/* An editor as a C program: loads libkiv_plugin.so with dlopen, opens the
 * link to the client that runs on a workspace, and drives it.
 *
 *   kiv_plugin_host <library> <workspace path> <signal folder> MODE
 *
 * "all" sends every kind of request and checks each answer and the
 * notifications that come with them; it writes <signal folder>/locked once
 * it holds the lock of a.txt and then waits for another user's request for
 * that lock to show. "ping" answers one PING and ends; "ping-wait" answers
 * one, prints READY and runs until it is killed. "commit" writes host.txt
 * and commits it alone, then prints "COMMITTED <changelist>".
 *
 * Modes of an editor restarted while the client runs: "info" asks nothing
 * and waits for the workspace information the client sends on connecting
 * (no temporary-folder override: the helper's path is the workspace's own);
 * "lock-quit" asks for a.txt's lock and ends, without its answer, once
 * <signal folder>/quit exists; "unfinished" starts a request too large for
 * one chunk, has a PING answered meanwhile, and ends before the large one
 * is whole; "get" gets a good, a missing and a changelist-0 copy of b.txt,
 * and then one into a folder outside the workspace (<signal folder>/outside/)
 * and one into a folder inside it by name whose link leads outside, which
 * the client refuses. "answers" asks for work that cannot be done (a commit
 * the server refuses, commits of paths that name no changed file, locks
 * nobody holds or nobody can get, resolves without a conflict): each answer
 * says so, and the changelists stay as they were. "pending" asks for a lock
 * (the test keeps the server from answering), prints ASKED, waits for the
 * library's error answer once the test has ended the program, prints TOLD,
 * and pings the next program once <signal folder>/restarted exists.
 * "over-long" sends paths and temporary folders longer than a path may be.
 *
 * Each prints STARTED once its end of the link is open. Every mode but "all"
 * and "commit" checks that each answer it receives is
 * to a request it made, of the type it made it. Prints "ALL OK" and exits 0 when every check
 * passed. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "kiv_plugin.h"

// Loads the plugin library at run time and plays one scripted editor session against it, chosen by
// the mode argument. A request call returns an id; a wait loop then pumps the library's update
// call until the callbacks have copied the matching answer or notification into static records,
// and the checks read those records. Only the latest answer is kept, so a step reads what it needs
// before it makes its next request. The first check that fails prints the step, closes the link
// and ends the process with exit code 1, so later steps can rely on what earlier ones left in the
// workspace.
_Static_assert(sizeof(Kiv_Plugin_Response) == 72, "response");
// The program is compiled against the header but gets its records from a library loaded at run
// time. A struct whose size changed stops the build here instead of being read at wrong offsets
// later.
_Static_assert(sizeof(Kiv_Plugin_Notification) == 64, "notification");
_Static_assert(sizeof(Kiv_Plugin_File) == 48 && sizeof(Kiv_Plugin_Ws_Cl) == 56, "members");
_Static_assert(sizeof(Kiv_Plugin_File_Revision) == 88 && sizeof(Kiv_PLugin_File_Get) == 12, "members");

/* ---- The exports, found by name ---- */

#define EXPORTS(X)                                                                                                   \
    X(kiv_plugin_c_init) X(kiv_plugin_c_update) X(kiv_plugin_c_deinit) X(kiv_plugin_c_is_connected)                \
    X(kiv_plugin_c_request_ping) X(kiv_plugin_c_request_ws_cl_list) X(kiv_plugin_c_request_ws_cl_create)           \
    X(kiv_plugin_c_request_ws_cl_delete) X(kiv_plugin_c_request_ws_cl_edit) X(kiv_plugin_c_request_ws_cl_move_files) \
    X(kiv_plugin_c_request_ws_cl_commit) X(kiv_plugin_c_request_file_state) X(kiv_plugin_c_request_file_lock)      \
    X(kiv_plugin_c_request_file_unlock) X(kiv_plugin_c_request_file_revert) X(kiv_plugin_c_request_file_resolve)   \
    X(kiv_plugin_c_request_file_commit) X(kiv_plugin_c_request_file_history) X(kiv_plugin_c_request_file_get)      \
    X(kiv_plugin_c_request_lock_give) X(kiv_plugin_c_request_lock_ownership) X(kiv_plugin_c_request_get_cl)        \
    X(kiv_plugin_c_notification_dismiss) X(kiv_plugin_c_workspace_info) X(kiv_plugin_c_time_to_calendar)           \
    X(kiv_plugin_c_get_temp_file_absolute_path_talloc) X(kiv_plugin_c_string_talloc)                               \
    X(kiv_plugin_c_array_string_talloc) X(kiv_plugin_c_array_string_get) X(kiv_plugin_c_array_string_set)          \
    X(kiv_plugin_deserialize_notification_talloc) X(kiv_plugin_deserialize_response_talloc)

// Declares one static pointer per export, typed from the header's prototype. The operand of
// __typeof__ is not evaluated, so naming the function here makes no link-time reference and the
// program links without the library. The pointers are null until FIND fills them in main.
#define DECLARE(name) static __typeof__(&name) p_##name;
EXPORTS(DECLARE)

static int exports_found;
// FIND refers to this variable by name, so it must hold the dlopen result before EXPORTS(FIND)
// runs.
static void *library;
#define FIND(name)                                               \
    p_##name = (__typeof__(&name))dlsym(library, #name);        \
    if (p_##name) exports_found++;

/* ---- Checks ---- */

static const char *step = "start";
// The open session, null until main has called init, which lets fail run before there is one.
// reopen_with_override replaces it, so strings and lists made with the old session are not to be
// used after that.
static Kiv_Plugin *handle;
// Ends the process and does not return, so code after a CHECK may rely on its condition. The
// message is flushed before deinit is called, so it is out whatever deinit does.
static void fail(int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    printf("FAIL at line %d (%s): ", line, step);
    vprintf(format, args);
    printf("\n");
    va_end(args);
    fflush(stdout);
    if (handle) p_kiv_plugin_c_deinit(handle);  // a failed run leaves no channel behind either
    exit(1);
}
// Expands to a bare if: an else written right after it would bind to this if and not to an outer
// one. The message arguments are evaluated only when the condition is false, so calls such as
// dlerror() run just for the report.
#define CHECK(cond, ...) \
    if (!(cond)) fail(__LINE__, __VA_ARGS__)

// Seconds on the monotonic clock, so a change of the system's time neither shortens nor stretches
// a deadline. Only differences between two calls mean anything.
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}
// Sleeps 2 ms (2000000 ns), so that the polling loops do not take a whole processor while they
// wait.
static void pause_briefly(void) {
    struct timespec t = {0, 2000000};
    nanosleep(&t, NULL);
}

/* ---- The host's procedures ---- */

static int64_t live_blocks;
// Counts every block handed to the library; main expects the count back at 0 after deinit. A size
// of 0 or less becomes 1 byte, since malloc(0) may return null, which would look like a failed
// allocation.
static void *host_alloc(int64_t size) {
    live_blocks++;
    return malloc(size > 0 ? (size_t)size : 1);
}
// Freeing null is allowed and leaves the count alone, because no block was counted for it.
static void host_free(void *p) {
    if (p) live_blocks--;
    free(p);
}
// Moving or resizing a block keeps the count, while a null p makes a new block and adds one. A
// size of 0 becomes 1 byte, so that realloc cannot free the block without the count knowing.
static void *host_realloc(void *p, int64_t size, int64_t old_size) {
    (void)old_size;
    if (!p) live_blocks++;
    return realloc(p, size > 0 ? (size_t)size : 1);
}
// Plugin strings carry their length, so the text is printed with a precision instead of being read
// up to a zero byte.
static void host_log(Kiv_Plugin_String message, Kiv_Plugin_Log_Level level) {
    printf("[plugin %d] %.*s\n", level, (int)message.count, message.data);
}

/* What the callbacks saw, copied: the records die when the callback returns. */
#define MAX_ITEMS 16
// One file's state with its text copied in, cut to 63 bytes for the owner and 127 for the path.
// The path is filled from notifications alone; files of an answer are in the order asked and are
// told apart by their index.
typedef struct {
    uint32_t asset_id, head_cl_id;
    uint8_t status, lock;
    char lock_owner[64];
    char path[128];
} Seen_File;
// The latest answer, whatever request it was for. Which fields mean something depends on type:
// statuses holds one result per file for a FILE_GET, but the revisions of the first file for a
// FILE_HISTORY. count is the number the library reported and may exceed MAX_ITEMS, so a loop over
// the arrays has to test both bounds.
static struct {
    uint64_t request_id;
    Kiv_Plugin_Request_Type type;
    bool error;
    int64_t process_id;
    int64_t ws_cl_id;
    bool is_default;
    int64_t count;
    int64_t ids[MAX_ITEMS];
    char cl_first_paths[MAX_ITEMS][128]; /* WS_CL_LIST: each changelist's first path */
    char first_path[128];
    Seen_File files[MAX_ITEMS];
    int64_t revision_counts[MAX_ITEMS];
    uint8_t statuses[MAX_ITEMS];
    uint32_t first_cl_id, first_cl_revision;
    char first_user[64];
} response;
// Tells a zeroed response, whose request id is 0, from one that really arrived. It also lets a
// mode check that nothing has been answered yet.
static int responses_seen;

// The counters add up over a session, while changed holds the files of the latest FILES_CHANGED
// alone. To wait for another workspace information, set workspace_infos to 0 first, or the wait
// ends at once on the old one.
static struct {
    int workspace_infos, files_changed, lock_requests, others;
    Kiv_Plugin_Workspace_Info info; /* its list and text are not kept */
    Seen_File changed[MAX_ITEMS];
    int64_t changed_count;
} notes;

// Copies at most size - 1 bytes and always ends them with a zero: 70 bytes into a 64-byte field
// keep the first 63. A negative count is taken as empty, and memcpy is skipped for an empty text,
// whose data pointer may be null. size must be at least 1.
static void copy_text(char *out, size_t size, Kiv_Plugin_String s) {
    size_t n = s.count > 0 ? (size_t)s.count : 0;
    if (n >= size) n = size - 1;
    if (n) memcpy(out, s.data, n);
    out[n] = 0;
}
// Leaves out->path untouched, since the record holds none; on_notification copies it separately
// from the entry around the file.
static void copy_file(Seen_File *out, const Kiv_Plugin_File *f) {
    out->asset_id = f->asset_id;
    out->head_cl_id = f->head_cl_id;
    out->status = f->status;
    out->lock = f->lock;
    copy_text(out->lock_owner, sizeof out->lock_owner, f->lock_owner);
}

/* The requests this session made, by id: an answer to anything else is
 * another session's. */
#define MAX_ASKED 256
// The type of each request by its id, written by asked_as and compared in on_response. It has to
// be cleared with each new session, because ids start over there.
static Kiv_Plugin_Request_Type asked[MAX_ASKED];
// Describes the first answer that matched no request, and is empty while there was none. The
// callback only notes it; the wait loops turn it into a failure.
static char foreign[128];
// Turned on in main for the modes whose requests all go through ASK. With it on, a request made
// without ASK would have its own answer reported as foreign.
static bool strict; /* every request goes through ASK */
// Ids of MAX_ASKED and above are not recorded, and on_response takes their answers for foreign. A
// strict mode therefore has ids up to 255 in one session, counting that other messages on the link
// use up ids too.
static uint64_t asked_as(uint64_t id, Kiv_Plugin_Request_Type type) {
    if (id < MAX_ASKED) asked[id] = type;
    return id;
}
// The request is made first, as the argument, and its id is recorded before control returns to the
// caller. The type given here must be the one the answer will carry.
#define ASK(type, call) asked_as(call, type)

// Copies what the checks need out of r into response, replacing the answer before it. Callback and
// wait loops share these plain static variables without a lock.
static void on_response(Kiv_Plugin_Response *r) {
    // The range test comes before the table lookup, so an id of 256 or more is reported without
    // reading past asked. Once foreign holds a text, later mismatches leave it as it is, which
    // keeps the first cause.
    if (strict && !foreign[0] && (r->request_id >= MAX_ASKED || asked[r->request_id] != r->type))
        snprintf(foreign, sizeof foreign, "response id=%llu type=%d was not asked for here",
                 (unsigned long long)r->request_id, r->type);
    // Answers of different types fill different fields, so without this an answer with fewer files
    // would leave the last one's files, ids or texts to be checked by mistake. It also zeroes the
    // bytes behind every cut text.
    memset(&response, 0, sizeof response);
    response.request_id = r->request_id;
    response.type = r->type;
    response.error = r->error;
    switch (r->type) {
        case KIV_PLUGIN_REQUEST_PING: response.process_id = r->content.ping.process_id; break;
        case KIV_PLUGIN_REQUEST_WS_CL_LIST:
            response.count = r->content.ws_cl_list.ws_cls.count;
            for (int64_t i = 0; i < response.count && i < MAX_ITEMS; i++) {
                Kiv_Plugin_Ws_Cl cl = r->content.ws_cl_list.ws_cls.data[i];
                response.ids[i] = cl.ws_cl_id;
                // A changelist without files keeps an empty first path, and shows as "3:" for id 3
                // in the text that changelists builds.
                if (cl.relative_paths.count > 0)
                    copy_text(response.cl_first_paths[i], sizeof response.cl_first_paths[i], cl.relative_paths.data[0]);
            }
            break;
        case KIV_PLUGIN_REQUEST_WS_CL_CREATE:
            response.ws_cl_id = r->content.ws_cl_create.ws_cl_id;
            response.is_default = r->content.ws_cl_create.is_default;
            response.count = r->content.ws_cl_create.relative_paths.count;
            if (response.count > 0)
                copy_text(response.first_path, sizeof response.first_path,
                          r->content.ws_cl_create.relative_paths.data[0]);
            break;
        // State, lock, unlock and revert are all read through the file_state member, so each
        // reports the files' state after the request and the checks can look at it without asking
        // again.
        case KIV_PLUGIN_REQUEST_FILE_STATE:
        case KIV_PLUGIN_REQUEST_FILE_LOCK:
        case KIV_PLUGIN_REQUEST_FILE_UNLOCK:
        case KIV_PLUGIN_REQUEST_FILE_REVERT:
            response.count = r->content.file_state.files.count;
            for (int64_t i = 0; i < response.count && i < MAX_ITEMS; i++)
                copy_file(&response.files[i], &r->content.file_state.files.data[i]);
            break;
        case KIV_PLUGIN_REQUEST_FILE_GET:
            response.count = r->content.file_get.success.count;
            for (int64_t i = 0; i < response.count && i < MAX_ITEMS; i++)
                response.statuses[i] = r->content.file_get.success.data[i];
            break;
        case KIV_PLUGIN_REQUEST_FILE_HISTORY:
            // Every history gives its number of revisions, but only the first file's revisions are
            // looked at one by one. A test that needs details of a file must therefore name it
            // first.
            response.count = r->content.file_history.histories.count;
            for (int64_t i = 0; i < response.count && i < MAX_ITEMS; i++) {
                Kiv_Plugin_File_History h = r->content.file_history.histories.data[i];
                response.revision_counts[i] = h.count;
                if (i != 0) continue;
                for (int64_t k = 0; k < h.count && k < MAX_ITEMS; k++) {
                    Kiv_Plugin_File_Revision rev; /* may lie unaligned */
                    // The offset is counted in bytes, not through a typed pointer, because reading
                    // a misaligned struct directly is undefined in C. With 88-byte revisions, k =
                    // 2 starts at byte 176.
                    memcpy(&rev, (const uint8_t *)h.revisions + k * (int64_t)sizeof rev, sizeof rev);
                    response.statuses[k] = rev.status;
                    // Index 0 is the oldest revision: run_all finds ADD there and MOD after it.
                    // The saved changelist and revision numbers thus name the file's first
                    // content, which the later file gets ask for.
                    if (k == 0) {
                        response.first_cl_id = rev.cl_id;
                        response.first_cl_revision = rev.cl_revision;
                        copy_text(response.first_user, sizeof response.first_user, rev.user);
                    }
                }
            }
            break;
        // The remaining types are judged by their error flag and id alone, both stored above.
        default: break;
    }
    responses_seen++;
}

// Copies the parts that the waits look at. WORKSPACE_INFO is stored as a plain struct copy, so its
// numbers stay good while its pointers must not be followed after the callback; code that needs
// the branch text asks kiv_plugin_c_workspace_info instead.
static void on_notification(Kiv_Plugin_Notification *n) {
    switch (n->type) {
        case KIV_PLUGIN_NOTIFICATION_WORKSPACE_INFO:
            notes.workspace_infos++;
            notes.info = n->workspace_info;
            break;
        case KIV_PLUGIN_NOTIFICATION_FILES_CHANGED:
            notes.files_changed++;
            // Replaces the former list instead of adding to it, so wait_changed sees the files of
            // one notification at a time. Entries past MAX_ITEMS are counted but not copied.
            notes.changed_count = n->files_changed.count;
            for (int64_t i = 0; i < n->files_changed.count && i < MAX_ITEMS; i++) {
                copy_file(&notes.changed[i], &n->files_changed.data[i].file);
                copy_text(notes.changed[i].path, sizeof notes.changed[i].path, n->files_changed.data[i].relative_path);
            }
            break;
        case KIV_PLUGIN_NOTIFICATION_LOCK_REQUEST: notes.lock_requests++; break;
        default: notes.others++; break;
    }
}

/* ---- Driving the link ---- */

static const char *workspace;

// Pumps the link until the latest answer is the one to id, for at most 60 seconds. As a later
// answer overwrites an earlier one, callers finish waiting for one request before they make the
// next; run_unfinished is the exception and waits just for the PING it sent second. A foreign
// answer ends the run even while the right one is still to come.
static void wait_response(uint64_t id) {
    double until = now() + 60;
    while (response.request_id != id || responses_seen == 0) {
        CHECK(now() < until, "no response to request %llu", (unsigned long long)id);
        p_kiv_plugin_c_update(handle);
        CHECK(!foreign[0], "%s", foreign);
        pause_briefly();
    }
}

// Returns without an update if an information has come since the counter was last 0. That is why
// run_pending and reopen_with_override reset it before they call this.
static void wait_workspace_info(void) {
    double until = now() + 60;
    while (notes.workspace_infos == 0) {
        CHECK(now() < until, "no workspace information arrived (connected: %d)", p_kiv_plugin_c_is_connected(handle));
        p_kiv_plugin_c_update(handle);
        pause_briefly();
    }
}

/* Updates until a FILES_CHANGED names the path with a state that satisfies want. */
typedef bool (*File_Test)(const Seen_File *f);
// Looks at the stored list before it updates, so a notification that came during an earlier wait
// counts as well. The path is compared in full, in the workspace-relative form the client reports.
static void wait_changed(const char *path, File_Test want) {
    double until = now() + 60;
    for (;;) {
        for (int64_t i = 0; i < notes.changed_count && i < MAX_ITEMS; i++)
            if (strcmp(notes.changed[i].path, path) == 0 && want(&notes.changed[i])) return;
        CHECK(now() < until, "no change of %s arrived", path);
        p_kiv_plugin_c_update(handle);
        pause_briefly();
    }
}
static bool is_modified(const Seen_File *f) { return f->status == KIV_PLUGIN_FILE_STATUS_MOD; }
// lock is a set of flags. Both set together is the state run_all waits for: this workspace still
// owns the lock while another user has asked for it.
static bool others_wait(const Seen_File *f) {
    return (f->lock & KIV_PLUGIN_LOCK_REMOTE) && (f->lock & KIV_PLUGIN_LOCK_OWNER);
}

// Makes a library string: CR LF becomes LF and null becomes an empty text, as check_helpers
// verifies. Nothing here frees it; main's count of live blocks requires that the library has given
// it back once deinit returns.
static Kiv_Plugin_String text(const char *s) { return p_kiv_plugin_c_string_talloc(handle, s); }
// count must equal the number of const char * arguments after it, as va_arg has no means to notice
// a missing one.
static Kiv_Plugin_String_Array paths(int count, ...) {
    Kiv_Plugin_String_Array list = p_kiv_plugin_c_array_string_talloc(handle, count);
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; i++) p_kiv_plugin_c_array_string_set(list, i, text(va_arg(args, const char *)));
    va_end(args);
    return list;
}

// Joins the workspace path and the name with nothing between them, so the workspace argument must
// end in a slash: "/w/" and "b.txt" give "/w/b.txt". The signal folder is joined with a slash of
// its own.
static void write_file(const char *relative, const char *content) {
    char path[4096];
    snprintf(path, sizeof path, "%s%s", workspace, relative);
    FILE *f = fopen(path, "wb");
    CHECK(f != NULL, "cannot write %s", path);
    fputs(content, f);
    fclose(f);
}
// True when the file is exactly content: a longer file gives a larger n and does not match. The
// buffer holds 255 bytes, so content has to stay shorter than that. A file that cannot be opened
// is a plain false, which lets callers poll for one that is still to appear.
static bool file_holds(const char *path, const char *content) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char buffer[256] = {0};
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    return n == strlen(content) && memcmp(buffer, content, n) == 0;
}

// Proves that the link still answers; several modes end with it after a request that was refused
// or had no answer. It leaves its own answer in response, so earlier results must be read before
// the call.
static uint64_t ping(void) {
    uint64_t id = ASK(KIV_PLUGIN_REQUEST_PING, p_kiv_plugin_c_request_ping(handle));
    wait_response(id);
    CHECK(response.type == KIV_PLUGIN_REQUEST_PING && response.process_id > 0, "bad PING answer");
    return id;
}

// Uses nothing that needs an answer from the client. run_all expects the PING after it to get id
// 1, so no call in here may take a request id.
static void check_helpers(void) {
    step = "helpers";
    CHECK(!p_kiv_plugin_c_is_connected(NULL), "no handle is connected");
    // Eight bytes go in and six come out: both CR LF pairs lose their CR, while the lone CR
    // between b and c stays.
    Kiv_Plugin_String s = text("a\r\nb\rc\r\n");
    CHECK(s.count == 6 && memcmp(s.data, "a\nb\rc\n", 6) == 0, "CR LF not turned into LF");
    CHECK(p_kiv_plugin_c_string_talloc(handle, NULL).count == 0, "null text is not empty");
    CHECK(p_kiv_plugin_c_array_string_talloc(handle, 0).count == 0, "empty list");
    CHECK(p_kiv_plugin_c_array_string_talloc(handle, -3).count == 0, "negative list");
    Kiv_Plugin_String_Array list = paths(2, "x", "yz");
    // The list has the elements 0 and 1. Writes to 2 and -1 must do nothing, and reads there must
    // give an empty string.
    p_kiv_plugin_c_array_string_set(list, 2, text("out of range"));
    p_kiv_plugin_c_array_string_set(list, -1, text("out of range"));
    CHECK(p_kiv_plugin_c_array_string_get(list, 1).count == 2, "element 1");
    CHECK(p_kiv_plugin_c_array_string_get(list, 2).count == 0 && p_kiv_plugin_c_array_string_get(list, -1).count == 0,
          "outside the list");
    // The plugin's time 0 is 20 July 1969, 20:17:39, not the Unix epoch, so these times cannot be
    // handed to the C library's time functions as they are.
    Kiv_Plugin_Time zero = {0, 0};
    Kiv_Plugin_Calendar_Time c = p_kiv_plugin_c_time_to_calendar(handle, zero);
    CHECK(c.year == 1969 && c.month == 7 && c.day == 20 && c.hour == 20 && c.minute == 17 && c.second == 39,
          "calendar of time 0: %d-%d-%d %d:%d:%d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    // The folder of the path is dropped and the numbers go between stem and extension:
    // art/hero.png with changelist 12, revision 3 and asset 40 becomes
    // hero_[remote][12_3][40].png. It lies in the override folder that main passed to init.
    Kiv_Plugin_String t = p_kiv_plugin_c_get_temp_file_absolute_path_talloc(handle, text("art/hero.png"), 12, 3, 40);
    char want[4096];
    snprintf(want, sizeof want, "%seditor_tmp/hero_[remote][12_3][40].png", workspace);
    CHECK(t.count == (int64_t)strlen(want) && memcmp(t.data, want, strlen(want)) == 0, "temp path %.*s",
          (int)t.count, t.data);
}

// One long session whose steps build on each other: the file get needs the revision that the
// history step saved, and the lock ask needs the lock given away just before. A step that is moved
// or removed changes what the later ones find.
static void run_all(const char *signals) {
    check_helpers();

    step = "ping";
    uint64_t first = ping();
    CHECK(first == 1, "first request id %llu", (unsigned long long)first);
    double until = now() + 30;
    while (notes.workspace_infos == 0) {
        CHECK(now() < until, "no workspace information after PING");
        p_kiv_plugin_c_update(handle);
        pause_briefly();
    }
    Kiv_Plugin_Workspace_Info info = p_kiv_plugin_c_workspace_info(handle);
    CHECK(info.project_id >= 1 && info.branch_id >= 1 && info.head_cl_id >= 1,
          "workspace information %u %u %u %u", info.project_id, info.branch_id, info.head_cl_id, info.current_cl_id);
    CHECK(info.branch_str.count > 2 && memchr(info.branch_str.data, ':', (size_t)info.branch_str.count),
          "branch text");
    // Kept because the head moves with the commits below. It is the mark that b.txt's new
    // changelist must exceed, and the older changelist the workspace is taken back to near the
    // end.
    const uint32_t first_head = info.head_cl_id;

    step = "file state";
    uint64_t id = p_kiv_plugin_c_request_file_state(handle, paths(3, "a.txt", "new.txt", "missing.txt"));
    // The PING took id 1, so exactly one id went to another message in between. A change in what
    // the library sends on its own around connecting shows up here.
    CHECK(id == 3, "ids share the counter with the messages: %llu", (unsigned long long)id);
    wait_response(id);
    CHECK(response.count == 3, "one file per path");
    CHECK(response.files[0].asset_id != 0 && response.files[0].status == KIV_PLUGIN_FILE_STATUS_NONE &&
              response.files[0].head_cl_id == first_head,
          "a.txt: asset %u status %d head %u", response.files[0].asset_id, response.files[0].status,
          response.files[0].head_cl_id);
    CHECK(response.files[1].asset_id == 0 && response.files[1].status == KIV_PLUGIN_FILE_STATUS_ADD,
          "new.txt: status %d", response.files[1].status);
    CHECK(response.files[2].asset_id == 0 && response.files[2].status == KIV_PLUGIN_FILE_STATUS_NONE, "missing.txt");

    step = "file lock";
    id = p_kiv_plugin_c_request_file_lock(handle, paths(1, "a.txt"));
    wait_response(id);
    CHECK((response.files[0].lock & KIV_PLUGIN_LOCK_LOCAL) && (response.files[0].lock & KIV_PLUGIN_LOCK_OWNER) &&
              response.files[0].lock_owner[0] != 0,
          "a.txt lock %d owner '%s'", response.files[0].lock, response.files[0].lock_owner);

    step = "another user asks for the lock";
    // The marker is written after the answer has shown the lock as owned. Written earlier, it
    // could make the other user ask before there was a lock to ask for.
    char marker[4096];
    snprintf(marker, sizeof marker, "%s/locked", signals);
    FILE *m = fopen(marker, "w");
    CHECK(m != NULL, "cannot write %s", marker);
    fclose(m);
    wait_changed("a.txt", others_wait);

    step = "file unlock";
    id = p_kiv_plugin_c_request_file_unlock(handle, paths(1, "a.txt"));
    wait_response(id);
    CHECK(!(response.files[0].lock & KIV_PLUGIN_LOCK_OWNER), "a.txt still ours: %d", response.files[0].lock);

    step = "workspace changelists";
    write_file("b.txt", "b v2\n");
    // The client has to notice the edit first; a changelist made before that could leave b.txt out
    // as unchanged.
    wait_changed("b.txt", is_modified);
    id = p_kiv_plugin_c_request_ws_cl_create(handle, text("editor work"), paths(2, "b.txt", "missing.txt"));
    wait_response(id);
    const int64_t ws_cl = response.ws_cl_id;
    // Two paths go in and one comes back, since missing.txt names no changed file. The changelist
    // that comes back is the default one.
    CHECK(ws_cl > 0 && response.is_default && response.count == 1 && strcmp(response.first_path, "b.txt") == 0,
          "created %lld default %d paths %lld", (long long)ws_cl, response.is_default, (long long)response.count);
    id = p_kiv_plugin_c_request_ws_cl_list(handle);
    wait_response(id);
    bool listed = false;
    for (int64_t i = 0; i < response.count && i < MAX_ITEMS; i++) listed |= response.ids[i] == ws_cl;
    CHECK(listed, "the new changelist is listed");
    id = p_kiv_plugin_c_request_ws_cl_edit(handle, ws_cl, text("editor work, edited"));
    wait_response(id);
    CHECK(!response.error, "edit");
    // No changelist has the number 9999 in this session, so the edit and the move below must
    // answer with an error and leave the real changelist as it is.
    id = p_kiv_plugin_c_request_ws_cl_edit(handle, 9999, text("nobody"));
    wait_response(id);
    CHECK(response.error, "edit of no changelist");
    id = p_kiv_plugin_c_request_ws_cl_move_files(handle, 9999, paths(1, "b.txt"));
    wait_response(id);
    CHECK(response.error, "move into no changelist");
    id = p_kiv_plugin_c_request_ws_cl_move_files(handle, ws_cl, paths(1, "b.txt"));
    wait_response(id);
    CHECK(!response.error, "move");
    // b.txt is still in the changelist, so the delete has to fail; the commit that follows needs
    // both.
    id = p_kiv_plugin_c_request_ws_cl_delete(handle, ws_cl);
    wait_response(id);
    CHECK(response.error, "a changelist holding files is not deleted");

    step = "changelist commit";
    id = p_kiv_plugin_c_request_ws_cl_commit(handle, text("commit from the editor"), ws_cl, false);
    wait_response(id);
    CHECK(!response.error, "the commit failed");
    id = p_kiv_plugin_c_request_file_state(handle, paths(1, "b.txt"));
    wait_response(id);
    CHECK(response.files[0].status == KIV_PLUGIN_FILE_STATUS_NONE && response.files[0].head_cl_id > first_head,
          "b.txt after the commit: status %d head %u", response.files[0].status, response.files[0].head_cl_id);

    step = "history";
    id = p_kiv_plugin_c_request_file_history(handle, paths(2, "b.txt", "missing.txt"));
    wait_response(id);
    // b.txt has the revision it was set up with and the one committed above, two in all. A path
    // the server does not know still gets its place in the answer, with no revisions, so index and
    // path stay matched.
    CHECK(response.count == 2 && response.revision_counts[0] == 2 && response.revision_counts[1] == 0,
          "histories %lld: %lld %lld", (long long)response.count, (long long)response.revision_counts[0],
          (long long)response.revision_counts[1]);
    CHECK(response.statuses[0] == KIV_PLUGIN_FILE_STATUS_ADD && response.statuses[1] == KIV_PLUGIN_FILE_STATUS_MOD,
          "statuses %d %d", response.statuses[0], response.statuses[1]);
    CHECK(response.first_user[0] != 0, "revision without user");
    // Saved before the next answer clears response. They name b.txt's first revision, which is why
    // the copy fetched later must hold "b v1" and not the committed "b v2".
    const uint32_t b_cl = response.first_cl_id, b_revision = response.first_cl_revision;

    step = "file commit";
    id = p_kiv_plugin_c_request_file_commit(handle, text("file commit from the editor"), paths(1, "new.txt"), false);
    wait_response(id);
    CHECK(!response.error, "the file commit failed");
    id = p_kiv_plugin_c_request_file_state(handle, paths(1, "new.txt"));
    wait_response(id);
    CHECK(response.files[0].status == KIV_PLUGIN_FILE_STATUS_NONE && response.files[0].asset_id != 0,
          "new.txt not committed: %d", response.files[0].status);

    step = "revert";
    write_file("b.txt", "b v3, thrown away\n");
    // Without this wait the revert could run before the client has seen the edit, and the check of
    // the file's bytes would prove nothing.
    wait_changed("b.txt", is_modified);
    id = p_kiv_plugin_c_request_file_revert(handle, paths(1, "b.txt"));
    wait_response(id);
    CHECK(response.files[0].status == KIV_PLUGIN_FILE_STATUS_NONE, "b.txt not reverted: %d", response.files[0].status);
    char b_path[4096];
    snprintf(b_path, sizeof b_path, "%sb.txt", workspace);
    CHECK(file_holds(b_path, "b v2\n"), "b.txt does not hold its committed bytes");

    step = "resolve";
    id = p_kiv_plugin_c_request_file_resolve(handle, paths(1, "a.txt"));
    wait_response(id);
    CHECK(response.error, "a.txt has no conflict, and resolving it answered no error");

    step = "file get";
    id = p_kiv_plugin_c_request_file_state(handle, paths(1, "b.txt"));
    wait_response(id);
    Kiv_PLugin_File_Get get = {b_cl, b_revision, response.files[0].asset_id};
    Kiv_PLugin_File_Get_Array gets = {1, &get};
    id = p_kiv_plugin_c_request_file_get(handle, gets);
    wait_response(id);
    Kiv_Plugin_String copy = p_kiv_plugin_c_get_temp_file_absolute_path_talloc(handle, text("b.txt"), b_cl, b_revision,
                                                                              get.asset_id);
    char copy_path[4096];
    snprintf(copy_path, sizeof copy_path, "%.*s", (int)copy.count, copy.data);
    until = now() + 30;
    while (!file_holds(copy_path, "b v1\n")) {
        CHECK(now() < until, "no copy at %s", copy_path);
        p_kiv_plugin_c_update(handle);
        pause_briefly();
    }

    step = "lock give";
    // Only a lock held here can be given away, so b.txt is locked first. The state asked for
    // afterwards must show the new owner and no longer the owner flag.
    id = p_kiv_plugin_c_request_file_lock(handle, paths(1, "b.txt"));
    wait_response(id);
    CHECK(response.files[0].lock & KIV_PLUGIN_LOCK_OWNER, "b.txt not locked");
    id = p_kiv_plugin_c_request_lock_give(handle, text("b.txt"), text("bob@example.com"), true);
    wait_response(id);
    CHECK(!response.error, "the lock was not given");
    id = p_kiv_plugin_c_request_file_state(handle, paths(1, "b.txt"));
    wait_response(id);
    CHECK(!(response.files[0].lock & KIV_PLUGIN_LOCK_OWNER) && strncmp(response.files[0].lock_owner, "bob", 3) == 0,
          "b.txt lock %d owner '%s'", response.files[0].lock, response.files[0].lock_owner);

    step = "lock ask";
    // This succeeds because b.txt's lock now belongs to the other user. For a file that nobody has
    // locked the same request answers with an error, as run_answers shows.
    id = p_kiv_plugin_c_request_lock_ownership(handle, text("b.txt"));
    wait_response(id);
    CHECK(!response.error && response.type == KIV_PLUGIN_REQUEST_LOCK_ASK, "lock ask");

    step = "get changelist";
    id = p_kiv_plugin_c_request_get_cl(handle, first_head);
    wait_response(id);
    CHECK(!response.error, "the workspace is not at changelist %u", first_head);
    // The workspace information must already be the new one when the answer to the get is seen;
    // there is no wait between the two.
    CHECK(p_kiv_plugin_c_workspace_info(handle).current_cl_id == first_head, "no workspace information of the get");
    // Changelist 0 stands for the head, so this brings the workspace forward again after the step
    // back to first_head.
    id = p_kiv_plugin_c_request_get_cl(handle, 0);
    wait_response(id);
    CHECK(!response.error, "the workspace is not at the head");

    step = "dismiss";
    p_kiv_plugin_c_notification_dismiss(handle, 12345);
    // Nothing is waited for after the dismiss itself, so the PING is what shows that the link
    // still works after an id that may name no notification.
    ping();
}

static void run_commit(void) {
    step = "ping";
    ping();
    step = "new file";
    write_file("host.txt", "written by the editor\n");
    double until = now() + 30;
    // Asks for the state again and again instead of waiting for a notification: a request made
    // right after the write may be answered before the client has noticed the file. A commit
    // before ADD shows would name a file without a change.
    for (;;) {
        uint64_t id = p_kiv_plugin_c_request_file_state(handle, paths(1, "host.txt"));
        wait_response(id);
        if (response.files[0].status == KIV_PLUGIN_FILE_STATUS_ADD) break;
        CHECK(now() < until, "the client does not see host.txt: status %d", response.files[0].status);
        pause_briefly();
    }
    step = "file commit";
    uint64_t id = p_kiv_plugin_c_request_file_commit(handle, text("commit from the editor"), paths(1, "host.txt"), false);
    wait_response(id);
    CHECK(!response.error, "the commit failed");
    id = p_kiv_plugin_c_request_file_state(handle, paths(1, "host.txt"));
    wait_response(id);
    CHECK(response.files[0].status == KIV_PLUGIN_FILE_STATUS_NONE && response.files[0].asset_id != 0,
          "host.txt not committed: %d", response.files[0].status);
    // The number comes from the file's state after the commit, as the commit's answer is read for
    // its error flag alone.
    printf("COMMITTED %u\n", response.files[0].head_cl_id);
}

/* The workspace's changelists, as "<id>:<first path>" joined by spaces. */
static void changelists(char *out, size_t size) {
    // Two such texts are compared to show that a failed commit changed nothing, for example
    // "1:a.txt 2:b.txt". No update runs inside the loop, so response cannot change while it is
    // read.
    uint64_t id = ASK(KIV_PLUGIN_REQUEST_WS_CL_LIST, p_kiv_plugin_c_request_ws_cl_list(handle));
    wait_response(id);
    out[0] = 0;
    for (int64_t i = 0; i < response.count && i < MAX_ITEMS; i++) {
        size_t used = strlen(out);
        // used is at most size - 1, so the remaining size is at least 1 and a long list is cut
        // short instead of written past the buffer.
        snprintf(out + used, size - used, "%s%lld:%s", i ? " " : "", (long long)response.ids[i],
                 response.cl_first_paths[i]);
    }
}

/* a.txt is edited here and locked by another user, b.txt is unchanged and
 * unlocked, <signal folder>/outside/x lies beside the workspace and lnk/ in
 * it leads there: every request whose work cannot be done answers so, and a
 * commit that does not go through leaves the changelists as they were. */
static void run_answers(void) {
    step = "answers";
    wait_workspace_info();
    double until = now() + 60;
    // Waits until both the edit and the other user's lock are known to the client. Before that a
    // commit of a.txt might be refused for another reason, or go through.
    for (;;) {
        uint64_t id = ASK(KIV_PLUGIN_REQUEST_FILE_STATE, p_kiv_plugin_c_request_file_state(handle, paths(1, "a.txt")));
        wait_response(id);
        if (response.files[0].status == KIV_PLUGIN_FILE_STATUS_MOD && (response.files[0].lock & KIV_PLUGIN_LOCK_REMOTE))
            break;
        CHECK(now() < until, "a.txt: status %d lock %d", response.files[0].status, response.files[0].lock);
        pause_briefly();
    }
    char before[2048], after[2048];
    // The reference for every comparison below, taken once the state has settled. Each refused
    // commit is held against this same text, so a changelist left behind by any of them shows.
    changelists(before, sizeof before);

    step = "a commit the server refuses";
    uint64_t id = ASK(KIV_PLUGIN_REQUEST_FILE_COMMIT,
                      p_kiv_plugin_c_request_file_commit(handle, text("refused"), paths(1, "a.txt"), false));
    wait_response(id);
    CHECK(response.error, "a commit of a file another user has locked answered no error");
    changelists(after, sizeof after);
    CHECK(strcmp(before, after) == 0, "changelists before [%s], after [%s]", before, after);
    id = ASK(KIV_PLUGIN_REQUEST_FILE_STATE, p_kiv_plugin_c_request_file_state(handle, paths(1, "a.txt")));
    wait_response(id);
    CHECK(response.files[0].status == KIV_PLUGIN_FILE_STATUS_MOD, "a.txt after the refused commit: %d",
          response.files[0].status);

    step = "commits of paths that name no changed file";
    char absolute[4096];
    snprintf(absolute, sizeof absolute, "%sa.txt", workspace);
    // The absolute path names a.txt, which is changed, and is refused all the same, since paths
    // have to be relative to the workspace. b.txt is a proper path whose file has no change to
    // commit.
    const char *nothing[] = {"missing.txt", "../outside/x", absolute, "lnk/x", "b.txt"};
    for (size_t i = 0; i < sizeof nothing / sizeof nothing[0]; i++) {
        id = ASK(KIV_PLUGIN_REQUEST_FILE_COMMIT,
                 p_kiv_plugin_c_request_file_commit(handle, text("nothing"), paths(1, nothing[i]), false));
        wait_response(id);
        CHECK(response.error, "a commit of %s answered no error", nothing[i]);
        changelists(after, sizeof after);
        CHECK(strcmp(before, after) == 0, "%s: changelists before [%s], after [%s]", nothing[i], before, after);
    }

    step = "lock answers";
    // One row per request with the error flag it must answer with. user is read for LOCK_GIVE
    // alone. The rows for b.txt rely on nobody having locked it, so a row that takes its lock
    // would change what they should answer.
    struct {
        Kiv_Plugin_Request_Type type;
        const char *path, *user;
        bool error;
    } locks[] = {
        {KIV_PLUGIN_REQUEST_LOCK_ASK, "a.txt", "", false},       /* another user holds it: asked */
        {KIV_PLUGIN_REQUEST_LOCK_ASK, "b.txt", "", true},        /* nobody holds it */
        {KIV_PLUGIN_REQUEST_LOCK_ASK, "missing.txt", "", true},  /* no such file */
        {KIV_PLUGIN_REQUEST_LOCK_GIVE, "b.txt", "bob", true},    /* not locked: the server refuses */
        {KIV_PLUGIN_REQUEST_LOCK_GIVE, "a.txt", "nobody", true}, /* no such user */
        {KIV_PLUGIN_REQUEST_LOCK_GIVE, "missing.txt", "bob", true},
        {KIV_PLUGIN_REQUEST_FILE_RESOLVE, "b.txt", "", true}, /* no conflict */
        {KIV_PLUGIN_REQUEST_FILE_RESOLVE, "missing.txt", "", true},
    };
    for (size_t i = 0; i < sizeof locks / sizeof locks[0]; i++) {
        if (locks[i].type == KIV_PLUGIN_REQUEST_LOCK_ASK)
            id = ASK(locks[i].type, p_kiv_plugin_c_request_lock_ownership(handle, text(locks[i].path)));
        else if (locks[i].type == KIV_PLUGIN_REQUEST_LOCK_GIVE)
            id = ASK(locks[i].type,
                     p_kiv_plugin_c_request_lock_give(handle, text(locks[i].path), text(locks[i].user), true));
        else
            id = ASK(locks[i].type, p_kiv_plugin_c_request_file_resolve(handle, paths(1, locks[i].path)));
        wait_response(id);
        CHECK(response.error == locks[i].error, "request %d of %s answered error %d", locks[i].type, locks[i].path,
              response.error);
    }
}

static bool path_exists(const char *path) {
    // stat follows links, so a link counts as existing only if its target does. Any other failure
    // of stat reads as not existing too.
    struct stat st;
    return stat(path, &st) == 0;
}

/* A new session on the workspace with that temporary-folder override,
 * once it has the workspace information; what the last one saw is gone. */
static void reopen_with_override(const char *folder) {
    // The old session is closed before the records are cleared, so whatever it still reports while
    // closing is wiped as well.
    p_kiv_plugin_c_deinit(handle);
    memset(&notes, 0, sizeof notes);
    memset(&response, 0, sizeof response);
    // Ids begin anew with the session. An old type under a reused id could let a foreign answer
    // pass, and an old response with the same id would end wait_response before the real answer
    // came.
    memset(asked, 0, sizeof asked);
    responses_seen = 0;
    handle = p_kiv_plugin_c_init(workspace, folder, host_alloc, host_free, host_realloc, host_log, on_response,
                                 on_notification);
    CHECK(handle != NULL, "no handle");
    wait_workspace_info();
}

/* Waits for <signal folder>/<name>. */
static void wait_signal(const char *signals, const char *name) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", signals, name);
    double until = now() + 120;
    while (!path_exists(path)) {
        CHECK(now() < until, "no %s", path);
        p_kiv_plugin_c_update(handle);
        CHECK(!foreign[0], "%s", foreign);
        pause_briefly();
    }
}

/* A request the program has read when it goes is answered with an error by
 * the library, the link says it is not connected, and it connects again to
 * the next program, which answers. */
static void run_pending(const char *signals) {
    step = "a request pending when the program goes";
    wait_workspace_info();
    uint64_t id = ASK(KIV_PLUGIN_REQUEST_FILE_LOCK, p_kiv_plugin_c_request_file_lock(handle, paths(1, "a.txt")));
    printf("ASKED %llu\n", (unsigned long long)id);
    // Standard output is buffered in blocks when it goes to a pipe, so without the flush the test
    // would not see the line it waits for before it ends the program.
    fflush(stdout);
    double until = now() + 120;
    // Any answer ends this loop, and the check after it demands the right id, type and error flag.
    // The limit is 120 seconds, as the test first has to read ASKED and end the program.
    while (responses_seen == 0) {
        CHECK(now() < until, "no answer after the program went (connected: %d)", p_kiv_plugin_c_is_connected(handle));
        p_kiv_plugin_c_update(handle);
        CHECK(!foreign[0], "%s", foreign);
        pause_briefly();
    }
    CHECK(response.request_id == id && response.type == KIV_PLUGIN_REQUEST_FILE_LOCK && response.error,
          "the answer: id %llu type %d error %d", (unsigned long long)response.request_id, response.type,
          response.error);
    CHECK(!p_kiv_plugin_c_is_connected(handle), "still connected to a program that has gone");
    printf("TOLD\n");
    fflush(stdout);
    step = "the next program";
    // The first program's information has already been counted. Without the reset the wait below
    // would return at once and prove nothing about the next program.
    notes.workspace_infos = 0;
    wait_signal(signals, "restarted");
    wait_workspace_info();
    CHECK(p_kiv_plugin_c_is_connected(handle), "not connected to the next program");
    ping();
}

/* Paths and a temporary folder longer than a path may be are refused at
 * once; one of the longest a path may be is answered; no folder is made for
 * a refused temporary folder, not even one whose copies would not fit. */
static char *letters(size_t n, const char *head, char tail) {
    // Returns head, n filler bytes and tail, which the caller frees. With a slash as tail every
    // second filler byte is a slash too: head "/w/" and n = 3 give "/w/a/a/". n must be odd there,
    // or the path would end in two slashes. A tail of 0 gives a plain run of n letters.
    size_t h = strlen(head);
    char *s = malloc(h + n + 2);
    memcpy(s, head, h);
    for (size_t i = 0; i < n; i++) s[h + i] = (i % 2 == 1 && tail == '/') ? '/' : 'a';
    s[h + n] = tail;
    s[h + n + 1] = 0;
    return s;
}

static void run_over_long(void) {
    step = "over-long paths";
    wait_workspace_info();
    struct {
        size_t bytes;
        // The bound lies between the first two rows: 4095 bytes is still a path and 4096 is not. 1
        // << 20 is far past it and also makes a large request.
        bool error;
    } sizes[] = {{4095, false}, {4096, true}, {1 << 20, true}};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
        char *path = letters(sizes[i].bytes, "", 0);
        uint64_t id = ASK(KIV_PLUGIN_REQUEST_FILE_STATE, p_kiv_plugin_c_request_file_state(handle, paths(1, path)));
        wait_response(id);
        CHECK(response.error == sizes[i].error, "a path of %zu bytes answered error %d", sizes[i].bytes,
              response.error);
        if (!sizes[i].error)
            CHECK(response.count == 1 && response.files[0].status == KIV_PLUGIN_FILE_STATUS_NONE, "the state of it");
        // This fails for all three sizes: the 4095-byte path is short enough but names no file
        // whose lock could be asked for.
        id = ASK(KIV_PLUGIN_REQUEST_LOCK_ASK, p_kiv_plugin_c_request_lock_ownership(handle, text(path)));
        wait_response(id);
        CHECK(response.error, "a lock ask of a path of %zu bytes answered no error", sizes[i].bytes);
        free(path);
    }

    step = "over-long temporary folders";
    uint64_t id = ASK(KIV_PLUGIN_REQUEST_FILE_HISTORY, p_kiv_plugin_c_request_file_history(handle, paths(1, "b.txt")));
    wait_response(id);
    CHECK(response.count == 1 && response.revision_counts[0] >= 1, "no history of b.txt");
    const uint32_t cl = response.first_cl_id, revision = response.first_cl_revision;
    id = ASK(KIV_PLUGIN_REQUEST_FILE_STATE, p_kiv_plugin_c_request_file_state(handle, paths(1, "b.txt")));
    wait_response(id);
    Kiv_PLugin_File_Get get = {cl, revision, response.files[0].asset_id};
    CHECK(get.asset_id != 0, "b.txt has no asset");
    /* Past the bound, and one inside it whose copy's path would pass it. */
    size_t inside = 4095 - strlen(workspace) - 10;
    // Each length is even, so letters gets an odd count. With a 20-byte workspace path, inside is
    // 4065 and the last length 4064, which makes a folder of 4084 bytes. That is within 4095, but
    // even the shortest copy name, b_[remote][1_1][1].txt with 22 bytes, takes the path to 4106.
    size_t lengths[] = {5000, 100000, inside - inside % 2};
    char made[4096];
    // The first folder that making any of these paths would create, so its absence shows that none
    // of the path was made.
    snprintf(made, sizeof made, "%sa", workspace);
    for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; i++) {
        char *folder = letters(lengths[i] - 1, workspace, '/');
        reopen_with_override(folder);
        id = ASK(KIV_PLUGIN_REQUEST_FILE_GET,
                 p_kiv_plugin_c_request_file_get(handle, (Kiv_PLugin_File_Get_Array){1, &get}));
        wait_response(id);
        CHECK(response.error && response.count == 0, "a folder of %zu bytes: error %d, %lld results", strlen(folder),
              response.error, (long long)response.count);
        CHECK(!path_exists(made), "a folder was made for a refused one of %zu bytes", strlen(folder));
        free(folder);
    }
    // The refusals must leave the last session usable.
    ping();
}

static void run_info(void) {
    step = "workspace information on connecting";
    // No request is made before this wait, so the information has to come from connecting alone.
    wait_workspace_info();
    Kiv_Plugin_Workspace_Info info = p_kiv_plugin_c_workspace_info(handle);
    CHECK(info.project_id >= 1 && info.branch_id >= 1 && info.head_cl_id >= 1, "workspace information %u %u %u",
          info.project_id, info.branch_id, info.head_cl_id);
    // main passed no override in this mode, so the path must lie in .kiv/ under the project and
    // branch numbers. The helper takes those from the workspace information, which is why the wait
    // comes first.
    Kiv_Plugin_String t = p_kiv_plugin_c_get_temp_file_absolute_path_talloc(handle, text("art/hero.png"), 12, 3, 40);
    char want[4096];
    snprintf(want, sizeof want, "%s.kiv/%u/%u/temp/hero_[remote][12_3][40].png", workspace, info.project_id,
             info.branch_id);
    CHECK(t.count == (int64_t)strlen(want) && memcmp(t.data, want, strlen(want)) == 0, "temp path %.*s",
          (int)t.count, t.data);
}

static void run_lock_quit(const char *signals) {
    step = "lock, then quit without the answer";
    wait_workspace_info();
    uint64_t id = ASK(KIV_PLUGIN_REQUEST_FILE_LOCK, p_kiv_plugin_c_request_file_lock(handle, paths(1, "a.txt")));
    printf("ASKED %llu\n", (unsigned long long)id);
    fflush(stdout);
    char quit[4096];
    snprintf(quit, sizeof quit, "%s/quit", signals);
    double until = now() + 60;
    // Goes on updating so that an answer would be noticed if one came; the check below then shows
    // that the lock was still open when the session closed.
    while (!path_exists(quit)) {
        CHECK(now() < until, "no %s", quit);
        p_kiv_plugin_c_update(handle);
        CHECK(!foreign[0], "%s", foreign);
        pause_briefly();
    }
    CHECK(responses_seen == 0, "the lock was answered before the editor quit");
}

static void run_unfinished(void) {
    step = "a large request left unfinished";
    wait_workspace_info();
    /* About 4 MiB: some 65 chunks, one a tick on the client's side. */
    enum { PATHS = 200000 };
    // Every element refers to the same string, so the list is cheap to build here although it is
    // large once sent.
    Kiv_Plugin_String_Array list = p_kiv_plugin_c_array_string_talloc(handle, PATHS);
    Kiv_Plugin_String one = text("Content/Textures/T_Rock.png");
    for (int i = 0; i < PATHS; i++) p_kiv_plugin_c_array_string_set(list, i, one);
    uint64_t large = ASK(KIV_PLUGIN_REQUEST_FILE_STATE, p_kiv_plugin_c_request_file_state(handle, list));
    p_kiv_plugin_c_update(handle); /* its first chunk goes ahead of the PING */
    // Its answer has to arrive while the rest of the large request is still on its way. Closing
    // the session in main then cuts that request off.
    ping();
    CHECK(response.request_id != large, "the large request was answered");
}

static void run_get(const char *signals) {
    step = "file get";
    wait_workspace_info();
    uint64_t id = ASK(KIV_PLUGIN_REQUEST_FILE_HISTORY, p_kiv_plugin_c_request_file_history(handle, paths(1, "b.txt")));
    wait_response(id);
    CHECK(response.count == 1 && response.revision_counts[0] >= 1, "no history of b.txt");
    const uint32_t cl = response.first_cl_id, revision = response.first_cl_revision;
    id = ASK(KIV_PLUGIN_REQUEST_FILE_STATE, p_kiv_plugin_c_request_file_state(handle, paths(1, "b.txt")));
    wait_response(id);
    const uint32_t asset = response.files[0].asset_id;
    CHECK(asset != 0, "b.txt has no asset");
    // The same revision with its real asset, with an asset number that does not exist, and the
    // real asset at changelist 0. The expected results are 1, 0 and 0: a file that cannot be
    // fetched is marked in its own place and does not make the whole answer an error.
    Kiv_PLugin_File_Get gets[3] = {{cl, revision, asset}, {cl, revision, 999999}, {0, 0, asset}};
    Kiv_PLugin_File_Get_Array list = {3, gets};
    id = ASK(KIV_PLUGIN_REQUEST_FILE_GET, p_kiv_plugin_c_request_file_get(handle, list));
    wait_response(id);
    CHECK(!response.error && response.count == 3, "file get: error %d, %lld results", response.error,
          (long long)response.count);
    CHECK(response.statuses[0] && !response.statuses[1] && !response.statuses[2], "results %d %d %d",
          response.statuses[0], response.statuses[1], response.statuses[2]);
    Kiv_Plugin_String copy = p_kiv_plugin_c_get_temp_file_absolute_path_talloc(handle, text("b.txt"), cl, revision, asset);
    char copy_path[4096];
    snprintf(copy_path, sizeof copy_path, "%.*s", (int)copy.count, copy.data);
    // The copy must be there as soon as the answer is, so this looks once and does not poll.
    CHECK(file_holds(copy_path, "b v1\n"), "no copy at %s", copy_path);

    step = "file get into a refused folder";
    char outside[4096];
    snprintf(outside, sizeof outside, "%s/outside/", signals);
    reopen_with_override(outside);
    // Asks for the first entry alone, the one that just succeeded in the other folder, so that an
    // error can come only from where the copy should go.
    id = ASK(KIV_PLUGIN_REQUEST_FILE_GET, p_kiv_plugin_c_request_file_get(handle, (Kiv_PLugin_File_Get_Array){1, gets}));
    wait_response(id);
    CHECK(response.error && response.count == 0, "a refused folder: error %d, %lld results", response.error,
          (long long)response.count);
    copy = p_kiv_plugin_c_get_temp_file_absolute_path_talloc(handle, text("b.txt"), cl, revision, asset);
    snprintf(copy_path, sizeof copy_path, "%.*s", (int)copy.count, copy.data);
    CHECK(!path_exists(copy_path), "a copy in the refused folder: %s", copy_path);
    Kiv_Plugin_Workspace_Info info = p_kiv_plugin_c_workspace_info(handle);
    char own[4096];
    // The place a copy would take without an override, as run_info checks it. Its absence shows
    // that the client did not quietly fall back to its own folder.
    snprintf(own, sizeof own, "%s.kiv/%u/%u/temp/b_[remote][%u_%u][%u].txt", workspace, info.project_id,
             info.branch_id, cl, revision, asset);
    CHECK(!path_exists(own), "a copy written elsewhere: %s", own);

    /* A folder inside the workspace by its name, outside by the link on its way. */
    step = "file get through a link that leads outside";
    char elsewhere[4096], link[4096], linked[4096], made[4096];
    snprintf(elsewhere, sizeof elsewhere, "%s/elsewhere", signals);
    snprintf(link, sizeof link, "%slinked", workspace);
    snprintf(linked, sizeof linked, "%slinked/sub/", workspace);
    // Where linked/sub/ really leads: the link's target is elsewhere, so a client that judged the
    // path by its name would create this folder.
    snprintf(made, sizeof made, "%s/elsewhere/sub", signals);
    CHECK(mkdir(elsewhere, 0755) == 0 && symlink(elsewhere, link) == 0, "no link %s to %s", link, elsewhere);
    reopen_with_override(linked);
    id = ASK(KIV_PLUGIN_REQUEST_FILE_GET, p_kiv_plugin_c_request_file_get(handle, (Kiv_PLugin_File_Get_Array){1, gets}));
    wait_response(id);
    CHECK(response.error && response.count == 0, "a linked folder: error %d, %lld results", response.error,
          (long long)response.count);
    CHECK(!path_exists(made), "a folder made outside: %s", made);
    CHECK(!path_exists(own), "a copy written elsewhere: %s", own);
    // Removes just the link from the workspace; the folder it pointed to stays in the signal
    // folder.
    unlink(link);
}

// Exits with 0 when all checks passed, 1 from a failed check and 2 for wrong arguments, so a
// caller can tell a bad call from a failed run.
int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s <library> <workspace path> <signal folder> MODE\n", argv[0]);
        return 2;
    }
    // RTLD_NOW makes a library with an unresolved function fail here and not at some later call.
    // RTLD_LOCAL keeps its symbols out of the global scope, so they are reached through dlsym on
    // this handle.
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    CHECK(library != NULL, "dlopen: %s", dlerror());
    EXPORTS(FIND)
    CHECK(exports_found == 32, "found %d of the 32 exports", exports_found);
    workspace = argv[2];
    const char *mode = argv[4];

    char override_folder[4096];
    snprintf(override_folder, sizeof override_folder, "%seditor_tmp/", workspace);
    handle = p_kiv_plugin_c_init(workspace, strcmp(mode, "info") == 0 ? NULL : override_folder, host_alloc, host_free,
                                 host_realloc, host_log, on_response, on_notification);
    CHECK(handle != NULL, "no handle");
    printf("STARTED\n");
    fflush(stdout);

    // These two modes make requests without ASK, so their answers would all look foreign. It is
    // set before the first update made here.
    strict = strcmp(mode, "all") != 0 && strcmp(mode, "commit") != 0;
    if (strcmp(mode, "all") == 0) {
        run_all(argv[3]);
    } else if (strcmp(mode, "commit") == 0) {
        run_commit();
    } else if (strcmp(mode, "info") == 0) {
        run_info();
    } else if (strcmp(mode, "lock-quit") == 0) {
        run_lock_quit(argv[3]);
    } else if (strcmp(mode, "unfinished") == 0) {
        run_unfinished();
    } else if (strcmp(mode, "get") == 0) {
        run_get(argv[3]);
    } else if (strcmp(mode, "answers") == 0) {
        run_answers();
    } else if (strcmp(mode, "pending") == 0) {
        run_pending(argv[3]);
    } else if (strcmp(mode, "over-long") == 0) {
        run_over_long();
    } else {
        // Any mode name not matched above ends up here, a misspelt one included, and does a single
        // PING.
        step = "ping";
        ping();
        if (strcmp(mode, "ping-wait") == 0) {
            printf("READY\n");
            fflush(stdout);
            // Has no exit: the process runs until it is killed, so deinit is not reached and the
            // client sees an editor that vanished without closing its link.
            for (;;) {
                p_kiv_plugin_c_update(handle);
                pause_briefly();
            }
        }
    }
    p_kiv_plugin_c_deinit(handle);
    // Counted after deinit, because until then the library may still hold blocks for strings,
    // lists and its own state. A positive count is memory it kept, a negative one a block freed
    // twice or not taken from the host.
    CHECK(live_blocks == 0, "%lld blocks of the host's memory not given back", (long long)live_blocks);
    printf("ALL OK\n");
    return 0;
}
