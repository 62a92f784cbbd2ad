// The editor link's readers take another process's bytes: a block is read
// as a request, a response or a notification, and a run of chunks goes
// through the joiner and on to the readers. Nothing may crash, leak or read
// outside its bytes; a block a reader accepts writes back to the same tail.
#include <cstdlib>
#include <cstring>

#include "plugin/Kiv_Plugin.h"
#include "plugin/Kiv_Plugin_Serialize.h"

namespace {

template <class T> void check_rewrite(const Kiv_Plugin_Data &block, const T *record) {
    Kiv_Plugin_Data again = kiv_plugin_serialize(*record);
    if (again.count != block.count ||
        std::memcmp(again.bytes + sizeof(T), block.bytes + sizeof(T), (size_t)(block.count - (s64)sizeof(T))) != 0)
        abort();
    kiv_plugin_data_free(&again);
}

void read_block(u8 kind, const u8 *data, size_t size) {
    Kiv_Plugin_Data block{};
    block.count = (s64)size;
    block.bytes = (u8 *)allocate((s64)size);
    if (size) std::memcpy(block.bytes, data, size);
    switch (kind % 3) {
        case 0:
            block.type = Kiv_Plugin_Data_Type::REQUEST;
            if (Kiv_Plugin_Request *r = kiv_plugin_deserialize_request(&block)) {
                check_rewrite(block, r);
                kiv_plugin_free_request(r);  // frees the block too
                return;
            }
            break;
        case 1:
            block.type = Kiv_Plugin_Data_Type::RESPONSE;
            if (Kiv_Plugin_Response *r = kiv_plugin_read_response(&block, temporary_allocator()))
                check_rewrite(block, r);
            reset_temporary_storage();
            break;
        default:
            block.type = Kiv_Plugin_Data_Type::NOTIFICATION;
            if (Kiv_Plugin_Notification *n = kiv_plugin_read_notification(&block)) check_rewrite(block, n);
            break;
    }
    kiv_plugin_data_free(&block);
}

// Chunks as [u16 size][bytes], joined and dispatched as the update does.
void join_chunks(const u8 *data, size_t size) {
    Kiv_Plugin plugin;
    plugin.request_callback = {[](Kiv_Plugin_Request *r, void *) { kiv_plugin_free_request(r); }, nullptr};
    plugin.c_response_callback = [](Kiv_Plugin_Response *) {};
    plugin.notification_callback = {[](Kiv_Plugin_Notification *, void *) {}, nullptr};
    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = (size_t)data[at] | (size_t)data[at + 1] << 8;
        at += 2;
        if (n > size - at) n = size - at;
        kiv_plugin_receive_chunk(&plugin, data + at, (s64)n);
        kiv_plugin_dispatch_complete(&plugin);
        reset_temporary_storage();
        at += n;
    }
    kiv_plugin_deinit(&plugin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    if (size < 1) return 0;
    if (data[0] < 0x80)
        read_block(data[0], data + 1, size - 1);
    else
        join_chunks(data + 1, size - 1);
    return 0;
}
