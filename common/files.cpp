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

// Another program's open handle is refused as access denied or a sharing violation, and lets go
// within moments.
bool mayPassSoon(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

bool nameTaken(DWORD code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }

}  // namespace

std::filesystem::path replacedCopyPath(const std::filesystem::path& path) {
    std::filesystem::path aside = path;
    aside += L".replaced";
    return aside;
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

FileStamp writeFileAtomic(const std::filesystem::path& path, const std::string& bytes) {
    return writeFileAtomic(path, bytes, ReplaceCheck(), std::chrono::milliseconds(0));
}

FileStamp writeFileAtomic(const std::filesystem::path& path, const std::string& bytes, const ReplaceCheck& check,
                          std::chrono::milliseconds patience) {
    std::filesystem::path temporary = path;
    temporary += L".tmp";
    const auto fail = [&](bool replacing) {
        const DWORD code = GetLastError();
        throw FileSaveError((replacing ? "Cannot save " : "Cannot write ") + pathToUtf8(path), replacing, code);
    };
    TemporaryFile out(temporary);
    if (!out.opened()) fail(false);
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(out.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) fail(false);
        done += written;
    }
    // On disk before it replaces the target, so a power cut leaves one of the two whole.
    if (!FlushFileBuffers(out.get())) fail(false);
    // The move keeps the file's identity and times: this is the stamp the target will have.
    const auto stamp = stampOf(out.get());
    if (!stamp) fail(false);
    out.close();
    // The target is held against writers from the check to the swap, so nothing another program
    // writes in between is lost: it is moved aside under the hold, the new file takes its name,
    // and only then is it removed. A writer that creates the name in that moment keeps it. A
    // reader that does not share deletion (a scanner, an indexer, a backup) refuses the hold for
    // as long as it reads; it lets go within moments, so the hold is tried again.
    const std::filesystem::path aside = replacedCopyPath(path);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::chrono::milliseconds pause(10);
    const auto waitOrFail = [&](DWORD code) {
        const auto now = std::chrono::steady_clock::now();
        if (!mayPassSoon(code) || now >= deadline)
            throw FileSaveError("Cannot save " + pathToUtf8(path), true, code, heldOpenElsewhere(path));
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(400));
    };
    for (;;) {
        UniqueHandle current(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!current) {
            const DWORD code = GetLastError();
            if (code != ERROR_FILE_NOT_FOUND) {
                waitOrFail(code);
                continue;
            }
        }
        if (check) check();
        if (current && !renameByHandle(current.get(), aside, true)) {
            waitOrFail(GetLastError());
            continue;
        }
        if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
            if (current) removeOnClose(current.get());
            break;
        }
        const DWORD code = GetLastError();
        if (current && !renameByHandle(current.get(), path, false)) {
            // The name was taken meanwhile: what is known is replaced by another program's file,
            // which the check reads next.
            removeOnClose(current.get());
        }
        if (nameTaken(code)) continue;
        throw FileSaveError("Cannot save " + pathToUtf8(path), true, code);
    }
    out.moved();
    return *stamp;
}

}  // namespace ombrix
