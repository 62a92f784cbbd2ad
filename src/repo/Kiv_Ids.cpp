/*
 * Turns changelist, shelf, project and asset ids into display text, and turns typed text back into
 * ids. The printers are independent of each other and build their results in temporary storage or
 * return literals. Parsing has two strictness levels: digit runs that skip "." and "_", used for
 * changelists, and whole-text digits for the plain ids. The expression parser sits on top: it
 * splits off the revision, resolves a keyword, a suffix or a digit run against the scope, and
 * packs both numbers into one value.
 */
#include "repo/Kiv_Ids.h"

#include <cstring>

#include "util/Kiv_File_System.h"

std::string_view kiv_cl_id_tprint(u32 cl_id) {
    char digits[16];
    int n = 0;
    // A do-while, so that 0 still yields one digit.
    do {
        digits[n++] = (char)('0' + cl_id % 10);
        cl_id /= 10;
    } while (cl_id);
    char out[24];
    int k = 0;
    for (int i = n - 1; i >= 0; --i) {
        out[k++] = digits[i];
        // A dot follows when the number of digits still to come is a multiple of three: for
        // 1234567 that is after "1" (six left) and after "4" (three left).
        if (i > 0 && i % 3 == 0) out[k++] = '.';
    }
    return tcopy(std::string_view(out, (size_t)k));
}

std::string_view kiv_shelf_id_tprint(u32 cl_id, u32 cl_revision) {
    if (cl_revision == 0) return tprint("[cl:%]", kiv_cl_id_tprint(cl_id));
    return tprint("[cl:%#%]", kiv_cl_id_tprint(cl_id), cl_revision);
}

std::string_view kiv_project_id_tprint(u32 project_id) {
    if (project_id == 0) return "[project:unknown]";
    return tprint("[project:%]", project_id);
}

std::string_view kiv_asset_id_tprint(u32 asset_id) {
    if (asset_id == 0) return "[asset:unknown]";
    return tprint("[asset:%]", asset_id);
}

// The linked id means a working shelf in state 2 but the committed changelist in state 3. State 0
// and unlisted values fall through to "Created".
std::string_view kiv_cl_state_tprint(u8 state, u32 linked_id) {
    switch (state) {
        case 1: return "Shelved";
        case 2:
            if (linked_id == 0) return "Committed";
            return tprint("Committed (working shelf %)", kiv_cl_id_tprint(linked_id));
        case 3:
            if (linked_id == 0) return "Shelved (committed later)";
            return tprint("Shelved (committed as %)", kiv_cl_id_tprint(linked_id));
        case 4: return "Deleted";
    }
    return "Created";
}

std::string_view capitalize(std::string_view text) {
    if (text.empty()) return {};
    char *copy = (char *)talloc((s64)text.size());
    memcpy(copy, text.data(), text.size());
    if (copy[0] >= 'a' && copy[0] <= 'z') copy[0] = (char)(copy[0] - 32);
    return std::string_view(copy, text.size());
}

bool kiv_parse_digit_run(std::string_view text, u32 *value) {
    u64 v = 0;
    for (char c : text) {
        if (c == '.' || c == '_') continue;
        if (c < '0' || c > '9') return false;
        v = v * 10 + (u64)(c - '0');
        // Checked after each digit, so v is at most 32 bits before the next multiplication and the
        // u64 cannot wrap.
        if (v > 0xFFFFFFFFull) return false;
    }
    *value = (u32)v;
    return true;
}

u32 kiv_string_to_cl_id(std::string_view text) {
    bool any_digit = false;
    for (char c : text) any_digit |= c >= '0' && c <= '9';
    u32 v = 0;
    if (!any_digit || !kiv_parse_digit_run(text, &v)) return 0;
    return v;
}

static std::string_view skip_blanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return text.substr(i);
}

// At least one digit and nothing but digits; false when the value passes max.
static bool parse_whole_digits(std::string_view text, u64 max, u64 *value) {
    if (text.empty()) return false;
    u64 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        u64 d = (u64)(c - '0');
        // Tests before multiplying, so v never wraps even when max is near 64 bits. With max
        // 4294967295 and v 429496729, a next digit 5 passes and 6 fails.
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

// The cast picks the u32 overload; a plain 0 would be ambiguous between u32 and s64.
u32 kiv_string_to_project_id(std::string_view text) { return kiv_string_to_id(text, (u32)0); }

u32 kiv_string_to_id(std::string_view text, u32 default_value) {
    u64 v = 0;
    if (!parse_whole_digits(skip_blanks(text), 0xFFFFFFFFull, &v)) return default_value;
    return (u32)v;
}

s64 kiv_string_to_id(std::string_view text, s64 default_value) {
    std::string_view rest = skip_blanks(text);
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest = skip_blanks(rest.substr(1));
    }
    u64 v = 0;
    // The negative range reaches one further, so that INT64_MIN parses; negating in u64 below
    // keeps that value from overflowing.
    u64 max = negative ? (u64)INT64_MAX + 1 : (u64)INT64_MAX;
    if (!parse_whole_digits(rest, max, &v)) return default_value;
    return negative ? (s64)(0 - v) : (s64)v;
}

// Overwrites head's digits from the right, borrowing from the left whenever the wanted digit is
// larger. Head 1234 with "45": 5 exceeds 4, giving 1225, then 4 exceeds 2, giving 1145. Without
// digits the result is head itself.
bool kiv_cl_id_from_suffix(u32 head_cl_id, std::string_view digits, u32 *cl_id) {
    char h[16];
    int n = 0;
    {
        char rev[16];
        u32 x = head_cl_id;
        do {
            rev[n++] = (char)('0' + x % 10);
            x /= 10;
        } while (x);
        for (int i = 0; i < n; ++i) h[i] = rev[n - 1 - i];
    }
    int position = n;  // the next digit goes to position - 1
    for (size_t k = digits.size(); k-- > 0;) {
        char c = digits[k];
        if (c == '.' || c == '_') continue;
        if (c < '0' || c > '9') return false;
        // More digits than head has cannot match.
        if (position == 0) return false;
        --position;
        if (h[position] < c) {
            if (position == 0) return false;
            int at = position - 1;
            while (at >= 0 && h[at] == '0') h[at--] = '9';
            // Nothing but zeros to the left: no smaller number is left to borrow from.
            if (at < 0) return false;
            h[at] -= 1;
        }
        h[position] = c;
    }
    u64 v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (u64)(h[i] - '0');
    *cl_id = (u32)v;
    return true;
}

u64 kiv_string_to_shelf_id(const Kiv_Cl_Expression_Scope &scope, std::string_view text, bool check_exists) {
    if (text.empty()) return 0;
    std::string_view cl_part = text, revision_part;
    size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        cl_part = text.substr(0, colon);
        revision_part = text.substr(colon + 1);
    }
    std::string_view lower = kiv_ascii_lower_talloc(cl_part);

    u32 cl_id = 0;
    // Compared as text before the digit run is tried, since "0" means the branch head here and not
    // id 0.
    if (lower == "0" || lower == "head" || lower == "latest") {
        cl_id = scope.branch_head_cl_id;
    } else if (lower == "stable") {
        cl_id = scope.branch_stable_head_cl_id;
    } else if (lower == "current") {
        cl_id = scope.current_cl_id;
    } else if (!lower.empty() && lower[0] == '*') {
        if (!scope.has_project) return 0;
        // The suffix counts back from the project's head, not the branch's.
        if (!kiv_cl_id_from_suffix(scope.project_head_cl_id, lower.substr(1), &cl_id)) return 0;
    } else if (!kiv_parse_digit_run(lower, &cl_id)) {
        return 0;
    }

    u32 revision = 0;
    // "12:" leaves the revision 0, while "1:2:3" fails because the second colon is no digit.
    if (!revision_part.empty() && !kiv_parse_digit_run(revision_part, &revision)) return 0;

    if (check_exists) {
        if (!scope.has_project || cl_id < 1 || (s64)cl_id > scope.num_cl_entries) return 0;
    }
    // "12:3" becomes 3 << 32 | 12, which is 12884901900.
    return ((u64)revision << 32) | cl_id;
}
