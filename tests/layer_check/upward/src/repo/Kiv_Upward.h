#pragma once
// A repository header that reaches up into the server: the layer check must refuse it.
#include "server/Kiv_Integrity.h"
#include "util/Kiv_Log.h"
