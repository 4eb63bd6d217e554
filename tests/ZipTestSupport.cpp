/*
 * Builds zip archives in memory field by field, so headers can claim what the data does not hold,
 * and patches finished ones. buildZip puts each local header with its packed data in one buffer
 * and each directory record in another, then joins them and adds the end records, since the
 * directory follows the data it points to. The later functions find their fields from the end
 * record at the back. Those that follow its directory offset need an archive that has no prefix
 * yet.
 */
#include "ZipTestSupport.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>

namespace ziptest
{
namespace
{
    // Collects little-endian fields. Each method keeps only the low bits that fit: u32
    // (0x04034b50) appends 50 4b 03 04.
    struct Bytes
    {
        std::string out;

        void u16 (unsigned value)
        {
            out += (char) (value & 0xff);
            out += (char) ((value >> 8) & 0xff);
        }

        void u32 (juce::uint64 value)
        {
            u16 ((unsigned) (value & 0xffff));
            u16 ((unsigned) ((value >> 16) & 0xffff));
        }

        void u64 (juce::uint64 value)
        {
            u32 (value & 0xffffffffu);
            u32 (value >> 32);
        }
    };

    la_ssize_t appendTo (archive*, void* out, const void* data, size_t size)
    {
        static_cast<std::string*> (out)->append (static_cast<const char*> (data), size);
        return (la_ssize_t) size;
    }

    /** The data as one stream of libarchive's compression filters (the same stream a zip entry
        of that method holds, apart from LZMA's header). */
    std::string filtered (const std::string& data, int (*addFilter) (archive*))
    {
        std::string out;
        auto* writer = archive_write_new();
        auto* entry = archive_entry_new();

        archive_write_set_format_raw (writer);
        addFilter (writer);
        // Without this, libarchive pads the last block with zeros, and they would count as packed
        // data.
        archive_write_set_bytes_in_last_block (writer, 1);
        archive_write_open (writer, &out, nullptr, appendTo, nullptr);
        // The raw format accepts only a regular file as its entry.
        archive_entry_set_filetype (entry, AE_IFREG);
        archive_write_header (writer, entry);
        archive_write_data (writer, data.data(), data.size());
        archive_write_close (writer);
        archive_entry_free (entry);
        archive_write_free (writer);
        return out;
    }

    std::string compress (const std::string& data, Method method)
    {
        switch (method)
        {
            case Method::stored:
                return data;

            case Method::deflate:
            {
                juce::MemoryOutputStream out;

                {
                    // Raw deflate has no zlib header or trailer, which is the form a zip entry
                    // holds. The inner scope ends the compressor, whose destructor flushes the
                    // last bytes, before out is read.
                    juce::GZIPCompressorOutputStream deflater (out, 9, juce::GZIPCompressorOutputStream::windowBitsRaw);
                    deflater.write (data.data(), data.size());
                }

                return { static_cast<const char*> (out.getData()), out.getDataSize() };
            }

            case Method::bzip2:
                return filtered (data, archive_write_add_filter_bzip2);
            case Method::xz:
                return filtered (data, archive_write_add_filter_xz);
            case Method::zstd:
                return filtered (data, archive_write_add_filter_zstd);

            case Method::lzma:
            {
                // A .lzma stream is 5 property bytes, an 8-byte size and the data; a zip entry
                // holds a 4-byte version and property length, the properties and the data.
                const auto alone = filtered (data, archive_write_add_filter_lzma);
                // The length 4 is given because the literal ends in a zero byte, which would
                // otherwise be lost. 13 skips the 5 property bytes and the 8-byte size.
                return std::string ("\x09\x14\x05\x00", 4) + alone.substr (0, 5) + alone.substr (13);
            }
        }

        return data;
    }
} // namespace

std::string buildZip (const std::vector<Entry>& entries)
{
    Bytes out, directory;

    for (const auto& entry : entries)
    {
        auto packed = compress (entry.data, entry.method);
        // The cut is clamped to what is there: 10 bytes off a 4-byte stream leave it empty rather
        // than wrapping around.
        packed.resize (packed.size() - std::min (entry.cutBytes, packed.size()));

        const auto offset = (juce::uint64) out.out.size();
        // The CRC covers the real uncompressed data, whatever size is declared or cut.
        const auto crc = (juce::uint64) crc32 (0, reinterpret_cast<const Bytef*> (entry.data.data()), (uInt) entry.data.size());
        const auto size = entry.declaredSize >= 0 ? (juce::uint64) entry.declaredSize : (juce::uint64) entry.data.size();
        // Stored data has equal sizes in both fields, so a declared size replaces both. Otherwise
        // this counts the bytes really written, after any cut.
        const auto packedSize = entry.method == Method::stored && entry.declaredSize >= 0 ? size : (juce::uint64) packed.size();
        // 0xffffffff in a 32-bit size field means "see the zip64 field", so a size of exactly that
        // value needs the field too.
        const auto zip64 = size >= 0xffffffffu || packedSize >= 0xffffffffu;
        const auto utf8 = entry.utf8Flag >= 0 ? entry.utf8Flag != 0
                                              : std::any_of (entry.name.begin(), entry.name.end(), [] (char c) { return (c & 0x80) != 0; });
        const auto flags = (entry.method == Method::lzma ? 2u : 0u) // LZMA: an end marker follows the data
                           | (utf8 ? 0x800u : 0u);

        Bytes extra;

        if (zip64)
        {
            extra.u16 (1);
            // 16 is the length of the two 8-byte sizes that follow, uncompressed first. Both are
            // written even when only one is too large.
            extra.u16 (16);
            extra.u64 (size);
            extra.u64 (packedSize);
        }

        extra.out += entry.extra;

        const auto version = zip64 ? 45u : (entry.method == Method::stored || entry.method == Method::deflate ? 20u : 63u);

        out.u32 (0x04034b50);
        out.u16 (version);
        out.u16 (flags);
        out.u16 ((unsigned) entry.method);
        out.u16 (0);
        // A fixed date, 1 << 5 | 1: month 1, day 1 of the format's first year. No clock value
        // enters the archive.
        out.u16 (33);
        out.u32 (crc);
        out.u32 (zip64 ? 0xffffffffu : packedSize);
        out.u32 (zip64 ? 0xffffffffu : size);
        out.u16 ((unsigned) entry.name.size());
        out.u16 ((unsigned) extra.out.size());
        out.out += entry.name + extra.out + packed;

        directory.u32 (0x02014b50);
        directory.u16 ((entry.madeOn << 8) | version);
        directory.u16 (version);
        directory.u16 (flags);
        directory.u16 ((unsigned) entry.method);
        directory.u16 (0);
        directory.u16 (33);
        directory.u32 (crc);
        directory.u32 (zip64 ? 0xffffffffu : packedSize);
        directory.u32 (zip64 ? 0xffffffffu : size);
        directory.u16 ((unsigned) entry.name.size());
        directory.u16 ((unsigned) extra.out.size());
        directory.u16 (0);
        directory.u16 (0);
        directory.u16 (0);
        // Unix keeps the mode in the upper half of the external attributes: 0100644 is 0x81a4,
        // stored as 0x81a40000.
        directory.u32 ((juce::uint64) entry.mode << 16);
        directory.u32 (offset);
        directory.out += entry.name + extra.out;
    }

    const auto directoryStart = (juce::uint64) out.out.size();
    const auto count = (juce::uint64) entries.size();
    out.out += directory.out;

    // The end record's counts have 16 bits. For 70,000 entries they stay at 65,535 and the zip64
    // record holds the real number; exactly 65,535 still fits without one.
    if (count > 0xffff)
    {
        const auto recordStart = (juce::uint64) out.out.size();

        out.u32 (0x06064b50);
        // The length of the record after this field: two versions (4), two disk numbers (8) and
        // four 8-byte values (32).
        out.u64 (44);
        out.u16 (45);
        out.u16 (45);
        out.u32 (0);
        out.u32 (0);
        out.u64 (count);
        out.u64 (count);
        out.u64 (directory.out.size());
        out.u64 (directoryStart);

        // The locator has to stand directly before the end record, as readers look for it there
        // and follow it back to the zip64 record.
        out.u32 (0x07064b50);
        out.u32 (0);
        out.u64 (recordStart);
        out.u32 (1);
    }

    out.u32 (0x06054b50);
    out.u16 (0);
    out.u16 (0);
    out.u16 ((unsigned) std::min<juce::uint64> (count, 0xffff));
    out.u16 ((unsigned) std::min<juce::uint64> (count, 0xffff));
    out.u32 (directory.out.size());
    out.u32 (directoryStart);
    out.u16 (0);

    return out.out;
}

namespace
{
    // Only for archives buildZip made: no comment, so the end record is the last 22 bytes.
    size_t endRecord (const std::string& zip) { return zip.size() - 22; }

    juce::uint32 read32 (const std::string& zip, size_t at)
    {
        juce::uint32 value = 0;

        // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
        // higher bytes.
        for (size_t i = 0; i < 4; ++i)
            value |= (juce::uint32) (unsigned char) zip[at + i] << (8 * i);

        return value;
    }

    void write16 (std::string& zip, size_t at, unsigned value)
    {
        zip[at] = (char) (value & 0xff);
        zip[at + 1] = (char) ((value >> 8) & 0xff);
    }

    void write32 (std::string& zip, size_t at, juce::uint32 value)
    {
        write16 (zip, at, value & 0xffff);
        write16 (zip, at + 2, value >> 16);
    }

    size_t directoryStart (const std::string& zip) { return read32 (zip, endRecord (zip) + 16); }

    // Walks the records from the first, as their lengths vary: 46 fixed bytes plus name, extra
    // field and comment, so a 5-byte name alone makes 51. The mask keeps the 16-bit length and
    // drops the field read along with it. An index equal to the entry count gives the directory's
    // end.
    size_t recordAt (const std::string& zip, size_t index)
    {
        auto at = directoryStart (zip);

        for (size_t i = 0; i < index; ++i)
            at += 46 + (read32 (zip, at + 28) & 0xffff) + (read32 (zip, at + 30) & 0xffff) + (read32 (zip, at + 32) & 0xffff);

        return at;
    }
} // namespace

std::string unicodePathField (const std::string& storedName, const std::string& utf8Name)
{
    Bytes field;
    field.u16 (0x7075);
    // The length counts a version byte, the 4-byte CRC and the name: a 7-byte name gives 12. The
    // result is meant for Entry::extra.
    field.u16 ((unsigned) (5 + utf8Name.size()));
    field.out += '\1';
    field.u32 (crc32 (0, reinterpret_cast<const Bytef*> (storedName.data()), (uInt) storedName.size()));
    field.out += utf8Name;
    return field.out;
}

std::string withEndRecordCount (std::string zip, unsigned count)
{
    // The format holds the count twice, for this disk and for the whole archive. The directory and
    // any zip64 record keep their own.
    write16 (zip, endRecord (zip) + 8, count);
    write16 (zip, endRecord (zip) + 10, count);
    return zip;
}

// The offset is read before the padding goes in front. With the directory at 100 and a first
// record of 51 bytes, the decoy fills bytes 100 to 150 of the padding, while the real record moves
// to size + 100. A decoy needs at least one entry and, in this example, a size of at least 151.
std::string withPrefix (const std::string& zip, size_t size, bool decoy)
{
    std::string padding (size, '\0');

    if (decoy)
    {
        const auto first = directoryStart (zip);
        const auto length = recordAt (zip, 1) - first;
        jassert (first + length <= size);
        padding.replace (first, length, zip.substr (first, length));
    }

    return padding + zip;
}

std::string withRecordOffset (std::string zip, size_t index, juce::uint32 offset)
{
    // The local header offset is the last fixed field of a directory record, 42 bytes in. The
    // local headers stay where they are.
    write32 (zip, recordAt (zip, index) + 42, offset);
    return zip;
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
}
} // namespace ziptest
