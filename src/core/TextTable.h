#pragma once
// TextTable: every text the launcher shows, by "TXT_" key, in the user's language. Loaded from
// "texttable_<code>.txt" in the current directory (the program folder): UTF-8 lines, LF or CR LF.
// A line that is empty or starts with ';' is ignored; otherwise leading tabs are skipped, the key
// runs to the first tab and the text is everything after that tab (later tabs belong to the text);
// a line without a tab gives the key an empty text. A line longer than 2047 UTF-16 units ends the
// reading. Loading merges: keys the new file lacks keep their earlier text.
//
// Thread contract: Load runs on the UI thread (KESULauncher: its main thread). GetText and
// HasText may run on any thread, also while a Load runs: Load builds a new map and swaps it in,
// readers see the old or the new map whole and get copies of the texts.
#include <map>
#include <memory>
#include <mutex>
#include <string>

class TextTable {
public:
    static TextTable& GetInstance();

    TextTable();

    // False (and nothing else) when `code` equals the code loaded last (both empty included).
    // Otherwise remembers the code, merges the file "texttable_<code>.txt" of `folder` into the
    // table and returns true, also when the file is missing.
    bool Load(const std::string& code, const std::string& folder = ".");
    // The key's text when it is not empty; else the text of "TXT_None" ("" when that is missing).
    std::string GetText(const std::string& key) const;
    bool HasText(const std::string& key) const;
    std::string GetLoadedCode() const;

    // Merges the lines of `text` into `map` by the file rules above.
    static void ParseInto(const std::string& text, std::map<std::string, std::string>& map);

private:
    using Map = std::map<std::string, std::string>;
    std::shared_ptr<const Map> Snapshot() const;

    mutable std::mutex mutex_;  // guards map_ and loadedCode_ (held only to swap or copy)
    std::mutex loadMutex_;      // one Load at a time
    std::shared_ptr<const Map> map_;
    std::string loadedCode_;
};
