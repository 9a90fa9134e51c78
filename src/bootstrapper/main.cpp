// KESULauncher: brings the client's files to the published version, then starts KeLauncher.
#include "bootstrapper/CKESULauncherDlg.h"

int main(int argc, char** argv) { return KESULauncherMain(argc, argv); }
