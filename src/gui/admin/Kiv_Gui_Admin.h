#pragma once
// The administration views' entry: installs their drawing procedures in the shell.
void kiv_gui_admin_install();
