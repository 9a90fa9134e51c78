/*
 * Builds a complete demo deployment in a temporary folder and gives tests the means to run
 * commands against it and look at the result. The service starts first, because its address is
 * known only then and goes into the catalog and deployment.json. The constructor does not throw
 * for a failed service or catalog but leaves a message in error_, so callers check Ok() before
 * they go on. The service writes the request log and the counting methods read it back.
 */
#include "DemoSandbox.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, as it would match without
    // end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

fs::path DemoSandbox::DataFolder() { return KE_DEMO_DATA_DIR; }

std::vector<std::string> DemoSandbox::FilesNotAsNewest(const fs::path& gameFolder, const std::string& code)
{
    const fs::path expected = DataFolder() / "expected" / code;
    std::vector<std::string> different;
    bool any = false;
    std::error_code ec;
    // With the error code a missing folder gives an empty walk instead of an exception; the
    // placeholder below then keeps an empty list from looking like a match.
    for (const auto& e : fs::recursive_directory_iterator(expected, ec)) {
        if (!e.is_regular_file())
            continue;
        any = true;
        const fs::path relative = fs::relative(e.path(), expected);
        // The exists test reports a missing file even where the expected one is empty.
        if (TempDir::Read(gameFolder / relative) != TempDir::Read(e.path()) || !fs::exists(gameFolder / relative))
            different.push_back(relative.generic_string());
    }
    if (!any)
        different.push_back("(no expected files)");
    return different;
}

DemoSandbox::DemoSandbox(Copy copy)
{
    service_ = std::make_unique<DemoService>(DataFolder(), 0, RequestLog());
    if (!service_->Ok()) {
        error_ = service_->Error();
        return;
    }
    const std::string base = service_->BaseUrl();
    std::error_code ec;
    const fs::path program = ProgramFolder();
    fs::create_directories(program / "Info", ec);
    if (copy == Copy::WholeProgramFolder) {
        fs::copy(KE_PROGRAM_DIR, program, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        fs::remove(program / "deployment.json", ec);
    } else {
        for (const char* name : {"Info/Langinfo.inf", "Info/gl_gameoption.inf", "texttable_en.txt", "texttable_de.txt"})
            fs::copy_file(fs::path(KE_PROGRAM_DIR) / name, program / name, ec);
    }
    dir_.Write("gameinfo.json", ReplaceAll(TempDir::Read(fs::path(KE_SOURCE_DIR) / "resources/data/gameinfo.json"),
                                           "http://127.0.0.1:8765", base));
    dir_.Write("KESU/deployment.json", ReplaceAll(TempDir::Read(DataFolder() / "deployment.json"), "{{BASE}}", base));
    const std::string write = std::string(KE_TOOLS_DIR) + "/kesutool inf write gameinfo '" +
                              (dir_ / "gameinfo.json").string() + "' '" + (program / "Info/gl_gameinfo.inf").string() +
                              "'";
    std::string output;
    if (Run(write, &output) != 0)
        error_ = "cannot write the catalog: " + output;
}

// Ends the service while dir_, which holds its log, still exists.
DemoSandbox::~DemoSandbox() { service_.reset(); }

int DemoSandbox::Run(const std::string& command, std::string* output)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[4096];
    // Reads to the end even when nobody wants the output, since a full pipe would block the
    // command.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output != nullptr)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The closing quote makes the match exact: "/home" does not count "/homepage".
int DemoSandbox::Requests(const std::string& path) const { return Logged("\"path\":\"" + path + "\""); }

int DemoSandbox::Logged(const std::string& text) const
{
    std::ifstream log(RequestLog());
    int n = 0;
    for (std::string line; std::getline(log, line);)
        n += line.find(text) != std::string::npos;
    return n;
}

void DemoSandbox::SetSitePage(const std::string& path)
{
    const fs::path file = ProgramFolder() / "deployment.json";
    // Needs the running service, so call this before StopService.
    const std::string base = service_->BaseUrl();
    dir_.Write("KESU/deployment.json", ReplaceAll(TempDir::Read(file), "\"site_url\": \"" + base + "\"",
                                                  "\"site_url\": \"" + base + path + "\""));
}
