#include "common/files.h"

#include "common/text.h"
#include "common/win_handle.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ombrix {

namespace {

[[noreturn]] void failRead(const std::filesystem::path& path) {
    const DWORD code = GetLastError();
    throw FileReadError("Cannot read " + pathToUtf8(path), code);
}

// The temporary file of a save, open for writing; removed again unless the save reached its end.
// A half-written or unmovable copy helps nobody, and only a file made here is removed.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path)
        : path_(std::move(path)),
          handle_(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr)),
          created_(handle_.valid()) {}
    ~TemporaryFile() {
        if (!created_) return;
        handle_.reset();
        if (!moved_) DeleteFileW(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    bool opened() const { return handle_.valid(); }
    HANDLE get() const { return handle_.get(); }
    void close() { handle_.reset(); }
    void moved() { moved_ = true; }

private:
    std::filesystem::path path_;
    UniqueHandle handle_;
    bool created_;
    bool moved_ = false;
};

// The stamp of an open file; nullopt when the system cannot tell.
std::optional<FileStamp> stampOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    FileStamp stamp;
    stamp.exists = true;
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.lastWrite = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                      info.ftLastWriteTime.dwLowDateTime;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.fileIndex = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return stamp;
}

// Whether another program has the file open: opening it without sharing is refused then.
bool heldOpenElsewhere(const std::filesystem::path& path) {
    UniqueHandle probe(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe) return false;
    const DWORD code = GetLastError();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

// Renames the file that an open handle with DELETE access names.
bool renameByHandle(HANDLE file, const std::filesystem::path& target, bool replace) {
    const std::wstring& name = target.native();
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), info->FileNameLength);
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

void removeOnClose(HANDLE file) {
    FILE_DISPOSITION_INFO info{TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info);
}

// Another program's open handle without the sharing asked for: it lets go within moments. Any
// other refusal (access denied: a read-only file, no rights, a file being deleted) lasts.
bool passesSoon(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

bool nameTaken(DWORD code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }

std::filesystem::path withSuffix(std::filesystem::path path, const wchar_t* suffix) {
    path += suffix;
    return path;
}

}  // namespace

std::filesystem::path replacedCopyPath(const std::filesystem::path& path) { return withSuffix(path, L".replaced"); }

std::filesystem::path temporaryCopyPath(const std::filesystem::path& path) { return withSuffix(path, L".tmp"); }

bool restoreInterruptedSave(const std::filesystem::path& path) {
    // Between the two moves, and only then, the path is free while both copies exist.
    const DWORD missing = GetFileAttributesW(path.c_str());
    if (missing != INVALID_FILE_ATTRIBUTES || GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    if (GetFileAttributesW(temporaryCopyPath(path).c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    return MoveFileExW(replacedCopyPath(path).c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
}

namespace {

std::uint64_t lastWriteOf(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

}  // namespace

void keepNewestFiles(const std::vector<std::filesystem::path>& files, std::size_t keep,
                     const std::filesystem::path& spare) {
    if (files.size() <= keep) return;
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> newestFirst;
    for (const std::filesystem::path& file : files) newestFirst.emplace_back(lastWriteOf(file), file);
    std::sort(newestFirst.begin(), newestFirst.end(), std::greater<>());
    std::size_t kept = spare.empty() ? 0 : 1;
    for (const auto& [time, file] : newestFirst) {
        std::error_code error;
        if (!spare.empty() && std::filesystem::equivalent(file, spare, error)) continue;
        if (++kept <= keep) continue;
        std::filesystem::remove(file, error);
    }
}

std::optional<FileStamp> lookAtFile(const std::filesystem::path& path) {
    // Attributes only: no share mode of another program's refuses this open.
    UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return FileStamp{};
        return std::nullopt;
    }
    return stampOf(file.get());
}

std::string readFileLimited(const std::filesystem::path& path, std::uintmax_t limit, FileStamp* stamp) {
    UniqueHandle in(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in) failRead(path);
    if (stamp) {
        const auto taken = stampOf(in.get());
        if (!taken) failRead(path);
        *stamp = *taken;
    }
    LARGE_INTEGER size{};
    // A size the system cannot tell is a failed read, not a statement about the content.
    if (!GetFileSizeEx(in.get(), &size)) failRead(path);
    if (size.QuadPart < 0 || static_cast<std::uintmax_t>(size.QuadPart) > limit)
        throw std::runtime_error("File is too large: " + pathToUtf8(path));
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD read = 0;
        if (!ReadFile(in.get(), bytes.data() + done, chunk, &read, nullptr)) failRead(path);
        if (read == 0) break;  // shorter than it was a moment ago: what is there is the file
        done += read;
    }
    bytes.resize(done);
    return bytes;
}

namespace {

// The new content written to <path>.tmp and on disk; its stamp is the one the target will have.
struct WrittenTemporary {
    WrittenTemporary(const std::filesystem::path& path, const std::string& bytes)
        : target(path), file(temporaryCopyPath(path)) {
        if (!file.opened()) fail(false);
        size_t done = 0;
        while (done < bytes.size()) {
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) fail(false);
            done += written;
        }
        // On disk before it replaces the target, so a power cut leaves one of the two whole.
        if (!FlushFileBuffers(file.get())) fail(false);
        // The move keeps the file's identity and times.
        const auto taken = stampOf(file.get());
        if (!taken) fail(false);
        stamp = *taken;
        file.close();
    }
    [[noreturn]] void fail(bool replacing, DWORD code = GetLastError(), bool held = false) const {
        throw FileSaveError((replacing ? "Cannot save " : "Cannot write ") + pathToUtf8(target), replacing, code, held);
    }
    std::filesystem::path target;
    TemporaryFile file;
    FileStamp stamp;
};

bool readOnly(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
}

}  // namespace

FileStamp writeFileAtomic(const std::filesystem::path& path, const std::string& bytes) {
    WrittenTemporary written(path, bytes);
    const std::filesystem::path temporary = temporaryCopyPath(path);
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        written.fail(true, code, heldOpenElsewhere(path));
    }
    written.file.moved();
    return written.stamp;
}

FileStamp writeFileChecked(const std::filesystem::path& path, const std::string& bytes, const CheckedSave& save) {
    WrittenTemporary written(path, bytes);
    const std::filesystem::path temporary = temporaryCopyPath(path);
    // The target is held against writers from the check to the swap: it is moved aside under the
    // hold, the new file takes its name with a move that never replaces, and only then is the
    // previous one removed. A writer that creates the name in that moment keeps it, and the check
    // of the next round reads what it wrote.
    const std::filesystem::path aside = replacedCopyPath(path);
    const auto deadline = std::chrono::steady_clock::now() + save.patience;
    std::chrono::milliseconds pause(10);
    // Another program's handle is waited out, backing off, up to the deadline; nothing else is.
    const auto waitOrFail = [&](DWORD code) {
        const auto now = std::chrono::steady_clock::now();
        if (!passesSoon(code) || now >= deadline) written.fail(true, code, passesSoon(code) || heldOpenElsewhere(path));
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(400));
    };
    for (bool nameTakenBefore = false;;) {
        UniqueHandle current(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!current) {
            const DWORD code = GetLastError();
            if (code != ERROR_FILE_NOT_FOUND) {
                waitOrFail(code);
                continue;
            }
        } else if (readOnly(current.get())) {
            // A replace would leave the old file behind, undeletable: refused as a plain replace is.
            written.fail(true, ERROR_ACCESS_DENIED);
        }
        if (save.check) save.check();
        if (current && !renameByHandle(current.get(), aside, true)) {
            const DWORD code = GetLastError();
            current.reset();  // our own hold would make the file look held by another program
            waitOrFail(code);
            continue;
        }
        if (save.betweenMoves) save.betweenMoves();
        if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
            written.file.moved();
            if (current) {
                removeOnClose(current.get());
                current.reset();
                DeleteFileW(aside.c_str());  // when removal on close was refused
            }
            return written.stamp;
        }
        const DWORD code = GetLastError();
        if (current && !renameByHandle(current.get(), path, false)) {
            const DWORD back = GetLastError();
            if (nameTaken(back)) {
                // Another program's file took the name meanwhile: it replaces what was known, and
                // the next check reads it.
                removeOnClose(current.get());
            } else {
                // The previous file cannot take its name again: both copies stay as a crash in
                // this moment leaves them, and the next read puts the previous one back.
                current.reset();
                if (!MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) written.file.moved();
                written.fail(true, code);
            }
        }
        // The newcomer's round comes once: a name that stays taken while opening it says it is
        // missing (a dangling link) ends the save.
        if (nameTaken(code) && !nameTakenBefore) {
            nameTakenBefore = true;
            continue;
        }
        // Another program reads the new file (a scanner): waited out as one that reads the old.
        if (passesSoon(code)) {
            current.reset();
            waitOrFail(code);
            continue;
        }
        written.fail(true, code);
    }
}

}  // namespace ombrix
