#pragma once
// A read-only view of a whole file. Mapping skips the copy into a fresh buffer, whose page
// faults alone cost more than parsing the GeoIP file under Wine.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/win_handle.h"

namespace ombrix {

class MappedFile {
public:
    // An empty view when the file cannot be opened or mapped, is empty, or exceeds maxBytes.
    MappedFile(const std::filesystem::path& path, std::uint64_t maxBytes);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {data_, size_}; }

private:
    UniqueHandle file_;
    UniqueHandle mapping_;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace ombrix
