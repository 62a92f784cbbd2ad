/*
 * Answers the accept step from one borrowed firewall, which must stay alive while it is set here.
 */
#include "users/Kiv_Firewall_Check.h"

#include "users/Kiv_Firewall_Db.h"

static const Kiv_Firewall *active_firewall = nullptr;

void kiv_firewall_check_use(const Kiv_Firewall *firewall) { active_firewall = firewall; }

bool kiv_firewall_allows(std::string_view address) {
    return !active_firewall || kiv_firewall_admits(*active_firewall, address);
}
