#pragma once
// Which kind of picture a file holds, told by the formats' own signatures
// rather than by its name: for a file the user names whose extension says
// nothing we know (.jfif, .jpe, .dib, none at all).
#include <QString>
#include <cstddef>
#include <cstdint>
#include <span>

namespace picture_signature {

// The bytes the signatures need from the start of a file.
inline constexpr size_t HeadSize = 44;

// The extension of the kind head starts like ("jpg", "bmp", "emf", "wmf",
// "ico"); empty when it is none of them.
QString Extension(std::span<const uint8_t> head);

} // namespace picture_signature
