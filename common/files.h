#pragma once
// Whole-file reads with a size limit, and saves that replace a file as a whole or not at all.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ombrix {

// Throws "Cannot read <path>" or "File is too large: <path>". A file of exactly limit bytes is read.
std::string readFileLimited(const std::filesystem::path& path, std::uintmax_t limit);

// What writeFileAtomic throws; `replacing` tells a failed move from a failed temporary write.
class FileSaveError : public std::runtime_error {
public:
    FileSaveError(const std::string& text, bool replacingStage) : std::runtime_error(text), replacing(replacingStage) {}
    bool replacing;
};

// Writes <path>.tmp, then moves it over <path> (replace existing, write through).
// Throws FileSaveError "Cannot write <path>" or "Cannot save <path>"; the target then keeps its
// old content.
void writeFileAtomic(const std::filesystem::path& path, const std::string& bytes);

}  // namespace ombrix
