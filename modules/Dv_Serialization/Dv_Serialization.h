#pragma once
// Everything a module needs to declare records and use their binary forms.
#include "Dv_Serialization/Dv_Describe.h"
#include "Dv_Serialization/Dv_Rules.h"
#include "Dv_Serialization/Dv_Binary.h"
#include "Dv_Serialization/Dv_Free.h"
#include "Dv_Serialization/Dv_Header.h"
#include "Dv_Serialization/Dv_File.h"
#include "Dv_Serialization/Dv_Print.h"
