#pragma once

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// lilv reports on stderr what it meets while it scans the installed LV2 bundles (a plug-in found
// in two bundles, a path tried as a URI); corvane-render's own message says what went wrong.
class SilencedStderr
{
public:
    SilencedStderr()
    {
        std::fflush (stderr);
        saved = dup (STDERR_FILENO);
        if (const int devNull = ::open ("/dev/null", O_WRONLY); devNull >= 0)
        {
            dup2 (devNull, STDERR_FILENO);
            close (devNull);
        }
    }
    ~SilencedStderr()
    {
        std::fflush (stderr);
        if (saved >= 0)
        {
            dup2 (saved, STDERR_FILENO);
            close (saved);
        }
    }

private:
    int saved = -1;
};
