#pragma once
// The class of a file's content as the workspace file database last detected it.
#include "Base/Types.h"

enum class Kiv_Content_Type : u8 {
    UNKNOWN = 0,
    BINARY = 1,
    TEXT = 2,
};
