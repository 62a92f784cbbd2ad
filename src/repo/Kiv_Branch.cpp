#include "repo/Kiv_Branch.h"

#include "util/Kiv_Record_Forms.h"

Kiv_Branch_Info convert(const Kiv_Branch_Info__dv8 &old) {
    Kiv_Branch_Info info;
    info.head_cl_id = old.head_cl_id;
    info.stable_head_cl_id = 0;
    info.merged_to_cl_id = old.merged_to_cl_id;
    return info;
}

// ---- Forms ------------------------------------------------------------------------
// binary, both ways: branch requests and admin-log actions
KIV_FORM_BINARY(Kiv_Branch_Data)
KIV_FORM_BINARY(Kiv_Project_Branch_Data)
KIV_FORM_BINARY(Kiv_Branch_State)
// text, both ways: branch.db, branch_info
KIV_FORM_TEXT(Array<Kiv_Branch_Data>)
KIV_FORM_TEXT(Kiv_Branch_Info)
// text, read only: branch_info of data version 8
KIV_FORM_TEXT_READER(Kiv_Branch_Info__dv8)
