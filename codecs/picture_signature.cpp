#include "codecs/picture_signature.h"
#include "codecs/little_endian.h"
#include <algorithm>
#include <initializer_list>

namespace picture_signature {

QString Extension(std::span<const uint8_t> head)
{
    const auto starts = [&](std::initializer_list<uint8_t> bytes) {
        return head.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), head.begin());
    };
    // An enhanced metafile: the header record's type, then " EMF" at byte 40.
    if (head.size() >= HeadSize && le::U32(head.data()) == 1 && le::U32(head.data() + 40) == 0x464D4520)
        return QStringLiteral("emf");
    if (starts({0xFF, 0xD8, 0xFF})) return QStringLiteral("jpg");
    if (starts({'B', 'M'})) return QStringLiteral("bmp");
    // The placeable header's magic number 0x9AC6CDD7.
    if (starts({0xD7, 0xCD, 0xC6, 0x9A})) return QStringLiteral("wmf");
    // Reserved 0, then type 1: an icon directory.
    if (starts({0x00, 0x00, 0x01, 0x00})) return QStringLiteral("ico");
    return QString();
}

} // namespace picture_signature
