// KeLauncher: the launcher's main program (see shell/Ckelauncher2App.h).
#include "shell/Ckelauncher2App.h"

int main(int argc, char** argv)
{
    Ckelauncher2App app;
    return app.Run(argc, argv);
}
