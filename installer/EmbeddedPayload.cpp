#include "InstallStatus.h"
#include "NativeInstaller.h"

// The one unit that sees the payload's size: compiled once per resource table (the product's for
// the application, the stand-ins' for the tests), and the only one a new payload recompiles.
#include <InstallerData/backend_exe.h>

namespace nativeInstaller
{
Result install (const juce::String& vst3Folder, const RunOptions& options)
{
    return installPayload (InstallerData::backend_exe, (size_t) InstallerData::backend_exeSize, vst3Folder, options);
}

InstallStatus installedStatus (const juce::String& vst3Folder, const RunOptions& options)
{
    return installedStatus (InstallerData::backend_exe, (size_t) InstallerData::backend_exeSize, vst3Folder, options);
}
} // namespace nativeInstaller
