/*
 * Builds a complete test world in a temporary folder and runs the bootstrapper in it as a child
 * process. The constructor derives everything from two sets of files kept in memory, the installed
 * state and the changes per version. Install, PublishCdn and the digest lists all write from those
 * maps, so what is served and what a test expects stay in step. Start hands settings to the child
 * through environment variables of the test process itself, so the sandbox built last decides
 * them. Wait, Read and the record readers then collect what the run left on disk.
 */
#include "BootstrapSandbox.h"

#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/LauncherConst.h"
#include "core/MD5.h"
#include "core/ScrambledString.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Kept as a string in memory, so the same bytes go into the installed folder, the full list and
// the digest list.
std::string LangInfo()
{
    std::string out;
    AppendInt32(out, 1);
    AppendScrambledString(out, "en", ScrambleKey());
    AppendScrambledString(out, "TXT_Language_En", ScrambleKey());
    AppendInt32(out, 0);
    AppendScrambledString(out, "", ScrambleKey());
    AppendScrambledString(out, "", ScrambleKey());
    return out;
}

// Removes the old file before writing, so a new file takes its place: a link there is not written
// through, and a program still running from that path does not block the write.
void WriteFile(const fs::path& file, const std::string& bytes, unsigned mode)
{
    fs::create_directories(file.parent_path());
    fs::remove(file);
    {
        // The inner block closes the stream, so all bytes are on file before the mode is set. The
        // chmod comes last because a newly created file's mode is cut by the umask, while Read
        // compares exact modes.
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ::chmod(file.c_str(), mode);
}

std::vector<std::string> ReadLines(const fs::path& file)
{
    std::vector<std::string> out;
    std::istringstream text(TempDir::Read(file));
    for (std::string line; std::getline(text, line);)
        out.push_back(line);
    return out;
}

// Works on its own copy of the path: "Info/added.txt" becomes "Info\added.txt".
std::string Backslashed(std::string path)
{
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

}  // namespace

// Members are initialised in the order the class declares them, and tmp_ comes first because every
// path here is built from it.
BootstrapSandbox::BootstrapSandbox()
    : program_(tmp_ / "KESU"),
      cdn_(tmp_ / "cdn"),
      config_(tmp_ / "config"),
      run_(tmp_ / "run"),
      outside_(tmp_ / "outside"),
      registry_(tmp_ / "config" / "kesu" / "registry")
{
    helper_ = TempDir::Read(KE_BOOT_HEADLESS);
    fake_ = TempDir::Read(KE_FAKE_LAUNCHER);
    texts_ = TempDir::Read(fs::path(KE_SOURCE_DIR) / "resources" / "texttable_en.txt");
    fs::create_directories(run_);
    ::chmod(run_.c_str(), 0700);
    WriteFile(outside_ / "keep.txt", "outside\n", 0644);

    // The tail gives each version its own bytes, and so its own digest, while the program in front
    // of it can still be started.
    const auto launcher = [this](int v) { return FileState{fake_ + "\n#v" + std::to_string(v) + "\n", 0755}; };
    const auto texts = [this](int v) { return FileState{texts_ + "; v" + std::to_string(v) + "\n", 0644}; };
    // Info/data.txt has mode 0600, unlike the other data files, so a comparison shows whether a
    // repair keeps a file's own mode.
    v100_ = {
        {"KESULauncher", {helper_, 0755}},
        {"KESUStart", {fake_, 0755}},
        {"KeLauncher", launcher(100)},
        {"libkesu.so", {"library v100\n", 0644}},
        {"texttable_en.txt", texts(100)},
        {"Info/Langinfo.inf", {LangInfo(), 0644}},
        {"Info/data.txt", {"data v100\n", 0600}},
        {"obsolete.txt", {"obsolete\n", 0644}},
    };
    // Only 101 carries libkesu.so, so an update to 102 has to combine both lists. Together they
    // name five distinct files: KeLauncher, libkesu.so, texttable_en.txt, Info/added.txt and
    // RemoveFiles.inf.
    changes_[101] = {
        {"KeLauncher", launcher(101)},
        {"libkesu.so", {"library v101\n", 0644}},
        {"texttable_en.txt", texts(101)},
        {"Info/added.txt", {"added in 101\n", 0644}},
    };
    changes_[102] = {
        {"KeLauncher", launcher(102)},
        {"texttable_en.txt", texts(102)},
        {"Info/added.txt", {"added in 102\n", 0644}},
        {"RemoveFiles.inf", {"[files]\nobsolete.txt\n", 0644}},
    };
    // Lays the changes over version 100 in ascending order, so the newer content wins:
    // Info/added.txt ends as "added in 102". obsolete.txt stays in this snapshot, because
    // RemoveFiles.inf is applied only by the next start.
    v102_ = v100_;
    for (int v : {101, 102}) {
        for (const auto& [path, state] : changes_[v])
            v102_[path] = state;
    }

    server_.ServeDir(cdn_, "/");
    server_.AddWebhookRoutes();
    server_.AddIpInfo("198.51.100.7");
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // process can read it.
    std::ofstream(tmp_ / "deployment.json")
        << "{\"patch_url\":\"" << server_.Url("/patch") << "\",\"api_url\":\"" << server_.BaseUrl()
        << "\",\"webhook_url\":\"" << server_.BaseUrl() << "\",\"webhook_key\":\"sandbox-key\"}";

    // VERSION must agree with the v100_ files installed below. FILENAME names the program that is
    // started after the bootstrapper itself was replaced.
    const std::string key(LauncherConst::RegistryKey);
    registry_.CreateKey(platform::RegistryRoot::HKCU, key);
    registry_.WriteDword(platform::RegistryRoot::HKCU, key, "VERSION", 100);
    registry_.WriteString(platform::RegistryRoot::HKCU, key, "FILENAME", "KESUStart");
    registry_.WriteString(platform::RegistryRoot::HKCU, key, "PATH", program_.string());

    ::setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    ::setenv("KESU_TEST_DEPLOYMENT", (tmp_ / "deployment.json").c_str(), 1);
    ::setenv("KESU_FAKE_RECORD", (tmp_ / "record.txt").c_str(), 1);
    ::setenv("KESU_TEST_BOX_LOG", (tmp_ / "boxes.log").c_str(), 1);
    ::setenv("KESU_TEST_PROGRESS_LOG", ProgressFile().c_str(), 1);
    ::setenv("KESU_TEST_DOCUMENT_LOG", (tmp_ / "documents.log").c_str(), 1);
    ::unsetenv("KESU_TEST_SHORT_DOCUMENT");
    ::unsetenv("KESU_FAKE_STAY");

    Install(v100_);
    PublishCdn();
}

// Clears "Output" as well, which Read leaves out, so no download of an earlier run is left for the
// next one.
void BootstrapSandbox::Install(const Snapshot& snapshot)
{
    fs::create_directories(program_);
    for (const auto& entry : fs::directory_iterator(program_))
        fs::remove_all(entry.path());  // the folder itself may be a mount point
    for (const auto& [path, state] : snapshot)
        WriteFile(program_ / path, state.bytes, state.mode);
}

// Changes the memory maps only, so call PublishCdn afterwards. For a path that both versions list,
// add the newer version last, since each call overwrites the entry in v102_.
void BootstrapSandbox::AddChange(int version, const std::string& path, const FileState& state)
{
    changes_[version][path] = state;
    v102_[path] = state;
}

// Entries come out in path order with "\" in their names, so a search for a file in a folder must
// use "Info\data.txt".
std::vector<VersionHashEntry> BootstrapSandbox::HashesOf(const Snapshot& snapshot)
{
    std::vector<VersionHashEntry> out;
    for (const auto& [path, state] : snapshot)
        out.push_back({Backslashed(path), Md5HexOfString(state.bytes)});
    return out;
}

void BootstrapSandbox::WriteCdn(const std::string& path, const std::string& bytes)
{
    WriteFile(cdn_ / "patch" / path, bytes, 0644);
}

// Starts by deleting the whole CDN folder. A test that edits or removes single CDN files must do
// so after this call.
void BootstrapSandbox::PublishCdn(int serverVersion, std::optional<std::vector<VersionHashEntry>> hashes)
{
    fs::remove_all(cdn_);
    WriteCdn("VersionInfo.txt", std::to_string(serverVersion) + "\n");
    for (const auto& [v, files] : changes_) {
        std::string list;
        for (const auto& [path, state] : files) {
            // Version 101 writes its folders with "\", version 102 with "/": both name one file.
            list += (v == 101 ? Backslashed(path) : path) + "\n";
            WriteCdn(std::to_string(v) + "/" + path, state.bytes);
        }
        WriteCdn(std::to_string(v) + "/download_info.txt", list);
    }
    WriteCdn("VersionHash.inf", *SerializeVersionHashList(hashes ? *hashes : HashesOf(v102_)));
    // Built from v102_ even when `hashes` is given, so the recovery still finds correct digests
    // after a test has spoiled the update's list.
    std::vector<RecoveryFileEntry> full;
    for (const auto& [path, state] : v102_) {
        full.push_back({path, "full/" + path, Md5HexOfString(state.bytes)});
        WriteCdn("full/" + path, state.bytes);
    }
    WriteCdn("FullPatchInfo.inf", *SerializeFullPatchInfo(full));
}

// Folders themselves are not recorded, so an empty one goes unnoticed in a comparison. If the
// program folder cannot be opened, the snapshot is empty.
Snapshot BootstrapSandbox::Read() const
{
    Snapshot out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(program_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(program_).string();
        if (rel == "Output") {
            // Without this the iterator would still descend into "Output" on its next step.
            it.disable_recursion_pending();
            continue;
        }
        // lstat looks at the link itself, so a link is recorded with its target and mode 0 instead
        // of passing for the file it points to.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            out[rel] = {"link to " + fs::read_symlink(it->path()).string(), 0};
        else if (S_ISREG(st.st_mode))
            out[rel] = {TempDir::Read(it->path()), static_cast<unsigned>(st.st_mode & 07777)};
    }
    return out;
}

std::optional<std::uint32_t> BootstrapSandbox::Version() const
{
    return registry_.ReadDword(platform::RegistryRoot::HKCU, LauncherConst::RegistryKey, "VERSION");
}

// Deletes the logs of the previous run but keeps record.txt, so launcher records add up over all
// runs of one sandbox.
pid_t BootstrapSandbox::Start(const std::vector<std::string>& args, const std::string& boxAnswers)
{
    fs::remove(tmp_ / "boxes.log");
    fs::remove(ProgressFile());
    fs::remove(tmp_ / "documents.log");
    ::setenv("KESU_TEST_BOX_ANSWERS", boxAnswers.c_str(), 1);
    std::vector<std::string> all{(program_ / "KESULauncher").string()};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer into the strings of `all`, which must therefore be complete by now and
    // outlive the spawn.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts in the sandbox root, not in its program folder, so a launcher found running
    // in the program folder was put there by the bootstrapper.
    posix_spawn_file_actions_addchdir_np(&actions, tmp_.path().c_str());
    pid_t pid = -1;
    // posix_spawn returns its error directly and may leave the pid undefined, hence the reset to
    // -1 that callers test for.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

RunOutcome BootstrapSandbox::Wait(pid_t pid)
{
    RunOutcome r;
    int status = 0;
    r.exited = WaitForExit(pid, status);
    std::istringstream boxes(TempDir::Read(tmp_ / "boxes.log"));
    for (std::string line; std::getline(boxes, line);)
        r.boxes.push_back(line);
    return r;
}

RunOutcome BootstrapSandbox::Run(const std::vector<std::string>& args, const std::string& boxAnswers)
{
    return Wait(Start(args, boxAnswers));
}

// A record counts once its closing "end" line is written, so one still being written is left out.
// The step of 4 is the length of "end\n".
std::size_t BootstrapSandbox::LauncherRecordCount() const
{
    const std::string text = TempDir::Read(tmp_ / "record.txt");
    std::size_t count = 0;
    for (std::size_t pos = 0; (pos = text.find("end\n", pos)) != std::string::npos; pos += 4)
        ++count;
    return count;
}

std::vector<std::map<std::string, std::vector<std::string>>> BootstrapSandbox::LauncherRecords(std::size_t count)
{
    // The launcher can outlive the bootstrapper, so its record may arrive after Wait has returned.
    EXPECT_TRUE(WaitUntil([&] { return LauncherRecordCount() >= count; },
                          std::to_string(count) + " record(s) of the fake launcher"));
    std::vector<std::map<std::string, std::vector<std::string>>> out(1);
    std::istringstream text(TempDir::Read(tmp_ / "record.txt"));
    for (std::string line; std::getline(text, line);) {
        if (line == "end") {
            out.emplace_back();
            continue;
        }
        // Splits at the first "=" only: "arg=game=7 hand over" gives the key "arg" and the value
        // "game=7 hand over". Repeated keys collect their values in order.
        const auto eq = line.find('=');
        out.back()[line.substr(0, eq)].push_back(line.substr(eq + 1));
    }
    // Each "end" opens a new record, so the last one is empty or unfinished and is dropped.
    out.pop_back();
    return out;
}

std::vector<std::string> BootstrapSandbox::Progress() const { return ReadLines(ProgressFile()); }

std::vector<std::string> BootstrapSandbox::DocumentTimes() const { return ReadLines(tmp_ / "documents.log"); }

// The variable holds one pair, such as "/patch/VersionInfo.txt 300", so a second call replaces the
// first. Call it before Start, because the child gets its environment there.
void BootstrapSandbox::ShortenDocumentTime(const std::string& urlEnd, std::chrono::milliseconds time)
{
    ::setenv("KESU_TEST_SHORT_DOCUMENT", (urlEnd + " " + std::to_string(time.count())).c_str(), 1);
}

std::vector<std::string> BootstrapSandbox::Reports() const
{
    std::vector<std::string> out;
    for (const auto& r : server_.Requests("/cgi-bin/webhook/send"))
        out.push_back(r.body);
    return out;
}

std::string BootstrapSandbox::Lines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines)
        out += "  " + l + "\n";
    return out;
}
