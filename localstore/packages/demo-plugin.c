/* The demo store's plug-in binary: a real shared object for the machine that builds it, so that
   the app's checks of a package's binaries read one, though it holds no plug-in. */
#include <string.h>

const char* demoPluginName (void)
{
    return "Quillane demo plug-in";
}

size_t demoPluginNameLength (void)
{
    return strlen (demoPluginName());
}
