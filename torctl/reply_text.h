#pragma once
// Reading values out of control reply texts, and quoting values for commands and torrc.
#include <string>
#include <string_view>

namespace ombrix {

// The value of the first KEY=value that starts the text or follows a space or a line feed.
// A quoted value ends at the next unescaped quote (a backslash takes the next character
// literally); a bare value ends at a space, CR or LF. Empty when the key is absent.
std::string replyValue(std::string_view text, const std::string& key);

// The value of one key of a GETINFO reply: the rest of a "250-key=value" line, or the lines of a
// "250+key=" data block joined by LF, with dot-stuffing removed. Empty when the key is absent.
std::string getinfoValue(const std::string& reply, const std::string& key);

// A control-protocol quoted string. Throws "Control characters are not allowed" for bytes
// below 0x20, which could otherwise end or split the command or torrc line.
std::string quoteString(std::string_view text);

}  // namespace ombrix
