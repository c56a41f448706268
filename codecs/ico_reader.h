#pragma once
// Reading icon files: the directory, the choice of the entry that suits a size
// and a screen depth, and the decoding of that entry (DIB or PNG).
#include <QImage>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ico {

struct Entry {
    int width = 0, height = 0; // from the directory; 0 there means 256
    int bitCount = 0;          // what the image itself states where readable
    bool png = false;
    uint32_t offset = 0, size = 0;
};

// The type word at byte 2: 0 (no icon stored) or 1 (an icon directory).
constexpr int kTypeDefaultIcon = 0;
constexpr int kTypeIcon = 1;

// The directory of an icon file (type 1). Empty when the file holds no entry or
// its directory is cut short.
std::vector<Entry> ReadDirectory(std::span<const uint8_t> file);

// The entry to show at size x size on a screen of screenBits bits per pixel: the
// nearest size first (a larger one on a tie, it scales down better), then the
// deepest colour the screen can show, or the shallowest when none fits.
std::optional<Entry> BestEntry(const std::vector<Entry>& entries, int size, int screenBits);

// The entry's image with alpha; null when the data is damaged.
QImage DecodeEntry(std::span<const uint8_t> file, const Entry& entry);

} // namespace ico
