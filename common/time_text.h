#pragma once
#include <string>

namespace ombrix {

// Local "HH:MM:SS" for log entries, or UTC "YYYY-MM-DDTHH:MM:SSZ" for stored records.
std::string timeText(bool local);

}  // namespace ombrix
