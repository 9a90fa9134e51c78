#pragma once
// CDownloadCallback: turns the one-shot download's progress notifications (UrlDownloadToFile)
// into byte increments for a game's tile or for the restore dialog, and aborts the download when
// the tile has been cancelled or the callback was made with a mode other than 1.
//
// Thread contract: the creator owns the object (a local that outlives the download call);
// OnProgress is called on the downloading thread.
#include <cstdint>
#include <string>

class CDownloadCallback {
public:
    enum class Answer { Continue, Abort };

    // `name` is the download's address; `timeValue` a time-out in ms that is kept with the tick
    // count of the construction added (nothing reads it); gameIndex 0 reports to the restore dialog.
    CDownloadCallback(std::string name, std::int32_t timeValue, std::int32_t gameIndex, std::int32_t mode);

    // `progress`: bytes received so far. Only growth beyond the largest value passed on is
    // reported; Abort stops the download.
    Answer OnProgress(std::uint64_t progress, std::uint64_t progressMax, std::uint32_t statusCode,
                      const std::string& statusText);

    const std::string& Name() const { return name_; }
    std::uint64_t LastProgress() const { return lastProgress_; }

private:
    std::int32_t mode_;
    std::int32_t gameIndex_;
    std::string name_;
    std::string statusText_;  // always empty: handed to the tile as the current file name
    std::int64_t deadline_;
    std::uint64_t lastProgress_ = 0;
};
