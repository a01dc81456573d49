#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <string>
#include <sys/types.h>

namespace nativeInstaller
{
/** The folders one run works in. */
struct Locations
{
    juce::File home, temp, vst3Folder;
};

/** An account's entry in the user database: by name, or by uid when name is null. */
struct AccountEntry
{
    std::string name, home;
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<AccountEntry> accountEntry (const char* name, uid_t uid);

/** The home folder, from HOME as the environment holds it (the account's home folder when HOME is
    unset); nothing when it is not UTF-8 or does not begin with "/". Normalised like any path. */
std::optional<juce::File> homeFolder();

/** The temporary folder, from TMPDIR as the environment holds it (/tmp when unset or empty);
    nothing when it is not UTF-8 or does not begin with "/". */
std::optional<juce::File> temporaryFolder();

/** The VST3 folder a folder text names: a leading "~" or "~/" is the given home folder, "~name"
    that user's home folder, and the absolute path is then normalised (normalisedPath), so ".."
    stays below "/" and means the folder above the one it follows. Nothing for a text that begins
    with neither "/" nor "~", or an unknown user. */
std::optional<juce::File> folderFromText (const juce::String& text, const juce::File& home);

/** Everything a run needs, read afresh; nothing when any part is unusable (see above) or the home
    folder does not exist. */
std::optional<Locations> readLocations (const juce::String& vst3FolderText);

/** True when the folder belongs to this process's effective user. A run whose HOME is another
    user's (root with a user's HOME, in a deployment script) would leave that user's Library folders
    and items owned by root, which the user's own later runs could never replace. */
bool ownedByThisUser (const juce::File& folder);

/** To be called first in main(), before JUCE starts. JUCE reads HOME and TMPDIR on its own (fonts,
    the folder chooser, any "~" path): a HOME beginning with "~" sends its lookup into endless
    recursion, and bytes that are not UTF-8 make it read past their end. Such a HOME is replaced
    for the rest of the process by the account's home folder, such a TMPDIR is removed, and every
    later run still refuses the value it had. */
void shieldFrameworkFromEnvironment();
} // namespace nativeInstaller
