#include "platform/session_bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {
namespace {

// A working bus answers the first line of its handshake within a millisecond or two, and
// the window is shown about 80 ms after the start (later in a slow build, which gives the
// answer more time). A bus still silent this long after the start is taken for a hung one;
// the wait costs a hung bus's start about 70 ms, where Qt's bridge would wait 25 s.
constexpr std::chrono::milliseconds kAnswerLimit{150};
// What libdbus reads instead once a silent bus is forgotten: no transport of that name
// exists, so a connection fails at once.
constexpr char kNoBus[] = "none:";

// The socket address of the first "unix:path=" or "unix:abstract=" entry, if any.
std::optional<sockaddr_un> UnixAddress(std::string_view addresses) {
    for (std::size_t at = 0; at <= addresses.size();) {
        const std::size_t end = std::min(addresses.find(';', at), addresses.size());
        const std::string_view entry = addresses.substr(at, end - at);
        at = end + 1;
        if (!entry.starts_with("unix:")) continue;
        for (const auto& [key, abstract] : {std::pair{"path=", false}, std::pair{"abstract=", true}}) {
            const std::size_t found = entry.find(key, 5);
            if (found == std::string_view::npos || (entry[found - 1] != ':' && entry[found - 1] != ',')) continue;
            std::string_view value = entry.substr(found + std::strlen(key));
            value = value.substr(0, value.find(','));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::size_t offset = abstract ? 1 : 0;
            if (value.empty() || value.size() + offset >= sizeof address.sun_path) return std::nullopt;
            value.copy(address.sun_path + offset, value.size());
            return address;
        }
    }
    return std::nullopt;
}

socklen_t Length(const sockaddr_un& address) {
    const bool abstract = address.sun_path[0] == '\0';
    const std::size_t name = abstract ? 1 + std::strlen(address.sun_path + 1) : std::strlen(address.sun_path) + 1;
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name);
}

// Whether the bus answers the first line of the handshake before `deadline`. A bus that
// cannot be reached at all is no silent one: a connection fails at once there too.
bool Answers(sockaddr_un address, std::chrono::steady_clock::time_point deadline) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), Length(address)) != 0) return true;
    char hello[64];
    const int length = std::snprintf(hello, sizeof hello, "%cAUTH EXTERNAL ", '\0');
    std::string line(hello, static_cast<std::size_t>(length));
    for (const char c : std::to_string(getuid())) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        line += hex;
    }
    line += "\r\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return true;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait{fd, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;  // an answer, or the bus hung up: either way no wait
        if (ready < 0 && errno != EINTR) return true;
    }
}

}  // namespace

SessionBusCheck::SessionBusCheck() : start_(std::chrono::steady_clock::now()) {
    const char* addresses = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const auto address = addresses ? UnixAddress(addresses) : std::nullopt;
    if (address) answered_ = std::async(std::launch::async, Answers, *address, start_ + kAnswerLimit);
}

SessionBusCheck::~SessionBusCheck() = default;

void SessionBusCheck::ForgetIfSilent() {
    if (!answered_.valid()) return;
    if (!answered_.get()) setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 1);
}

}  // namespace platform
