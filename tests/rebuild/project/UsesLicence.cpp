/*
 * Returns the embedded licence's size for another source file's use.
 */
#include <InstallerData/LICENSE_EN_txt.h>

int licenceSize()
{
    return InstallerData::LICENSE_EN_txtSize;
}
