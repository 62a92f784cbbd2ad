#include "gui/admin/Kiv_Gui_Server_Firewall_Panel.h"

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "protocol/Kiv_Connection.h"
#include "users/Kiv_Firewall_Db.h"

Kiv_Gui_Server_Firewall_Panel *gui_server_firewall_panel = nullptr;

static std::string_view trim_blanks(std::string_view text) {
    const char *blanks = " \t\r\n";
    size_t from = text.find_first_not_of(blanks);
    if (from == std::string_view::npos) return {};
    size_t to = text.find_last_not_of(blanks);
    return text.substr(from, to - from + 1);
}

Kiv_Gui_Firewall_Filtered kiv_gui_firewall_filter(const Kiv_Firewall &firewall, std::string_view filter) {
    Kiv_Gui_Firewall_Filtered out;
    Array<std::string_view> terms;
    for (size_t at = 0; at <= filter.size();) {
        size_t end = filter.find(' ', at);
        if (end == std::string_view::npos) end = filter.size();
        std::string_view term = trim_blanks(filter.substr(at, end - at));
        if (!term.empty()) terms.push_back(term);
        at = end + 1;
    }
    auto matches = [&](const std::string &ip) {
        for (std::string_view t : terms)
            if (ip.find(t) != std::string::npos) return true;
        return false;
    };
    if (!terms.empty()) {
        for (size_t i = 0; i < firewall.whitelist.size(); i++)
            if (matches(firewall.whitelist[i].ip)) out.whitelist.push_back((s64)i);
        for (size_t i = 0; i < firewall.blacklist.size(); i++)
            if (matches(firewall.blacklist[i].ip)) out.blacklist.push_back((s64)i);
    }
    for (const Kiv_Blacklist_Entry &e : firewall.blacklist)
        if (e.reason != Kiv_Blacklist_Reason::MANUALLY_ADDED) out.num_auto_blacklisted++;
    return out;
}

std::string_view kiv_gui_firewall_notice_tprint(bool connected, const Kiv_User *user) {
    if (!connected) return "You need to be connected to the server to see its firewall.";
    if (!user || user->data.role == Kiv_User_Role::ADMIN) return "";
    return tprint("You need % permissions to see and edit the server firewall (permissions: %).", "Admin",
                  kiv_user_role_name(user->data.role));
}

Kiv_Gui_Firewall_Add kiv_gui_firewall_can_add(const Kiv_Firewall &firewall, std::string_view ip, bool to_whitelist) {
    Kiv_Gui_Firewall_Add add;
    Kiv_Firewall_Match m =
        to_whitelist ? kiv_firewall_is_whitelisted(firewall, ip) : kiv_firewall_is_blacklisted(firewall, ip);
    if (m.found) add.found = m.ip;
    add.enabled = kiv_ip_validate(ip).valid && !m.found;
    return add;
}

void kiv_gui_server_firewall_filter(Kiv_Client *client) {
    Kiv_Gui_Server_Firewall_Panel *p = gui_server_firewall_panel;
    if (!p || !client->firewall) return;
    Kiv_Gui_Firewall_Filtered f = kiv_gui_firewall_filter(*client->firewall, p->filter);
    p->filtered_whitelist = std::move(f.whitelist);
    p->filtered_blacklist = std::move(f.blacklist);
    p->num_auto_blacklisted = f.num_auto_blacklisted;
    client->firewall->is_dirty = false;
}

void kiv_gui_server_firewall_fetch(Kiv_Client *client) {
    if (gui_server_firewall_panel) gui_server_firewall_panel->firewall_requested = true;
    kiv_client_queue_firewall_get(client);
    // Emptying the copy for the fetch clears its mark: set it again, so the
    // lists are rebuilt before they are drawn.
    if (client->firewall) client->firewall->is_dirty = true;
}

namespace {

const char *const IP_INPUT_HELP =
    "IP to add to the list. Note: currently there is no validation.\n"
    "E.g. IPv4 (always add 4 components, can use * wildcard):\n"
    "192.168.1.1\n"
    "10.10.10.*\n"
    "*.*.*.*\n"
    "E.g. IPv6 (always add them explicitly):\n"
    "2001:0db8:85a3:08d3:1319:8a2e:0370:7344\n";

// One list's section. The shown positions are those of the filter, or every
// entry without one.
void list_section(Kiv_Client *client, Kiv_Gui_Server_Firewall_Panel *p, bool whitelist, f32 avail, bool known) {
    const Kiv_Firewall &fw = *client->firewall;
    s64 total = whitelist ? (s64)fw.whitelist.size() : (s64)fw.blacklist.size();
    Array<s64> all;
    const Array<s64> *shown = whitelist ? &p->filtered_whitelist : &p->filtered_blacklist;
    if (p->filter.empty()) {
        for (s64 i = 0; i < total; i++) all.push_back(i);
        shown = &all;
    }
    const char *name = whitelist ? "IP Whitelist" : "IP Blacklist";
    // Lists the server did not send have no count to show.
    std::string title = !known              ? std::string(name)
                        : p->filter.empty() ? sprint("% (%)", name, shown->size())
                                            : sprint("% (%/%)", name, shown->size(), total);
    ImGui::CollapsingHeader(title.c_str(), ImGuiTreeNodeFlags_Leaf);

    f32 button = 120 * gui_scale;
    char *buffer = whitelist ? p->whitelist_input_buffer : p->blacklist_input_buffer;
    ImGui::TextUnformatted("Add Entry");
    ImGui::SameLine(200 * gui_scale);
    ImGui::SetNextItemWidth(avail - 200 * gui_scale - button);
    ImGui::InputText(whitelist ? "##whitelist-input" : "##blacklist-input", buffer, 66);
    kiv_gui_admin_tooltip(IP_INPUT_HELP);
    ImGui::SameLine(avail - button);
    Kiv_Gui_Firewall_Add add = kiv_gui_firewall_can_add(fw, buffer, whitelist);
    ImGui::BeginDisabled(!add.enabled);
    if (ImGui::Button(whitelist ? "Add##whitelist-add" : "Add##blacklist-add", ImVec2(button, 0)))
        kiv_client_queue_firewall_edit(client, buffer, true, whitelist);
    ImGui::EndDisabled();
    if (!add.found.empty())
        ImGui::TextColored(
            KIV_GUI_ERROR_COLOR, "%s",
            sprint(whitelist ? "Already whitelisted by entry %" : "Already blacklisted by entry %", add.found).c_str());
    ImGui::SetCursorPosX(avail - button);
    ImGui::BeginDisabled(shown->empty());
    if (ImGui::Button(whitelist ? "Remove All##remove-all-whitelist" : "Remove All##remove-all-blacklist",
                      ImVec2(button, 0)))
        kiv_client_queue_firewall_edit(client, "", false, whitelist);
    ImGui::EndDisabled();
    gui_admin_mark(whitelist ? "firewall/remove-all-whitelist" : "firewall/remove-all-blacklist");
    if (shown->empty()) return;
    ImGui::Separator();
    if (!ImGui::BeginTable(whitelist ? "whitelist-table" : "blacklist-table", 2, ImGuiTableFlags_RowBg)) return;
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("remove", ImGuiTableColumnFlags_WidthFixed, button);
    std::string remove_ip;
    bool remove = false;
    for (s64 i : *shown) {
        if (i < 0 || i >= total) continue;  // the positions are rebuilt with the copy; never read past it
        if (!whitelist && !p->show_auto_blacklisted &&
            fw.blacklist[(size_t)i].reason != Kiv_Blacklist_Reason::MANUALLY_ADDED)
            continue;
        const std::string &ip = whitelist ? fw.whitelist[(size_t)i].ip : fw.blacklist[(size_t)i].ip;
        ImGui::PushID((int)i);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(ip.c_str());
        ImGui::TableNextColumn();
        if (ImGui::Button("Remove", ImVec2(button, 0))) {
            remove = true;
            remove_ip = ip;
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
    if (remove) kiv_client_queue_firewall_edit(client, remove_ip, false, whitelist);
}

}  // namespace

void kiv_gui_server_firewall_panel(Kiv_Client *client) {
    if (!gui_server_firewall_panel) gui_server_firewall_panel = new Kiv_Gui_Server_Firewall_Panel{};
    Kiv_Gui_Server_Firewall_Panel *p = gui_server_firewall_panel;
    if (!p->firewall_requested && kiv_gui_admin_connected(client) &&
        kiv_connection_can_push_request(client->connection))
        kiv_gui_server_firewall_fetch(client);
    f32 s = gui_scale > 1 ? gui_scale : 1;
    gui_next_window_inside("Server Firewall", ImVec2(800 * s, 600 * s));
    bool open = true;
    if (ImGui::Begin("Server Firewall", &open, ImGuiWindowFlags_NoCollapse) && client->firewall) {
        gui_text_capture_start();
        f32 avail = ImGui::GetContentRegionAvail().x;
        if (client->firewall->is_dirty) kiv_gui_server_firewall_filter(client);
        bool connected = kiv_gui_admin_connected(client);
        std::string_view notice = kiv_gui_firewall_notice_tprint(connected, kiv_gui_admin_user(client, true));
        bool known = notice.empty();
        if (!known) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(notice.data(), notice.data() + notice.size());
            ImGui::PopTextWrapPos();
            ImGui::BeginDisabled();
        }
        ImGui::TextUnformatted("Filter");
        ImGui::SameLine(200 * gui_scale);
        ImGui::SetNextItemWidth(avail - 200 * gui_scale);
        bool filter_changed = ImGui::InputText("##firewall-filter", p->filter_buffer, sizeof p->filter_buffer);
        gui_admin_mark("firewall/filter");
        if (filter_changed) {
            p->filter = trim_blanks(p->filter_buffer);
            kiv_gui_server_firewall_filter(client);
        }
        const char *auto_help = "Auto blacklisted are entries that the server added without any user intervention.";
        ImGui::TextUnformatted("Show Auto Blacklisted");
        kiv_gui_admin_tooltip(auto_help);
        ImGui::SameLine(200 * gui_scale);
        ImGui::Checkbox("###show-auto-blacklisted", &p->show_auto_blacklisted);
        kiv_gui_admin_tooltip(auto_help);
        if (known) {
            ImGui::SameLine();
            ImGui::TextUnformatted(sprint("%", p->num_auto_blacklisted).c_str());
        }
        ImGui::SameLine(avail - 120 * gui_scale + ImGui::GetStyle().ItemSpacing.x);
        if (ImGui::Button("Refresh", ImVec2(120 * gui_scale, 0))) p->firewall_requested = false;
        gui_admin_mark("firewall/refresh");
        ImGui::Separator();
        ImGui::NewLine();
        list_section(client, p, true, avail, known);
        ImGui::Separator();
        ImGui::NewLine();
        list_section(client, p, false, avail, known);
        if (!known) ImGui::EndDisabled();
        gui_text_capture_stop();
    }
    ImGui::End();
    if (!open && app->gui) app->gui->panels.server_firewall_open = false;
}
