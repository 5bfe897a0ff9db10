/*
 * Builds the notice by putting the given path before fixed text.
 */
#include "common/settings_file_lines.h"

namespace ombrix {

std::string settingsChangedOutsideLine(const std::string& path) {
    return path + " was changed outside Ombrix; the settings it holds are now in force.";
}

}  // namespace ombrix
