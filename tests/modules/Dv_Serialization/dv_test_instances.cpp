/*
 * Holds the single compiled copy of the Fx_Admin_Action code that other sources only declare
 * extern.
 */
#include "dv_test_records.h"

DV_INSTANTIATE_BINARY(Fx_Admin_Action)
DV_INSTANTIATE_FREE(Fx_Admin_Action)
