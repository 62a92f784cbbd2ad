#pragma once
#include "Base/Allocator.h"
#include "Base/Context.h"
#include "Base/Format.h"
#include "Base/Log.h"
#include "Base/Temporary_Storage.h"
#include "Base/Types.h"
