/*
 * Checks and reads the bytes of a .vstpreset file. problemWith walks the 48-byte header, the chunk
 * list and every list entry, and refuses any offset or size that would lead outside the buffer.
 * read trusts those same fields without checking them again and copies the "Comp" and "Cont"
 * chunks into Contents. Callers must have problemWith accept the bytes before calling read,
 * because read only asserts this in debug builds.
 */
#include "Vst3PresetFile.h"

namespace vst3_preset
{
namespace
{
    // The class ID sits at byte 8 and the chunk list's offset at byte 40, both inside these 48
    // bytes.
    constexpr size_t headerSize = 48;    // "VST3", version, 32-character class ID, list offset
    constexpr size_t listHeaderSize = 8; // "List", chunk count
    constexpr size_t listEntrySize = 20; // chunk ID, offset, size
    constexpr int maximumChunks = 1024;  // real files have two or three

    juce::int64 readInt64 (const char* bytes)
    {
        return (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes);
    }
} // namespace

juce::String problemWith (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    if (data == nullptr || size < headerSize || std::memcmp (bytes, "VST3", 4) != 0)
        return "not a VST3 preset file";

    const auto fileSize = (juce::int64) size;
    const auto listOffset = readInt64 (bytes + 40);
    // Comparing against fileSize - 8 instead of adding 8 to listOffset cannot overflow for a huge
    // stored offset. It also keeps the "List" tag and its 4-byte count inside the file: with a
    // 100-byte file the list may start at 92 at most.
    if (listOffset < (juce::int64) headerSize || listOffset > fileSize - (juce::int64) listHeaderSize ||
        std::memcmp (bytes + listOffset, "List", 4) != 0)
        return "damaged VST3 preset file: its chunk list lies outside the file";

    const auto count = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + listOffset + 4);
    const auto entries = listOffset + (juce::int64) listHeaderSize;
    // The 1024 cap keeps count * 20 far from overflowing. For example, a list at 48 holding 2
    // entries needs a file of at least 48 + 8 + 40 = 96 bytes.
    if (count < 0 || count > maximumChunks || entries + (juce::int64) count * (juce::int64) listEntrySize > fileSize)
        return "damaged VST3 preset file: its chunk list is cut short";

    for (juce::int32 i = 0; i < count; ++i)
    {
        const auto* entry = bytes + entries + (juce::int64) i * (juce::int64) listEntrySize;
        const auto offset = readInt64 (entry + 4);
        const auto chunkSize = readInt64 (entry + 12);
        // Subtracting from fileSize instead of adding offset and chunkSize avoids overflow. A
        // zero-size chunk that starts exactly at the end of the file still passes.
        if (offset < (juce::int64) headerSize || chunkSize < 0 || offset > fileSize || chunkSize > fileSize - offset)
        {
            // Only ASCII letters and digits from the entry's ID go into the message, so the quoted
            // ID may be shorter than four characters or even empty.
            juce::String id;
            for (int c = 0; c < 4; ++c)
                if (juce::CharacterFunctions::isLetterOrDigit ((juce::juce_wchar) (unsigned char) entry[c]) &&
                    (unsigned char) entry[c] < 128)
                    id += (char) entry[c];
            return "damaged VST3 preset file: its chunk '" + id + "' lies outside the file";
        }
    }
    return {};
}

Contents read (const void* data, size_t size)
{
    // Checked only in debug builds; in release, read follows the offsets exactly as stored.
    jassert (problemWith (data, size).isEmpty());
    const auto* bytes = static_cast<const char*> (data);
    Contents contents;
    contents.classId = juce::String::fromUTF8 (bytes + 8, 32);
    const auto listOffset = readInt64 (bytes + 40);
    const auto count = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + listOffset + 4);
    for (juce::int32 i = 0; i < count; ++i)
    {
        const auto* entry = bytes + listOffset + (juce::int64) listHeaderSize + (juce::int64) i * (juce::int64) listEntrySize;
        const auto* chunk = bytes + readInt64 (entry + 4);
        const auto chunkSize = (size_t) readInt64 (entry + 12);
        // Entries with any other ID are skipped. If an ID appears twice, the later chunk replaces
        // the earlier one.
        auto* target = std::memcmp (entry, "Comp", 4) == 0   ? &contents.componentState
                       : std::memcmp (entry, "Cont", 4) == 0 ? &contents.controllerState
                                                             : nullptr;
        if (target != nullptr)
            target->replaceAll (chunk, chunkSize);
    }
    return contents;
}
} // namespace vst3_preset
