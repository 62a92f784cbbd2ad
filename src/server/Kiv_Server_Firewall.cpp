// The firewall requests: the manual edits of the white- and blacklist and
// the paged fetch of both lists with the failed logins. Blacklisting itself
// is shared with the tick (Kiv_Server_Admin).
#include "server/Kiv_Server.h"

namespace {

// Writes the edit's action first; on failure logs the handler's line.
bool log_edit(Kiv_Server *server, Kiv_Connection *c, Kiv_Admin_Action_Type type, std::string_view ip,
              std::string_view failure) {
    // The edit is logged before any list changes, and callers stop with INTERNAL_ERROR when this
    // returns false, so no entry is added or removed here without a line in the admin log.
    Kiv_Admin_Action action = kiv_admin_action(c->user_id, type);
    // An empty ip is stored as it is: that is how the log records the removal of a whole list.
    switch (type) {
        case Kiv_Admin_Action_Type::WHITELIST_ADD: action.data.whitelist_add.ip = std::string(ip); break;
        case Kiv_Admin_Action_Type::WHITELIST_REMOVE: action.data.whitelist_remove.ip = std::string(ip); break;
        case Kiv_Admin_Action_Type::BLACKLIST_REMOVE: action.data.blacklist_remove.ip = std::string(ip); break;
        default: break;
    }
    if (kiv_admin_log_write(&server->admin_log, std::span<const Kiv_Admin_Action>(&action, 1))) return true;
    // The failure lines for a whole list hold no '%', so ip is passed only when there is one to
    // fill in.
    if (ip.empty())
        kiv_connection_log(c, Kiv_Log_Level::ERROR, failure);
    else
        kiv_connection_log(c, Kiv_Log_Level::ERROR, failure, ip);
    return false;
}

// By now the edit is in memory and in the admin log, and a failed save undoes neither:
// DISK_SAVE_FAIL means that the change is in force but was not written to disk.
Kiv_Command_Error saved_or_fail(bool saved) {
    return saved ? Kiv_Command_Error::NONE : Kiv_Command_Error::DISK_SAVE_FAIL;
}

// Compares the text exactly, so another spelling of the same address, such as "0:0:0:0:0:0:0:1"
// for "::1", is not found. Returns the first match, or -1.
template <class E> s64 find_exact(const Array<E> &list, std::string_view ip) {
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].ip == ip) return (s64)i;
    return -1;
}

// Fills the gap with the last entry instead of shifting the rest, so order is not kept: removing
// index 1 of a, b, c, d leaves a, d, c. The index must be valid.
template <class E> void remove_at(Array<E> *list, s64 i) {
    (*list)[i] = std::move(list->back());
    list->pop_back();
}

}  // namespace

// Each check returns before the log or the list is touched. An empty ip is refused here, while the
// remove functions take it to mean every entry.
void kiv_server_add_whitelist(Kiv_Server *server, Kiv_Connection *c, std::string_view ip, Kiv_Command_Error *error) {
    if (ip.empty()) {
        *error = Kiv_Command_Error::IP_CANNOT_WHITELIST;
        return;
    }
    // The length is tested first, so text over the limit never reaches the validation.
    if (ip.size() > KIV_IP_MAX_LENGTH || !kiv_ip_validate(ip).valid) {
        *error = Kiv_Command_Error::IP_INVALID;
        return;
    }
    if (kiv_firewall_is_whitelisted(server->firewall, ip).found) {
        *error = Kiv_Command_Error::IP_ALREADY_WHITELISTED;
        return;
    }
    if (!log_edit(server, c, Kiv_Admin_Action_Type::WHITELIST_ADD, ip,
                  "Failed to add '%' to IP whitelist, couldn't write to admin log")) {
        *error = Kiv_Command_Error::INTERNAL_ERROR;
        return;
    }
    Kiv_Whitelist_Entry entry;
    entry.ip = std::string(ip);
    server->firewall.whitelist.push_back(std::move(entry));
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Added '%' to IP whitelist", ip);
    bool saved = kiv_firewall_save(server->firewall, server->path);  // logged
    // Sent even when the save failed, since the admin log has already gained its entry.
    kiv_server_send_admin_log_changed_notification(server, c);
    *error = saved_or_fail(saved);
}

void kiv_server_remove_whitelist(Kiv_Server *server, Kiv_Connection *c, std::string_view ip, Kiv_Command_Error *error) {
    Array<Kiv_Whitelist_Entry> &list = server->firewall.whitelist;
    if (ip.empty()) {
        if (list.empty()) {
            *error = Kiv_Command_Error::WHITELIST_EMPTY;
            return;
        }
        if (!log_edit(server, c, Kiv_Admin_Action_Type::WHITELIST_REMOVE, ip,
                      "Failed to remove all entries from IP whitelist, couldn't write to admin log")) {
            *error = Kiv_Command_Error::INTERNAL_ERROR;
            return;
        }
        // Swapping with a temporary gives up the array's storage along with its entries; list is a
        // reference, so this empties the server's own whitelist.
        Array<Kiv_Whitelist_Entry>().swap(list);
        bool saved = kiv_firewall_save(server->firewall, server->path);
        kiv_connection_log(c, Kiv_Log_Level::INFO, "Removed all entries from IP whitelist");
        kiv_server_send_admin_log_changed_notification(server, c);
        *error = saved_or_fail(saved);
        return;
    }
    // Refused before the lookup, so the answer is the same whether or not the list holds such an
    // entry. Only these two spellings are caught.
    if (ip == "127.0.0.1" || ip == "::1") {
        *error = Kiv_Command_Error::IP_ALWAYS_WHITELISTED;
        return;
    }
    // The index is used again after the log write, so nothing in between may reorder the list.
    s64 i = find_exact(list, ip);
    if (i < 0) {
        *error = Kiv_Command_Error::IP_NOT_WHITELISTED;
        return;
    }
    if (!log_edit(server, c, Kiv_Admin_Action_Type::WHITELIST_REMOVE, ip,
                  "Failed to remove '%' from IP whitelist, couldn't write to admin log")) {
        *error = Kiv_Command_Error::INTERNAL_ERROR;
        return;
    }
    // ip is still read for the log line below, so it must not be a view into the entry that goes
    // away here.
    remove_at(&list, i);
    bool saved = kiv_firewall_save(server->firewall, server->path);
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Removed '%' from IP whitelist", ip);
    kiv_server_send_admin_log_changed_notification(server, c);
    *error = saved_or_fail(saved);
}

// Follows the whitelist removal step by step, but exempts no loopback address. A malformed ip
// needs no check of its own: it ends as IP_NOT_BLACKLISTED unless an entry has that very text.
void kiv_server_remove_blacklist(Kiv_Server *server, Kiv_Connection *c, std::string_view ip, Kiv_Command_Error *error) {
    Array<Kiv_Blacklist_Entry> &list = server->firewall.blacklist;
    if (ip.empty()) {
        if (list.empty()) {
            *error = Kiv_Command_Error::BLACKLIST_EMPTY;
            return;
        }
        if (!log_edit(server, c, Kiv_Admin_Action_Type::BLACKLIST_REMOVE, ip,
                      "Failed to remove all entries from IP blacklist, couldn't write to admin log")) {
            *error = Kiv_Command_Error::INTERNAL_ERROR;
            return;
        }
        Array<Kiv_Blacklist_Entry>().swap(list);
        bool saved = kiv_firewall_save(server->firewall, server->path);
        kiv_connection_log(c, Kiv_Log_Level::INFO, "Removed all entries from IP blacklist");
        kiv_server_send_admin_log_changed_notification(server, c);
        *error = saved_or_fail(saved);
        return;
    }
    s64 i = find_exact(list, ip);
    if (i < 0) {
        *error = Kiv_Command_Error::IP_NOT_BLACKLISTED;
        return;
    }
    if (!log_edit(server, c, Kiv_Admin_Action_Type::BLACKLIST_REMOVE, ip,
                  "Failed to remove '%' from IP blacklist, couldn't write to admin log")) {
        *error = Kiv_Command_Error::INTERNAL_ERROR;
        return;
    }
    remove_at(&list, i);
    bool saved = kiv_firewall_save(server->firewall, server->path);
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Removed '%' from IP blacklist", ip);
    kiv_server_send_admin_log_changed_notification(server, c);
    *error = saved_or_fail(saved);
}

Kiv_Command_Error kiv_server_edit_firewall(Kiv_Server *server, Kiv_Connection *c,
                                           const Kiv_Firewall_Edit_Request &request) {
    Kiv_Command_Error error = Kiv_Command_Error::NONE;
    // The two flags choose one of four edits: is_adding false with to_whitelist true, for example,
    // removes from the whitelist.
    if (request.is_adding && request.to_whitelist)
        kiv_server_add_whitelist(server, c, request.ip, &error);
    else if (request.is_adding)
        kiv_server_add_blacklist(server, c, request.ip, Kiv_Blacklist_Reason::MANUALLY_ADDED, &error);
    else if (request.to_whitelist)
        kiv_server_remove_whitelist(server, c, request.ip, &error);
    else
        kiv_server_remove_blacklist(server, c, request.ip, &error);
    return error;
}

// Returns true when the request is over, with an error or with the last page, and false when more
// pages remain. Progress lives in the request, so the next call must get the same one.
bool kiv_server_get_firewall(Kiv_Server *server, Kiv_Connection *c, Kiv_Firewall_Get_Request *request,
                             Kiv_Firewall_Get_Response *response, Kiv_Command_Error *error) {
    *error = Kiv_Command_Error::NONE;
    if (!request->firewall_copy) {
        // Every page comes from this copy, so edits in between do not tear the lists.
        request->firewall_copy = std::make_shared<Kiv_Firewall>();
        kiv_firewall_copy(request->firewall_copy.get(), server->firewall);
    }
    const Kiv_Firewall &copy = *request->firewall_copy;
    // One budget covers all three lists and starts afresh with each call.
    s64 budget = KIV_RESPONSE_BUDGET;
    bool progressed = false;
    auto page = [&](const auto &list, s64 *index, s64 base, auto *out) {
        while (*index < (s64)list.size()) {
            const auto &entry = list[*index];
            s64 cost = base + (s64)entry.ip.size();
            // The index stays on the entry that did not fit, so the next page begins with it.
            if (cost > budget) break;
            budget -= cost;
            out->push_back(entry);
            ++*index;
            progressed = true;
        }
    };
    // A list that stops early does not stop the next: with 50 left, a whitelist ip of 39
    // characters (55) waits while a blacklist ip of 8 (48) still goes out. Each list has its own
    // index, so nothing is skipped.
    page(copy.whitelist, &request->whitelist_index, 16, &response->whitelist);
    page(copy.blacklist, &request->blacklist_index, 40, &response->blacklist);
    page(copy.failed_logins, &request->failed_login_index, 40, &response->failed_logins);
    // Measured against the copy, not the live lists. Empty lists are finished on the first call.
    response->finished = request->whitelist_index == (s64)copy.whitelist.size() &&
                         request->blacklist_index == (s64)copy.blacklist.size() &&
                         request->failed_login_index == (s64)copy.failed_logins.size();
    // Nothing fitted into a full budget, so each further call would end the same way; returning
    // true with an error ends the fetch instead of repeating it forever.
    if (!response->finished && !progressed) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR,
                           "Firewall fetch cannot go on: its next entry is larger than one response");
        *error = Kiv_Command_Error::INTERNAL_ERROR;
        return true;
    }
    return response->finished;
}
