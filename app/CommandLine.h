#pragma once

#include <juce_core/juce_core.h>
#include <optional>

/** What the command line asks for. Option tests compare whole tokens and ignore case; the options
    passed on to the install ("/LOG=") are read in exact case, as the install reads them. */
struct CommandLine
{
    bool update = false;
    bool silent = false;
    /** "/STATUS": tell what is installed, change nothing; it wins over every other mode. */
    bool status = false;
    /** "/UNINSTALL": remove the four items; after "/STATUS", it wins over the other modes. */
    bool uninstall = false;
    bool acceptLicence = false;
    bool snapshots = false;
    juce::String snapshotFolder;
    /** The value of the last "/LOG=" option, unquoted: the wizard passes it on to the install. */
    juce::String logFile;
    /** The value of the last "/WAIT=" option, unquoted, in the engine's exact letter case. */
    std::optional<juce::String> waitSeconds;
    /** The first token that differs from "/LOG=" or "/WAIT=" only in letter case, unquoted: the
        wizard's install then fails on it, as a silent one does. */
    juce::String optionInOtherCase;
};

CommandLine readCommandLine (const juce::String& commandLine);

/** For main(), before JUCE makes Strings of the arguments: -1 when every argument is UTF-8.
    Otherwise nothing in the command line can be trusted and the program ends at once with this
    status: in silent mode 2 without consent and 3 with it, for "/STATUS" and "/UNINSTALL" 3, in any other
    mode 1. */
int statusForUnreadableArguments (int argc, const char* const* argv);

/** For main(), before JUCE starts: whether an argument asks for a mode without a window, "/S",
    "/STATUS" or "/UNINSTALL" in any letter case, as readCommandLine reads them. */
bool asksForWindowlessMode (int argc, const char* const* argv);
