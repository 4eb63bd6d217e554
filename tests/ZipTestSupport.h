#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace ziptest
{
enum class Method
{
    stored = 0,
    deflate = 8,
    bzip2 = 12,
    lzma = 14,
    zstd = 93,
    xz = 95
};

/** One entry of a zip archive built byte by byte: a file (mode 0100644 by default), a folder
    (040755) or, with mode 0120777, a symbolic link whose target is data. Names are stored
    exactly as given, marked as UTF-8 when they hold other than ASCII. */
struct Entry
{
    std::string name;
    std::string data;
    Method method = Method::stored;
    int mode = 0100644;

    /** The uncompressed size the headers claim; -1 for the real one. Beyond 4 GiB it goes into
        a zip64 field. */
    juce::int64 declaredSize = -1;

    /** Bytes dropped from the end of the compressed data (the sizes and CRC stay those of the
        whole data). */
    size_t cutBytes = 0;

    /** The system the entry says it was made on: 3 is Unix, whose mode the external attributes
        hold; 0 is MS-DOS, whose attributes mean something else. */
    unsigned madeOn = 3;

    /** Extra fields as they are stored, after any zip64 field, in both headers. */
    std::string extra = {};

    /** The UTF-8 flag (bit 11): -1 sets it when the name holds other than ASCII. */
    int utf8Flag = -1;
};

/** Info-ZIP's Unicode path field (0x7075) for a name stored as storedName: the CRC-32 of the
    stored name, then the name in UTF-8. */
std::string unicodePathField (const std::string& storedName, const std::string& utf8Name);

/** A zip archive with exactly these entries, in this order; the end record is a zip64 one when
    there are more than 65,535 entries. */
std::string buildZip (const std::vector<Entry>& entries);

/** A built archive with its end record's entry counts set to count. */
std::string withEndRecordCount (std::string zip, unsigned count);

/** A built archive behind size bytes of padding, its offsets left as they were (as a
    self-extracting stub leaves them). With decoy, the padding holds a copy of the directory's
    first record where the end record's directory offset points. */
std::string withPrefix (const std::string& zip, size_t size, bool decoy);

/** A built archive whose directory record number index names the local header at offset. */
std::string withRecordOffset (std::string zip, size_t index, juce::uint32 offset);

void writeBytes (const juce::File& file, const std::string& bytes);
} // namespace ziptest
