#pragma once
// The desktop's default web browser, from the x-scheme-handler/http default of the mimeapps.list
// files (XDG order: config home, config dirs, data home, data dirs).
//
// Thread contract: any thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Desktop id of the default http handler ("firefox-esr.desktop"); "" when none is set.
std::string DefaultBrowserDesktopId();
// The same from explicit mimeapps.list files, the first that names one wins.
std::string DefaultBrowserDesktopIdFrom(const std::vector<std::filesystem::path>& mimeappsFiles);
// The mimeapps.list files in XDG lookup order.
std::vector<std::filesystem::path> MimeappsFiles();

}  // namespace platform
