/*
 * Compiles the text code once for the types declared extern.
 */
#include "dv_text_records.h"

DV_INSTANTIATE_TEXT(Tx_Changelist)
DV_INSTANTIATE_TEXT(Tx_Gui)
DV_INSTANTIATE_TEXT(Tx_Admin_Action)
DV_INSTANTIATE_TEXT(Array<Tx_Admin_Action>)
DV_INSTANTIATE_TEXT(Array<Tx_Workspace_Changelist_Save>)
