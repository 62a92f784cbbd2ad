// The exports of libkiv_plugin.so. The host's header is included in a
// namespace of its own, so that every definition below is checked against
// its declaration there, and the host's records against the link's.
//
// Sections: layouts; the handle's context; life cycle; requests; notifications and helpers.
#include <new>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

namespace host {
#include "plugin/c_api/kiv_plugin.h"
}

#include "Base/Format.h"
#include "Base/Log.h"
#include "Base/Temporary_Storage.h"
#include "Platform/Platform_Time.h"
#include "plugin/Kiv_Plugin.h"
#include "plugin/Kiv_Plugin_Serialize.h"

// ---- Layouts: the host's records are the link's ------------------------------------

#define SAME_SIZE(T) static_assert(sizeof(host::T) == sizeof(::T), #T)
// Equal sizes alone would let two members of the same size trade places unnoticed, so the offsets
// of chosen members are pinned as well. The message names the type and member that moved.
#define SAME_AT(T, field) static_assert(offsetof(host::T, field) == offsetof(::T, field), #T "." #field)
SAME_SIZE(Kiv_Plugin_String);
SAME_SIZE(Kiv_Plugin_Workspace_Info);
SAME_AT(Kiv_Plugin_Workspace_Info, committed_cl_ids);
SAME_AT(Kiv_Plugin_Workspace_Info, branch_str);
SAME_SIZE(Kiv_Plugin_File_Conflict);
SAME_AT(Kiv_Plugin_File_Conflict, remote_cl_revision);
SAME_SIZE(Kiv_Plugin_File);
SAME_AT(Kiv_Plugin_File, lock_owner);
SAME_AT(Kiv_Plugin_File, status);
SAME_AT(Kiv_Plugin_File, lock);
SAME_AT(Kiv_Plugin_File, conflict);
SAME_SIZE(Kiv_Plugin_File_Changed);
SAME_AT(Kiv_Plugin_File_Changed, file);
SAME_SIZE(Kiv_Plugin_Ws_Cl);
SAME_AT(Kiv_Plugin_Ws_Cl, comment);
SAME_AT(Kiv_Plugin_Ws_Cl, relative_paths);
SAME_AT(Kiv_Plugin_Ws_Cl, is_default);
SAME_SIZE(Kiv_Plugin_File_Revision);
SAME_AT(Kiv_Plugin_File_Revision, time);
SAME_AT(Kiv_Plugin_File_Revision, user);
SAME_AT(Kiv_Plugin_File_Revision, cl_comment);
SAME_AT(Kiv_Plugin_File_Revision, branch);
SAME_AT(Kiv_Plugin_File_Revision, status);
SAME_SIZE(Kiv_Plugin_File_History);
SAME_SIZE(Kiv_PLugin_File_Get);
// With two 4-byte numbers ahead of it, asset_id sits at 8 and the record takes 12 bytes. The
// elements are read in place as an array, so the stride matters as much as the offsets.
SAME_AT(Kiv_PLugin_File_Get, asset_id);
SAME_SIZE(Kiv_Plugin_Response);
SAME_AT(Kiv_Plugin_Response, error);
SAME_AT(Kiv_Plugin_Response, content);
// Pins the far end of the largest named arm: content starts at 16 (8 for the id, then type, error
// and 6 zero bytes), and is_default lies 48 bytes into the changelist record, at 64.
SAME_AT(Kiv_Plugin_Response, content.ws_cl_create.is_default);
SAME_SIZE(Kiv_Plugin_Notification);
SAME_AT(Kiv_Plugin_Notification, id);
SAME_AT(Kiv_Plugin_Notification, workspace_info);
SAME_AT(Kiv_Plugin_Notification, lock_response.accepted);
SAME_SIZE(Kiv_Plugin_Data);
SAME_AT(Kiv_Plugin_Data, bytes);
SAME_AT(Kiv_Plugin_Data, type);
// This record is filled member by member rather than copied whole, so it is checked against plain
// numbers: 4 bytes of year, five one-byte members and a zero byte put millisecond at 10, and the
// total is 12.
static_assert(sizeof(host::Kiv_Plugin_Calendar_Time) == 12 &&
              offsetof(host::Kiv_Plugin_Calendar_Time, millisecond) == 10);
static_assert(sizeof(host::Kiv_Plugin_Time) == sizeof(Dideri_Time));
#undef SAME_SIZE
#undef SAME_AT

namespace {

// Copies the bits because the two namespaces' records are unrelated types to the compiler, even
// when laid out alike. The copy is shallow: a converted string or list still points at the host's
// memory. Different sizes do not compile.
template <class To, class From> To as(const From &from) {
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy((void *)&to, (const void *)&from, sizeof to);
    return to;
}
::Kiv_Plugin *link_of(host::Kiv_Plugin *h) { return (::Kiv_Plugin *)h; }
Kiv_Plugin_String text(host::Kiv_Plugin_String s) { return as<Kiv_Plugin_String>(s); }
// Only the descriptor is converted; the elements stay where the host put them and are read as the
// link's strings, which the size check on Kiv_Plugin_String allows.
Kiv_Plugin_Array<Kiv_Plugin_String> texts(host::Kiv_Plugin_String_Array a) {
    return as<Kiv_Plugin_Array<Kiv_Plugin_String>>(a);
}

// ---- The handle's context ---------------------------------------------------------

void *kiv_plugin_c_allocator_proc(Allocator_Mode mode, s64 size, s64 old_size, void *old_memory, void *data) {
    ::Kiv_Plugin *p = (::Kiv_Plugin *)data;
    // Maps the context's allocator onto the host's three procedures. data is the handle, which is
    // how each call finds the procedures of its own session.
    switch (mode) {
        case Allocator_Mode::ALLOCATE: return p->alloc_proc(size);
        // The host's procedure takes the new size before the old one.
        case Allocator_Mode::RESIZE: return p->realloc_proc(old_memory, size, old_size);
        case Allocator_Mode::FREE: p->free_proc(old_memory); return nullptr;
        // The host has no procedure that releases everything at once, so this mode does nothing.
        case Allocator_Mode::FREE_ALL: return nullptr;
    }
    return nullptr;
}

// A host may pass no logger; its messages are then dropped. The level crosses as its plain number,
// so the link's levels and the host's enumeration have to keep the same values.
void kiv_plugin_c_logger_wrapper_proc(std::string_view message, Kiv_Log_Level level, void *data) {
    ::Kiv_Plugin *p = (::Kiv_Plugin *)data;
    if (p->logger_proc) p->logger_proc(kiv_plugin_string(message), (u8)level);
}

// Every export runs the link's code under the handle's context and gives the
// host's thread its own back on return.
struct In_Handle {
    ::Kiv_Plugin *plugin;
    // The host thread's context, taken before the handle's replaces it. The destructor first
    // stores the current context back into the handle, so changes made during the call last until
    // the next one, and only then restores this.
    Context saved;
    explicit In_Handle(::Kiv_Plugin *p) : plugin(p), saved(context) { context = p->plugin_context; }
    ~In_Handle() {
        plugin->plugin_context = context;
        context = saved;
    }
    // A copy would run the destructor twice, and the second run would store the host's context in
    // the handle.
    In_Handle(const In_Handle &) = delete;
    In_Handle &operator=(const In_Handle &) = delete;
};

// Used for both the allocation and the recorded size, which must agree.
constexpr s64 TEMPORARY_FIRST_BLOCK = 16384;

// Numbers and sends any request. The record is taken by value, so the id goes into this copy; ids
// are counted per handle, and the same number is returned for the host to match against a
// response's request_id.
u64 send_request(host::Kiv_Plugin *h, Kiv_Plugin_Request request) {
    ::Kiv_Plugin *p = link_of(h);
    In_Handle in(p);
    request.id = ++p->last_id;
    kiv_plugin_send_request(p, request);
    return request.id;
}

// Starts from a zeroed record, so whatever an export does not fill in stays zero; PING and
// WS_CL_LIST need nothing beyond the type.
Kiv_Plugin_Request request_of(Kiv_Plugin_Request_Type type) {
    Kiv_Plugin_Request r = kiv_plugin_zeroed<Kiv_Plugin_Request>();
    r.type = type;
    return r;
}

// Shared by the six requests that carry just a path list: state, lock, unlock, revert, resolve and
// history. It writes through the file_state arm whatever the type, so the other five must keep
// their list at the same place in content.
u64 paths_request(host::Kiv_Plugin *h, Kiv_Plugin_Request_Type type, host::Kiv_Plugin_String_Array paths) {
    Kiv_Plugin_Request r = request_of(type);
    r.content.file_state.relative_paths = texts(paths);
    return send_request(h, r);
}

using T = Kiv_Plugin_Request_Type;

}  // namespace

// ---- Life cycle ----------------------------------------------------------------------

host::Kiv_Plugin *host::kiv_plugin_c_init(const char *workspace_path, const char *temp_path_override,
                                          Kiv_Plugin_Alloc alloc, Kiv_Plugin_Free free, Kiv_Plugin_Realloc realloc,
                                          Kiv_Plugin_Logger logger, Kiv_Plugin_Response_Callback response_callback,
                                          Kiv_Plugin_Notification_Callback notification_callback) {
    // The memory procedures are required, since everything below is built on them.
    if (!alloc || !free || !realloc) return nullptr;
    // The handle itself lives in the host's memory and is constructed in place, so it must be
    // ended by an explicit destructor call and the host's free, never by delete.
    void *block = alloc((s64)sizeof(::Kiv_Plugin));
    if (!block) return nullptr;
    ::Kiv_Plugin *p = new (block)::Kiv_Plugin();
    p->is_c_interface = true;
    p->alloc_proc = alloc;
    p->free_proc = free;
    p->realloc_proc = realloc;
    // The host's records are the link's (checked above), and so are these procedures' arguments.
    p->logger_proc = as<Kiv_Plugin_Logger_Proc>(logger);
    p->c_response_callback = as<Kiv_Plugin_Response_Proc>(response_callback);
    p->c_notification_callback = as<Kiv_Plugin_Notification_Proc>(notification_callback);
    p->plugin_context = Context{};
    // The handle's own address is the data of both procedures, so the handle must not move once
    // this is set.
    p->plugin_context.allocator = Allocator{&kiv_plugin_c_allocator_proc, p};
    p->plugin_context.logger = &kiv_plugin_c_logger_wrapper_proc;
    p->plugin_context.logger_data = p;
    // The first block is the host's; blocks a busy step adds beyond it come
    // from the heap and go at the next reset.
    p->plugin_temporary.data = (u8 *)alloc(TEMPORARY_FIRST_BLOCK);
    // Nothing has been opened yet, so undoing means only destroying the object and returning its
    // block.
    if (!p->plugin_temporary.data) {
        p->~Kiv_Plugin();
        free(block);
        return nullptr;
    }
    p->plugin_temporary.size = TEMPORARY_FIRST_BLOCK;
    // The context must be complete by here: In_Handle copies it, and kiv_plugin_init runs under
    // that copy.
    p->plugin_context.temporary_storage = &p->plugin_temporary;
    {
        In_Handle in(p);
        // A string_view cannot be made from a null pointer, so a missing path becomes an empty
        // one.
        kiv_plugin_init(p, workspace_path ? std::string_view(workspace_path) : std::string_view());
        // A folder: both ends name the copies by appending to it.
        if (temp_path_override && *temp_path_override) {
            // "/ws/tmp" is kept as "/ws/tmp/". Null or empty leaves the override empty, which
            // selects the workspace's own temp folder.
            p->temp_path_override = temp_path_override;
            if (p->temp_path_override.back() != '/') p->temp_path_override += '/';
        }
    }
    return (host::Kiv_Plugin *)p;
}

void host::kiv_plugin_c_update(host::Kiv_Plugin *h) {
    ::Kiv_Plugin *p = link_of(h);
    In_Handle in(p);
    (void)kiv_plugin_update(p);  // the host polls; whether it did work is of no use to it
    // Comes last, after the callbacks have run, and still under the handle's context so that it is
    // the handle's storage that is reset. This is where values from the _talloc exports end.
    reset_temporary_storage();
}

void host::kiv_plugin_c_deinit(host::Kiv_Plugin *h) {
    ::Kiv_Plugin *p = link_of(h);
    {
        // The scope has to close before the handle is destroyed, because leaving it writes the
        // context back into the handle.
        In_Handle in(p);
        kiv_plugin_deinit(p);
        reset_temporary_storage();
    }
    // Copied out because the last call frees the handle after its members are gone.
    Kiv_Plugin_Free free_proc = p->free_proc;
    // The first block came from the host's alloc and goes back the same way. Its pointer is
    // cleared before temporary_storage_deinit so that the freed block is not seen there.
    free_proc(p->plugin_temporary.data);
    p->plugin_temporary.data = nullptr;
    temporary_storage_deinit(&p->plugin_temporary);
    p->~Kiv_Plugin();
    free_proc(p);
}

// A null handle counts as not connected.
bool host::kiv_plugin_c_is_connected(host::Kiv_Plugin *h) { return h && kiv_plugin_is_connected(link_of(h)); }

// ---- Requests --------------------------------------------------------------------------

u64 host::kiv_plugin_c_request_ping(host::Kiv_Plugin *h) { return send_request(h, request_of(T::PING)); }

u64 host::kiv_plugin_c_request_ws_cl_list(host::Kiv_Plugin *h) { return send_request(h, request_of(T::WS_CL_LIST)); }

u64 host::kiv_plugin_c_request_ws_cl_create(host::Kiv_Plugin *h, host::Kiv_Plugin_String comment,
                                            host::Kiv_Plugin_String_Array relative_paths) {
    // The comment and the paths are not copied here, so the host's memory must stay valid
    // throughout the call.
    Kiv_Plugin_Request r = request_of(T::WS_CL_CREATE);
    r.content.ws_cl_create.comment = text(comment);
    r.content.ws_cl_create.relative_paths = texts(relative_paths);
    return send_request(h, r);
}

u64 host::kiv_plugin_c_request_ws_cl_delete(host::Kiv_Plugin *h, int64_t ws_cl_id) {
    Kiv_Plugin_Request r = request_of(T::WS_CL_DELETE);
    r.content.ws_cl_delete.ws_cl_id = ws_cl_id;
    return send_request(h, r);
}

u64 host::kiv_plugin_c_request_ws_cl_edit(host::Kiv_Plugin *h, int64_t ws_cl_id, host::Kiv_Plugin_String comment) {
    Kiv_Plugin_Request r = request_of(T::WS_CL_EDIT);
    r.content.ws_cl_edit.ws_cl_id = ws_cl_id;
    r.content.ws_cl_edit.comment = text(comment);
    return send_request(h, r);
}

u64 host::kiv_plugin_c_request_ws_cl_move_files(host::Kiv_Plugin *h, int64_t ws_cl_id,
                                                host::Kiv_Plugin_String_Array relative_paths) {
    Kiv_Plugin_Request r = request_of(T::WS_CL_MOVE_FILES);
    r.content.ws_cl_move_files.ws_cl_id = ws_cl_id;
    r.content.ws_cl_move_files.relative_paths = texts(relative_paths);
    return send_request(h, r);
}

// The comment comes before the id here, while the edit and move exports take the id first.
u64 host::kiv_plugin_c_request_ws_cl_commit(host::Kiv_Plugin *h, host::Kiv_Plugin_String comment, int64_t ws_cl_id,
                                            bool keep_locks) {
    Kiv_Plugin_Request r = request_of(T::WS_CL_COMMIT);
    r.content.ws_cl_commit.comment = text(comment);
    r.content.ws_cl_commit.ws_cl_id = ws_cl_id;
    r.content.ws_cl_commit.keep_locks = keep_locks;
    return send_request(h, r);
}

u64 host::kiv_plugin_c_request_file_state(host::Kiv_Plugin *h, host::Kiv_Plugin_String_Array paths) {
    return paths_request(h, T::FILE_STATE, paths);
}
u64 host::kiv_plugin_c_request_file_lock(host::Kiv_Plugin *h, host::Kiv_Plugin_String_Array paths) {
    return paths_request(h, T::FILE_LOCK, paths);
}
u64 host::kiv_plugin_c_request_file_unlock(host::Kiv_Plugin *h, host::Kiv_Plugin_String_Array paths) {
    return paths_request(h, T::FILE_UNLOCK, paths);
}
u64 host::kiv_plugin_c_request_file_revert(host::Kiv_Plugin *h, host::Kiv_Plugin_String_Array paths) {
    return paths_request(h, T::FILE_REVERT, paths);
}
u64 host::kiv_plugin_c_request_file_resolve(host::Kiv_Plugin *h, host::Kiv_Plugin_String_Array paths) {
    return paths_request(h, T::FILE_RESOLVE, paths);
}
u64 host::kiv_plugin_c_request_file_history(host::Kiv_Plugin *h, host::Kiv_Plugin_String_Array paths) {
    return paths_request(h, T::FILE_HISTORY, paths);
}

u64 host::kiv_plugin_c_request_file_commit(host::Kiv_Plugin *h, host::Kiv_Plugin_String comment,
                                           host::Kiv_Plugin_String_Array relative_paths, bool keep_locks) {
    Kiv_Plugin_Request r = request_of(T::FILE_COMMIT);
    r.content.file_commit.comment = text(comment);
    r.content.file_commit.relative_paths = texts(relative_paths);
    r.content.file_commit.keep_locks = keep_locks;
    return send_request(h, r);
}

u64 host::kiv_plugin_c_request_file_get(host::Kiv_Plugin *h, host::Kiv_PLugin_File_Get_Array files) {
    Kiv_Plugin_Request r = request_of(T::FILE_GET);
    r.content.file_get.files = as<::Kiv_Plugin_Array<::Kiv_PLugin_File_Get>>(files);
    // A view into the handle's own string. When it is empty the copies go to the workspace's temp
    // folder, the same choice kiv_plugin_c_get_temp_file_absolute_path_talloc makes.
    r.content.file_get.temp_path_override = kiv_plugin_string(link_of(h)->temp_path_override);
    return send_request(h, r);
}

u64 host::kiv_plugin_c_request_lock_give(host::Kiv_Plugin *h, host::Kiv_Plugin_String relative_path,
                                         host::Kiv_Plugin_String user, bool give) {
    Kiv_Plugin_Request r = request_of(T::LOCK_GIVE);
    r.content.lock_give.relative_path = text(relative_path);
    r.content.lock_give.user = text(user);
    r.content.lock_give.give = give;
    return send_request(h, r);
}

// Sent as LOCK_ASK, despite the export's name.
u64 host::kiv_plugin_c_request_lock_ownership(host::Kiv_Plugin *h, host::Kiv_Plugin_String relative_path) {
    Kiv_Plugin_Request r = request_of(T::LOCK_ASK);
    r.content.lock_ask.relative_path = text(relative_path);
    return send_request(h, r);
}

u64 host::kiv_plugin_c_request_get_cl(host::Kiv_Plugin *h, uint32_t cl_id) {
    Kiv_Plugin_Request r = request_of(T::CL_GET);
    r.content.cl_get.cl_id = cl_id;
    return send_request(h, r);
}

// ---- Notifications and helpers ----------------------------------------------------------

void host::kiv_plugin_c_notification_dismiss(host::Kiv_Plugin *h, uint64_t notification_id) {
    ::Kiv_Plugin *p = link_of(h);
    // Serializing allocates through the context, so the handle's must be in place first. This goes
    // around send_request: a notification draws no request id.
    In_Handle in(p);
    ::Kiv_Plugin_Notification n = kiv_plugin_zeroed<::Kiv_Plugin_Notification>();
    n.type = ::Kiv_Plugin_Notification_Type::DISMISS;
    n.dismiss.notification_id = notification_id;
    kiv_plugin_send(p, kiv_plugin_serialize(n));
}

host::Kiv_Plugin_Workspace_Info host::kiv_plugin_c_workspace_info(host::Kiv_Plugin *h) {
    // A shallow copy: committed_cl_ids and branch_str still point at memory the handle holds.
    return as<host::Kiv_Plugin_Workspace_Info>(link_of(h)->workspace_info);
}

host::Kiv_Plugin_Calendar_Time host::kiv_plugin_c_time_to_calendar(host::Kiv_Plugin *, host::Kiv_Plugin_Time time) {
    // The time counts from the epoch given in the header, so {0, 0} comes out as 1969-07-20
    // 20:17:39.
    Calendar_Time c = to_calendar(Dideri_Time{time.low, time.high}, false);
    host::Kiv_Plugin_Calendar_Time out{};
    out.year = c.year;
    out.month = (uint8_t)c.month;
    out.day = (uint8_t)c.day;
    out.hour = (uint8_t)c.hour;
    out.minute = (uint8_t)c.minute;
    out.second = (uint8_t)c.second;
    out.millisecond = (int16_t)c.millisecond;
    return out;
}

// Names a fetched copy by file name, changelist, revision and asset. With the folder "/ws/tmp/",
// "art/tree.big.png" at changelist 12, revision 3, asset 7 becomes
// "/ws/tmp/tree.big_[remote][12_3][7].png". The pattern must match the names the copies are
// written under, or the host looks for files that are not there.
host::Kiv_Plugin_String host::kiv_plugin_c_get_temp_file_absolute_path_talloc(host::Kiv_Plugin *h,
                                                                              host::Kiv_Plugin_String relative_path,
                                                                              uint32_t cl_id, uint32_t cl_revision,
                                                                              uint32_t asset_id) {
    ::Kiv_Plugin *p = link_of(h);
    In_Handle in(p);
    std::string_view path = kiv_plugin_view(text(relative_path));
    // The folder part is dropped; without a slash the whole path is the name.
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Searched in the name and not the path, so a dot in a folder's name is not taken for an
    // extension. The last dot counts: ".cfg" has an empty base, and "notes." has an empty
    // extension and loses its dot in the result.
    size_t dot = name.rfind('.');
    std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    std::string_view folder = p->temp_path_override;
    // Project 4, branch 2 in "/ws/" gives "/ws/.kiv/4/2/temp/". Both numbers are zero until the
    // first WORKSPACE_INFO arrives, so a path asked for earlier names another folder.
    if (folder.empty())
        folder = tprint("%0%0%/%/temp/", p->workspace_path, ".kiv/", p->workspace_info.project_id,
                        p->workspace_info.branch_id);
    std::string_view result =
        extension.empty() ? tprint("%0%_[remote][%_%][%]", folder, base, cl_id, cl_revision, asset_id)
                          : tprint("%0%_[remote][%_%][%].%", folder, base, cl_id, cl_revision, asset_id, extension);
    // The text lies in the handle's temporary storage, not in the scope's, so it outlives this
    // call.
    return as<host::Kiv_Plugin_String>(kiv_plugin_string(result));
}

host::Kiv_Plugin_String host::kiv_plugin_c_string_talloc(host::Kiv_Plugin *h, const char *text_in) {
    ::Kiv_Plugin *p = link_of(h);
    if (!text_in) return {0, nullptr};
    In_Handle in(p);
    std::string_view source(text_in);
    // Dropping characters can only shorten the text, so its full length plus the final zero is
    // enough.
    char *out = (char *)talloc((s64)source.size() + 1);
    s64 n = 0;
    for (size_t i = 0; i < source.size(); i++) {
        // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc", 5 bytes from
        // 6, and "\r\r\n" keeps its first CR.
        if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
        out[n++] = source[i];
    }
    // The zero is a convenience for C code and is not part of the count.
    out[n] = 0;
    return {n, out};
}

host::Kiv_Plugin_String_Array host::kiv_plugin_c_array_string_talloc(host::Kiv_Plugin *h, int64_t count) {
    if (count < 1) return {0, nullptr};
    ::Kiv_Plugin *p = link_of(h);
    In_Handle in(p);
    auto *elements = (host::Kiv_Plugin_String *)talloc(count * (s64)sizeof(host::Kiv_Plugin_String));
    // Elements the host never sets then read as empty strings rather than stray pointers.
    std::memset((void *)elements, 0, (size_t)count * sizeof(host::Kiv_Plugin_String));
    return {count, elements};
}

host::Kiv_Plugin_String host::kiv_plugin_c_array_string_get(host::Kiv_Plugin_String_Array list, int64_t index) {
    // An index outside the list reads as an empty string, so the host cannot tell it from an
    // element that was left unset.
    if (index < 0 || index >= list.count || !list.data) return {0, nullptr};
    return list.data[index];
}

void host::kiv_plugin_c_array_string_set(host::Kiv_Plugin_String_Array list, int64_t index,
                                         host::Kiv_Plugin_String string) {
    // An index outside the list is ignored without a report. The list arrives by value, but its
    // data pointer is shared, so the store below reaches the host's elements.
    if (index < 0 || index >= list.count || !list.data) return;
    list.data[index] = string;
}

host::Kiv_Plugin_Notification *host::kiv_plugin_deserialize_notification_talloc(host::Kiv_Plugin *h,
                                                                                host::Kiv_Plugin_Data *data) {
    In_Handle in(link_of(h));
    // The record is the block itself, seen through the host's type, and lasts only as long as that
    // block, whatever the _talloc ending suggests.
    return (host::Kiv_Plugin_Notification *)kiv_plugin_read_notification((::Kiv_Plugin_Data *)data);
}

host::Kiv_Plugin_Response *host::kiv_plugin_deserialize_response_talloc(host::Kiv_Plugin *h,
                                                                        host::Kiv_Plugin_Data *data) {
    In_Handle in(link_of(h));
    // The lists go to temporary storage while the record stays in the block, so the result is good
    // until the block is released or the next update ends, whichever comes first.
    return (host::Kiv_Plugin_Response *)kiv_plugin_read_response((::Kiv_Plugin_Data *)data, temporary_allocator());
}
