/*
 * Turns UTF-8 names into paths through char8_t text, and opens input streams on them.
 */
#include "file_open.h"

namespace phpegen {

std::filesystem::path pathFromUtf8(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::ifstream openInput(const std::string& name, std::ios::openmode mode) {
    // in is added so a caller's mode of binary alone still reads.
    return std::ifstream(pathFromUtf8(name), mode | std::ios::in);
}

} // namespace phpegen
