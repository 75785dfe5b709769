// The platform's error: raised by the platform, shown by the application's error box.
// Messages are UTF-8; the box adds the closing "." itself.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& utf8_message, std::string detail = {})
        : std::runtime_error(utf8_message), detail_(std::move(detail)) {}
    // What the box's text leaves out, for someone at a terminal (standard error): for a
    // file, its full path and the system's reason. Empty when the message says it all.
    const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

}  // namespace platform
