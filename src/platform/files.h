// Files as the program names them: "\" separates folders, as on the system its code was
// written for, and a name's extension decides what it holds. Files are read whole, or on
// demand through a byte source, so that a reader takes only what it needs of a file
// however large the file is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace platform {

// The path with every "\" made a "/".
std::string NativePath(std::string_view path);

// The text after the last "." of a file name; none when a "\", "/" or ":" follows it.
std::string FileExtension(std::string_view path);

// A file that holds more than its reader takes.
class FileTooLarge : public Exception {
public:
    using Exception::Exception;
};

// Reads the whole of a regular file (`path` as NativePath gives it). Opening never waits
// (a FIFO with no writer, a device), and while the file is read, writers that take locks
// are kept out. Throws FileTooLarge for a file over max_size bytes, which is not read, and
// platform::Exception ("ファイル %s は開けません") for one that cannot be opened or read.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path,
                                        std::size_t max_size = std::numeric_limits<std::size_t>::max());

// Bytes read on demand, from memory or from a file held open.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to buffer.size() bytes from `offset` on into `buffer`; returns how many,
    // 0 past the end. Never throws (libjpeg calls it): a read that fails ends the data
    // there, and ThrowIfReadFailed() tells afterwards.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) noexcept = 0;
    // How many bytes there are to read (for a file, as it was when opened).
    virtual std::uint64_t Size() const noexcept = 0;
    // Throws platform::Exception when a read has failed.
    virtual void ThrowIfReadFailed() const {}
    // Where the bytes are, for someone at a terminal: a file's full path; empty for bytes
    // in memory.
    virtual std::string FullPath() const { return {}; }
};

// Bytes in memory: a view of the caller's, or owned.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> view) : view_(view) {}
    explicit MemorySource(std::vector<std::uint8_t> bytes) : owned_(std::move(bytes)), view_(owned_) {}
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) noexcept override;
    std::uint64_t Size() const noexcept override { return view_.size(); }

private:
    std::vector<std::uint8_t> owned_;
    std::span<const std::uint8_t> view_;
};

// A regular file held open for reading under a shared lock until destroyed: writers that
// take locks stay out meanwhile. Reads go through read calls, never a mapping, so a file
// cut short meanwhile only ends the data early.
class SharedFile : public ByteSource {
public:
    // `filename` may use "\" as separator. Throws "ファイル %s は開けません" (the name as
    // given; its detail: the full path and the reason) when it is missing, not a regular
    // file or locked by a writer; opening never waits, not even for a FIFO without a writer.
    explicit SharedFile(const std::string& filename);
    ~SharedFile() override;
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) noexcept override;
    // Throws the same error as a file that cannot be opened.
    void ThrowIfReadFailed() const override;
    std::uint64_t Size() const noexcept override { return size_; }
    std::string FullPath() const override;

private:
    std::string filename_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    int read_error_ = 0;  // errno of a failed read
};

}  // namespace platform
