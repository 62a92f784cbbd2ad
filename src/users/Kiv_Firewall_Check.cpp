#include "users/Kiv_Firewall_Check.h"

bool kiv_firewall_allows(std::string_view address) {
    (void)address;
    return true;
}
