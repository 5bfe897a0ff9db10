// Holds a file open without sharing for a while, as antivirus and sync tools do:
// hold_file <path> <milliseconds> [<rewrite after milliseconds> [empty]]. Prints "held" once the
// file is held. With a third argument it then replaces the file as some editors and sync tools do:
// the file is deleted as the hold ends ("deleted"), and its bytes are written back that much later
// ("written"); a negative value leaves it deleted. With "empty", the file is instead emptied in
// place as the hold ends ("emptied") and written that much later through the same handle, which
// lets other programs read it meanwhile, as many programs write a file.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Writes the bytes through the handle and closes it; prints "written", the exit status.
int writeBack(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    const bool wrote = file != INVALID_HANDLE_VALUE &&
                       WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!wrote) {
        std::printf("cannot write back: error %lu\n", error);
        return 1;
    }
    std::puts("written");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3 || argc > 5 || (argc == 5 && std::wcscmp(argv[4], L"empty") != 0)) {
        std::fputs("usage: hold_file <path> <milliseconds> [<rewrite after milliseconds> [empty]]\n", stderr);
        return 2;
    }
    const bool replace = argc >= 4;
    const bool emptyFirst = argc == 5;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | (replace ? DELETE : 0), 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("cannot open: error %lu\n", GetLastError());
        return 1;
    }
    std::string bytes;
    if (replace) {
        char chunk[65536];
        DWORD read = 0;
        while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
    }
    std::puts("held");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    if (!replace) {
        CloseHandle(file);
        return 0;
    }
    if (emptyFirst) {
        CloseHandle(file);
        HANDLE writer = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (writer == INVALID_HANDLE_VALUE) {
            std::printf("cannot empty: error %lu\n", GetLastError());
            return 1;
        }
        std::puts("emptied");
        std::fflush(stdout);
        Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
        return writeBack(writer, bytes);
    }
    // Deleted as the handle closes: nobody can read the file between the hold and the deletion.
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool marked = SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
    if (!marked) {
        std::printf("cannot delete: error %lu\n", GetLastError());
        return 1;
    }
    std::puts("deleted");
    std::fflush(stdout);
    const long after = std::wcstol(argv[3], nullptr, 10);
    if (after < 0) return 0;
    Sleep(static_cast<DWORD>(after));
    return writeBack(CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr), bytes);
}
