#pragma once

#include "Outcome.h"

#include <juce_core/juce_core.h>

/** Runs an install from an argument string in the installer's command-line syntax.
    Returns 0 installed, 2 refused (no "/ACCEPTLICENSE"), 3 failed. Blocks until done. */
int backend (const juce::String& arguments);

/** The same for the process's own arguments, each one whole: they are joined into one string
    (joinArguments) and that string is run; when it reads another VST3 folder than the arguments
    taken one by one (vst3FolderFromArgumentList), the run fails with 3 once consent is given. */
int backend (const juce::StringArray& processArguments);

/** The "/UNINSTALL" mode for the process's own arguments, read with the install's rules for
    "/VST3DIR=", "/WAIT=", "/LOG=" and "/USER="; no consent is asked. Returns 0 when none of the four
    items is left (also when none was there), 3 when they could not all go (each is then as before). */
int uninstallBackend (const juce::StringArray& processArguments);

/** The "/STATUS" query for the process's own arguments, read with the install's rules for
    "/VST3DIR=" and "/WAIT=": returns 0 (all four items intact), 1 (none there), 4 (anything
    between) or 3 (the query could not be answered), and the one line of JSON that says so. */
int statusBackend (const juce::StringArray& processArguments, juce::String& line);

/** backend with its detail: outcome.status is what backend returns for the same arguments. The
    observer, when given, hears of a wait for another installation and may end it. */
nativeInstaller::Outcome runBackend (const juce::String& arguments, nativeInstaller::InstallObserver* observer = nullptr);

namespace nativeInstaller
{
/** True for a token, already unquoted, that differs from "/LOG=", "/WAIT=" or "/USER=" only in the letter
    case of the name ("/log=x", "/Wait=2"): the install ends with status 3 on such a token, in the wizard too. */
bool isOptionInOtherCase (const juce::String& token);

/** The folder text of the last "/VST3DIR=" token, without its quotes; empty when there is none. */
juce::String vst3FolderFromArguments (const juce::String& arguments);

/** The same reading with each argument taken as one token, whatever blanks or quotes it holds. */
juce::String vst3FolderFromArgumentList (const juce::StringArray& arguments);

/** The arguments joined by single spaces; one that holds a space, tab, CR or LF and no double
    quote is enclosed in double quotes, so that it stays one token. */
juce::String joinArguments (const juce::StringArray& arguments);
} // namespace nativeInstaller
