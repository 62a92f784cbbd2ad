#pragma once
// The stored records and vocabularies that messages carry, gathered for the
// message declarations.
#include "App_Version/App_Version.h"
#include "Base/Context.h"
#include "Base/Types.h"
#include "Dv_Serialization/Dv_Check.h"
#include "Dv_Serialization/Dv_Serialization.h"
#include "Kiv_Asset.h"
#include "Kiv_Auth.h"
#include "Kiv_Branch.h"
#include "Kiv_Changelist.h"
#include "Kiv_Firewall.h"
#include "Kiv_Flags.h"
#include "Kiv_Lock.h"
#include "Kiv_Merge.h"
#include "Kiv_Project.h"
#include "Kiv_Protocol.h"
#include "Kiv_Server_Config.h"
#include "Kiv_User.h"
#include "Platform/Platform_Time.h"

// The time that is no time: the most negative value.
constexpr Dideri_Time KIV_NO_TIME = {0, (s64)0x8000000000000000ull};
