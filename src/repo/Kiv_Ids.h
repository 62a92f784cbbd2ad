#pragma once
// Printed forms of changelist, shelf, project and asset ids, and the parsers
// of what users type for a changelist ("1.234", "head", "*45", "release:2").
// Every text returned lives in the per-tick temporary storage.
//
// The parsers refuse digit runs whose value does not fit 32 bits: a typed
// "4294967297" must never quietly name changelist 1.
#include "Base/Base.h"

// 1234567 -> "1.234.567".
std::string_view kiv_cl_id_tprint(u32 cl_id);
// "[cl:1.234#3]", or "[cl:1.234]" for revision 0.
std::string_view kiv_shelf_id_tprint(u32 cl_id, u32 cl_revision);
// "[project:7]", "[project:unknown]" for 0.
std::string_view kiv_project_id_tprint(u32 project_id);
// "[asset:7]", "[asset:unknown]" for 0.
std::string_view kiv_asset_id_tprint(u32 asset_id);
// The state text of a changelist from its state byte and linked id
// ("Committed (working shelf 1.500)").
std::string_view kiv_cl_state_tprint(u8 state, u32 linked_id);
// A copy whose first byte is upper-cased when it is a-z.
std::string_view capitalize(std::string_view text);

// A digit run: digits with "." and "_" anywhere (skipped). False for any other
// byte and for a value above 32 bits. A run without digits is 0.
bool kiv_parse_digit_run(std::string_view text, u32 *value);

// A changelist id as printed or typed: a digit run with at least one digit;
// 0 on any failure.
u32 kiv_string_to_cl_id(std::string_view text);
// Leading blanks and tabs, then only digits to the end; 0 on any failure.
u32 kiv_string_to_project_id(std::string_view text);
// The same whole-text rule, the default on any failure and for "".
u32 kiv_string_to_id(std::string_view text, u32 default_value);
// As above with an optional sign (then optional blanks and tabs) after the
// leading blanks; values beyond 64 bits fail.
s64 kiv_string_to_id(std::string_view text, s64 default_value);

// What a changelist expression is resolved against: the few fields of the
// project and branch records that the parser reads.
struct Kiv_Cl_Expression_Scope {
    u32 branch_head_cl_id = 0;
    u32 branch_stable_head_cl_id = 0;
    u32 current_cl_id = 0;
    bool has_project = false;  // the "*" form and the existence check need one
    u32 project_head_cl_id = 0;
    s64 num_cl_entries = 0;
};

// A changelist expression ("head", "latest", "stable", "current", "0", a
// digit run, "*" and trailing digits, each with an optional ":" revision) as
// one u64: revision << 32 | changelist id. 0 on any failure.
u64 kiv_string_to_shelf_id(const Kiv_Cl_Expression_Scope &scope, std::string_view text, bool check_exists);

// The "*" form: the newest changelist id not above head whose decimal form
// ends with the given digits ("." and "_" skipped). False when none exists.
bool kiv_cl_id_from_suffix(u32 head_cl_id, std::string_view digits, u32 *cl_id);
