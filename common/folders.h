#pragma once
#include <string>

namespace ombrix {

// Folder of the running program, without a trailing separator (a drive root keeps its own).
// Empty when the system cannot tell.
std::wstring exeFolder();

// Removes the last element of a program path the way exeFolder does; exposed for tests.
std::wstring parentFolderOf(const std::wstring& programPath);

// OMBRIX_DATA_DIR when set (created, made absolute), else "Ombrix" in the local application data
// folder (created). Throws "Local data folder unavailable." or a filesystem error on creation.
std::wstring dataFolder();

}  // namespace ombrix
