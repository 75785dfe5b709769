// The moment a program's main window shows a picture, seen by the X server's damage
// reports: for the benchmarks that time a picture from the program's start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "xclient.h"

struct _XDisplay;

namespace bench {

// Every drawing on the screen, as the X server reports it.
class PictureWatch {
public:
    explicit PictureWatch(const std::string& display_name);
    ~PictureWatch();
    PictureWatch(const PictureWatch&) = delete;
    PictureWatch& operator=(const PictureWatch&) = delete;

    // Waits for the drawing that leaves the program's main window showing a picture (more
    // than one colour); returns when its report arrived.
    std::optional<std::chrono::steady_clock::time_point> WaitForPicture(e2e::XClient& x, pid_t pid,
                                                                        std::chrono::milliseconds timeout);

private:
    _XDisplay* display_;
    int event_base_ = 0;
    unsigned long damage_ = 0;
};

}  // namespace bench
