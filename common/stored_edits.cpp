#include "common/stored_edits.h"

namespace ombrix {

bool storesEdits(std::string_view action) {
    static constexpr std::string_view kStoring[] = {"settings.save", "bridges.apply",  "route.apply",
                                                    "route.reset",   "route.build",    "bookmark.save",
                                                    "bookmark.delete", "history.delete"};
    for (std::string_view name : kStoring)
        if (action == name) return true;
    return false;
}

}  // namespace ombrix
