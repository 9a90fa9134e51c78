#pragma once
// A fresh folder under the system temporary folder for one fuzz input, removed with everything in
// it when the input is done, so a fuzz target never writes elsewhere and leaves nothing behind.
#include <cstdlib>
#include <filesystem>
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
    FuzzWorkDir& operator=(const FuzzWorkDir&) = delete;
};
