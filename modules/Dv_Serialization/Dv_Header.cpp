/*
 * Writes and recognises the binary and text headers. The fixed-buffer write_dv copies what
 * write_dv_talloc builds, while the appending one forms the same bytes itself, so a format change
 * must reach both and read_dv. The reader signals failure only by data_version 0.
 */
#include "Dv_Serialization/Dv_Header.h"

#include "Base/Format.h"
#include "Base/Temporary_Storage.h"

void write_dv(std::string *builder, u32 data_version, Dv_Format format) {
    if (format == Dv_Format::BINARY) {
        builder->append("dvb", 3);
        builder->append((const char *)&data_version, 4);
    } else if (format == Dv_Format::TEXT) {
        print_to(*builder, "dv = %\n", data_version);
    }
}

std::string_view write_dv_talloc(u32 data_version, Dv_Format format) {
    if (format == Dv_Format::BINARY) {
        char *bytes = (char *)talloc(DV_BINARY_HEADER_SIZE);
        memcpy(bytes, "dvb", 3);
        memcpy(bytes + 3, &data_version, 4);
        return std::string_view(bytes, DV_BINARY_HEADER_SIZE);
    }
    return tprint("dv = %\n", data_version);
}

bool write_dv(Dv_Out buffer, s64 *offset, u32 data_version, Dv_Format format) {
    std::string_view header = write_dv_talloc(data_version, format);
    return dv::put_bytes(buffer, offset, header.data(), (s64)header.size());
}

Dv_Header read_dv(std::string_view buffer, s64 *offset) {
    const s64 start = *offset;
    const s64 count = (s64)buffer.size();
    // At least four bytes must remain from start, which also keeps the substr below in range.
    if (start < 0 || count <= start + 3) return {};
    std::string_view at = buffer.substr((size_t)start);

    // This test comes before the text one because "dvb" also begins with "dv". A binary tag with a
    // cut-off or zero version still reports BINARY, with version 0 and *offset unmoved.
    if (at.substr(0, 3) == "dvb") {
        Dv_Header h{0, Dv_Format::BINARY};
        if (count >= start + 7) {
            u32 version;
            memcpy(&version, at.data() + 3, 4);
            if (version != 0) {
                h.data_version = version;
                *offset = start + 7;
            }
        }
        return h;
    }
    if (at.substr(0, 2) != "dv") return {};

    std::string_view line = at.substr(2);
    s64 payload = count;
    size_t lf = line.find('\n');
    if (lf != std::string_view::npos) {
        // For "dv = 9\n" at start 0, lf is 4 within the text after "dv", so the payload begins at
        // 0 + 2 + 4 + 1 = 7. Without a line feed it is the buffer's end.
        payload = start + 2 + (s64)lf + 1;
        line = line.substr(0, lf);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '=')) line.remove_prefix(1);
    if (line.empty()) return {};
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    u32 value = 0;  // wraps at 32 bits, as the format says
    for (char c : line) {
        // Parsing stops at the first other character, so "12x" gives 12, and a line without
        // leading digits gives 0, which counts as no header.
        if (c < '0' || c > '9') break;
        value = value * 10 + (u32)(c - '0');
    }
    if (value == 0) return {};
    *offset = payload;
    return Dv_Header{value, Dv_Format::TEXT};
}
