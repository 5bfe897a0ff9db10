#pragma once
// What tests put in place of the file system under a SettingsFile.
#include "engine/settings_file.h"

#include <filesystem>
#include <functional>
#include <utility>

namespace ombrix {

struct SettingsFileProbe {
    // What a read finds at the path.
    static void typeOf(SettingsFile& file, std::function<std::filesystem::file_type(const std::filesystem::path&)> look) {
        file.typeOf_ = std::move(look);
    }
    // What a replace does.
    static auto& replace(SettingsFile& file) { return file.replace_; }
};

}  // namespace ombrix
