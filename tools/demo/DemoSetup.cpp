// DemoSetup: the installer and the uninstaller of the demo games, one program under two names.
//
// The launcher downloads a demo game's files and this program (named "<CODE>_setup.exe") into the
// install folder and starts it. Installing means what a game's own installer does on the desktop:
// make the game's programs executable and register the game's URL protocol command
// (HKCR\<protocol>\Shell\Open\Command = "\"<folder>/<executable>\" \"%1\""), through which the
// launcher finds the install folder. Started under a name beginning with "unins" (the catalog's
// uninstaller, "unins000", with the argument "/S"), it removes the protocol key and the install
// folder. Both read "setup.ini" beside the program:
//
//   protocol=ksg17
//   executable=StarfallTactics
//   uninstaller=unins000
//
// Exit status 0 on success, 1 on failure (with a line on stderr).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/RegistryStore.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> ReadSetup(const fs::path& file)
{
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

int Fail(const std::string& what)
{
    std::fprintf(stderr, "DemoSetup: %s\n", what.c_str());
    return 1;
}

// A plain file name: no separator, not "." or "..".
bool PlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

}  // namespace

int main()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return Fail("cannot find the program's own path");
    const fs::path folder = self.parent_path();
    auto setup = ReadSetup(folder / "setup.ini");
    const std::string protocol = setup["protocol"];
    const std::string executable = setup["executable"];
    const std::string uninstaller = setup["uninstaller"];
    if (protocol.empty() || !PlainName(executable))
        return Fail("'" + (folder / "setup.ini").string() + "' names no protocol or executable");
    const platform::RegistryStore registry;
    const std::string commandKey = protocol + "\\Shell\\Open\\Command";

    if (self.filename().string().rfind("unins", 0) == 0) {
        if (registry.KeyExists(platform::RegistryRoot::HKCR, protocol))
            registry.DeleteKey(platform::RegistryRoot::HKCR, protocol);
        // The folder holds setup.ini and this program, so it is the game's own folder.
        const char* home = std::getenv("HOME");
        if (folder == folder.root_path() || (home != nullptr && fs::equivalent(folder, home, ec)))
            return Fail("refusing to remove '" + folder.string() + "'");
        fs::remove_all(folder, ec);
        if (ec)
            return Fail("cannot remove '" + folder.string() + "': " + ec.message());
        std::printf("DemoSetup: removed %s\n", folder.c_str());
        return 0;
    }

    for (const std::string& name : {executable, uninstaller}) {
        if (!PlainName(name))
            continue;
        fs::permissions(folder / name, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, ec);
        if (ec)
            return Fail("cannot make '" + (folder / name).string() + "' executable: " + ec.message());
    }
    const std::string command = "\"" + (folder / executable).string() + "\" \"%1\"";
    platform::Result written = registry.CreateKey(platform::RegistryRoot::HKCR, commandKey);
    if (written)
        written = registry.WriteString(platform::RegistryRoot::HKCR, commandKey, "", command);
    if (!written)
        return Fail("cannot register the protocol '" + protocol + "': " + written.error);
    std::printf("DemoSetup: installed %s (%s)\n", folder.c_str(), protocol.c_str());
    return 0;
}
