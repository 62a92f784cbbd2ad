/* The editor interface of libkiv_plugin.so, for hosts written in C.
 *
 * A host opens the link to the client that runs on its workspace with
 * kiv_plugin_c_init, calls kiv_plugin_c_update often (once per frame), and
 * sends requests in between; responses and notifications arrive through the
 * two callbacks, inside kiv_plugin_c_update. Everything runs on the host's
 * thread, inside the calls. Memory comes from the host's procedures.
 *
 * Strings are counted UTF-8, not zero-terminated. Values returned by the
 * exports whose names end in _talloc live until the end of the next
 * kiv_plugin_c_update; records handed to a callback live only during the
 * call. The records are the link's flat layouts (x86-64, little-endian).
 *
 * Each kiv_plugin_c_init is a session of its own with the client: its
 * request ids start at 1, and it receives the answers to its own requests
 * only, never those of an earlier session on the same workspace.
 *
 * Sections: the handle, strings, times and enumerations - member records -
 * responses and notifications - the host's procedures - life cycle -
 * requests - notifications and helpers. */
#ifndef KIV_PLUGIN_H
#define KIV_PLUGIN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIV_PLUGIN_API __attribute__((visibility("default")))

/* ---- The handle, strings, times and enumerations ---- */

typedef struct Kiv_Plugin Kiv_Plugin; /* the handle; the host never looks inside */

typedef struct Kiv_Plugin_String {
    int64_t count;
    const char *data;
} Kiv_Plugin_String;
typedef struct Kiv_Plugin_String_Array {
    int64_t count;
    Kiv_Plugin_String *data;
} Kiv_Plugin_String_Array;
typedef struct Kiv_Plugin_U32_Array {
    int64_t count;
    uint32_t *data;
} Kiv_Plugin_U32_Array;
typedef struct Kiv_Plugin_Bool_Array {
    int64_t count;
    bool *data;
} Kiv_Plugin_Bool_Array;
/* Femtoseconds since 1969-07-20 20:17:39 UTC, signed 128-bit, low half first. */
typedef struct Kiv_Plugin_Time {
    uint64_t low;
    int64_t high;
} Kiv_Plugin_Time;

typedef uint8_t Kiv_Plugin_Request_Type;
enum {
    KIV_PLUGIN_REQUEST_PING = 1,
    KIV_PLUGIN_REQUEST_WS_CL_LIST = 10,
    KIV_PLUGIN_REQUEST_WS_CL_CREATE = 11,
    KIV_PLUGIN_REQUEST_WS_CL_DELETE = 12,
    KIV_PLUGIN_REQUEST_WS_CL_EDIT = 13,
    KIV_PLUGIN_REQUEST_WS_CL_MOVE_FILES = 14,
    KIV_PLUGIN_REQUEST_WS_CL_COMMIT = 15,
    KIV_PLUGIN_REQUEST_FILE_STATE = 20,
    KIV_PLUGIN_REQUEST_FILE_LOCK = 21,
    KIV_PLUGIN_REQUEST_FILE_UNLOCK = 22,
    KIV_PLUGIN_REQUEST_FILE_REVERT = 23,
    KIV_PLUGIN_REQUEST_FILE_RESOLVE = 24,
    KIV_PLUGIN_REQUEST_FILE_COMMIT = 25,
    KIV_PLUGIN_REQUEST_FILE_HISTORY = 26,
    KIV_PLUGIN_REQUEST_FILE_GET = 27,
    KIV_PLUGIN_REQUEST_LOCK_GIVE = 40,
    KIV_PLUGIN_REQUEST_LOCK_ASK = 41,
    KIV_PLUGIN_REQUEST_CL_GET = 60
};
typedef uint8_t Kiv_Plugin_Notification_Type;
enum {
    KIV_PLUGIN_NOTIFICATION_WORKSPACE_INFO = 1,
    KIV_PLUGIN_NOTIFICATION_FILES_CHANGED = 10,
    KIV_PLUGIN_NOTIFICATION_LOCK_REQUEST = 20,
    KIV_PLUGIN_NOTIFICATION_LOCK_RESPONSE = 21,
    KIV_PLUGIN_NOTIFICATION_DISMISS = 100
};
typedef uint8_t Kiv_Plugin_File_Status;
enum {
    KIV_PLUGIN_FILE_STATUS_NONE = 0,
    KIV_PLUGIN_FILE_STATUS_ADD = 1,
    KIV_PLUGIN_FILE_STATUS_MOD = 2,
    KIV_PLUGIN_FILE_STATUS_DEL = 3,
    KIV_PLUGIN_FILE_STATUS_IGNORED = 4
};
typedef uint8_t Kiv_Plugin_File_Lock; /* flags */
enum { KIV_PLUGIN_LOCK_NONE = 0, KIV_PLUGIN_LOCK_LOCAL = 1, KIV_PLUGIN_LOCK_REMOTE = 2, KIV_PLUGIN_LOCK_OWNER = 4 };
typedef uint8_t Kiv_Plugin_File_Conflict_State;
enum {
    KIV_PLUGIN_CONFLICT_NONE = 0,
    KIV_PLUGIN_CONFLICT_NEEDS_RESOLVING = 1,
    KIV_PLUGIN_CONFLICT_RESOLVED_OURS = 2,
    KIV_PLUGIN_CONFLICT_RESOLVED_THEIRS = 3,
    KIV_PLUGIN_CONFLICT_RESOLVED_MANUAL = 4
};
typedef uint8_t Kiv_Plugin_Data_Type;
enum { KIV_PLUGIN_DATA_REQUEST = 0, KIV_PLUGIN_DATA_RESPONSE = 1, KIV_PLUGIN_DATA_NOTIFICATION = 2 };
typedef uint8_t Kiv_Plugin_Log_Level;
enum { KIV_PLUGIN_LOG_DEBUG = 0, KIV_PLUGIN_LOG_INFO = 1, KIV_PLUGIN_LOG_WARN = 2, KIV_PLUGIN_LOG_ERROR = 3 };

/* ---- Member records ---- */

typedef struct Kiv_Plugin_Workspace_Info {
    uint32_t project_id;
    uint32_t branch_id;
    uint32_t head_cl_id;
    uint32_t current_cl_id;
    Kiv_Plugin_U32_Array committed_cl_ids;
    Kiv_Plugin_String branch_str; /* "project:branch" */
} Kiv_Plugin_Workspace_Info;

typedef struct Kiv_Plugin_File_Conflict {
    Kiv_Plugin_File_Conflict_State state;
    uint8_t zero[3];
    uint32_t base_cl_id;
    uint32_t base_cl_revision;
    uint32_t remote_cl_id;
    uint32_t remote_cl_revision;
} Kiv_Plugin_File_Conflict;

typedef struct Kiv_Plugin_File {
    uint32_t asset_id;
    uint32_t head_cl_id;
    Kiv_Plugin_String lock_owner; /* empty when nobody holds the lock */
    Kiv_Plugin_File_Status status;
    Kiv_Plugin_File_Lock lock;
    uint8_t zero[2];
    Kiv_Plugin_File_Conflict conflict;
} Kiv_Plugin_File;
typedef struct Kiv_Plugin_File_Array {
    int64_t count;
    Kiv_Plugin_File *data;
} Kiv_Plugin_File_Array;

typedef struct Kiv_Plugin_File_Changed {
    Kiv_Plugin_String relative_path;
    Kiv_Plugin_File file;
} Kiv_Plugin_File_Changed;
typedef struct Kiv_Plugin_File_Changed_Array {
    int64_t count;
    Kiv_Plugin_File_Changed *data;
} Kiv_Plugin_File_Changed_Array;

typedef struct Kiv_Plugin_Ws_Cl {
    int64_t ws_cl_id;
    uint32_t cl_id; /* the server changelist it is shelved as; 0 when not shelved */
    uint8_t zero[4];
    Kiv_Plugin_String comment;
    Kiv_Plugin_String_Array relative_paths;
    bool is_default;
    uint8_t zero2[7];
} Kiv_Plugin_Ws_Cl;
typedef struct Kiv_Plugin_Ws_Cl_Array {
    int64_t count;
    Kiv_Plugin_Ws_Cl *data;
} Kiv_Plugin_Ws_Cl_Array;

/* Inside a response these may lie at any byte offset. */
typedef struct Kiv_Plugin_File_Revision {
    uint32_t cl_id;
    uint32_t cl_revision;
    int64_t size;
    Kiv_Plugin_Time time;
    Kiv_Plugin_String user;
    Kiv_Plugin_String cl_comment;
    Kiv_Plugin_String branch;
    Kiv_Plugin_File_Status status;
    uint8_t zero[7];
} Kiv_Plugin_File_Revision;
typedef struct Kiv_Plugin_File_History {
    int64_t count;
    Kiv_Plugin_File_Revision *revisions;
} Kiv_Plugin_File_History;
typedef struct Kiv_Plugin_File_History_Array {
    int64_t count;
    Kiv_Plugin_File_History *data;
} Kiv_Plugin_File_History_Array;

typedef struct Kiv_PLugin_File_Get {
    uint32_t cl_id;
    uint32_t cl_revision;
    uint32_t asset_id;
} Kiv_PLugin_File_Get;
typedef struct Kiv_PLugin_File_Get_Array {
    int64_t count;
    Kiv_PLugin_File_Get *data;
} Kiv_PLugin_File_Get_Array;

/* ---- Responses and notifications ---- */

typedef struct Kiv_Plugin_Response {
    uint64_t request_id; /* the id a request export returned */
    Kiv_Plugin_Request_Type type;
    bool error;
    uint8_t zero[6];
    union {
        uint8_t bytes[56];
        struct {
            int64_t process_id;
        } ping;
        struct {
            Kiv_Plugin_Ws_Cl_Array ws_cls;
        } ws_cl_list;
        Kiv_Plugin_Ws_Cl ws_cl_create;
        struct {
            Kiv_Plugin_File_Array files; /* one per path asked for, in order */
        } file_state, file_lock, file_unlock, file_revert;
        struct {
            Kiv_Plugin_File_History_Array histories;
        } file_history;
        struct {
            Kiv_Plugin_Bool_Array success;
        } file_get;
    } content;
} Kiv_Plugin_Response;

typedef struct Kiv_Plugin_Notification {
    Kiv_Plugin_Notification_Type type;
    uint8_t zero[7];
    uint64_t id; /* for LOCK_REQUEST and LOCK_RESPONSE: the number to dismiss */
    union {
        uint8_t bytes[48];
        Kiv_Plugin_Workspace_Info workspace_info;
        Kiv_Plugin_File_Changed_Array files_changed;
        struct {
            Kiv_Plugin_String relative_path;
            Kiv_Plugin_String requester;
        } lock_request;
        struct {
            Kiv_Plugin_String relative_path;
            Kiv_Plugin_String responder;
            bool accepted;
            uint8_t zero[7];
        } lock_response;
        struct {
            uint64_t notification_id;
        } dismiss;
    };
} Kiv_Plugin_Notification;

/* One message of the link. */
typedef struct Kiv_Plugin_Data {
    uint64_t id;
    int64_t count;
    int64_t cursor;
    uint8_t *bytes;
    Kiv_Plugin_Data_Type type;
} Kiv_Plugin_Data;

typedef struct Kiv_Plugin_Calendar_Time {
    int32_t year;
    uint8_t month; /* 1-12 */
    uint8_t day;   /* 1-31 */
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t zero;
    int16_t millisecond;
} Kiv_Plugin_Calendar_Time; /* UTC */

/* ---- The host's procedures ----
 * alloc and realloc give blocks aligned to 16 bytes, as malloc does. */

typedef void *(*Kiv_Plugin_Alloc)(int64_t size);
typedef void (*Kiv_Plugin_Free)(void *pointer);
typedef void *(*Kiv_Plugin_Realloc)(void *pointer, int64_t new_size, int64_t old_size);
typedef void (*Kiv_Plugin_Logger)(Kiv_Plugin_String message, Kiv_Plugin_Log_Level level);
typedef void (*Kiv_Plugin_Response_Callback)(Kiv_Plugin_Response *response);
typedef void (*Kiv_Plugin_Notification_Callback)(Kiv_Plugin_Notification *notification);

/* ---- Life cycle ---- */

/* workspace_path must be the client's workspace path byte for byte: the
 * folder with '/' separators and a final '/'. No handle when alloc fails. */
KIV_PLUGIN_API Kiv_Plugin *kiv_plugin_c_init(const char *workspace_path, const char *temp_path_override,
                                             Kiv_Plugin_Alloc alloc, Kiv_Plugin_Free free, Kiv_Plugin_Realloc realloc,
                                             Kiv_Plugin_Logger logger, Kiv_Plugin_Response_Callback response_callback,
                                             Kiv_Plugin_Notification_Callback notification_callback);
KIV_PLUGIN_API void kiv_plugin_c_update(Kiv_Plugin *handle);
KIV_PLUGIN_API void kiv_plugin_c_deinit(Kiv_Plugin *handle);
/* True while the link reaches a running client. When the client's program
 * ends (or closes the link), an update notices within a second or so: every
 * request it had received and not answered is answered there with the error
 * set, this turns false, and it turns true again once a client opens the
 * link to this workspace. Requests made meanwhile wait for that client. */
KIV_PLUGIN_API bool kiv_plugin_c_is_connected(Kiv_Plugin *handle);

/* ---- Requests: each returns the request's id, which its response carries ---- */

/* A response's error is set when the work was not done: a commit that did
 * not go through (its files stay in their changelists) or named no changed
 * file, a lock not given or not asked for, a resolve of a path without a
 * conflict, a path longer than 4095 bytes or a temporary folder longer than
 * that (refused at once, nothing made). */

KIV_PLUGIN_API uint64_t kiv_plugin_c_request_ping(Kiv_Plugin *handle);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_ws_cl_list(Kiv_Plugin *handle);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_ws_cl_create(Kiv_Plugin *handle, Kiv_Plugin_String comment,
                                                          Kiv_Plugin_String_Array relative_paths);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_ws_cl_delete(Kiv_Plugin *handle, int64_t ws_cl_id);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_ws_cl_edit(Kiv_Plugin *handle, int64_t ws_cl_id,
                                                        Kiv_Plugin_String comment);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_ws_cl_move_files(Kiv_Plugin *handle, int64_t ws_cl_id,
                                                              Kiv_Plugin_String_Array relative_paths);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_ws_cl_commit(Kiv_Plugin *handle, Kiv_Plugin_String comment,
                                                          int64_t ws_cl_id, bool keep_locks);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_file_state(Kiv_Plugin *handle, Kiv_Plugin_String_Array relative_paths);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_file_lock(Kiv_Plugin *handle, Kiv_Plugin_String_Array relative_paths);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_file_unlock(Kiv_Plugin *handle, Kiv_Plugin_String_Array relative_paths);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_file_revert(Kiv_Plugin *handle, Kiv_Plugin_String_Array relative_paths);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_file_resolve(Kiv_Plugin *handle, Kiv_Plugin_String_Array relative_paths);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_file_commit(Kiv_Plugin *handle, Kiv_Plugin_String comment,
                                                         Kiv_Plugin_String_Array relative_paths, bool keep_locks);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_file_history(Kiv_Plugin *handle, Kiv_Plugin_String_Array relative_paths);
/* The copies are written under the handle's temporary-path override (which
 * must lie inside the workspace), else the workspace's own temp folder, where
 * kiv_plugin_c_get_temp_file_absolute_path_talloc names them. The answer's
 * success list holds one result per file, in order: true when its copy is
 * there. An override outside the workspace, or too long for its copies'
 * paths, is refused: the answer has the error set, and nothing is written. */
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_file_get(Kiv_Plugin *handle, Kiv_PLugin_File_Get_Array files);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_lock_give(Kiv_Plugin *handle, Kiv_Plugin_String relative_path,
                                                       Kiv_Plugin_String user, bool give);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_lock_ownership(Kiv_Plugin *handle, Kiv_Plugin_String relative_path);
KIV_PLUGIN_API uint64_t kiv_plugin_c_request_get_cl(Kiv_Plugin *handle, uint32_t cl_id);

/* ---- Notifications and helpers ---- */

/* Closes the client's notification with that id (a LOCK_REQUEST's or LOCK_RESPONSE's). */
KIV_PLUGIN_API void kiv_plugin_c_notification_dismiss(Kiv_Plugin *handle, uint64_t notification_id);
/* The client sends WORKSPACE_INFO as soon as the link connects (and after
 * every PING). All zero before the first; valid until the next one arrives. */
KIV_PLUGIN_API Kiv_Plugin_Workspace_Info kiv_plugin_c_workspace_info(Kiv_Plugin *handle);
KIV_PLUGIN_API Kiv_Plugin_Calendar_Time kiv_plugin_c_time_to_calendar(Kiv_Plugin *handle, Kiv_Plugin_Time time);
KIV_PLUGIN_API Kiv_Plugin_String kiv_plugin_c_get_temp_file_absolute_path_talloc(Kiv_Plugin *handle,
                                                                                 Kiv_Plugin_String relative_path,
                                                                                 uint32_t cl_id, uint32_t cl_revision,
                                                                                 uint32_t asset_id);
/* A copy with every CR LF turned into LF; null gives an empty string. */
KIV_PLUGIN_API Kiv_Plugin_String kiv_plugin_c_string_talloc(Kiv_Plugin *handle, const char *text);
KIV_PLUGIN_API Kiv_Plugin_String_Array kiv_plugin_c_array_string_talloc(Kiv_Plugin *handle, int64_t count);
KIV_PLUGIN_API Kiv_Plugin_String kiv_plugin_c_array_string_get(Kiv_Plugin_String_Array list, int64_t index);
/* Stores the descriptor, not a copy of the bytes. */
KIV_PLUGIN_API void kiv_plugin_c_array_string_set(Kiv_Plugin_String_Array list, int64_t index,
                                                  Kiv_Plugin_String string);
/* The readers of a received block, fixed in place; null when it is not sound. */
KIV_PLUGIN_API Kiv_Plugin_Notification *kiv_plugin_deserialize_notification_talloc(Kiv_Plugin *handle,
                                                                                   Kiv_Plugin_Data *data);
KIV_PLUGIN_API Kiv_Plugin_Response *kiv_plugin_deserialize_response_talloc(Kiv_Plugin *handle, Kiv_Plugin_Data *data);

#ifdef __cplusplus
}
#endif

#endif /* KIV_PLUGIN_H */
