#pragma once
// InstallFolderBrowser: the folder browser a game install opens to let the player choose where the
// game goes. It starts in the default install folder, offers folders only, and shows under the
// folder view the space the install needs and the free space of the selected folder's file system.
// While the choice is the file system's root ("/") or no folder (the Computer view), OK is
// unavailable and that line is empty.
//
// Thread contract: Choose may be called from any thread; the dialog always runs on the UI thread
// (a worker thread waits for it).
#include <QPointer>
#include <QWidget>

#include <string>

namespace InstallFolderBrowser {

// The space line for a folder: "<need text> 0.009GB  <free text> N.NNNGB" (free space available to
// the user; 0 when the folder cannot be looked up).
std::string SpaceText(const std::string& folder);

// Opens the browser over `owner` (may be null or gone) in `defaultFolder`; the chosen folder, or an empty
// string when the player cancelled.
std::string Choose(QPointer<QWidget> owner, const std::string& defaultFolder);

}  // namespace InstallFolderBrowser
