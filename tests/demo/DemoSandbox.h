#pragma once
// A demo deployment in a temporary folder: the demo service on an ephemeral port over the
// generated demo data, a program folder (the staged Info files and text tables, the catalog
// pointed at the service, deployment.json from the demo data) and a registry store of its own
// ($XDG_CONFIG_HOME of this process and its children).
#include "DemoService.h"
#include "support/Sandbox.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class DemoSandbox {
public:
    // What the program folder gets from the staged one: the Info files and text tables (enough for
    // kesutool game), or everything (the programs work in their own folder).
    enum class Copy { DataFiles, WholeProgramFolder };

    explicit DemoSandbox(Copy copy = Copy::DataFiles);
    ~DemoSandbox();

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

    DemoService& Service() { return *service_; }
    // Ends the service: the programs then find it down (Service() is gone).
    void StopService() { service_.reset(); }
    std::filesystem::path ProgramFolder() const { return dir_ / "KESU"; }
    std::filesystem::path GamesFolder() const { return dir_ / "Games"; }
    std::filesystem::path RequestLog() const { return dir_ / "requests.log"; }
    // The generated data folder and its expected game files ("expected/<CODE>/...").
    static std::filesystem::path DataFolder();
    // The files of the game's newest version ("expected/<code>/...", relative paths) that
    // `gameFolder` does not hold byte for byte; {"(no expected files)"} when there are none.
    static std::vector<std::string> FilesNotAsNewest(const std::filesystem::path& gameFolder, const std::string& code);

    // Runs `command` with /bin/sh (stdout and stderr captured into `output`); its exit status.
    static int Run(const std::string& command, std::string* output = nullptr);
    // Number of logged requests whose path is `path`.
    int Requests(const std::string& path) const;
    // Number of logged request lines that hold `text` (a query such as "name=kesuSitInitFinish").
    int Logged(const std::string& text) const;
    // The launcher's site address (deployment "site_url") := the service's address + `path`.
    void SetSitePage(const std::string& path);

private:
    TempSandbox dir_{TempSandbox::Cwd::Keep};  // XDG_CONFIG_HOME: <dir_>/config
    std::unique_ptr<DemoService> service_;
    std::string error_;
};
