#include "Kiv_Branch.h"

Kiv_Branch_Info convert(const Kiv_Branch_Info__dv8 &old) {
    Kiv_Branch_Info info;
    info.head_cl_id = old.head_cl_id;
    info.stable_head_cl_id = 0;
    info.merged_to_cl_id = old.merged_to_cl_id;
    return info;
}

DV_INSTANTIATE_BINARY(Kiv_Branch_Data)
DV_INSTANTIATE_BINARY(Kiv_Project_Branch_Data)
