#pragma once
// native-ui.json in the data folder: read once at start (never failing), written only when its
// text changed, through a temporary file that then replaces it.
#include "common/json.h"

#include <filesystem>
#include <string>

namespace ombrix {

class PrefsFile {
public:
    static constexpr std::uintmax_t kSizeLimit = 1048576;

    explicit PrefsFile(std::filesystem::path dataFolder);

    // The stored object; an empty object when the file is missing, too large, not JSON or not an
    // object.
    Json read() const;

    // Writes document (two-space indentation, UTF-8) unless its text equals the last one written.
    // Returns true when it wrote. Throws "Could not save interface preferences." or "Could not
    // replace interface preferences."; the last text then stays, so the next call tries again.
    bool save(const Json& document);

    const std::filesystem::path& path() const { return file; }

private:
    std::filesystem::path file;
    std::string lastText;
};

}  // namespace ombrix
