#pragma once
// Writing a flat record into one block and fixing a received block in place.
// Each kind's tail is described once (Kiv_Plugin_Serialize.cpp) and walked by
// the sizer, the writer, the reader and the printer alike.
//
// The readers take a peer's bytes: a block shorter than its fixed record, a
// count that would carry the cursor past the block's end, or a block with
// bytes left over is refused (null), and nothing they allocate is larger than
// a small multiple of the block.
#include "Base/Allocator.h"
#include "plugin/Kiv_Plugin_Records.h"

// The block comes from the context's allocator and belongs to the result
// (id 0, cursor 0). The record is not changed.
Kiv_Plugin_Data kiv_plugin_serialize(const Kiv_Plugin_Request &request);
Kiv_Plugin_Data kiv_plugin_serialize(const Kiv_Plugin_Response &response);
Kiv_Plugin_Data kiv_plugin_serialize(const Kiv_Plugin_Notification &notification);

// The lists the request reader builds (string lists, the FILE_GET records)
// come from the context's allocator and belong to whoever takes the request;
// kiv_plugin_free_request frees them with the block.
Kiv_Plugin_Request *kiv_plugin_deserialize_request(Kiv_Plugin_Data *data);
void kiv_plugin_free_request(Kiv_Plugin_Request *request);
// The response's lists come from the given allocator.
Kiv_Plugin_Response *kiv_plugin_read_response(Kiv_Plugin_Data *data, Allocator lists);
// Allocates nothing: every string and list points into the block.
Kiv_Plugin_Notification *kiv_plugin_read_notification(Kiv_Plugin_Data *data);

// A request as one line for the log, member by member, in temporary storage.
// A peer's text may be any length: each shows its first bytes and its size.
std::string_view kiv_plugin_request_tprint(const Kiv_Plugin_Request &request);
constexpr s64 KIV_PLUGIN_SHOWN_BYTES = 200;
// A peer's text for the log the same way: whole up to the bound, else its
// first bytes (whole characters), "..." and its size.
std::string_view kiv_plugin_value_tprint(std::string_view value);

// The block of a message, released through the context's allocator.
void kiv_plugin_data_free(Kiv_Plugin_Data *data);
