// The server's settings as text: kiv_server.cfg, the log's summary, and the
// checks every side makes before sending or taking them.
#include "protocol/Kiv_Server_Config.h"

#include <charconv>

#include "util/Kiv_Log.h"

// The data version header goes in before the record, both into the same string, so the result is a
// complete file text.
std::string kiv_server_config_text(const Kiv_Server_Config &config) {
    std::string text;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    write_text(text, config, "config", 0);
    return text;
}

Kiv_Server_Config kiv_server_config_copy(const Kiv_Server_Config &config) { return config; }

// Compared member by member: a field added to the hook must be added here too, or hooks differing
// only in it count as equal.
bool operator==(const Kiv_Hook &a, const Kiv_Hook &b) {
    return a.type == b.type && a.conditions == b.conditions && a.command == b.command &&
           a.working_directory == b.working_directory && a.enabled == b.enabled;
}

// Order counts: the same hooks in another order make two configs unequal. The size check also
// keeps b[i] in range.
static bool hooks_equal(const Array<Kiv_Hook> &a, const Array<Kiv_Hook> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!(a[i] == b[i])) return false;
    return true;
}

// Versions are compared by their full value alone.
bool operator==(const Kiv_Server_Config &a, const Kiv_Server_Config &b) {
    return a.uid == b.uid && a.version.full == b.version.full && a.port == b.port &&
           a.check_integrity == b.check_integrity && a.log_level == b.log_level &&
           a.firewall_enabled == b.firewall_enabled && a.use_ipv6 == b.use_ipv6 && a.hooks_enabled == b.hooks_enabled &&
           hooks_equal(a.hooks, b.hooks);
}

static std::string_view bool_text(bool b) { return b ? "true" : "false"; }

std::string_view kiv_server_config_tprint(const Kiv_Server_Config &c) {
    std::string text = sprint(
        " uid: %\n Version: %\n Port: %\n Check Integrity: %\n Log Level: %\n Firewall Enabled: %\n Use "
        "IPv6: %\n Hooks: % (%)\n",
        c.uid, app_version_tprint(c.version), kiv_log_escape(c.port),
        c.check_integrity == Kiv_Check_Integrity_Condition::NEVER ? "Never" : "On Version Upgrade",
        kiv_log_level_display_name(c.log_level), bool_text(c.firewall_enabled), bool_text(c.use_ipv6),
        bool_text(c.hooks_enabled), c.hooks.size());
    // One line per hook, disabled ones included; a hook's conditions are not printed.
    for (const Kiv_Hook &h : c.hooks)
        text += sprint("  [%] command: %, working_directory: %, enabled: %\n", kiv_hook_type_name(h.type),
                       kiv_log_escape(h.command), kiv_log_escape(h.working_directory), bool_text(h.enabled));
    // The local string dies on return, so the view must come from tprint's copy. Passing the text
    // as an argument keeps a % inside a command from being read as a placeholder.
    return tprint("%", text);
}

Kiv_Config_Validity kiv_server_config_is_valid(const Kiv_Server_Config &config) {
    Kiv_Config_Validity v;
    std::string_view port = config.port;
    s64 value = 0;
    auto r = std::from_chars(port.data(), port.data() + port.size(), value, 10);
    // The whole text must be one number from 1024 to 65535. "8080" passes; "80" parses but is too
    // low; "8080x" stops before its end; a number too big for s64 sets r.ec.
    v.valid =
        !port.empty() && r.ec == std::errc() && r.ptr == port.data() + port.size() && value >= 1024 && value <= 65535;
    v.error = v.valid ? Kiv_Command_Error::NONE : Kiv_Command_Error::PORT_INVALID;
    return v;
}
