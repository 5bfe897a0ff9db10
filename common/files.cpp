#include "common/files.h"

#include "common/text.h"
#include "common/win_handle.h"

#include <windows.h>

#include <algorithm>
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
        UniqueHandle out(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr));
        if (!out) throw FileSaveError("Cannot write " + pathToUtf8(path), false);
        size_t done = 0;
        while (done < bytes.size()) {
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(out.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0)
                throw FileSaveError("Cannot write " + pathToUtf8(path), false);
            done += written;
        }
        // On disk before it replaces the target, so a power cut leaves one of the two whole.
        if (!FlushFileBuffers(out.get())) throw FileSaveError("Cannot write " + pathToUtf8(path), false);
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileSaveError("Cannot save " + pathToUtf8(path), true);
}

}  // namespace ombrix
