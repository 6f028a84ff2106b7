/*
 * Parses an archive held in memory into a ZipLayout and, separately, runs shell commands so that a
 * test can compare raw header fields with what another reader makes of the same file. inspect_zip
 * starts at the end record, follows it to the central directory, and from each central header
 * jumps to the local header it points at. A layout that cannot be read comes back with nothing but
 * fault set, so callers check fault before they use entries.
 */
#pragma once

// Reads a ZIP file's headers byte by byte (independently of the library that
// wrote it) and extracts entries with Info-ZIP's `unzip`.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app::testing {

// Holds the fields that the central and local headers have in common. inspect_zip fills it by
// position, so the order of the members matters.
struct ZipHeaders {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t compressed = 0;
    std::uint32_t uncompressed = 0;
    std::vector<std::uint16_t> extra_ids;
    std::vector<std::string> extra_data;  // each extra field's bytes, in the order of extra_ids
};

// made_by and external stand outside ZipHeaders because the format stores them in the central
// header alone.
struct ZipRecord {
    std::string name;
    std::uint16_t made_by = 0;
    std::uint32_t external = 0;
    ZipHeaders central;
    ZipHeaders local;
};

struct ZipLayout {
    std::vector<ZipRecord> entries;
    bool zip64_end_records = false;     // a ZIP64 end record or locator
    bool ends_with_end_record = false;  // nothing after the end of central directory
    std::string fault;                  // why the layout could not be read; empty when it could
};

namespace zip_detail {

inline std::uint16_t u16(std::string_view b, std::size_t at) {
    // Without the unsigned casts, a byte of 0x80 or more would sign-extend where char is signed.
    // The low byte comes first: 0x50 0x4b gives 0x4b50.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
inline std::uint32_t u32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
inline std::vector<std::uint16_t> extra_ids(std::string_view extra) {
    std::vector<std::uint16_t> ids;
    // A field is a 2-byte id, a 2-byte size and then the data, so a size of 5 puts the next field
    // 9 bytes on. Fewer than 4 bytes left ends the walk.
    for (std::size_t p = 0; p + 4 <= extra.size(); p += 4 + u16(extra, p + 2)) ids.push_back(u16(extra, p));
    return ids;
}
inline std::vector<std::string> extra_data(std::string_view extra) {
    std::vector<std::string> data;
    // Takes the same steps as extra_ids, so equal indexes in the two results belong to the same
    // field.
    for (std::size_t p = 0; p + 4 <= extra.size(); p += 4 + u16(extra, p + 2))
        data.emplace_back(extra.substr(p + 4, u16(extra, p + 2)));
    return data;
}

}  // namespace zip_detail

inline ZipLayout layout_fault(std::string why) {
    ZipLayout z;
    z.fault = std::move(why);
    return z;
}

inline ZipLayout inspect_zip(std::string_view b) {
    using namespace zip_detail;
    ZipLayout z;
    if (b.size() < 22) return layout_fault("too short");
    // 22 bytes is the end record without an archive comment; a comment or trailing bytes make the
    // signature check fail.
    std::size_t eocd = b.size() - 22;
    if (u32(b, eocd) != 0x06054b50) return layout_fault("no end record at the end");
    z.ends_with_end_record = true;
    z.zip64_end_records = b.find(std::string_view("PK\x06\x06", 4)) != std::string_view::npos ||
                          b.find(std::string_view("PK\x06\x07", 4)) != std::string_view::npos;
    std::size_t count = u16(b, eocd + 10);
    std::size_t p = u32(b, eocd + 16);
    for (std::size_t i = 0; i < count; ++i) {
        if (p + 46 > b.size() || u32(b, p) != 0x02014b50) return layout_fault("bad central header");
        ZipRecord r;
        r.made_by = u16(b, p + 4);
        r.central = {
            u16(b, p + 8), u16(b, p + 10), u16(b, p + 12), u16(b, p + 14), u32(b, p + 20), u32(b, p + 24), {}, {}};
        std::size_t name_len = u16(b, p + 28), extra_len = u16(b, p + 30), comment_len = u16(b, p + 32);
        r.external = u32(b, p + 38);
        std::size_t local = u32(b, p + 42);
        r.name = std::string(b.substr(p + 46, name_len));
        r.central.extra_ids = extra_ids(b.substr(p + 46 + name_len, extra_len));
        r.central.extra_data = extra_data(b.substr(p + 46 + name_len, extra_len));
        p += 46 + name_len + extra_len + comment_len;
        if (local + 30 > b.size() || u32(b, local) != 0x04034b50) return layout_fault("bad local header");
        r.local = {u16(b, local + 6),
                   u16(b, local + 8),
                   u16(b, local + 10),
                   u16(b, local + 12),
                   u32(b, local + 18),
                   u32(b, local + 22),
                   {},
                   {}};
        // The local header has its own name and extra lengths, which may differ from the central
        // ones, so its extra block is located with these.
        std::size_t lname = u16(b, local + 26), lextra = u16(b, local + 28);
        r.local.extra_ids = extra_ids(b.substr(local + 30 + lname, lextra));
        r.local.extra_data = extra_data(b.substr(local + 30 + lname, lextra));
        z.entries.push_back(std::move(r));
    }
    return z;
}

// What `cmd` prints on its standard output.
inline std::string command_output(const std::string& cmd) {
    std::string out;
    std::FILE* f = ::popen(cmd.c_str(), "r");
    // A command that could not be started gives the same empty string as one that prints nothing.
    if (f == nullptr) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
    return out;
}

// One entry's bytes as `unzip -p` extracts them.
inline std::string unzip_entry(const std::filesystem::path& zip, std::string_view entry) {
    return command_output("unzip -p '" + zip.string() + "' '" + std::string(entry) + "'");
}

}  // namespace orvalis::app::testing
