// Our application object for tests: an error that would open the error box fails the
// test instead.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/forms/application.h"

namespace test_support {

struct TestApplication : platform::TApplication {
    explicit TestApplication(const std::string& name = "balloonstory") : platform::TApplication(name) {
        OnException = [](const std::string& message) { ADD_FAILURE() << "error box: " << message; };
    }
};

}  // namespace test_support
