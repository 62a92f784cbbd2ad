#pragma once
// The "Locks" panel: every lock of the workspace's branch, as the file row of
// the locked file when the workspace holds it, else as the asset row of the
// revision the workspace has. Who holds or asks for a lock is in the rows'
// marks and tooltips. The number of locks is expected to stay small: every
// row is drawn.
struct Kiv_Client;

void kiv_gui_locks_panel(Kiv_Client *client);
