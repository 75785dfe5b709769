// Positioned reads, never a mapping: a file cut short while it is held ends the data early
// instead of killing the process with SIGBUS.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

#include "platform/exception.h"

namespace platform {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Only a regular file is taken, and opening never waits (a FIFO with no writer, a
// device). Returns the open descriptor, or -1 with errno telling why: the system's
// error, EISDIR for a folder, 0 for anything else that is not a regular file.
int OpenRegularFile(const std::string& path, struct stat& status) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) return -1;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : 0;
        return -1;
    }
    return file.release();
}

// While it is held, writers that take locks are kept out.
bool LockShared(int fd) { return ::flock(fd, LOCK_SH | LOCK_NB) == 0; }

std::string Reason(int error) { return error ? std::strerror(error) : "not a regular file"; }

// The file as the system finds it from the current folder.
std::string FullPathOf(const std::string& filename) {
    std::error_code ignored;
    const std::filesystem::path native = NativePath(filename);
    const std::filesystem::path full = std::filesystem::absolute(native, ignored);
    return (full.empty() ? native : full).string();
}

// The box names the file as the program does; standard error gets where it really is.
[[noreturn]] void ThrowCannotOpen(const std::string& filename, const std::string& reason) {
    throw Exception("ファイル " + filename + " は開けません", "cannot read " + FullPathOf(filename) + ": " + reason);
}

}  // namespace

std::string NativePath(std::string_view path) {
    std::string native(path);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

std::string FileExtension(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    const std::string_view after = path.substr(dot + 1);
    if (after.find_first_of("\\/:") != std::string_view::npos) return {};
    return std::string(after);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path, std::size_t max_size) {
    struct stat status {};
    const FileDescriptor file(OpenRegularFile(path, status));
    if (file.get() < 0) ThrowCannotOpen(path, Reason(errno));
    const auto too_large = [&] {
        return FileTooLarge(path + " holds more than " + std::to_string(max_size) + " bytes");
    };
    if (static_cast<std::uintmax_t>(status.st_size) > max_size) throw too_large();
    if (!LockShared(file.get())) ThrowCannotOpen(path, "locked by a program that writes it");

    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
        if (n == 0) return bytes;
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowCannotOpen(path, Reason(errno));
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
        // The file may grow while it is read.
        if (bytes.size() > max_size) throw too_large();
    }
}

std::size_t MemorySource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) noexcept {
    if (offset >= view_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(buffer.size(), view_.size() - offset);
    std::memcpy(buffer.data(), view_.data() + offset, n);
    return n;
}

SharedFile::SharedFile(const std::string& filename) : filename_(filename) {
    struct stat status {};
    FileDescriptor file(OpenRegularFile(NativePath(filename), status));
    if (file.get() < 0) ThrowCannotOpen(filename, Reason(errno));
    if (!LockShared(file.get())) ThrowCannotOpen(filename, "locked by a program that writes it");
    size_ = static_cast<std::uint64_t>(status.st_size);
    fd_ = file.release();
}

SharedFile::~SharedFile() { ::close(fd_); }

std::size_t SharedFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) noexcept {
    if (read_error_ || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        read_error_ = errno;
        return 0;
    }
}

std::string SharedFile::FullPath() const { return FullPathOf(filename_); }

void SharedFile::ThrowIfReadFailed() const {
    if (read_error_) ThrowCannotOpen(filename_, Reason(read_error_));
}

}  // namespace platform
