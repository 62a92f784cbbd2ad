/*
 * Lays out in memory the requests, responses and notifications that pass over the editor link.
 * Each record has a type byte that selects the union member in use, so the type is read before the
 * content. Strings and lists are pairs of count and pointer whose bytes lie elsewhere, so a record
 * is usable only while that memory lives. Kiv_Plugin_Data holds one serialized block and says
 * which kind of record it starts with. A new string or list also needs its step in the walkers of
 * Kiv_Plugin_Serialize.cpp, or its bytes are not sent.
 */
#pragma once
// The flat records of the editor link. A message is one block: its fixed
// record exactly as it lies in memory (little-endian, natural alignment,
// padding written as zero), then a tail with the bytes of its strings and the
// elements of its lists. A reader points the record's strings and lists into
// the tail, and then the block is the record: the editor's host reads these
// same layouts through the C header beside the exports, so every offset here
// is fixed and checked below.
//
// Sections: strings, arrays and enumerations - member records - requests - responses - notifications - layouts
// (x86-64).
#include <cstddef>
#include <cstring>

#include "Base/Types.h"
#include "Dv_Serialization/Dv_Describe.h"
#include "Platform/Platform_Time.h"

// ---- Strings, arrays and enumerations -------------------------------------------

// Counted, not zero-terminated; UTF-8.
struct Kiv_Plugin_String {
    // Holds no ownership: data points into the sender's text or, after a read, into the tail of
    // the block. Text must be bounded by count, since no zero byte follows it.
    s64 count;
    const char *data;
};
// Takes 16 bytes whatever T is, so the records keep their layout for each element type. After a
// read, data points either into the block or to an array the reader allocated, depending on how
// the list is walked.
template <class T> struct Kiv_Plugin_Array {
    s64 count;
    T *data;
};
inline std::string_view kiv_plugin_view(Kiv_Plugin_String s) {
    // A negative count or a null pointer gives an empty view, so an all-zero record can be viewed
    // as it is.
    return s.count > 0 && s.data ? std::string_view(s.data, (size_t)s.count) : std::string_view();
}
// Keeps the pointer and copies nothing, so the text must outlive the record until it has been
// serialized.
inline Kiv_Plugin_String kiv_plugin_string(std::string_view s) { return {(s64)s.size(), s.data()}; }

// clang-format off
DV_ENUM(Kiv_Plugin_Request_Type, u8, (PING, 1), (WS_CL_LIST, 10), (WS_CL_CREATE, 11), (WS_CL_DELETE, 12),
        (WS_CL_EDIT, 13), (WS_CL_MOVE_FILES, 14), (WS_CL_COMMIT, 15), (FILE_STATE, 20), (FILE_LOCK, 21),
        (FILE_UNLOCK, 22), (FILE_REVERT, 23), (FILE_RESOLVE, 24), (FILE_COMMIT, 25), (FILE_HISTORY, 26),
        (FILE_GET, 27), (LOCK_GIVE, 40), (LOCK_ASK, 41), (CL_GET, 60))
// clang-format on
// clang-format off
DV_ENUM(Kiv_Plugin_Notification_Type, u8, (WORKSPACE_INFO, 1), (FILES_CHANGED, 10), (LOCK_REQUEST, 20),
        (LOCK_RESPONSE, 21), (DISMISS, 100))
// clang-format on
DV_ENUM(Kiv_Plugin_File_Status, u8, (NONE, 0), (ADD, 1), (MOD, 2), (DEL, 3), (IGNORED, 4))
// clang-format off
DV_ENUM(Kiv_Plugin_File_Conflict_State, u8, (NONE, 0), (NEEDS_RESOLVING, 1), (RESOLVED_OURS, 2),
        (RESOLVED_THEIRS, 3), (RESOLVED_MANUAL, 4))
// clang-format on
DV_ENUM(Kiv_Plugin_Data_Type, u8, (REQUEST, 0), (RESPONSE, 1), (NOTIFICATION, 2))
// Kiv_Plugin_File.lock: the workspace file's lock flags as they are.
namespace Kiv_Plugin_File_Lock {
// These are bits that can be combined: LOCK_LOCAL with LOCK_OWNER is 1 + 4 = 5. Test them with a
// mask, not by equality.
constexpr u8 NONE = 0, LOCK_LOCAL = 1, LOCK_REMOTE = 2, LOCK_OWNER = 4;
}

// ---- Member records -------------------------------------------------------------

struct Kiv_Plugin_Workspace_Info {
    u32 project_id;
    u32 branch_id;
    u32 head_cl_id;
    u32 current_cl_id;
    Kiv_Plugin_Array<u32> committed_cl_ids;
    Kiv_Plugin_String branch_str;
};
struct Kiv_Plugin_File_Conflict {
    Kiv_Plugin_File_Conflict_State state;
    // Spelled-out padding: the state takes one byte and a u32 must start at a multiple of 4, so
    // base_cl_id lands at 4.
    u8 zero[3];
    u32 base_cl_id;
    u32 base_cl_revision;
    u32 remote_cl_id;
    u32 remote_cl_revision;
};
struct Kiv_Plugin_File {
    u32 asset_id;
    u32 head_cl_id;
    Kiv_Plugin_String lock_owner;
    Kiv_Plugin_File_Status status;
    u8 lock;
    // Status at 24 and lock at 25 leave two bytes before conflict, which needs alignment 4 and so
    // starts at 28.
    u8 zero[2];
    Kiv_Plugin_File_Conflict conflict;
};
struct Kiv_Plugin_File_Changed {
    Kiv_Plugin_String relative_path;
    Kiv_Plugin_File file;
};
struct Kiv_Plugin_Ws_Cl {
    s64 ws_cl_id;
    u32 cl_id;
    u8 zero[4];
    Kiv_Plugin_String comment;
    // The string descriptors are not sent, only each path's count and bytes, so a reader has to
    // build this array in memory of its own.
    Kiv_Plugin_Array<Kiv_Plugin_String> relative_paths;
    bool is_default;
    u8 zero2[7];
};
struct Kiv_Plugin_File_Revision {
    u32 cl_id;
    u32 cl_revision;
    s64 size;
    Dideri_Time time;
    Kiv_Plugin_String user;
    Kiv_Plugin_String cl_comment;
    Kiv_Plugin_String branch;
    Kiv_Plugin_File_Status status;
    // Fills the record from 81 up to 88, a multiple of 8, so that revisions lying one after
    // another keep their s64 fields aligned.
    u8 zero[7];
};
// Wraps one list so that a response can carry a list of lists. The wrapper is not sent: the tail
// holds the count of revisions and then the revisions.
struct Kiv_Plugin_File_History {
    Kiv_Plugin_Array<Kiv_Plugin_File_Revision> revisions;
};
// Three u32 and no pointers, hence 12 bytes with no padding, and an element is complete once its
// bytes are copied.
struct Kiv_PLugin_File_Get {
    u32 cl_id;
    u32 cl_revision;
    u32 asset_id;
};

// ---- Requests ----------------------------------------------------------------------

struct Kiv_Plugin_Request_Comment_Paths {
    Kiv_Plugin_String comment;
    Kiv_Plugin_Array<Kiv_Plugin_String> relative_paths;
};
struct Kiv_Plugin_Request_Ws_Cl_Id {
    s64 ws_cl_id;
};
struct Kiv_Plugin_Request_Ws_Cl_Edit {
    s64 ws_cl_id;
    Kiv_Plugin_String comment;
};
struct Kiv_Plugin_Request_Ws_Cl_Move_Files {
    s64 ws_cl_id;
    Kiv_Plugin_Array<Kiv_Plugin_String> relative_paths;
};
struct Kiv_Plugin_Request_Ws_Cl_Commit {
    Kiv_Plugin_String comment;
    s64 ws_cl_id;
    // Arrives as a byte from the other side; the reader turns any nonzero value into 1 before the
    // field is used as a bool.
    bool keep_locks;
    u8 zero[7];
};
struct Kiv_Plugin_Request_Paths {
    Kiv_Plugin_Array<Kiv_Plugin_String> relative_paths;
};
struct Kiv_Plugin_Request_File_Commit {
    Kiv_Plugin_String comment;
    Kiv_Plugin_Array<Kiv_Plugin_String> relative_paths;
    bool keep_locks;
    u8 zero[7];
};
struct Kiv_Plugin_Request_File_Get {
    Kiv_Plugin_Array<Kiv_PLugin_File_Get> files;
    Kiv_Plugin_String temp_path_override;
};
struct Kiv_Plugin_Request_Lock_Give {
    Kiv_Plugin_String relative_path;
    Kiv_Plugin_String user;
    bool give;
    u8 zero[7];
};
struct Kiv_Plugin_Request_Lock_Ask {
    Kiv_Plugin_String relative_path;
};
struct Kiv_Plugin_Request_Cl_Get {
    u32 cl_id;
};

// The type picks the member of content. PING and WS_CL_LIST use none, and their content stays
// zero.
struct Kiv_Plugin_Request {
    u64 id;
    Kiv_Plugin_Request_Type type;
    u8 zero[7];
    union {
        // Fixes the union at 40 bytes, the size of its largest member, file_commit: 16 + 16 + 8. A
        // larger member would push the record past 56 bytes and stop the build at the size check.
        u8 bytes[40];
        Kiv_Plugin_Request_Comment_Paths ws_cl_create;
        Kiv_Plugin_Request_Ws_Cl_Id ws_cl_delete;
        Kiv_Plugin_Request_Ws_Cl_Edit ws_cl_edit;
        Kiv_Plugin_Request_Ws_Cl_Move_Files ws_cl_move_files;
        Kiv_Plugin_Request_Ws_Cl_Commit ws_cl_commit;
        // All of one type and at one address, which lets the walker reach each of them through
        // file_state.
        Kiv_Plugin_Request_Paths file_state, file_lock, file_unlock, file_revert, file_resolve, file_history;
        Kiv_Plugin_Request_File_Commit file_commit;
        Kiv_Plugin_Request_File_Get file_get;
        Kiv_Plugin_Request_Lock_Give lock_give;
        Kiv_Plugin_Request_Lock_Ask lock_ask;
        Kiv_Plugin_Request_Cl_Get cl_get;
    } content;
};

// ---- Responses ---------------------------------------------------------------------

struct Kiv_Plugin_Response_Files {
    Kiv_Plugin_Array<Kiv_Plugin_File> files;
};
struct Kiv_Plugin_Response {
    u64 request_id;
    Kiv_Plugin_Request_Type type;
    bool error;
    // Type at 8 and error at 9 leave six bytes before content, which starts at 16.
    u8 zero[6];
    union {
        // Fixes the union at 56 bytes, the size of ws_cl_create, its largest member.
        u8 bytes[56];
        struct {
            s64 process_id;
        } ping;
        struct {
            Kiv_Plugin_Array<Kiv_Plugin_Ws_Cl> ws_cls;
        } ws_cl_list;
        Kiv_Plugin_Ws_Cl ws_cl_create;
        Kiv_Plugin_Response_Files file_state, file_lock, file_unlock, file_revert;
        struct {
            Kiv_Plugin_Array<Kiv_Plugin_File_History> histories;
        } file_history;
        struct {
            // One byte per element, lying in the tail as it was sent.
            Kiv_Plugin_Array<bool> success;
        } file_get;
    } content;
};

// ---- Notifications -----------------------------------------------------------------

struct Kiv_Plugin_Notification {
    // The type comes first here and the id at 8, the reverse of a request. Code must therefore
    // know the kind of a block before it looks for the type.
    Kiv_Plugin_Notification_Type type;
    u8 zero[7];
    u64 id;
    union {
        // Fixes the union at 48 bytes, the size of workspace_info, its largest member.
        u8 bytes[48];
        Kiv_Plugin_Workspace_Info workspace_info;
        Kiv_Plugin_Array<Kiv_Plugin_File_Changed> files_changed;
        struct {
            Kiv_Plugin_String relative_path;
            Kiv_Plugin_String requester;
        } lock_request;
        struct {
            Kiv_Plugin_String relative_path;
            Kiv_Plugin_String responder;
            bool accepted;
            u8 zero[7];
        } lock_response;
        struct {
            u64 notification_id;
        } dismiss;
    };
};

// One message of the link, whole or in part: a block and how much of it has
// gone out (outgoing) or come in (incoming).
struct Kiv_Plugin_Data {
    u64 id;
    s64 count;
    // Bytes done so far, counted from the start of the block; the message is whole when it equals
    // count.
    s64 cursor;
    // Owned by this value until kiv_plugin_data_free releases it, or until a request read from it
    // is freed.
    u8 *bytes;
    Kiv_Plugin_Data_Type type;
};

// Every record starts all zero, padding and unused union bytes included, so
// that a block carries nothing but what was set.
template <class T> T kiv_plugin_zeroed() {
    // Filled with memset because T{} need not clear padding. T must be a plain record for which
    // all-zero bytes are a valid value.
    T value;
    std::memset((void *)&value, 0, sizeof value);
    return value;
}

// ---- Layouts (x86-64) --------------------------------------------------------------

#define KIV_PLUGIN_AT(T, field, offset) static_assert(offsetof(T, field) == (offset), #T "." #field)
static_assert(sizeof(Kiv_Plugin_String) == 16 && sizeof(Kiv_Plugin_Array<u32>) == 16);
// Dideri_Time is defined in another header, so this stops the build if a change there would shift
// user and the fields after it.
static_assert(sizeof(Dideri_Time) == 16 && alignof(Dideri_Time) == 8);
static_assert(sizeof(Kiv_Plugin_Workspace_Info) == 48);
KIV_PLUGIN_AT(Kiv_Plugin_Workspace_Info, committed_cl_ids, 16);
KIV_PLUGIN_AT(Kiv_Plugin_Workspace_Info, branch_str, 32);
static_assert(sizeof(Kiv_Plugin_File_Conflict) == 20);
KIV_PLUGIN_AT(Kiv_Plugin_File_Conflict, base_cl_id, 4);
KIV_PLUGIN_AT(Kiv_Plugin_File_Conflict, remote_cl_revision, 16);
static_assert(sizeof(Kiv_Plugin_File) == 48);
KIV_PLUGIN_AT(Kiv_Plugin_File, lock_owner, 8);
KIV_PLUGIN_AT(Kiv_Plugin_File, status, 24);
KIV_PLUGIN_AT(Kiv_Plugin_File, lock, 25);
KIV_PLUGIN_AT(Kiv_Plugin_File, conflict, 28);
static_assert(sizeof(Kiv_Plugin_File_Changed) == 64);
KIV_PLUGIN_AT(Kiv_Plugin_File_Changed, file, 16);
static_assert(sizeof(Kiv_Plugin_Ws_Cl) == 56);
KIV_PLUGIN_AT(Kiv_Plugin_Ws_Cl, cl_id, 8);
KIV_PLUGIN_AT(Kiv_Plugin_Ws_Cl, comment, 16);
KIV_PLUGIN_AT(Kiv_Plugin_Ws_Cl, relative_paths, 32);
KIV_PLUGIN_AT(Kiv_Plugin_Ws_Cl, is_default, 48);
static_assert(sizeof(Kiv_Plugin_File_Revision) == 88);
KIV_PLUGIN_AT(Kiv_Plugin_File_Revision, size, 8);
KIV_PLUGIN_AT(Kiv_Plugin_File_Revision, time, 16);
KIV_PLUGIN_AT(Kiv_Plugin_File_Revision, user, 32);
KIV_PLUGIN_AT(Kiv_Plugin_File_Revision, cl_comment, 48);
KIV_PLUGIN_AT(Kiv_Plugin_File_Revision, branch, 64);
KIV_PLUGIN_AT(Kiv_Plugin_File_Revision, status, 80);
static_assert(sizeof(Kiv_Plugin_File_History) == 16 && sizeof(Kiv_PLugin_File_Get) == 12);
static_assert(sizeof(Kiv_Plugin_Request) == 56);
KIV_PLUGIN_AT(Kiv_Plugin_Request, type, 8);
KIV_PLUGIN_AT(Kiv_Plugin_Request, content, 16);
// Offsets count from the start of the whole record: content starts at 16 and the comment before
// this list takes 16 more, which gives 32.
KIV_PLUGIN_AT(Kiv_Plugin_Request, content.ws_cl_create.relative_paths, 32);
KIV_PLUGIN_AT(Kiv_Plugin_Request, content.ws_cl_edit.comment, 24);
KIV_PLUGIN_AT(Kiv_Plugin_Request, content.ws_cl_move_files.relative_paths, 24);
KIV_PLUGIN_AT(Kiv_Plugin_Request, content.ws_cl_commit.ws_cl_id, 32);
KIV_PLUGIN_AT(Kiv_Plugin_Request, content.ws_cl_commit.keep_locks, 40);
KIV_PLUGIN_AT(Kiv_Plugin_Request, content.file_commit.relative_paths, 32);
KIV_PLUGIN_AT(Kiv_Plugin_Request, content.file_commit.keep_locks, 48);
KIV_PLUGIN_AT(Kiv_Plugin_Request, content.file_get.temp_path_override, 32);
KIV_PLUGIN_AT(Kiv_Plugin_Request, content.lock_give.user, 32);
KIV_PLUGIN_AT(Kiv_Plugin_Request, content.lock_give.give, 48);
KIV_PLUGIN_AT(Kiv_Plugin_Request, content.cl_get.cl_id, 16);
static_assert(sizeof(Kiv_Plugin_Response) == 72);
KIV_PLUGIN_AT(Kiv_Plugin_Response, error, 9);
KIV_PLUGIN_AT(Kiv_Plugin_Response, content, 16);
KIV_PLUGIN_AT(Kiv_Plugin_Response, content.ws_cl_create.relative_paths, 48);
KIV_PLUGIN_AT(Kiv_Plugin_Response, content.ws_cl_create.is_default, 64);
static_assert(sizeof(Kiv_Plugin_Notification) == 64);
KIV_PLUGIN_AT(Kiv_Plugin_Notification, id, 8);
KIV_PLUGIN_AT(Kiv_Plugin_Notification, workspace_info, 16);
KIV_PLUGIN_AT(Kiv_Plugin_Notification, workspace_info.branch_str, 48);
KIV_PLUGIN_AT(Kiv_Plugin_Notification, lock_request.requester, 32);
KIV_PLUGIN_AT(Kiv_Plugin_Notification, lock_response.accepted, 48);
static_assert(sizeof(Kiv_Plugin_Data) == 40);
KIV_PLUGIN_AT(Kiv_Plugin_Data, bytes, 24);
KIV_PLUGIN_AT(Kiv_Plugin_Data, type, 32);
#undef KIV_PLUGIN_AT

// Fixed record sizes: where a block's tail starts.
constexpr s64 KIV_PLUGIN_REQUEST_SIZE = sizeof(Kiv_Plugin_Request);
// For a response of 72 bytes the first tail byte is at offset 72.
constexpr s64 KIV_PLUGIN_RESPONSE_SIZE = sizeof(Kiv_Plugin_Response);
constexpr s64 KIV_PLUGIN_NOTIFICATION_SIZE = sizeof(Kiv_Plugin_Notification);
