#pragma once
// The class of a file's content as the workspace file database last detected it.
#include "Dv_Serialization/Dv_Describe.h"

DV_ENUM(Kiv_Content_Type, u8, (UNKNOWN, 0), (BINARY, 1), (TEXT, 2))
