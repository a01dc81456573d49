#pragma once

#include "Failure.h"

#include <juce_core/juce_core.h>
#include <sys/types.h>

namespace nativeInstaller
{
/** The account a run installs for, as the user database has it. */
struct Account
{
    juce::String name;
    uid_t uid = 0;
    gid_t gid = 0;
    juce::File home;
};

/** The account that "/USER=" names: an account name, or "console" for the one that owns the
    console (on a Mac, the user logged in at the screen). Refused: an unknown account, root (no
    one runs a plug-in host in root's Library), a console that belongs to root or to no account,
    and, for a caller that is not root, any account but its own. */
Result findAccount (const juce::String& text, Account& account, const char* console = "/dev/console");

/** Becomes the account for good: its groups, gid and uid, in that order, then checked, root's
    way back included; then HOME and the temporary folder are the account's own (the user
    database's home folder; on macOS the account's temporary folder, elsewhere /tmp), whatever the
    caller's environment said. A caller that is the account already keeps its ids. */
Result becomeAccount (const Account& account);

/** True when the folder is the home folder that the user database gives root. */
bool isRootsOwnHome (const juce::File& folder);
} // namespace nativeInstaller
