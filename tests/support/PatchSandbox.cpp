#include "support/PatchSandbox.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "net/LauncherContextNetwork.h"
#include "support/CodecFixtures.h"

namespace fs = std::filesystem;

// Passes downloads and text fetches on to the real network class, and notes what was asked on the
// way. Webhook reports are kept in a list instead of being sent, and watch records are dropped.
class LocalNetwork final : public ContextNetwork {
public:
    OtpCheckReply ApiCheckOtp(const std::string&, const std::string&, const std::string&, const std::string&,
                              bool& requestFailed) override
    {
        requestFailed = true;
        return {};
    }
    void ApiWatchCallFromWatchData(const WatchData&) override {}
    void ReportToWebhook(const std::string& text) override
    {
        std::lock_guard lock(mutex);
        reports.push_back(text);
    }
    bool DownloadToFile(const std::string& url, const fs::path& file, std::uint64_t maxBytes,
                        std::chrono::steady_clock::time_point deadline, std::int32_t gameIndex, bool reportProgress,
                        bool fallback, std::int64_t& code, std::string& error) override
    {
        // One reading of the clock serves both the recorded time and the shortened deadline, and
        // time spent waiting for the mutex is not counted.
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex);
            // Fallback attempts are left out of the list. The recorded value is the time the
            // caller allowed, before any shortening, rounded up to whole milliseconds; a download
            // without a deadline is recorded as the largest duration.
            if (!fallback)
                deadlines.push_back(deadline == std::chrono::steady_clock::time_point::max()
                                        ? std::chrono::milliseconds::max()
                                        : std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
            // Compares the end of the address, so "a.bin" matches "/cdn/full/a.bin". An empty
            // ending would match every address, hence the first test.
            const bool slow = !shortUrlEnd.empty() && url.size() >= shortUrlEnd.size() &&
                              url.compare(url.size() - shortUrlEnd.size(), shortUrlEnd.size(), shortUrlEnd) == 0;
            // This can only tighten a limit: with a short deadline of 200 ms, 30 s becomes 200 ms,
            // while 100 ms or no deadline stays as it was.
            if (slow && deadline != std::chrono::steady_clock::time_point::max() && (deadline - now) > shortDeadline)
                deadline = now + shortDeadline;
        }
        // The lock is released by now, so a long download does not hold up other workers or a test
        // reading the lists.
        return real.DownloadToFile(url, file, maxBytes, deadline, gameIndex, reportProgress, fallback, code, error);
    }
    bool FetchText(const std::string& url, std::size_t maxBytes, std::string& body) override
    {
        return real.FetchText(url, maxBytes, body);
    }
    std::string LocalIp() override { return "127.0.0.1"; }

    LauncherContextNetwork real;
    std::mutex mutex;
    std::vector<std::string> reports;
    std::vector<std::chrono::milliseconds> deadlines;
    std::string shortUrlEnd;  // "" = no download is shortened
    std::chrono::milliseconds shortDeadline{0};
};

// Records the error first, then drops the game's patch task. A call with an empty code or
// description is recorded but leaves the task alone.
void PatchGameView::SetGameError(std::int32_t gameIndex, const std::string& code, const std::string& description)
{
    RecordingGameView::SetGameError(gameIndex, code, description);
    if (!code.empty() && !description.empty())
        GameManager::GetInstance().RemovePatchTask(gameIndex);
}

void PatchSandbox::SetUp()
{
    NetFixture::SetUp();
    std::string codes = "\"service_codes\":[";
    // Numbers below 10 get a leading zero, so the codes run from KE01 to KE34.
    for (int i = 1; i <= 34; ++i)
        codes += std::string(i > 1 ? "," : "") + "\"KE" + (i < 10 ? "0" : "") + std::to_string(i) + "\"";
    codes += "]";
    // Replaces the deployment set by NetFixture::SetUp, this time with service codes. It must
    // precede BuildServiceCodeTable, and AddPatchGame later takes its code from the context.
    PointDeploymentAt(svc, codes);
    LauncherContext& context = LauncherContext::GetInstance();
    context.BuildServiceCodeTable();
    // Takes the place of the sender installed by NetFixture::SetUp. The fixture keeps its own
    // pointer to reach the recorded lists.
    network_ = std::make_shared<LocalNetwork>();
    context.SetNetwork(network_);
    svc.ServeDir(dir / "cdn", "/cdn/");
    fs::create_directories(dir / "cdn");
    fs::create_directories(GameFolder());
    // Box texts are their keys, so tests see which box was shown.
    dir.Write("texttable_en.txt", "TXT_Error\tTXT_Error\nTXT_PatchGame_ERROR\tTXT_PatchGame_ERROR\n"
                                  "TXT_Patch_Disk_Error\tTXT_Patch_Disk_Error {0} {1}\n");
    for (const char* key :
         {"TXT_NETWORK_ERROR", "TXT_GAME_ACCESS_ERROR", "TXT_Maintenance_State", "TXT_Notice", "TXT_PATH_CRESTART",
          "TXT_Restart", "TXT_RE_INSTALL_ERROR", "TXT_AlreadyRun", "ERROR", "TXT_PatchGame_Repair"})
        dir.Write("texttable_more.txt", TempDir::Read(dir / "texttable_more.txt") + key + "\t" + key + "\n");
    TextTable::GetInstance().Load("more", dir.path().string());
    TextTable::GetInstance().Load("en", dir.path().string());
    EngineSeam::SetGameView(view);
    EngineSeam::SetPageScript(page);
    EngineSeam::SetMessageBox(box);
}

void PatchSandbox::TearDown()
{
    // Workers can still call the view, page and box, so they are stopped before those are taken
    // away. The base class comes last because the workers also use its service.
    GameManager::GetInstance().StopPatchWorkers();
    for (std::int32_t g = 0; g < kGameIndexCount; ++g)
        GameManager::GetInstance().RemovePatchTask(g);
    EngineSeam::SetGameView(nullptr);
    EngineSeam::SetPageScript(nullptr);
    EngineSeam::SetMessageBox(nullptr);
    NetFixture::TearDown();
}

std::vector<std::string> PatchSandbox::Reports() const
{
    // The copy is made under the lock, so a test may call this while workers are still adding
    // reports.
    std::lock_guard lock(network_->mutex);
    return network_->reports;
}

std::vector<std::chrono::milliseconds> PatchSandbox::DownloadDeadlines() const
{
    std::lock_guard lock(network_->mutex);
    return network_->deadlines;
}

// Affects downloads that start after this call; an empty urlEnd switches the shortening off again.
void PatchSandbox::ShortenDownloadDeadline(const std::string& urlEnd, std::chrono::milliseconds deadline)
{
    std::lock_guard lock(network_->mutex);
    network_->shortUrlEnd = urlEnd;
    network_->shortDeadline = deadline;
}

// Live and stage get identical settings, so a patch test works the same in either mode. The
// registry key has the same form as in InstallGame and InstalledVersion, and the three must stay
// in step.
void PatchSandbox::AddPatchGame(std::int32_t gameIndex, bool withExtraUrl, std::int32_t minimumVersion,
                                const std::string& executable)
{
    GameInfo g;
    g.gameIndex = gameIndex;
    g.displayName = "Game " + std::to_string(gameIndex);
    g.serviceCode = LauncherContext::GetInstance().GetServiceCodeA(gameIndex);
    g.patchVersionPath = "PatchVersion.txt";
    for (GameModeInfo* mode : {&g.live, &g.stage}) {
        mode->patchUrl = svc.Url("/cdn/patch/");
        mode->registryKey = std::string("SOFTWARE\\Tesmar\\Game") + std::to_string(gameIndex);
        mode->extraDownloadUrl = withExtraUrl ? svc.Url("/cdn/full/") : "";
        mode->minimumVersion = minimumVersion;
        mode->executableFileName = executable;
    }
    PutCatalogGame(g);
}

// Writes the registry entry alone; the game's files have to be put into GameFolder separately.
void PatchSandbox::InstallGame(std::int32_t version, std::int32_t gameIndex)
{
    ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Game" + std::to_string(gameIndex),
                                      GameFolder().string(), "game.bin", version));
}

std::uint32_t PatchSandbox::InstalledVersion(std::int32_t gameIndex) const
{
    // Starts at 0 so that a failed read does not return an uninitialised number.
    std::uint32_t v = 0;
    ReadRegistryDword(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Game" + std::to_string(gameIndex), "VERSION", v);
    return v;
}

// The counter gives every call its own file names, so results of earlier calls stay untouched. A
// failed tool marks the test as failed but does not stop it.
std::string PatchSandbox::Lzma(const std::string& bytes)
{
    const auto in = dir.Write("tools/in" + std::to_string(++tool_), bytes);
    const auto out = dir / ("tools/out" + std::to_string(tool_));
    EXPECT_TRUE(codec_test::RunTool({"xz", "--format=lzma", "-c", in.string()}, out));
    return TempDir::Read(out);
}

std::string PatchSandbox::BsDiff(const std::string& from, const std::string& to)
{
    // Only the first name advances the counter; the other two reuse it, so the files of one call
    // share a number.
    const auto a = dir.Write("tools/a" + std::to_string(++tool_), from);
    const auto b = dir.Write("tools/b" + std::to_string(tool_), to);
    const auto p = dir / ("tools/p" + std::to_string(tool_));
    EXPECT_TRUE(codec_test::RunTool({"bsdiff", a.string(), b.string(), p.string()}));
    return TempDir::Read(p);
}

std::string PatchSandbox::Xdelta(const std::string& from, const std::string& to)
{
    const auto a = dir.Write("tools/a" + std::to_string(++tool_), from);
    const auto b = dir.Write("tools/b" + std::to_string(tool_), to);
    const auto p = dir / ("tools/p" + std::to_string(tool_));
    // -e encodes, -f allows overwriting and -s names the old file; the new file and the output
    // follow.
    EXPECT_TRUE(codec_test::RunTool({"xdelta3", "-e", "-f", "-s", a.string(), b.string(), p.string()}));
    return TempDir::Read(p);
}

// Publishes the compressed file and returns its list line for WriteList. The size field counts
// packed bytes, not unpacked ones, and two empty fields stand before the version, as in "a.lzma",
// "data/a", "120", "", "", "5" joined by tabs.
std::string PatchSandbox::PackedLine(std::int32_t version, const std::string& remoteName, const std::string& path,
                                     const std::string& unpacked)
{
    const std::string packed = Lzma(unpacked);
    Cdn("patch/" + std::to_string(version) + "/" + remoteName, packed);
    return remoteName + "\t" + path + "\t" + std::to_string(packed.size()) + "\t\t\t" + std::to_string(version);
}

// Every line ends in CR LF, the last one too. The list for version 5 is published as
// patch/5/5.lst.
void PatchSandbox::WriteList(std::int32_t version, const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    Cdn("patch/" + std::to_string(version) + "/" + std::to_string(version) + ".lst", text);
}

// Maps each regular file's path, written with forward slashes, to its content. Folders get no
// entry, so an empty one does not show.
std::map<std::string, std::string> PatchSandbox::GameTree() const
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(GameFolder())) {
        const std::string rel = fs::relative(e.path(), GameFolder()).generic_string();
        // This is a plain prefix test, so anything at the top level whose name begins with
        // "Output" is skipped as well.
        if (rel.rfind("Output", 0) == 0)
            continue;  // the patch folder
        if (e.is_regular_file())
            out[rel] = TempDir::Read(e.path());
    }
    return out;
}

// Publishes a list with one address and then takes on that address, which differs from the one
// given in NetFixture::SetUp.
void PatchSandbox::MakeWhiteIp()
{
    svc.Json("GET", "/kelauncher/whiteip.json", 200, "{\"whiteip\":[{\"ip\":\"198.51.100.9\"}]}");
    LauncherContext& context = LauncherContext::GetInstance();
    context.LoadWhiteIpList();
    context.SetClientIp("198.51.100.9");
    ASSERT_TRUE(context.IsWhiteIp());
}

// The result says whether a patch was started, not whether it succeeded; tests judge success from
// the tree, the version or the recorded events.
bool PatchSandbox::PatchAndWait()
{
    const bool started = GameManager::GetInstance().StartPatchIfDue(kGame);
    GameManager::GetInstance().WaitForPatchWorkers();
    return started;
}
