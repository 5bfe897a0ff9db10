#pragma once
// The text of the exception an action throws, or "" when it throws none.
#include <exception>
#include <functional>
#include <string>

namespace ombrix::test {

inline std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace ombrix::test
