#pragma once
// A game's option files on disk: the path of the launcher's per-game option file, the game's text
// option file ("Option.dat" style, "name: value" lines), the version line of its "PatchInfo"
// key=value file, and the splitting of option-definition entries ("label:value[:value]").
//
// Text option file: one "%s: %s\n" entry per line. A file created from scratch holds, in order,
// effectsound 1, backgroundsound 1, fullscreenmode 1, resolution "1024 768", language 0,
// graphiclevel 2, checkgraphic 1. Names compare lower-cased; values are decimal integers.
//
// Changes are made in place: only the changed value is rewritten, every other line (including
// lines without a separator) keeps its bytes, and the file is replaced atomically (temporary file +
// rename). File names are joined under their folder with SafeJoin; an unsafe name reads as a
// missing file and is never written.
//
// Thread contract: no state; any thread. Concurrent writers of one file are the callers' concern.
#include <cstdint>
#include <string>

// "<current folder>/<optionFileName of the game's catalog record>" with its folders created; empty
// when the game has no option file name (or no catalog record) or the name is unsafe.
std::string GetGameOptionFilePath(std::int32_t gameIndex);

// Value of `name` (compared lower-cased) in "<folder>/<fileName>"; the last occurrence wins. A
// missing name or file gives the name's default: 1 for effectsound, backgroundsound,
// fullscreenmode and checkgraphic, 2 for graphiclevel, 0 for any other name.
std::int32_t ReadGameTextOptions(const std::string& folder, const std::string& name, const std::string& fileName);

// Sets `name` (lower-case) to `value` in "<folder>/<fileName>". An existing file is changed only
// where a `name` entry holds another value; a name it lacks is not added. A missing file is
// created with the seven default entries, `name` carrying `value`, and so is one whose name holds a
// symbolic link (moved aside; nothing is read or written through it). True when the file was written.
bool WriteGameTextOptions(const std::string& folder, std::int32_t value, const std::string& name,
                          const std::string& fileName);

// Cuts `entry` at every ':'. The first part goes to `first`; each later part in turn to `second`
// (the last wins). Without ':' `second` is left untouched.
void SplitOptionPair(const std::string& entry, std::string& first, std::string& second);
// As SplitOptionPair: first part, second part, and each later part in turn to `third`.
void SplitOptionTriple(const std::string& entry, std::string& first, std::string& second, std::string& third);

// Raises the "version" entry (key compared lower-cased) of "<installFolder>/PatchInfo/<fileName>"
// ("key=value" lines) to `version` when it is lower. Never lowers it and never adds the key. True
// when the file was rewritten; false for a missing file, a symbolic link at its name (never read or
// written through) or nothing to change.
bool WritePatchInfoFile(const std::string& installFolder, std::int32_t version, const std::string& fileName);
