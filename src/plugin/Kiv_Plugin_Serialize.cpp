// Sections: the tail of each kind; the sizer and the writer; the reader; the printer.
//
// A tail is a list of items walked in order by a visitor:
//   string          the bytes of a string whose count lies in the record
//   counted_string  an s64 count, then the bytes
//   records         count (in the record) elements copied whole, then each
//                   element's own items in element order
//   counted_records an s64 count, then as records
//   descriptors     count (in the record) elements that are not sent; each
//                   element's items follow (a string list is descriptors of
//                   counted strings)
//   copied_records  as records without items, but a reader copies them out
//   flag            a bool of the record, nothing in the tail
//   number          a number of the record, nothing in the tail
// Each item but a list's elements carries its member's name, for the printer.
#include "plugin/Kiv_Plugin_Serialize.h"

#include <cstring>

#include "Base/Context.h"
#include "Base/Format.h"
#include "Base/Temporary_Storage.h"

namespace {

using Req = Kiv_Plugin_Request_Type;

// ---- The tail of each kind ---------------------------------------------------

template <class V> void string_list(V &v, std::string_view name, Kiv_Plugin_Array<Kiv_Plugin_String> &list) {
    // A path goes out as its count and its bytes, since its pointer means nothing to the other
    // side. The paths "a.txt" and "bc" take 8 + 5 + 8 + 2 = 23 bytes of tail.
    v.descriptors(name, list, [](V &w, Kiv_Plugin_String &s) { w.counted_string(s); });
}

// One walk serves to size, write, read, free and print a request, so the order of calls here is
// the order of bytes in the tail. Swapping two strings or lists changes the format for both sides.
// Numbers and flags add no bytes, and their place shows only in print. The type must be set before
// the walk, as it picks the union member.
template <class V> void request_tail(V &v, Kiv_Plugin_Request &r) {
    auto &c = r.content;
    switch (r.type) {
        case Req::WS_CL_CREATE:
            v.string("comment", c.ws_cl_create.comment);
            string_list(v, "relative_paths", c.ws_cl_create.relative_paths);
            break;
        case Req::WS_CL_DELETE: v.number("ws_cl_id", c.ws_cl_delete.ws_cl_id); break;
        case Req::WS_CL_EDIT:
            v.number("ws_cl_id", c.ws_cl_edit.ws_cl_id);
            v.string("comment", c.ws_cl_edit.comment);
            break;
        case Req::WS_CL_MOVE_FILES:
            v.number("ws_cl_id", c.ws_cl_move_files.ws_cl_id);
            string_list(v, "relative_paths", c.ws_cl_move_files.relative_paths);
            break;
        case Req::WS_CL_COMMIT:
            v.string("comment", c.ws_cl_commit.comment);
            v.number("ws_cl_id", c.ws_cl_commit.ws_cl_id);
            v.flag("keep_locks", c.ws_cl_commit.keep_locks);
            break;
        case Req::FILE_STATE:
        case Req::FILE_LOCK:
        case Req::FILE_UNLOCK:
        case Req::FILE_REVERT:
        case Req::FILE_RESOLVE:
        // These six types share one layout at the same place in the union, so file_state stands
        // for them all.
        case Req::FILE_HISTORY: string_list(v, "relative_paths", c.file_state.relative_paths); break;
        case Req::FILE_COMMIT:
            v.string("comment", c.file_commit.comment);
            string_list(v, "relative_paths", c.file_commit.relative_paths);
            v.flag("keep_locks", c.file_commit.keep_locks);
            break;
        case Req::FILE_GET:
            // The array becomes a separate allocation of the request when read, which Freer later
            // gives back.
            v.copied_records("files", c.file_get.files);
            v.string("temp_path_override", c.file_get.temp_path_override);
            break;
        case Req::LOCK_GIVE:
            v.string("relative_path", c.lock_give.relative_path);
            v.string("user", c.lock_give.user);
            v.flag("give", c.lock_give.give);
            break;
        case Req::LOCK_ASK: v.string("relative_path", c.lock_ask.relative_path); break;
        case Req::CL_GET: v.number("cl_id", c.cl_get.cl_id); break;
        default: break;  // PING, WS_CL_LIST and unknown types: no content
    }
}

// Used for a single created record and for each element of a list, so both are encoded alike. In a
// list, the 56-byte elements all come first and these items follow.
template <class V> void ws_cl_items(V &v, Kiv_Plugin_Ws_Cl &cl) {
    v.string("comment", cl.comment);
    string_list(v, "relative_paths", cl.relative_paths);
    v.flag("is_default", cl.is_default);
}

// The content is walked even when error is set, so an error response must still hold valid lists,
// and zeroed ones will do.
template <class V> void response_tail(V &v, Kiv_Plugin_Response &r) {
    auto &c = r.content;
    v.flag("error", r.error);
    switch (r.type) {
        case Req::WS_CL_LIST:
            v.records("ws_cls", c.ws_cl_list.ws_cls, [](V &w, Kiv_Plugin_Ws_Cl &cl) { ws_cl_items(w, cl); });
            break;
        case Req::WS_CL_CREATE: ws_cl_items(v, c.ws_cl_create); break;
        case Req::FILE_STATE:
        case Req::FILE_LOCK:
        case Req::FILE_UNLOCK:
        case Req::FILE_REVERT:
            // Only lock_owner has bytes outside the element; status, lock and conflict travel
            // inside its 48 bytes.
            v.records("files", c.file_state.files,
                      [](V &w, Kiv_Plugin_File &f) { w.string("lock_owner", f.lock_owner); });
            break;
        case Req::FILE_HISTORY:
            // Each history adds a count, its 88-byte revisions and then their strings, so a later
            // history can start at an odd offset. With one revision whose strings total 5 bytes,
            // the next count lies at 72 + 8 + 88 + 5 = 173 and its revisions at 181.
            v.descriptors("histories", c.file_history.histories, [](V &w, Kiv_Plugin_File_History &h) {
                w.counted_records("revisions", h.revisions, [](V &x, Kiv_Plugin_File_Revision &rev) {
                    x.string("user", rev.user);
                    x.string("cl_comment", rev.cl_comment);
                    x.string("branch", rev.branch);
                });
            });
            break;
        // The items add no bytes; they are walked so that a reader turns each element into a
        // proper 0 or 1.
        case Req::FILE_GET: v.records("success", c.file_get.success, [](V &w, bool &b) { w.flag("", b); }); break;
        // Types without a case, PING among them, have no tail, so a reader accepts such a response
        // only at exactly 72 bytes.
        default: break;
    }
}

// Uses only strings and in-place records, which a reader serves from the block itself. A list
// walked as descriptors or copied_records would allocate, and kiv_plugin_read_notification has no
// way to hand an allocator in.
template <class V> void notification_tail(V &v, Kiv_Plugin_Notification &n) {
    using N = Kiv_Plugin_Notification_Type;
    switch (n.type) {
        case N::WORKSPACE_INFO:
            // The elements hold no pointers, so there is nothing to walk in them.
            v.records("committed_cl_ids", n.workspace_info.committed_cl_ids, [](V &, u32 &) {});
            v.string("branch_str", n.workspace_info.branch_str);
            break;
        case N::FILES_CHANGED:
            // The 64-byte elements come first, then path and lock owner of the first element, then
            // those of the second.
            v.records("files_changed", n.files_changed, [](V &w, Kiv_Plugin_File_Changed &f) {
                w.string("relative_path", f.relative_path);
                w.string("lock_owner", f.file.lock_owner);
            });
            break;
        case N::LOCK_REQUEST:
            v.string("relative_path", n.lock_request.relative_path);
            v.string("requester", n.lock_request.requester);
            break;
        case N::LOCK_RESPONSE:
            v.string("relative_path", n.lock_response.relative_path);
            v.string("responder", n.lock_response.responder);
            v.flag("accepted", n.lock_response.accepted);
            break;
        default: break;
    }
}

// ---- The sizer and the writer --------------------------------------------------------

s64 count_of(s64 count) { return count > 0 ? count : 0; }

// Adds up the tail that Writer will produce. The two must treat every kind of item alike, so a
// change to one needs the same change in the other.
struct Sizer {
    s64 size = 0;
    void string(std::string_view, Kiv_Plugin_String &s) { size += count_of(s.count); }
    // The 8 is the s64 count in front of the bytes. A negative count adds only those 8, as Writer
    // sends it as 0.
    void counted_string(Kiv_Plugin_String &s) { size += 8 + count_of(s.count); }
    template <class N> void number(std::string_view, N &) {}
    template <class T, class F> void records(std::string_view, Kiv_Plugin_Array<T> &a, F items) {
        size += count_of(a.count) * (s64)sizeof(T);
        for (s64 i = 0; i < count_of(a.count); i++) items(*this, a.data[i]);
    }
    template <class T, class F> void counted_records(std::string_view name, Kiv_Plugin_Array<T> &a, F items) {
        size += 8;
        records(name, a, items);
    }
    template <class T, class F> void descriptors(std::string_view, Kiv_Plugin_Array<T> &a, F items) {
        // The elements themselves add nothing because they are not sent; only their items count.
        for (s64 i = 0; i < count_of(a.count); i++) items(*this, a.data[i]);
    }
    template <class T> void copied_records(std::string_view, Kiv_Plugin_Array<T> &a) {
        size += count_of(a.count) * (s64)sizeof(T);
    }
    void flag(std::string_view, bool &) {}
};

// Copies the tail to a position that moves forward. It checks no bound, so the block must have
// been sized by Sizer from the same record.
struct Writer {
    u8 *at = nullptr;
    void bytes(const void *p, s64 n) {
        // An empty string or list may have a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (n <= 0) return;
        std::memcpy(at, p, (size_t)n);
        at += n;
    }
    void count(s64 n) { bytes(&n, 8); }
    void string(std::string_view, Kiv_Plugin_String &s) { bytes(s.data, count_of(s.count)); }
    void counted_string(Kiv_Plugin_String &s) {
        count(count_of(s.count));
        string({}, s);
    }
    template <class N> void number(std::string_view, N &) {}
    template <class T, class F> void records(std::string_view, Kiv_Plugin_Array<T> &a, F items) {
        // Elements go out whole, with the sender's pointers still in them. Those values mean
        // nothing on arrival, and the reader's walk over the items overwrites them.
        bytes(a.data, count_of(a.count) * (s64)sizeof(T));
        for (s64 i = 0; i < count_of(a.count); i++) items(*this, a.data[i]);
    }
    template <class T, class F> void counted_records(std::string_view name, Kiv_Plugin_Array<T> &a, F items) {
        count(count_of(a.count));
        records(name, a, items);
    }
    template <class T, class F> void descriptors(std::string_view, Kiv_Plugin_Array<T> &a, F items) {
        for (s64 i = 0; i < count_of(a.count); i++) items(*this, a.data[i]);
    }
    template <class T> void copied_records(std::string_view, Kiv_Plugin_Array<T> &a) {
        bytes(a.data, count_of(a.count) * (s64)sizeof(T));
    }
    void flag(std::string_view, bool &) {}
};

// Sizes the tail, allocates one block for record and tail, then fills it. A WS_CL_CREATE request
// with comment "fix" and paths "a.txt" and "bc" gives 56 + 3 + 23 = 82 bytes. The block belongs to
// the caller, and id and cursor are left at zero.
template <class T, class Tail> Kiv_Plugin_Data serialize(const T &record, Kiv_Plugin_Data_Type type, Tail tail) {
    // The walkers take records by reference; the writer only reads them.
    T copy = record;
    Sizer sizer;
    tail(sizer, copy);
    const s64 size = (s64)sizeof(T) + sizer.size;
    Kiv_Plugin_Data data{};
    data.bytes = (u8 *)allocate(size);
    data.count = size;
    data.type = type;
    // Taken from record and not from copy, because copying a struct need not carry its padding
    // bytes over.
    std::memcpy(data.bytes, &record, sizeof(T));
    Writer writer{data.bytes + sizeof(T)};
    tail(writer, copy);
    // Fails when the walk wrote another number of bytes than it counted, which means that Sizer
    // and Writer have come apart.
    assert_and_break(writer.at == data.bytes + size);
    return data;
}

// ---- The reader ------------------------------------------------------------------

struct Reader {
    // The next unread byte. Each item compares its size with left() before it moves on, so this
    // never passes end.
    u8 *at = nullptr;
    u8 *end = nullptr;
    Allocator lists;
    // Once set it stays set, and the items after it take nothing, so the walkers need no checks of
    // their own.
    bool failed = false;
    Array<void *> allocated;  // given back when the block is refused

    s64 left() const { return end - at; }
    bool take_count(s64 *n) {
        // The comma sets failed and returns false in one statement. The count is then copied out
        // with memcpy, as it may lie at any address in the tail.
        if (failed || left() < 8) return failed = true, false;
        std::memcpy(n, at, 8);
        at += 8;
        return true;
    }
    void *take_memory(s64 size) {
        // Asks for at least one byte, so an empty list too gets a pointer that can be released
        // like the others. The memory is zeroed so that elements not reached after a failure read
        // as empty.
        void *p = allocate(size > 0 ? size : 1, lists);
        std::memset(p, 0, (size_t)(size > 0 ? size : 1));
        allocated.push_back(p);
        return p;
    }
    void string(std::string_view, Kiv_Plugin_String &s) {
        // The count came with the block, so it is held against the bytes left before any use. On
        // refusal the string is cleared and keeps no pointer of the sender.
        if (failed || s.count < 0 || s.count > left()) {
            failed = true;
            s = {};
            return;
        }
        s.data = (const char *)at;
        at += s.count;
    }
    void counted_string(Kiv_Plugin_String &s) {
        s64 n = 0;
        if (!take_count(&n)) return;
        // Taken over unchecked here; string() tests it in the next step.
        s.count = n;
        string({}, s);
    }
    template <class N> void number(std::string_view, N &) {}
    template <class T, class F> void records(std::string_view, Kiv_Plugin_Array<T> &a, F items) {
        // Divides instead of multiplying, since a huge count times the element size could
        // overflow. With 100 bytes left and 56-byte elements the quotient is 1, so a count of 2 is
        // refused.
        if (failed || a.count < 0 || a.count > left() / (s64)sizeof(T)) {
            failed = true;
            a = {};
            return;
        }
        u8 *first = at;
        a.data = (T *)first;
        // Moves past the whole list before any item is read, because the items lie behind the last
        // element.
        at += a.count * (s64)sizeof(T);
        // In place, so possibly unaligned: each element is fixed in a copy.
        for (s64 i = 0; i < a.count && !failed; i++) {
            T element;
            std::memcpy((void *)&element, first + i * (s64)sizeof(T), sizeof(T));
            items(*this, element);
            // The items set their pointers in the copy only, so it has to go back into the block.
            std::memcpy(first + i * (s64)sizeof(T), (const void *)&element, sizeof(T));
        }
    }
    template <class T, class F> void counted_records(std::string_view name, Kiv_Plugin_Array<T> &a, F items) {
        s64 n = 0;
        if (!take_count(&n)) return;
        a.count = n;
        records(name, a, items);
    }
    template <class T, class F> void descriptors(std::string_view, Kiv_Plugin_Array<T> &a, F items) {
        // Every element takes at least a count in the tail.
        if (failed || a.count < 0 || a.count > left() / 8) {
            failed = true;
            a = {};
            return;
        }
        a.data = (T *)take_memory(a.count * (s64)sizeof(T));
        for (s64 i = 0; i < a.count && !failed; i++) items(*this, a.data[i]);
    }
    template <class T> void copied_records(std::string_view, Kiv_Plugin_Array<T> &a) {
        if (failed || a.count < 0 || a.count > left() / (s64)sizeof(T)) {
            failed = true;
            a = {};
            return;
        }
        s64 size = a.count * (s64)sizeof(T);
        // A fresh array is aligned for T wherever the elements happened to lie in the tail.
        a.data = (T *)take_memory(size);
        if (size > 0) std::memcpy((void *)a.data, at, (size_t)size);
        at += size;
    }
    void flag(std::string_view, bool &b) {
        // Handled as a byte because loading a bool that holds anything but 0 or 1 is undefined. A
        // byte of 7 becomes 1.
        u8 byte;
        std::memcpy(&byte, &b, 1);
        byte = byte != 0;
        std::memcpy(&b, &byte, 1);
    }
};

// Turns a block into its record in place: the result is data->bytes itself, so the block must live
// as long as the record is used. A null, a wrong kind or a block shorter than the record gives
// nullptr before anything is touched.
template <class T, class Tail>
T *read_block(Kiv_Plugin_Data *data, Kiv_Plugin_Data_Type type, Allocator lists, Tail tail) {
    if (!data || !data->bytes || data->type != type || data->count < (s64)sizeof(T)) return nullptr;
    T *record = (T *)data->bytes;
    Reader reader{data->bytes + sizeof(T), data->bytes + data->count, resolve_allocator(lists), false, {}};
    tail(reader, *record);
    // Bytes left over are refused as well as missing ones. A PING request has no tail, so 56 bytes
    // pass and 57 do not.
    if (reader.failed || reader.at != reader.end) {
        // Only the arrays are given back. The block stays with the caller, and its pointers may
        // already have been rewritten.
        for (void *p : reader.allocated) release(p, reader.lists);
        return nullptr;
    }
    return record;
}

// Frees what the request reader allocated: the descriptor and copied arrays.
struct Freer {
    // Strings point into the block and go when it is released.
    void string(std::string_view, Kiv_Plugin_String &) {}
    void counted_string(Kiv_Plugin_String &) {}
    template <class N> void number(std::string_view, N &) {}
    template <class T, class F> void records(std::string_view, Kiv_Plugin_Array<T> &, F) {}
    template <class T, class F> void counted_records(std::string_view, Kiv_Plugin_Array<T> &, F) {}
    // The items are not walked, because the elements of a request's lists are strings that own
    // nothing.
    template <class T, class F> void descriptors(std::string_view, Kiv_Plugin_Array<T> &a, F) { release(a.data); }
    template <class T> void copied_records(std::string_view, Kiv_Plugin_Array<T> &a) { release(a.data); }
    void flag(std::string_view, bool &) {}
};

// ---- The printer ----------------------------------------------------------------

// The first bytes shown of a longer text, never a character cut in two.
std::string_view shown_part(std::string_view text) {
    if ((s64)text.size() <= KIV_PLUGIN_SHOWN_BYTES) return text;
    // The limit may fall inside a UTF-8 character. Bytes of the form 10xxxxxx continue one, so the
    // cut moves back to the byte that starts it and leaves that character out. Reading text[end]
    // is in range because the text is longer than the limit.
    size_t end = (size_t)KIV_PLUGIN_SHOWN_BYTES;
    while (end > 0 && ((u8)text[end] & 0xC0) == 0x80) end--;
    return text.substr(0, end);
}

// The record printer: "{ id: 3; type: FILE_LOCK; file_lock: { relative_paths: ["a.txt"]; }; }",
// the content under the member its type selects. Long lists show their
// first elements and the count.
struct Printer {
    static constexpr s64 SHOWN = 100;
    // There is no records or counted_records here, so this visitor can walk a request but not a
    // response or notification. A request that starts to use them needs them added.
    std::string out;
    void name(std::string_view n) {
        out.append(n);
        out.append(": ");
    }
    void quoted(Kiv_Plugin_String s) {
        std::string_view text = kiv_plugin_view(s);
        std::string_view shown = shown_part(text);
        out.push_back('"');
        for (char ch : shown) {
            if (ch == '\n')
                out.append("\\n");
            else if (ch == '"' || ch == '\\')
                out.append({'\\', ch});
            else
                out.push_back(ch);
        }
        // The note stands inside the quotes and gives the full length, not the length shown.
        if (shown.size() < text.size()) out.append(sprint("...(% bytes)", text.size()));
        out.push_back('"');
    }
    void string(std::string_view n, Kiv_Plugin_String &s) {
        name(n);
        quoted(s);
        out.append("; ");
    }
    void counted_string(Kiv_Plugin_String &s) { quoted(s); }
    template <class N> void number(std::string_view n, N &value) {
        name(n);
        out.append(std::to_string(value));
        out.append("; ");
    }
    void flag(std::string_view n, bool &b) {
        // Looked at as a byte, since a record that did not come through Reader may hold a value
        // other than 0 or 1.
        u8 byte;
        std::memcpy(&byte, &b, 1);
        name(n);
        out.append(byte ? "true; " : "false; ");
    }
    // Chosen by the element type when copied_records prints, so another type walked that way needs
    // an overload of its own.
    void element(const Kiv_PLugin_File_Get &g) {
        out.append(sprint("{ cl_id: %; cl_revision: %; asset_id: %; }", g.cl_id, g.cl_revision, g.asset_id));
    }
    template <class T, class Each> void list(std::string_view n, Kiv_Plugin_Array<T> &a, Each each) {
        name(n);
        out.push_back('[');
        // A list of 250 prints elements 0 to 99 and then ", ... 250 in all". A negative count
        // prints as an empty list.
        for (s64 i = 0; i < a.count && i < SHOWN; i++) {
            if (i > 0) out.append(", ");
            each(a.data[i]);
        }
        if (a.count > SHOWN) out.append(sprint(", ... % in all", a.count));
        out.append("]; ");
    }
    template <class T, class F> void descriptors(std::string_view n, Kiv_Plugin_Array<T> &a, F items) {
        list(n, a, [&](T &e) { items(*this, e); });
    }
    template <class T> void copied_records(std::string_view n, Kiv_Plugin_Array<T> &a) {
        list(n, a, [&](T &e) { element(e); });
    }
};

// Changes only A to Z, which turns LOCK_ASK into lock_ask, the name of its union member.
std::string lower_case(std::string_view text) {
    std::string out(text);
    for (char &ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = (char)(ch - 'A' + 'a');
    return out;
}

}  // namespace

// Builds the text from the type and the request's own walk. A PING with id 3 gives "{ id: 3; type:
// PING; }". The lists must point at readable elements, so a received block has to be deserialized
// first.
std::string_view kiv_plugin_request_tprint(const Kiv_Plugin_Request &request) {
    Kiv_Plugin_Request copy = request;
    Printer p;
    p.out = sprint("{ id: %; type: ", request.id);
    std::string_view type = enum_name(request.type);
    // A type without a name is printed as its number.
    p.out.append(type.empty() ? sprint("%", (u32)request.type) : std::string(type));
    p.out.append("; ");
    // Printed apart so that a request without content gets no empty braces.
    Printer content;
    request_tail(content, copy);
    if (!content.out.empty()) p.out.append(sprint("%: { %}; ", lower_case(type), content.out));
    p.out.append("}");
    // The string p.out ends with this function, so the returned view must be of a copy that does
    // not.
    return tcopy(p.out);
}

// A short value is returned as the caller's own view, so the result may be used only while that
// text lives. A longer one is built anew with its full length.
std::string_view kiv_plugin_value_tprint(std::string_view value) {
    std::string_view shown = shown_part(value);
    if (shown.size() == value.size()) return value;
    return tprint("%...(% bytes)", shown, value.size());
}

Kiv_Plugin_Data kiv_plugin_serialize(const Kiv_Plugin_Request &request) {
    // The generic lambda lets one argument stand for the walk of every visitor; request_tail
    // itself is a template and cannot be passed by name.
    return serialize(request, Kiv_Plugin_Data_Type::REQUEST,
                     [](auto &v, Kiv_Plugin_Request &r) { request_tail(v, r); });
}
Kiv_Plugin_Data kiv_plugin_serialize(const Kiv_Plugin_Response &response) {
    return serialize(response, Kiv_Plugin_Data_Type::RESPONSE,
                     [](auto &v, Kiv_Plugin_Response &r) { response_tail(v, r); });
}
Kiv_Plugin_Data kiv_plugin_serialize(const Kiv_Plugin_Notification &notification) {
    return serialize(notification, Kiv_Plugin_Data_Type::NOTIFICATION,
                     [](auto &v, Kiv_Plugin_Notification &n) { notification_tail(v, n); });
}

Kiv_Plugin_Request *kiv_plugin_deserialize_request(Kiv_Plugin_Data *data) {
    // The allocator is left empty because kiv_plugin_free_request releases the arrays without
    // naming one.
    return read_block<Kiv_Plugin_Request>(data, Kiv_Plugin_Data_Type::REQUEST, {},
                                          [](auto &v, Kiv_Plugin_Request &r) { request_tail(v, r); });
}

// Frees the arrays first, since finding them needs the record, and the record is the start of the
// block released last. The type must be the one that was read, as it picks the list to free. After
// this the Kiv_Plugin_Data it came from must not be freed too.
void kiv_plugin_free_request(Kiv_Plugin_Request *request) {
    if (!request) return;
    Freer freer;
    request_tail(freer, *request);
    release(request);
}

// Path lists and histories are allocated from lists, while the files and strings stay in the
// block. Both memories must last as long as the response is used.
Kiv_Plugin_Response *kiv_plugin_read_response(Kiv_Plugin_Data *data, Allocator lists) {
    return read_block<Kiv_Plugin_Response>(data, Kiv_Plugin_Data_Type::RESPONSE, lists,
                                           [](auto &v, Kiv_Plugin_Response &r) { response_tail(v, r); });
}

Kiv_Plugin_Notification *kiv_plugin_read_notification(Kiv_Plugin_Data *data) {
    // Nothing of a notification needs a list of its own, so nothing is allocated.
    return read_block<Kiv_Plugin_Notification>(data, Kiv_Plugin_Data_Type::NOTIFICATION, {},
                                               [](auto &v, Kiv_Plugin_Notification &n) { notification_tail(v, n); });
}

// Takes a non-null data and leaves its id and type alone. Any record read from the block is gone
// with it.
void kiv_plugin_data_free(Kiv_Plugin_Data *data) {
    release(data->bytes);
    data->bytes = nullptr;
    data->count = 0;
    data->cursor = 0;
}
