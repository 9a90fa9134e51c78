// kesutool inf read|write for the bootstrapper's binary lists, with the reader and writer the
// bootstrapper uses:
//
//   versionhash   (VersionHash.inf)    [{"name": "Info\\a.txt", "md5": "<32 hex digits>"}, ...]
//   fullpatchinfo (FullPatchInfo.inf)  [{"path": "Info/a.txt", "url": "full/Info/a.txt", "md5": "..."}, ...]
//
// "md5" may be replaced by "file": the path of a file whose digest is listed. Reading prints the
// records; a malformed list prints why and fails.
#include <cstdio>
#include <iostream>

#include "Commands.h"
#include "bootstrapper/PatchLists.h"
#include "core/JsonText.h"
#include "core/MD5.h"
#include "platform/AtomicFile.h"

namespace {

// Gives back exit code 1, so a failing step can report and leave with `return Fail(...)`; wrong
// usage gives 2 instead, in Cmd_inf_list.
int Fail(const std::string& text)
{
    std::fprintf(stderr, "kesutool inf: %s\n", text.c_str());
    return 1;
}

// The member as text; false (with `error`) when it is missing or not a string.
bool Member(const Json::Value& record, const char* name, std::string& out, std::string& error)
{
    // On a const value, `[]` yields a null value for a missing member and adds nothing, so the
    // isString test covers both cases. The record must already be known to be an object, which is
    // why the callers test isObject first.
    const Json::Value& v = record[name];
    if (!v.isString()) {
        error = std::string("member \"") + name + "\" must be a string";
        return false;
    }
    out = v.asString();
    return true;
}

// When a record has both members, "file" wins and "md5" isn't looked at.
bool Digest(const Json::Value& record, std::string& out, std::string& error)
{
    if (record.isMember("file")) {
        std::string file;
        if (!Member(record, "file", file, error))
            return false;
        // An empty digest is the failure sign here; the reason is then in `error`.
        out = Md5HexOfFile(file, &error);
        return !out.empty();
    }
    return Member(record, "md5", out, error);
}

// Prints the same member names that Write takes, so the output can be edited and written back. Any
// kind other than "versionhash" is parsed as fullpatchinfo, so the kind has to pass
// IsBinaryListKind beforehand.
int Read(const std::string& kind, const std::string& file)
{
    const auto bytes = platform::ReadWholeFile(file);
    if (!bytes)
        return Fail("couldn't read '" + file + "'");
    std::string why;
    // Starts as an array so that an empty list prints as [] and not as null.
    Json::Value records(Json::arrayValue);
    if (kind == "versionhash") {
        const auto list = ParseVersionHashList(*bytes, &why);
        if (!list)
            return Fail("'" + file + "' is malformed: " + why);
        for (const auto& e : *list) {
            Json::Value r(Json::objectValue);
            r["name"] = e.name;
            r["md5"] = e.digestHex;
            records.append(r);
        }
    } else {
        const auto list = ParseFullPatchInfo(*bytes, &why);
        if (!list)
            return Fail("'" + file + "' is malformed: " + why);
        for (const auto& e : *list) {
            Json::Value r(Json::objectValue);
            r["path"] = e.path;
            r["url"] = e.urlPath;
            r["md5"] = e.digestHex;
            records.append(r);
        }
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    std::cout << Json::writeString(builder, records) << "\n";
    return 0;
}

// Collects and serializes all records before it touches `file`, so one bad record leaves an
// existing list as it was.
int Write(const std::string& kind, const std::string& jsonFile, const std::string& file)
{
    const auto text = platform::ReadWholeFile(jsonFile);
    if (!text)
        return Fail("couldn't read '" + jsonFile + "'");
    Json::Value records;
    std::string error;
    if (!ParseJsonText(*text, records, &error))
        return Fail("'" + jsonFile + "' is not JSON: " + error);
    // jsoncpp would also iterate over the members of an object, so the loops below can't tell the
    // difference by themselves.
    if (!records.isArray())
        return Fail("'" + jsonFile + "' must hold an array of records");
    std::optional<std::string> bytes;
    if (kind == "versionhash") {
        std::vector<VersionHashEntry> entries;
        for (const auto& r : records) {
            VersionHashEntry e;
            // The tests stop at the first failure. Member fills `error` whenever it fails, so an
            // empty `error` stands for a record that isn't an object.
            if (!r.isObject() || !Member(r, "name", e.name, error) || !Digest(r, e.digestHex, error))
                return Fail("'" + jsonFile + "': " + (error.empty() ? "every record must be an object" : error));
            entries.push_back(std::move(e));
        }
        bytes = SerializeVersionHashList(entries, &error);
    } else {
        std::vector<RecoveryFileEntry> entries;
        for (const auto& r : records) {
            RecoveryFileEntry e;
            // For example, {"path": "Info/a.txt", "md5": "..."} passes the path test and fails
            // with: member "url" must be a string.
            if (!r.isObject() || !Member(r, "path", e.path, error) || !Member(r, "url", e.urlPath, error) ||
                !Digest(r, e.digestHex, error))
                return Fail("'" + jsonFile + "': " + (error.empty() ? "every record must be an object" : error));
            entries.push_back(std::move(e));
        }
        bytes = SerializeFullPatchInfo(entries, &error);
    }
    if (!bytes)
        return Fail("'" + jsonFile + "': " + error);
    if (const auto r = platform::WriteFileAtomically(file, *bytes); !r)
        return Fail(r.error);
    return 0;
}

}  // namespace

// The match is exact and case-sensitive: "VersionHash" is not a kind.
bool IsBinaryListKind(const std::string& kind) { return kind == "versionhash" || kind == "fullpatchinfo"; }

// args[0] is the verb, so "read versionhash VersionHash.inf" has three entries and a write has
// four.
int Cmd_inf_list(const Args& args)
{
    if (args.size() == 3 && args[0] == "read")
        return Read(args[1], args[2]);
    if (args.size() == 4 && args[0] == "write")
        return Write(args[1], args[2], args[3]);
    std::fprintf(stderr, "usage: kesutool inf read KIND FILE | write KIND JSON FILE\n");
    return 2;
}
