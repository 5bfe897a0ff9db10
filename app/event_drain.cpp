#include "app/event_drain.h"

#include <exception>

namespace ombrix {

void EventDrain::drain(const Take& take, const Apply& apply, const Report& report) {
    for (Json& event : take()) events.push_back(std::move(event));
    while (!events.empty()) {
        // Taken off before it is applied: a nested drain starts with the next one.
        Json event = std::move(events.front());
        events.pop_front();
        std::string error;
        try {
            apply(event);
            continue;
        } catch (const std::exception& failure) {
            error = failure.what();
        } catch (...) {
            error = "An app event could not be applied.";
        }
        try {
            report(error);
        } catch (...) {
            // A notice that cannot be shown must not stop the events behind it.
        }
    }
}

}  // namespace ombrix
