#pragma once
// A picture file's bytes, read whole into memory. Read, never mapped: a file
// that shrinks or changes while it is read gives a short or mixed read, which
// the picture types treat as damage, where a mapping would end the process with
// a bus error. Safe to use from any thread.
#include "codecs/stopping.h"
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

class FileBytes {
public:
    // Raises EFOpenError ("Cannot open file <path>") for anything but a regular
    // file that can be opened, EOutOfMemory for a file larger than one picture
    // may cost, and EReadError when the reading fails. most: read no further
    // than that many bytes from the start. stopping is asked before each MiB
    // read: true ends the read with EAbort.
    explicit FileBytes(const QString& path, uint64_t most = UINT64_MAX, const Stopping& stopping = {});
    // The same, for a file expected to hold the size bytes of expected (read
    // before): when it holds exactly those, their buffer is shared rather than
    // a second one filled, so a large file is not held twice; otherwise it is
    // read as always. The file is read whole either way.
    FileBytes(const QString& path, const std::shared_ptr<uint8_t>& expected, size_t size);
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    std::span<const uint8_t> Span() const { return {data_.get(), size_}; }
    // The buffer itself, for a picture that keeps the file's bytes.
    std::shared_ptr<uint8_t> Share() const { return data_; }

private:
    void Read(const QString& path, uint64_t most, const std::shared_ptr<uint8_t>& expected, size_t expectedSize,
              const Stopping& stopping);

    std::shared_ptr<uint8_t> data_;
    size_t size_ = 0;
};
