#include "Kiv_Project.h"

Kiv_Project_Data convert(Kiv_Project_Data__dv8 &&old) {
    Kiv_Project_Data data;
    data.id = old.id;
    data.state = old.state;
    data.name = std::move(old.name);
    data.permissions = old.permissions;
    return data;
}

DV_INSTANTIATE_BINARY(Kiv_Project_Data)
template bool read_binary<Kiv_Project_Data__dv8>(Dv_In, s64 *, Kiv_Project_Data__dv8 *);
