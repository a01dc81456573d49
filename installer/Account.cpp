#include "Account.h"
#include "Locations.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#if ! defined(__APPLE__)
 #include <grp.h> // initgroups, which Darwin declares in unistd.h
#endif

namespace nativeInstaller
{
namespace
{
/** The user database's entry for a name or a uid, as a run takes it: with an absolute home. */
bool lookUp (const char* name, uid_t uid, Account& account)
{
    const auto entry = accountEntry (name, uid);

    if (! entry.has_value() || entry->home.empty() || entry->home[0] != '/')
        return false;

    account.name = juce::String::fromUTF8 (entry->name.c_str());
    account.uid = entry->uid;
    account.gid = entry->gid;
    account.home = juce::File (juce::String::fromUTF8 (entry->home.c_str()));
    return true;
}

Failure refused (const juce::String& rule, const juce::String& what)
{
    return ruleFailure (Step::arguments, rule, what);
}
} // namespace

Result findAccount (const juce::String& text, Account& account, const char* console)
{
    if (text == "console")
    {
        struct stat info;

        if (stat (console, &info) != 0)
            return systemFailure (Step::arguments, "look at", console);

        if (info.st_uid == 0)
            return refused ("no one is logged in at the screen: the console belongs to root", console);

        if (! lookUp (nullptr, info.st_uid, account))
            return refused ("the console belongs to no account in the user database", console);
    }
    else if (text.isEmpty() || ! lookUp (text.toRawUTF8(), 0, account))
        return refused ("/USER= names no account in the user database", text);

    if (account.uid == 0)
        return refused ("/USER= names root, into whose Library no plug-in host looks: name the user", account.name);

    if (geteuid() != 0 && account.uid != geteuid())
        return refused ("only root may install for another account", account.name);

    return {};
}

Result becomeAccount (const Account& account)
{
    if (geteuid() == 0)
    {
        // Groups first, then the group, then the user: once the uid is gone nothing else may change.
#if defined(__APPLE__)
        const int group = (int) account.gid;
#else
        const gid_t group = account.gid;
#endif

        if (initgroups (account.name.toRawUTF8(), group) != 0)
            return systemFailure (Step::locations, "take the groups of", account.name);

        if (setgid (account.gid) != 0)
            return systemFailure (Step::locations, "take the group of", account.name);

        if (setuid (account.uid) != 0)
            return systemFailure (Step::locations, "become", account.name);
    }

    // Checked, not trusted: every id is the account's, and root cannot be had back.
    if (getuid() != account.uid || geteuid() != account.uid || (geteuid() != 0 && (setuid (0) == 0 || seteuid (0) == 0)))
        return ruleFailure (Step::locations, "the process is not the account's alone", account.name);

    if (getgid() != account.gid || getegid() != account.gid)
        return ruleFailure (Step::locations, "the process does not have the account's group", account.name);

    setenv ("HOME", account.home.getFullPathName().toRawUTF8(), 1);
    // The account's home on a Mac too, where the framework otherwise asks the system for it.
    unsetenv ("CFFIXED_USER_HOME");

#if defined(__APPLE__)
    char temporary[1024];
    const auto length = confstr (_CS_DARWIN_USER_TEMP_DIR, temporary, sizeof temporary);

    if (length == 0 || length > sizeof temporary)
        return systemFailure (Step::locations, "find the temporary folder of", account.name);

    setenv ("TMPDIR", temporary, 1);
#else
    unsetenv ("TMPDIR");
#endif
    return {};
}

bool isRootsOwnHome (const juce::File& folder)
{
    Account root;

    if (! lookUp (nullptr, 0, root))
        return false;

    if (folder == root.home)
        return true;

    // The same folder by another name (a link, a trailing component such as "/var/root/.").
    struct stat a, b;
    return stat (folder.getFullPathName().toRawUTF8(), &a) == 0 && stat (root.home.getFullPathName().toRawUTF8(), &b) == 0
           && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace nativeInstaller
