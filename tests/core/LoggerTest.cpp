/*
 * Runs loggers in temporary folders and reads back the files they leave. LogWrite queues an entry;
 * the worker begun by StartWriting, or else Close, writes it out, so the tests close a log before
 * they read it. Where names or lines are compared exactly, a clock passed in fixes the time. The
 * process-wide log is driven through KLOG, StartLogging and StopDiagnostics, and the last test
 * checks how a function's name is cut out of a compiler signature.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/Logger.h"
#include "support/OddFiles.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

// Takes calendar values and converts them to what std::tm holds: years since 1900 and months from
// 0, so 2024 and 3 become 124 and 2.
std::tm At(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// A clock that stands still. It holds its own copy of the time, so it may outlive the argument.
LogClock Fixed(std::tm t)
{
    return [t] { return t; };
}

// Splits at line ends and keeps empty lines: "a\n\n" gives "a" and "".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

}  // namespace

// Outside the anonymous namespace: its name appears in the log as written here.
struct LogProbe {
    int line = 0;
    void Emit(const char* what)
    {
        // KLOG must stay on the line right after this one, or the remembered number no longer
        // matches the one in the log.
        line = __LINE__ + 1;
        KLOG("probe %s %d", what, 42);
    }
};

TEST(Logger, FileNameCarriesProgramAndStartTime)
{
    struct Case {
        std::tm start;
        const char* name;
    };
    // The year is counted from 2000 and not padded, while the other parts have two digits: 2005
    // gives 5 1231 235958, and 2000 starts with a single 0.
    const Case cases[] = {
        {At(2024, 3, 5, 9, 7, 3), "KeLauncher 240305090703.log"},
        {At(2005, 12, 31, 23, 59, 58), "KeLauncher 51231235958.log"},
        {At(2000, 1, 1, 0, 0, 0), "KeLauncher 00101000000.log"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        logger log(dir / "log", "KeLauncher", Fixed(c.start));
        EXPECT_EQ(log.Path(), dir / "log" / c.name);
        // Nothing has been logged yet, so it is the constructor that creates the folder.
        EXPECT_TRUE(std::filesystem::is_directory(dir / "log"));
    }
}

TEST(Logger, LinesCarryBatchTimeLocationAndWholeMessageThenAnEmptyLine)
{
    TempDir dir;
    // Each reading of the clock is one second later: one batch reads it once, so its lines share
    // the time of the write (the first reading names the file).
    int second = 11;
    // The clock refers to the counter above, which therefore has to be declared before the logger.
    // Reading 11 goes into the file name, reading 12 into the lines.
    logger log(dir.path(), "KESULauncher", [&second] { return At(2024, 3, 7, 10, 11, second++); });
    // Long enough to show that a message is not cut to a small fixed buffer.
    const std::string longMessage(5000, 'x');
    log.LogWrite("/src/A.cpp(12) : A::B", "first");
    log.LogWrite("/src/A.cpp(13) : A::C", longMessage);
    log.LogWrite("/src/A.cpp(14) : A::D", "");
    // StartWriting was not called, so Close itself has to write the queue.
    ASSERT_TRUE(log.Close());
    EXPECT_EQ(log.Path().filename(), "KESULauncher 240307101111.log");
    // The stamp is day, hour, minute and second: 07 10 11 12. An empty message still leaves the
    // blank after its location.
    EXPECT_EQ(TempDir::Read(log.Path()), "07101112 /src/A.cpp(12) : A::B first\n"
                                         "07101112 /src/A.cpp(13) : A::C " +
                                             longMessage +
                                             "\n"
                                             "07101112 /src/A.cpp(14) : A::D \n"
                                             "\n");
}

TEST(Logger, EntriesQueuedBeforeTheWorkerWritesAreKept)
{
    TempDir dir;
    logger log(dir.path(), "KeLauncher", LocalTimeNow);
    log.LogWrite("here", "before start");
    log.StartWriting(10s);  // the worker would write only after 10 s
    log.LogWrite("here", "while waiting");
    ASSERT_TRUE(log.Close());
    const auto lines = Lines(TempDir::Read(log.Path()));
    // Two entries and the empty line at the end.
    ASSERT_EQ(lines.size(), 3u);
    // Skips the eight digits of the time, which comes from the real clock here.
    EXPECT_EQ(lines[0].substr(8), " here before start");
    EXPECT_EQ(lines[1].substr(8), " here while waiting");
    EXPECT_EQ(lines[2], "");
}

TEST(Logger, ManyThreadsLoseNoLineAndKeepTheirOrder)
{
    TempDir dir;
    logger log(dir.path(), "KeLauncher", LocalTimeNow);
    // No delay, so the worker writes while the threads are still adding entries.
    log.StartWriting(0ms);
    constexpr int kThreads = 8, kEach = 3000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < kEach; ++i)
                log.LogWrite("t" + std::to_string(t), std::to_string(i));
        });
    for (auto& w : writers)
        w.join();
    ASSERT_TRUE(log.Close());

    std::map<std::string, int> next;
    int count = 0;
    for (const auto& line : Lines(TempDir::Read(log.Path()))) {
        if (line.empty())
            continue;
        // Drops the eight digits of the time and the blank after them, leaving the thread's name
        // and its number.
        std::istringstream fields(line.substr(9));
        std::string who;
        int i = -1;
        fields >> who >> i;
        // Order is checked per thread, as the threads may interleave freely. A name seen for the
        // first time starts at 0.
        EXPECT_EQ(i, next[who]) << line;
        next[who] = i + 1;
        ++count;
    }
    // Catches lines lost at the end of a thread's run, which leave no gap for the order check to
    // notice.
    EXPECT_EQ(count, kThreads * kEach);
}

TEST(Logger, CloseGivesUpWhenTheFileCannotBeOpened)
{
    TempDir dir;
    logger log(dir.path(), "KeLauncher", LocalTimeNow);
    // The path is known before the file exists, so a folder can take its place and make every
    // attempt to open it fail.
    std::filesystem::create_directories(log.Path());  // a folder where the file should be
    log.LogWrite("here", "lost");
    EXPECT_FALSE(log.Close(3));
}

// The log's name is predictable: a link planted there is never written through - it is moved
// aside and the log gets a file of its own - and the log itself is readable by its user only.
TEST(Logger, NeverWritesThroughALinkAtItsNameAndKeepsItsFilePrivate)
{
    TempDir dir;
    const auto victim = dir.Write("victim", "mine\n");
    // The constructor creates the folder but not yet the file, which leaves room to plant the link
    // before the first write.
    logger planted(dir / "log", "KeLauncher", Fixed(At(2024, 3, 5, 9, 7, 3)));
    std::filesystem::create_symlink(victim, planted.Path());
    // The line that says so goes here, not into the process log another test reads.
    RefusalLines said;
    planted.LogWrite("here", "a line for the log");
    EXPECT_TRUE(planted.Close(2));
    const auto lines = said.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Moved the symbolic link '" + planted.Path().string() + "' aside")) << lines[0];
    EXPECT_EQ(TempDir::Read(victim), "mine\n");
    // symlink_status looks at the name itself; status would follow a link and report the kind of
    // its target.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(planted.Path())));
    EXPECT_NE(TempDir::Read(planted.Path()).find("a line for the log"), std::string::npos);
    const auto aside = planted.Path().string() + ".corrupt-";
    std::size_t links = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "log"))
        links += e.path().string().starts_with(aside) && e.is_symlink() ? 1 : 0;
    // The link was renamed, not deleted: it is found under the log's name with the added ending.
    EXPECT_EQ(links, 1u);

    logger own(dir / "own", "KeLauncher", LocalTimeNow);
    own.LogWrite("here", "kept");
    ASSERT_TRUE(own.Close());
    EXPECT_EQ(std::filesystem::status(own.Path()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Logger, ProcessLogKeepsEarlyEntriesCarriesTheCallSiteAndDropsAfterStop)
{
    TempDir dir;
    LogProbe probe;
    // Logged before there is a file: the entry has to wait and become the first line once logging
    // starts.
    probe.Emit("early");
    ASSERT_TRUE(StartLogging(dir.path(), "KeLauncher", Fixed(At(2024, 3, 5, 9, 7, 3)), 0ms));
    // A second start is refused and leaves the running log and its name as they are.
    EXPECT_FALSE(StartLogging(dir.path(), "Other", LocalTimeNow, 0ms));
    probe.Emit("running");
    StopDiagnostics();
    // Comes after the stop, so it must be missing from the text expected below.
    probe.Emit("late");

    const std::string location = std::string(__FILE__) + "(" + std::to_string(probe.line) + ") : LogProbe::Emit";
    EXPECT_EQ(TempDir::Read(dir / "KeLauncher 240305090703.log"), "05090703 " + location +
                                                                      " probe early 42\n"
                                                                      "05090703 " +
                                                                      location +
                                                                      " probe running 42\n"
                                                                      "\n");
}

TEST(Logger, QualifiedFunctionNameFromCompilerSignatures)
{
    struct Case {
        const char* pretty;
        const char* name;
    };
    // Return type, parameters and trailing qualifiers go, the qualified name stays. Cutting at the
    // first parenthesis or the last blank is not enough: (anonymous namespace) and operator() hold
    // parentheses of their own, operator bool and template arguments hold blanks. A text without
    // any of these, such as plain, comes back unchanged.
    const Case cases[] = {
        {"void CefMainDlg::NavigateBack()", "CefMainDlg::NavigateBack"},
        {"static int ns::Inner::Make(int, const char*)", "ns::Inner::Make"},
        {"bool GameManager::IsPatching(int) const", "GameManager::IsPatching"},
        {"std::map<int, std::basic_string<char> > Catalog::All()", "Catalog::All"},
        {"const char* Text::c_str() const &", "Text::c_str"},
        {"int main()", "main"},
        {"void Box<T>::Put(T) [with T = int]", "Box<T>::Put"},
        {"void {anonymous}::Helper(std::function<void(int)>)", "{anonymous}::Helper"},
        {"void (anonymous namespace)::Helper(int)", "(anonymous namespace)::Helper"},
        {"Task::Run()::<lambda(int)>", "Task::Run::<lambda>"},
        {"bool Key::operator<(const Key&) const", "Key::operator<"},
        {"void Fn::operator()(int)", "Fn::operator()"},
        {"Wrap::operator bool() const", "Wrap::operator bool"},
        {"Worker::~Worker()", "Worker::~Worker"},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QualifiedFunctionName(c.pretty), c.name) << c.pretty;
}
