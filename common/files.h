#pragma once
// Whole-file reads with a size limit, and saves that replace a file as a whole or not at all.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrix {

// What a file is, told by its attributes alone: another program that writes, replaces, restores
// or removes it changes at least one of them. A missing file is a stamp too (exists false).
struct FileStamp {
    bool exists = false;
    std::uint64_t size = 0;
    std::uint64_t lastWrite = 0;  // FILETIME
    std::uint32_t volume = 0;
    std::uint64_t fileIndex = 0;  // the file's identity on its volume
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file now, without reading it (no sharing is refused: others may hold it
// open); nullopt when the system cannot tell.
std::optional<FileStamp> lookAtFile(const std::filesystem::path& path);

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
// stamp, when given, receives the stamp of the file read, taken from the same open handle.
std::string readFileLimited(const std::filesystem::path& path, std::uintmax_t limit, FileStamp* stamp = nullptr);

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

// Writes <path>.tmp, then moves it over <path> (replace existing, write through): at every moment
// the path holds the old file or the new one, whole.
// Throws FileSaveError "Cannot write <path>" or "Cannot save <path>"; the target then keeps its
// old content and the temporary file made here is gone again. Returns the stamp of the file
// written, taken before it replaced the target (so no later writer's can be mistaken for it).
FileStamp writeFileAtomic(const std::filesystem::path& path, const std::string& bytes);

// Called right before each replace of a checked save; it throws to abandon the save (the target
// then keeps its content, the temporary file is removed and its exception reaches the caller).
using ReplaceCheck = std::function<void()>;

// A save of a file other programs write too (settings.json): its replace comes right after
// check, with the target held against other writers from the check to the swap, so that nothing
// written in between is lost. Only another program's open handle (a sharing or lock violation) is
// waited out, trying again with the check first each time, for at most patience in all; any
// other refusal (a read-only file, no rights) fails at once, as writeFileAtomic's does. Every
// round respects the deadline.
struct CheckedSave {
    ReplaceCheck check;
    std::chrono::milliseconds patience{0};
    // What happens in the moment the previous file is aside and the new one not yet in: tests put
    // another program's write, or a look at the disk as a crash would leave it, here.
    std::function<void()> betweenMoves;
};
// For that moment the previous file is <path>.replaced (replacedCopyPath) and the new one still
// <path>.tmp; a save that ends there (a crash, a power cut) leaves both, and nothing else does.
FileStamp writeFileChecked(const std::filesystem::path& path, const std::string& bytes, const CheckedSave& save);

// Where a checked save keeps the previous file while it swaps the new one in.
std::filesystem::path replacedCopyPath(const std::filesystem::path& path);
// Where a save writes the new file before it takes the path.
std::filesystem::path temporaryCopyPath(const std::filesystem::path& path);
// When a checked save ended between its two moves, puts the previous file back at the path and
// returns true; a .replaced copy found in any other case is older than the last save and stays
// where it is.
bool restoreInterruptedSave(const std::filesystem::path& path);

// Removes all of files but the newest keep, by the system's write time (to the 100 ns: copies are
// made more often than whole seconds). spare, when among them, always stays and counts as one of
// the newest. What cannot be removed stays.
void keepNewestFiles(const std::vector<std::filesystem::path>& files, std::size_t keep,
                     const std::filesystem::path& spare = {});

}  // namespace ombrix
