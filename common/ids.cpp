/*
 * Takes a fresh GUID from the system, formats it and cuts off the braces.
 */
#include "common/ids.h"

#include "common/text.h"

#include <objbase.h>

#include <stdexcept>

namespace ombrix {

std::string newId() {
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid))) throw std::runtime_error("Cannot create identifier");
    wchar_t braced[40]{};
    // The count includes the terminator: 36 characters, two braces and one null.
    if (StringFromGUID2(guid, braced, 40) != 39) throw std::runtime_error("Cannot create identifier");
    std::string text = toUtf8(braced);
    return text.substr(1, text.size() - 2);
}

}  // namespace ombrix
