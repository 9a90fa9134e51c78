#pragma once
// A fresh folder under the system temporary folder for one fuzz input, removed with everything in
// it when the input is done, so a fuzz target never writes elsewhere and leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

struct FuzzWorkDir {
    std::filesystem::path path;

    explicit FuzzWorkDir(const char* prefix)
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        path = tmpl;
    }
    ~FuzzWorkDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    FuzzWorkDir(const FuzzWorkDir&) = delete;

    // Writes `size` bytes to the file `name` in the folder; its path.
    std::filesystem::path Write(const char* name, const std::uint8_t* data, std::size_t size) const
    {
        const std::filesystem::path file = path / name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return file;
    }
    FuzzWorkDir& operator=(const FuzzWorkDir&) = delete;
};
