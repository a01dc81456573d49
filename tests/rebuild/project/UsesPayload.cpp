/*
 * Prints both embedded sizes and succeeds if the executable starts with 'P'.
 */
#include <InstallerData/backend_exe.h>
#include <cstdio>

int licenceSize();

int main()
{
    std::printf ("%d %d\n", InstallerData::backend_exeSize, licenceSize());
    return InstallerData::backend_exe[0] == 'P' ? 0 : 1;
}
