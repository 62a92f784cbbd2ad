#pragma once
// The workspace views' entry: installs their drawing procedures in the shell.
void kiv_gui_views_install();
