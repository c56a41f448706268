#pragma once
// A picture file's bytes for the length of one load. Mapped rather than read so
// that a huge file costs address space, not memory, unless its type copies it.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <span>

class FileBytes {
public:
    // Raises EFOpenError ("Cannot open file <path>") for anything but a regular
    // file that can be opened and mapped.
    explicit FileBytes(const QString& path);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    std::span<const uint8_t> Span() const { return {data_, size_}; }

private:
    void close();
    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
