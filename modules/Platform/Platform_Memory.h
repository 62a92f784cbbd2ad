#pragma once
// The process's memory as the system hands it out.
#include "Base/Types.h"

// Commits the pages of the range as writing them would, without changing a
// byte (on another thread, so that the one about to fill the range takes no
// page faults); nothing where the system cannot.
void prefault_memory(void *memory, s64 size);
