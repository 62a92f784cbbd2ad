#include "Kiv_Lock.h"

DV_INSTANTIATE_BINARY(Kiv_Lock_Array)
