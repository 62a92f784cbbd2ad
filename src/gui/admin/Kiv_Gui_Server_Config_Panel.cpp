#include "gui/admin/Kiv_Gui_Server_Config_Panel.h"

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "gui/admin/Kiv_Gui_Server_Config_Model.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "net/Kiv_Network.h"

Kiv_Gui_Server_Config_Panel *gui_server_config_panel = nullptr;

void kiv_gui_server_config_discard(Kiv_Client *client, Kiv_Gui_Server_Config_Panel *panel) {
    panel->config = kiv_server_config_copy(client->server_config);
    kiv_gui_copy_to_buffer(panel->port_text, sizeof panel->port_text, panel->config.port);
}

static void row_label(const char *label) {
    ImGui::TextUnformatted(label);
    ImGui::SameLine(200 * gui_scale);
}

void kiv_gui_server_config_panel(Kiv_Client *client) {
    if (!gui_server_config_panel) {
        gui_server_config_panel = new Kiv_Gui_Server_Config_Panel{};
        gui_server_config_panel->new_hook = kiv_gui_new_hook();
    }
    Kiv_Gui_Server_Config_Panel *p = gui_server_config_panel;
    f32 s = gui_scale > 1 ? gui_scale : 1;
    gui_next_window_inside("Server Configuration", ImVec2(800 * s, 600 * s));
    bool open = true;
    bool visible = ImGui::Begin("Server Configuration", &open,
                                ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysVerticalScrollbar);
    Kiv_Client *source = kiv_gui_unsaved_source(p->guard, client);
    bool dirty = p->config_copied && source && !(p->config == source->server_config);
    Kiv_Gui_Unsaved_Step step = kiv_gui_unsaved_guard(&p->guard, client, dirty, !open);
    open = step != Kiv_Gui_Unsaved_Step::CLOSE;
    if (step == Kiv_Gui_Unsaved_Step::DROP_EDITS) {
        // Another server's configuration: read this one's afresh.
        p->config_requested = false;
        p->config_copied = false;
    }
    if (visible) {
        gui_text_capture_start();
        bool connected = kiv_gui_admin_connected(client);
        if (connected) {
            if (!p->config_requested) {
                p->config_requested = true;
                kiv_client_queue_get_server_config(client);
            } else if (!p->config_copied && !client->server_config.port.empty()) {
                p->config_copied = true;
                kiv_gui_server_config_discard(client, p);
            }
        }
        Kiv_User *user = kiv_gui_admin_user(client, true);
        bool is_admin = kiv_gui_admin_is_admin(connected, user);
        if (!is_admin) {
            std::string_view notice = kiv_gui_server_config_notice_tprint(connected, user);
            if (!notice.empty()) ImGui::TextUnformatted(notice.data(), notice.data() + notice.size());
            ImGui::BeginDisabled();
        }
        f32 width = ImGui::GetContentRegionAvail().x - 200 * gui_scale;
        ImGui::CollapsingHeader("Settings", ImGuiTreeNodeFlags_Leaf);
        Kiv_Server_Config &c = p->config;

        row_label("Kiv Version");
        ImGui::TextUnformatted(std::string(app_version_tprint(c.version)).c_str());

        row_label("Port");
        ImGui::SetNextItemWidth(width);
        if (ImGui::InputText("##server-port", p->port_text, sizeof p->port_text, ImGuiInputTextFlags_CharsDecimal))
            c.port = p->port_text;
        kiv_gui_admin_tooltip("Please note that port changes will only take effect when the server is relaunched");
        bool port_valid = kiv_is_valid_port(c.port);
        if (!port_valid) ImGui::TextColored(KIV_GUI_ERROR_COLOR, "Invalid port. Valid port range is [1024, 65535].");

        row_label("Check Integrity");
        ImGui::SetNextItemWidth(width);
        if (ImGui::BeginCombo("##server-check-integrity",
                              std::string(kiv_gui_check_integrity_name(c.check_integrity)).c_str())) {
            for (Kiv_Check_Integrity_Condition v :
                 {Kiv_Check_Integrity_Condition::NEVER, Kiv_Check_Integrity_Condition::ON_VERSION_UPGRADE}) {
                if (ImGui::Selectable(std::string(kiv_gui_check_integrity_name(v)).c_str(), v == c.check_integrity))
                    c.check_integrity = v;
            }
            ImGui::EndCombo();
        }

        row_label("Log Level");
        ImGui::SetNextItemWidth(width);
        if (ImGui::BeginCombo("##server-log-level", std::string(kiv_log_level_display_name(c.log_level)).c_str())) {
            for (Kiv_Log_Level v :
                 {Kiv_Log_Level::DEBUG, Kiv_Log_Level::INFO, Kiv_Log_Level::WARN, Kiv_Log_Level::ERROR}) {
                if (ImGui::Selectable(std::string(kiv_log_level_display_name(v)).c_str(), v == c.log_level))
                    c.log_level = v;
            }
            ImGui::EndCombo();
        }

        row_label("Firewall Enabled");
        ImGui::Checkbox("##firewall-enabled", &c.firewall_enabled);
        row_label("Use IPv6");
        ImGui::Checkbox("##use-ipv6", &c.use_ipv6);

        bool has_changes = !(p->config == client->server_config);
        ImGui::BeginDisabled(!has_changes);
        if (ImGui::Button("Discard##discard-settings")) kiv_gui_server_config_discard(client, p);
        ImGui::SameLine();
        ImGui::BeginDisabled(!port_valid);
        if (ImGui::Button("Save##Save-settings")) kiv_client_queue_set_server_config(client, p->config);
        ImGui::EndDisabled();
        ImGui::EndDisabled();
        ImGui::Separator();
        ImGui::NewLine();

        kiv_gui_hooks_editor(client, p, has_changes);
        if (!is_admin) ImGui::EndDisabled();
        gui_text_capture_stop();
    }
    ImGui::End();
    if (!open) {
        p->config_requested = false;
        p->config_copied = false;
        if (app->gui) app->gui->panels.server_config_open = false;
    }
}
