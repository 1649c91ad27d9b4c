// The program's shell is the main window's: see mainshell.h.
#include "clientshell.h"

#include "app/mainshell.h"

namespace qx::app {

std::unique_ptr<IClientShell> CreateClientShell()
{
    return std::make_unique<TMainShell>();
}

} // namespace qx::app
