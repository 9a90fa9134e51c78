#pragma once
// The launcher's start-up loading, shared by KeLauncher and the data tool's game command so both
// see the same catalog, options and texts.
//
// Runs in the program folder (the Info files and text tables are named relative to it), once,
// before any window or worker reads the context; it may block on the network, so a program with a
// UI runs it off the UI thread. In order: the language list, the server addresses, the
// service-code table, the game catalog, the option definitions, the user options, the white-IP
// list, the text table of the chosen language (the first language when the user's
// language id names none), and the client's public address (one network request).
#include <string>

void LoadLauncherData();

// The language part of the loading, for what must know the launcher's language before the rest is
// loaded (the browser engine takes its language only at its start): loads the language list and
// the user options (local files only, no network) and returns the code of the language the
// launcher shows, as LoadLauncherData chooses it; empty without a language list.
std::string LoadLauncherLanguage();
