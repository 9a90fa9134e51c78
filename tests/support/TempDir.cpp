/*
 * Gives a test a unique folder that is deleted with the object, plus helpers to write, read and
 * inspect files. EnterProgramFolder turns such a folder into the process's working, configuration
 * and runtime folder, which changes state shared by the whole process.
 */
#include "support/TempDir.h"

#include "core/LauncherContext.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base)
{
    std::string tmpl = (base / "kesu-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    // mkdtemp has replaced the X characters in the buffer, so the path is taken only now.
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& name, const std::string& bytes) const
{
    auto p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::string TempDir::OctalMode(const std::filesystem::path& file)
{
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec)
        return {};
    std::ostringstream s;
    // Prints without a leading zero: rw-r--r-- gives "644".
    s << std::oct << static_cast<unsigned>(status.permissions() & std::filesystem::perms::mask);
    return s.str();
}

std::string TempDir::Read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::filesystem::path EnterProgramFolder(const TempDir& programDir)
{
    const std::filesystem::path& folder = programDir.path();
    programDir.Write("Internal/kesu_loading.htm",
                     TempDir::Read(std::filesystem::path(KE_SOURCE_DIR) / "resources/Internal/kesu_loading.htm"));
    // Saved before the change and returned, so that the caller can go back.
    const std::filesystem::path left = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    std::filesystem::create_directories(folder / "run");
    // The XDG rules require a runtime folder that only its owner can access.
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    LauncherContext::GetInstance().LoadLanguageInfo(std::string(KE_PROGRAM_DIR) + "/Info/Langinfo.inf");
    return left;
}
