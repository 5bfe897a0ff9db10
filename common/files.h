#pragma once
// Whole-file reads with a size limit, and saves that replace a file as a whole or not at all.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ombrix {

// What readFileLimited throws when the file could not be opened or read (another program holds
// it, no access, an I/O error): nothing is known about its content. systemError is the Windows
// error code.
class FileReadError : public std::runtime_error {
public:
    FileReadError(const std::string& text, std::uint32_t code) : std::runtime_error(text), systemError(code) {}
    std::uint32_t systemError;
};

// Throws FileReadError "Cannot read <path>", or "File is too large: <path>" for a file that was
// opened. A file of exactly limit bytes is read. Other programs may read and write it meanwhile.
std::string readFileLimited(const std::filesystem::path& path, std::uintmax_t limit);

// What writeFileAtomic throws; `replacing` tells a failed move from a failed temporary write,
// systemError is the Windows error code.
class FileSaveError : public std::runtime_error {
public:
    FileSaveError(const std::string& text, bool replacingStage, std::uint32_t code = 0, bool heldElsewhere = false)
        : std::runtime_error(text), replacing(replacingStage), systemError(code), held(heldElsewhere) {}
    bool replacing;
    std::uint32_t systemError;
    // The target could not be replaced because another program holds it open (Windows then
    // reports access denied, which says nothing of permissions).
    bool held;
};

// Writes <path>.tmp, then moves it over <path> (replace existing, write through).
// Throws FileSaveError "Cannot write <path>" or "Cannot save <path>"; the target then keeps its
// old content and the temporary file made here is gone again.
void writeFileAtomic(const std::filesystem::path& path, const std::string& bytes);

}  // namespace ombrix
