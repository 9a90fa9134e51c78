// kesutool inf: the three scrambled Info files to and from JSON.
//
//   kesutool inf read KIND FILE [--key N]        prints the records as a JSON array
//   kesutool inf write KIND JSON FILE [--key N]  writes the records of the JSON array
//
// KIND: langinfo (Info/Langinfo.inf), gameinfo (Info/gl_gameinfo.inf), gameoption
// (Info/gl_gameoption.inf). Members carry the records' field names; a game's mode fields are the
// objects "live" and "stage". The scrambling constant is the deployment's "scramble_key" unless
// --key gives one. Reading keeps whole strings (no record limit), so read-then-write reproduces a
// well-formed file byte for byte. A file that its printed records do not reproduce (cut, trailing
// bytes, a negative string count) prints the records it holds and fails.
#include "core/JsonText.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>

#include "Commands.h"
#include "core/GameInfoList.h"
#include "core/LanguageInfo.h"
#include "core/ScrambledString.h"
#include "engine/options/GameOptionDefList.h"
#include "platform/AtomicFile.h"

namespace {

constexpr std::size_t kWholeString = std::numeric_limits<std::size_t>::max();
constexpr std::uint64_t kFileLimit = 256ull * 1024 * 1024;

// ---- JSON <-> fields ------------------------------------------------------------------------------

// Typed members of the JSON records. A member of the wrong type reads as empty or 0 and leaves its
// complaint in `error` (the first one wins), so a writer runs to its end and the caller checks.
struct Members {
    std::string error;

    void Complain(const char* name, const char* what)
    {
        if (error.empty())
            error = std::string("member \"") + name + "\" " + what;
    }

    std::string Str(const Json::Value& obj, const char* name)
    {
        const Json::Value& v = obj[name];
        if (v.isString())
            return v.asString();
        if (!v.isNull())
            Complain(name, "is not a string");
        return {};
    }

    std::int32_t Int(const Json::Value& obj, const char* name)
    {
        const Json::Value& v = obj[name];
        if (v.isInt())
            return v.asInt();
        if (!v.isNull())
            Complain(name, "is not a 32-bit integer");
        return 0;
    }

    std::vector<std::string> StrList(const Json::Value& obj, const char* name)
    {
        const Json::Value& v = obj[name];
        std::vector<std::string> out;
        if (v.isNull())
            return out;
        if (!v.isArray()) {
            Complain(name, "is not an array");
            return out;
        }
        for (const auto& e : v) {
            if (!e.isString()) {
                Complain(name, "holds a non-string");
                return {};
            }
            out.push_back(e.asString());
        }
        return out;
    }
};

// ---- langinfo -------------------------------------------------------------------------------------

void ReadLanginfo(std::string_view bytes, std::uint16_t key, Json::Value& out)
{
    for (const LanguageInfo& lang : ParseLanguageInfo(bytes, key, kWholeString)) {
        Json::Value r(Json::objectValue);
        r["code"] = lang.code;
        r["nameTextKey"] = lang.nameTextKey;
        r["id"] = lang.id;
        r["pageText1"] = lang.pageText1;
        r["pageText2"] = lang.pageText2;
        out.append(r);
    }
}

std::string WriteLanginfo(const Json::Value& records, std::uint16_t key, Members& m)
{
    std::vector<LanguageInfo> languages;
    for (const auto& r : records) {
        LanguageInfo lang;
        lang.code = m.Str(r, "code");
        lang.nameTextKey = m.Str(r, "nameTextKey");
        lang.id = m.Int(r, "id");
        lang.pageText1 = m.Str(r, "pageText1");
        lang.pageText2 = m.Str(r, "pageText2");
        languages.push_back(std::move(lang));
    }
    return SerializeLanguageInfo(languages, key);
}

// ---- gameinfo -------------------------------------------------------------------------------------

// Field tables shared by both directions, in file order.
using ModeStr = std::string GameModeInfo::*;
using GameStr = std::string GameInfo::*;
// clang-format off
const std::pair<const char*, GameStr> kGameStrings[] = {
    {"displayName", &GameInfo::displayName},         {"nameTextKey", &GameInfo::nameTextKey},
    {"serviceCode", &GameInfo::serviceCode},         {"settingsProgram", &GameInfo::settingsProgram},
    {"optionFileName", &GameInfo::optionFileName},   {"processName", &GameInfo::processName},
    {"executableFolder", &GameInfo::executableFolder}, {"executablePrefix", &GameInfo::executablePrefix},
    {"patchVersionPath", &GameInfo::patchVersionPath},
};
// clang-format on
const std::pair<const char*, ModeStr> kModeStrings[] = {
    {"executableFileName", &GameModeInfo::executableFileName},
    {"extraExecutableFileName", &GameModeInfo::extraExecutableFileName},
    {"uninstallerFileName", &GameModeInfo::uninstallerFileName},
    {"launchArgsTemplate", &GameModeInfo::launchArgsTemplate},
    {"installUrl", &GameModeInfo::installUrl},
    {"patchUrl", &GameModeInfo::patchUrl},
    {"gamePageUrl", &GameModeInfo::gamePageUrl},
    {"registryKey", &GameModeInfo::registryKey},
    {"altRegistryKey", &GameModeInfo::altRegistryKey},
    {"protocolKey", &GameModeInfo::protocolKey},
    {"extraDownloadUrl", &GameModeInfo::extraDownloadUrl},
    {"restoreListUrl", &GameModeInfo::restoreListUrl},
    {"restoreUrl", &GameModeInfo::restoreUrl},
};

Json::Value ModeToJson(const GameModeInfo& m)
{
    Json::Value v(Json::objectValue);
    for (const auto& [name, field] : kModeStrings)
        v[name] = m.*field;
    v["minimumVersion"] = m.minimumVersion;
    v["otpCheck"] = m.otpCheck;
    v["uninstallWaitMode"] = m.uninstallWaitMode;
    return v;
}

GameModeInfo ModeFromJson(const Json::Value& v, const char* name, Members& members)
{
    GameModeInfo m;
    if (v.isNull())
        return m;
    if (!v.isObject()) {
        members.Complain(name, "is not an object");
        return m;
    }
    for (const auto& [field, member] : kModeStrings)
        m.*member = members.Str(v, field);
    m.minimumVersion = members.Int(v, "minimumVersion");
    m.otpCheck = members.Int(v, "otpCheck");
    m.uninstallWaitMode = members.Int(v, "uninstallWaitMode");
    return m;
}

void ReadGameinfo(std::string_view bytes, std::uint16_t key, Json::Value& out)
{
    const auto games = GameInfoList::Parse(bytes, key, kWholeString);
    for (const GameInfo& g : games) {
        Json::Value r(Json::objectValue);
        r["gameIndex"] = g.gameIndex;
        r["optionsBeforeStart"] = g.optionsBeforeStart;
        r["requiredDiskSpaceMb"] = g.requiredDiskSpaceMb;
        for (const auto& [name, field] : kGameStrings)
            r[name] = g.*field;
        r["live"] = ModeToJson(g.live);
        r["stage"] = ModeToJson(g.stage);
        out.append(r);
    }
}

std::string WriteGameinfo(const Json::Value& records, std::uint16_t key, Members& m)
{
    std::vector<GameInfo> games;
    for (const auto& r : records) {
        GameInfo g;
        g.gameIndex = m.Int(r, "gameIndex");
        g.optionsBeforeStart = m.Int(r, "optionsBeforeStart");
        g.requiredDiskSpaceMb = m.Int(r, "requiredDiskSpaceMb");
        for (const auto& [name, field] : kGameStrings)
            g.*field = m.Str(r, name);
        g.live = ModeFromJson(r["live"], "live", m);
        g.stage = ModeFromJson(r["stage"], "stage", m);
        games.push_back(std::move(g));
    }
    return GameInfoList::Serialize(games, key);
}

// ---- gameoption -----------------------------------------------------------------------------------

// The lists of a record in file order: JSON member, JSON count member, record fields. The count
// member appears only for a negative stored count (which reads no entries), so such a file
// round-trips.
struct OptionList {
    const char* name;
    const char* countName;
    std::vector<std::string> GameOptionInfo::*entries;
    std::int32_t GameOptionInfo::*count;
};
const OptionList kOptionLists[] = {
    {"serverList", "serverCount", &GameOptionInfo::serverList, &GameOptionInfo::serverCount},
    {"stageServerList", "stageServerCount", &GameOptionInfo::stageServerList, &GameOptionInfo::stageServerCount},
    {"languageList", "languageCount", &GameOptionInfo::languageList, &GameOptionInfo::languageCount},
    {"resolutionList", "resolutionCount", &GameOptionInfo::resolutionList, &GameOptionInfo::resolutionCount},
};

void ReadGameoption(std::string_view bytes, std::uint16_t key, Json::Value& out)
{
    for (const GameOptionInfo& option : GameOptionDefList::Parse(bytes, key, kWholeString)) {
        Json::Value r(Json::objectValue);
        r["gameIndex"] = option.gameIndex;
        r["name"] = option.name;
        for (const OptionList& list : kOptionLists) {
            Json::Value items(Json::arrayValue);
            for (const std::string& s : option.*list.entries)
                items.append(s);
            r[list.name] = items;
            if (option.*list.count < 0)
                r[list.countName] = option.*list.count;
        }
        out.append(r);
    }
}

std::string WriteGameoption(const Json::Value& records, std::uint16_t key, Members& m)
{
    std::vector<GameOptionInfo> options;
    for (const auto& r : records) {
        GameOptionInfo option;
        option.gameIndex = m.Int(r, "gameIndex");
        option.name = m.Str(r, "name");
        for (const OptionList& list : kOptionLists) {
            option.*list.entries = m.StrList(r, list.name);
            option.*list.count = m.Int(r, list.countName);
        }
        options.push_back(std::move(option));
    }
    return GameOptionDefList::Serialize(options, key);
}

// ---- command --------------------------------------------------------------------------------------

// The file bytes of `records` (every one an object); a member of the wrong type is named in
// `members.error`.
std::string Encode(const std::string& kind, const Json::Value& records, std::uint16_t key, Members& members)
{
    return kind == "langinfo"   ? WriteLanginfo(records, key, members)
           : kind == "gameinfo" ? WriteGameinfo(records, key, members)
                                : WriteGameoption(records, key, members);
}

int Fail(const std::string& text)
{
    std::fprintf(stderr, "kesutool inf: %s\n", text.c_str());
    return 1;
}

bool ParseKey(const std::string& text, std::uint16_t& key)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end || v < 0 || v > 0xFFFF)
        return false;
    key = static_cast<std::uint16_t>(v);
    return true;
}

}  // namespace

int Cmd_inf(const Args& argsIn)
{
    Args args;
    std::uint16_t key = ScrambleKey();
    for (std::size_t i = 0; i < argsIn.size(); ++i) {
        if (argsIn[i] == "--key") {
            if (i + 1 >= argsIn.size() || !ParseKey(argsIn[i + 1], key))
                return Fail("--key needs a number from 0 to 65535");
            ++i;
        } else {
            args.push_back(argsIn[i]);
        }
    }
    const bool read = args.size() == 3 && args[0] == "read";
    const bool write = args.size() == 4 && args[0] == "write";
    if (!read && !write) {
        std::fprintf(stderr, "usage: kesutool inf read KIND FILE [--key N]\n"
                             "       kesutool inf write KIND JSON FILE [--key N]\n"
                             "KIND: langinfo, gameinfo, gameoption, versionhash, fullpatchinfo\n");
        return 2;
    }
    const std::string& kind = args[1];
    if (IsBinaryListKind(kind))
        return Cmd_inf_list(args);
    if (kind != "langinfo" && kind != "gameinfo" && kind != "gameoption")
        return Fail("unknown kind '" + kind + "'");

    if (read) {
        const auto bytes = platform::ReadWholeFile(args[2], kFileLimit);
        if (!bytes)
            return Fail("couldn't read '" + args[2] + "'");
        Json::Value records(Json::arrayValue);
        if (kind == "gameinfo")
            ReadGameinfo(*bytes, key, records);
        else if (kind == "langinfo")
            ReadLanginfo(*bytes, key, records);
        else
            ReadGameoption(*bytes, key, records);
        // Whole only when the printed records write back to exactly the input: a cut record, bytes
        // after the last record or a count the writer never stores would otherwise be lost silently.
        Members members;
        const bool whole = Encode(kind, records, key, members) == *bytes;
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        builder["emitUTF8"] = true;
        std::cout << Json::writeString(builder, records) << "\n";
        if (!whole)
            return Fail("'" + args[2] +
                        "' is damaged or not in the writer's form: the printed records do not "
                        "write it back byte for byte");
        return 0;
    }

    const auto text = platform::ReadWholeFile(args[2], kFileLimit);
    if (!text)
        return Fail("couldn't read '" + args[2] + "'");
    Json::Value records;
    std::string errors;
    if (!ParseJsonText(*text, records, &errors))
        return Fail("'" + args[2] + "' is not JSON: " + errors);
    if (!records.isArray())
        return Fail("'" + args[2] + "' must hold an array of records");
    for (const auto& r : records) {
        if (!r.isObject())
            return Fail("'" + args[2] + "': every record must be an object");
    }
    Members members;
    const std::string bytes = Encode(kind, records, key, members);
    if (!members.error.empty())
        return Fail("'" + args[2] + "': " + members.error);
    const std::filesystem::path out(args[3]);
    std::error_code ec;
    if (out.has_parent_path())
        std::filesystem::create_directories(out.parent_path(), ec);
    if (const auto result = platform::WriteFileAtomically(out, bytes); !result)
        return Fail(result.error);
    return 0;
}
