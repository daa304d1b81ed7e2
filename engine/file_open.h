// Opening a file by its name as phpegen keeps names: UTF-8 text in a std::string, on every system.
// A narrow name handed to the C runtime is read in the system's own code page on Windows, where
// a name outside it would not be found; these open by the name's characters everywhere.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace phpegen {

// The path a UTF-8 name stands for.
std::filesystem::path pathFromUtf8(const std::string& name);

// std::fopen by a UTF-8 name; null with errno set as std::fopen sets it. The system's side is in
// output_file_posix.cpp.
std::FILE* openFile(const std::string& name, const char* mode);

// An input stream on the file of a UTF-8 name.
std::ifstream openInput(const std::string& name, std::ios::openmode mode = std::ios::binary);

} // namespace phpegen
