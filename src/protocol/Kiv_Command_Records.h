#pragma once
// The stored records and vocabularies that messages carry, gathered for the
// message declarations.
#include "App_Version/App_Version.h"
#include "Base/Context.h"
#include "Base/Types.h"
#include "Dv_Serialization/Dv_Check.h"
#include "Dv_Serialization/Dv_Serialization.h"
#include "Platform/Platform_Time.h"
#include "protocol/Kiv_Protocol.h"
#include "protocol/Kiv_Server_Config.h"
#include "repo/Kiv_Asset.h"
#include "repo/Kiv_Branch.h"
#include "repo/Kiv_Changelist.h"
#include "repo/Kiv_Flags.h"
#include "repo/Kiv_Lock.h"
#include "repo/Kiv_Merge.h"
#include "repo/Kiv_Project.h"
#include "users/Kiv_Auth.h"
#include "users/Kiv_Firewall.h"
#include "users/Kiv_User.h"

// The time that is no time: the most negative value.
constexpr Dideri_Time KIV_NO_TIME = {0, (s64)0x8000000000000000ull};
