/*
 * Loads and stores one JSON document of interface preferences, falling back to an empty object
 * when loading fails but turning failures to save into short fixed messages for the caller.
 */
#include "app/prefs_file.h"

#include "common/files.h"
#include "common/json_limits.h"

#include <stdexcept>

namespace ombrix {

PrefsFile::PrefsFile(std::filesystem::path dataFolder) : file(std::move(dataFolder) / L"native-ui.json") {}

Json PrefsFile::read() const {
    try {
        std::error_code error;
        // With an error code exists does not throw on a file system error; it returns false, which
        // counts as a missing file.
        if (!std::filesystem::exists(file, error)) return Json::object();
        // Too deep a document is ignored like any other bad file; copying it could exhaust the stack.
        Json document = parseJsonBounded(readFileLimited(file, kSizeLimit), "Interface preferences are nested too deeply.");
        return document.is_object() ? document : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

bool PrefsFile::save(const Json& document) {
    std::string text;
    try {
        // Strict handling makes a string with invalid UTF-8 throw instead of being altered
        // silently.
        text = document.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        throw std::runtime_error("Could not save interface preferences.");
    }
    // Reading does not fill lastText, so the first save after a start writes even when the file
    // already holds the same text.
    if (text == lastText) return false;
    try {
        writeFileAtomic(file, text);
    } catch (const FileSaveError& failure) {
        throw std::runtime_error(failure.replacing ? "Could not replace interface preferences."
                                                   : "Could not save interface preferences.");
    }
    lastText = std::move(text);
    return true;
}

}  // namespace ombrix
