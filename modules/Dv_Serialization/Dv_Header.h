#pragma once
// The data-version header every stored Dv file starts with: "dvb" and a u32
// (binary), or the line "dv = %\n" (text).
#include <string>
#include <string_view>

#include "Dv_Serialization/Dv_Binary.h"

// The layout version this build writes and upgrades to.
constexpr u32 CURRENT_DATA_VERSION = 9;
constexpr s64 DV_BINARY_HEADER_SIZE = 7;

enum class Dv_Format : u8 { TEXT = 0, BINARY = 1 };

// Appends the header; any other format appends nothing.
void write_dv(std::string *builder, u32 data_version, Dv_Format format);
// The header as a string in temporary storage.
std::string_view write_dv_talloc(u32 data_version, Dv_Format format);
// Copies the header into a fixed buffer at *offset; false, touching nothing,
// when it does not fit.
bool write_dv(Dv_Out buffer, s64 *offset, u32 data_version, Dv_Format format);

struct Dv_Header {
    u32 data_version = 0;  // 0: no header found, and *offset was left alone
    Dv_Format format = Dv_Format::TEXT;
};
// Recognises a header at *offset and moves *offset to the payload. Never
// fails, allocates nothing, logs nothing.
Dv_Header read_dv(std::string_view buffer, s64 *offset);
