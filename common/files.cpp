#include "common/files.h"

#include "common/text.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ombrix {

std::string readFileLimited(const std::filesystem::path& path, std::uintmax_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + pathToUtf8(path));
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uintmax_t>(size) > limit)
        throw std::runtime_error("File is too large: " + pathToUtf8(path));
    in.seekg(0, std::ios::beg);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size > 0 && !in.read(bytes.data(), size)) throw std::runtime_error("Cannot read " + pathToUtf8(path));
    return bytes;
}

void writeFileAtomic(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::path temporary = path;
    temporary += L".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw FileSaveError("Cannot write " + pathToUtf8(path), false);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) throw FileSaveError("Cannot write " + pathToUtf8(path), false);
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileSaveError("Cannot save " + pathToUtf8(path), true);
}

}  // namespace ombrix
