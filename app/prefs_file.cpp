#include "app/prefs_file.h"

#include "common/files.h"

#include <stdexcept>

namespace ombrix {

PrefsFile::PrefsFile(std::filesystem::path dataFolder) : file(std::move(dataFolder) / L"native-ui.json") {}

Json PrefsFile::read() const {
    try {
        std::error_code error;
        if (!std::filesystem::exists(file, error)) return Json::object();
        Json document = Json::parse(readFileLimited(file, kSizeLimit), nullptr, true, false);
        return document.is_object() ? document : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

bool PrefsFile::save(const Json& document) {
    std::string text;
    try {
        text = document.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        throw std::runtime_error("Could not save interface preferences.");
    }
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
