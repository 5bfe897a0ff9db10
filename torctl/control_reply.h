#pragma once
// One reply read from Tor's control port.
#include <string>

namespace ombrix {

struct ControlReply {
    int code = 0;      // code of the final line; 0 while nothing is collected
    std::string text;  // every line as received, each followed by CRLF
};

}  // namespace ombrix
